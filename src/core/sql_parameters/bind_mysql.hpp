// Binding a MySQL/MariaDB statement's parameter values on the server: the
// values go into user variables through one prepared SET command, the
// statement text (with "?" for every placeholder) is prepared under a fixed
// name, and the statement to run executes it with those variables.
//
//   SET @orvane_sql = ?, @orvane_param_1 = ?, ...   (binary protocol; the
//                                                    values as parameters)
//   PREPARE orvane_statement FROM @orvane_sql        (text protocol)
//   -> EXECUTE orvane_statement USING @orvane_param_1, ...
//
// The values never become SQL text. The variables and the prepared
// statement stay on the session; the next bound statement replaces them.
// The caller holds the connection for the whole run, so nothing else can
// replace them between binding and running.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/connections/mysql_open.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::sql_parameters {

// A parameter of a prepared MySQL command: SQL NULL, a signed 64-bit
// integer, or a byte string.
struct MysqlNull {
  friend bool operator==(MysqlNull, MysqlNull) { return true; }
};
using MysqlParameter = std::variant<MysqlNull, std::int64_t, std::string>;

// The commands binding needs of the editor's MySQL connection (the driver
// implements it).
class MysqlCommandConnection {
 public:
  virtual ~MysqlCommandConnection() = default;
  // Prepares `sql`, runs it once with `parameters` and discards its results.
  virtual runtime::Task<Status<connections::mysql::MysqlDriverError>> execute_prepared(
      std::string sql, std::vector<MysqlParameter> parameters) = 0;
  // Runs one text command and discards its results.
  virtual runtime::Task<Status<connections::mysql::MysqlDriverError>> execute_text(std::string sql) = 0;
};

// The statement to run in place of `statement` (same id, offsets, safety and
// reason; no placeholders), or the driver's error of the SET or PREPARE
// command, whichever failed first.
runtime::Task<Result<PreparedSqlInternalStatement, connections::mysql::MysqlDriverError>> bind_mysql(
    MysqlCommandConnection& connection, PreparedSqlInternalStatement statement);

// The parameter a bound value travels as: null and a missing value as NULL,
// a whole number as an integer, text (and number text) as a byte string.
MysqlParameter mysql_parameter(const std::optional<PlaceholderValue>& value);

}  // namespace orvane::sql_parameters
