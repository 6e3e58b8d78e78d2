// Foreign keys and index marks of preview columns; see preview_metadata.hpp.
#include "core/table_insight/preview_metadata.hpp"

#include <map>

namespace orvane::table_insight::preview_metadata {

void assign_foreign_keys(std::vector<contracts::PostgresPreviewColumn>& columns,
                         const std::vector<ForeignKeyPart>& parts) {
  std::map<std::string, std::vector<const ForeignKeyPart*>> by_constraint;
  for (const auto& part : parts) by_constraint[part.constraint_name].push_back(&part);
  for (const auto& [constraint, members] : by_constraint) {
    if (members.size() != 1) continue;
    const ForeignKeyPart& part = *members.front();
    for (auto& column : columns) {
      if (column.name != part.column_name) continue;
      if (!column.foreign_key) {
        column.foreign_key =
            contracts::PreviewForeignKey{part.referenced_schema, part.referenced_table, part.referenced_column};
      }
      break;
    }
  }
}

void mark_indexed(std::vector<contracts::PostgresPreviewColumn>& columns,
                  const std::vector<std::vector<std::optional<std::string>>>& rows) {
  for (const auto& row : rows) {
    if (row.empty() || !row.front()) continue;
    for (auto& column : columns) {
      if (column.name == *row.front()) {
        column.indexed = true;
        break;
      }
    }
  }
}

}  // namespace orvane::table_insight::preview_metadata
