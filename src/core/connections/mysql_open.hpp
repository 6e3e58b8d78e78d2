// Opening MySQL and MariaDB connections: the entry points every feature
// uses for these engines, and how a prepared connection is made read-only.
//
//   open_mysql_checked(request, engine, options)
//     the one opening path: validate, resolve secrets, SSH tunnel, connect
//     within the request's time limit, identify the session; every failure
//     worded for the engine ("mysql" or "mariadb")
//   open_mysql_connection / open_mariadb_connection
//     the same for one engine, without the verification report
//   PreparedMysqlConnection::set_read_only (defined here)
//     "SET SESSION transaction_read_only = ON", else
//     "SET SESSION tx_read_only = 1"; the second failure is the answer
//
// The MySQL/MariaDB driver is not part of this build: until it is wired,
// every opening answers the engine's own connection_unavailable error
// ("Orvane could not connect to the MySQL server."), after the engine
// identifier has been checked. The statement runner below is the interface
// the driver's connection implements, so read-only handling is already the
// real one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/connection_request.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections::mysql {

// A failure the driver reports for one statement or connection attempt.
struct MysqlDriverError {
  // The server's error number (0 for a failure of the client itself).
  std::uint32_t code = 0;
  // Five-character SQLSTATE, empty when none was sent.
  std::string sql_state;
  // Text that came from the server; kept apart from our own wording.
  std::string server_message;
};

// The driver's connection as the prepared connection holds it: it can run
// one statement whose rows (if any) are discarded.
class MysqlStatementConnection : public DriverConnection {
 public:
  virtual runtime::Task<Status<MysqlDriverError>> execute(std::string sql) = 0;
};

struct MysqlOpenOptions {
  bool read_only = false;
  // Ask how the session is secured (the connection test).
  bool verification = false;
  // The session must have the request's database (saves, tests, connects);
  // off only for database lists.
  bool database_required = true;
};

// sql_execution_failed worded for the engine, with the server's text
// appended when there is one.
CommandError map_mysql_error(const MysqlDriverError& error, std::string_view engine);

// `engine` is "mysql" or "mariadb"; anything else is connection_invalid_input.
runtime::Task<Result<PreparedMysqlConnection>> open_mysql_checked(contracts::PostgresConnectionRequest request,
                                                                  std::string engine, MysqlOpenOptions options);
runtime::Task<Result<PreparedMysqlConnection>> open_mysql_connection(contracts::PostgresConnectionRequest request,
                                                                     bool read_only, bool database_required);
runtime::Task<Result<PreparedMysqlConnection>> open_mariadb_connection(contracts::PostgresConnectionRequest request,
                                                                       bool read_only, bool database_required);

}  // namespace orvane::connections::mysql
