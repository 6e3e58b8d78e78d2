// Column records of a PostgreSQL result, from the column types the client
// reports for the prepared statement (see contracts::postgres_column_records).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "contracts/sql_run.hpp"
#include "core/connections/postgres_client.hpp"

namespace orvane::sql_run_feedback {

// One SqlColumn per name; with one type per name, "databaseType" is the
// type's SQL name (postgres_type_name) and "typeOid" its OID, else both are
// null. "nullable" is always null.
std::vector<contracts::SqlColumn> postgres_column_records(
    std::span<const std::string> names, std::optional<std::span<const connections::PostgresType>> types);

}  // namespace orvane::sql_run_feedback
