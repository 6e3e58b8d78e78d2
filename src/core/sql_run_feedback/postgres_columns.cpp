// Column records of a PostgreSQL result (see postgres_columns.hpp).
#include "core/sql_run_feedback/postgres_columns.hpp"

#include "core/sql_statements/postgres_type_name.hpp"

namespace orvane::sql_run_feedback {

std::vector<contracts::SqlColumn> postgres_column_records(
    std::span<const std::string> names, std::optional<std::span<const connections::PostgresType>> types) {
  if (!types.has_value()) return contracts::postgres_column_records(names, std::nullopt);
  std::vector<contracts::PostgresColumnType> described;
  described.reserve(types->size());
  for (const auto& type : *types) described.push_back({type.oid, postgres_type_name(type)});
  return contracts::postgres_column_records(names, std::span<const contracts::PostgresColumnType>(described));
}

}  // namespace orvane::sql_run_feedback
