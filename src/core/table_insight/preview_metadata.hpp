// Metadata a table preview adds to its columns after reading the catalog:
// single-column foreign keys and the columns that lead an index.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/table_preview.hpp"

namespace orvane::table_insight {

// One key column of a foreign key as the previews report it.
struct ForeignKeyPart {
  std::string constraint_name;
  std::string column_name;
  std::string referenced_schema;
  std::string referenced_table;
  std::string referenced_column;

  friend bool operator==(const ForeignKeyPart&, const ForeignKeyPart&) = default;
};

namespace preview_metadata {

// Groups the parts by constraint name; a constraint with exactly one part
// sets "foreignKey" on the column of that exact name, unless the column
// already has one. Parts naming no column are ignored.
void assign_foreign_keys(std::vector<contracts::PostgresPreviewColumn>& columns,
                         const std::vector<ForeignKeyPart>& parts);

// For each row whose first field is text, sets "indexed" on the first
// column of exactly that name; other rows and unknown names are skipped.
void mark_indexed(std::vector<contracts::PostgresPreviewColumn>& columns,
                  const std::vector<std::vector<std::optional<std::string>>>& rows);

}  // namespace preview_metadata
}  // namespace orvane::table_insight
