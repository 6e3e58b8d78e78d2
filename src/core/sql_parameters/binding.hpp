// Binding a statement's parameter values into each engine, after
// apply_values has given every placeholder its value:
//
//   PostgreSQL  bind_postgres: the values become session settings (one
//               query with text parameters), the placeholders typed reads of
//               them; the rewritten statement needs no parameters
//   MySQL       replace_placeholders with "?" for every placeholder
//   SQLite      sqlite_values: the values in the prepared statement's own
//               parameter order
//   SQL Server  sqlserver_query: @P1, @P2, ... and a parameterised tds::Query
//
// Values never enter SQL text: they travel as query parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_parameters/placeholder.hpp"
#include "core/sql_parameters/sql_parameters.hpp"
#include "core/sql_statements/prepared_statement.hpp"
#include "core/tds/query.hpp"

namespace orvane::sqlite {
class Statement;
}

namespace orvane::sql_parameters {

// replace_placeholders is declared in sql_parameters.hpp.

// The MySQL rule: every placeholder becomes "?".
std::string mysql_placeholder(const Placeholder&);

// Stores the statement's values as the session settings orvane.param_1, ...
// on `client` and answers a copy of the statement whose placeholders read
// them with the type the server infers ((NULL::type) for null), with no
// placeholders left. Fails with the client's error from preparing the
// numbered statement or from the settings query; nothing is rewritten then.
runtime::Task<Result<PreparedSqlInternalStatement>> bind_postgres(std::shared_ptr<connections::PostgresClient> client,
                                                                  PreparedSqlInternalStatement statement);

// The cast written into a rewritten statement: "pg_catalog.text" for the
// pseudo-type unknown, otherwise "schema"."name" with inner quotes doubled.
std::string postgres_cast(const connections::PostgresType& type);

// The type shown in the parameter list: the catalogue name with the common
// ones spelled out ("int4" -> "integer", "float8" -> "double precision"),
// arrays with "[]" ("_int4" -> "integer[]").
std::string postgres_type_label(const connections::PostgresType& type);

// A value bound to a SQLite statement.
struct SqliteNull {
  friend bool operator==(SqliteNull, SqliteNull) { return true; }
};
using SqliteValue = std::variant<SqliteNull, std::int64_t, double, std::string>;

// The values for parameters 1 to the prepared statement's parameter count:
// a nameless "?" takes the next "?n" placeholder, a named one (":name") the
// placeholder labelled so. Otherwise the message "Parameter {} has no value.
// Orvane fills in :name and ? parameters.".
Result<std::vector<SqliteValue>, std::string> sqlite_values(const sqlite::Statement& statement,
                                                            const std::vector<Placeholder>& placeholders);

// The statement with @P1, @P2, ... for its keys in order of first
// appearance, and one value per key.
tds::Query sqlserver_query(const PreparedSqlInternalStatement& statement);

}  // namespace orvane::sql_parameters
