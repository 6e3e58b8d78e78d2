#include "core/table_filter/postgres_columns.hpp"

namespace orvane::table_filter {

Result<std::vector<FilterColumn>> filter_columns_from_rows(const std::vector<connections::PostgresRow>& rows) {
  std::vector<FilterColumn> columns;
  columns.reserve(rows.size());
  for (const connections::PostgresRow& row : rows) {
    if (row.size() < 2 || !row[0] || !row[1]) {
      return fail(CommandError(CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."));
    }
    columns.push_back({*row[0], *row[1]});
  }
  return columns;
}

}  // namespace orvane::table_filter
