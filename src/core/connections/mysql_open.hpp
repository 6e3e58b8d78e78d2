// Opening MySQL and MariaDB connections: the entry points every feature
// uses for these engines, and how a prepared connection is made read-only.
//
//   open_mysql_checked(request, engine, options)
//     1. password from the secret manager   connection_security::resolve_password
//     2. cloud sign-in token                (not in this build: a request with
//                                            cloudAuth fails, after its options
//                                            are checked)
//     3. validate_mysql_request             on the blocking pool (TLS files,
//                                            the PKCS#12 identity as PEM)
//     4. start instant; deadline = start + connect timeout
//     5. SSH tunnel                         (not in this build: a request with
//                                            a valid sshTunnel fails)
//     6. open_validated_mysql under the connect timeout (core/mysql/opening.hpp):
//        resolve, race the addresses, read-only, facts, TLS report
//     7. every failure of 1-6 -> CommandError::for_engine(engine)
//     8. connection_authentication_failed -> the secret manager's cached
//        value for the caller's request is forgotten
//   open_mysql_connection / open_mariadb_connection
//     the same for one engine, without the verification report
//   PreparedMysqlConnection::set_read_only (defined here)
//     "SET SESSION transaction_read_only = ON", else
//     "SET SESSION tx_read_only = 1"; the second failure is the answer
//
// Dropping an opening half-way closes whatever it holds (the racing
// attempts, a connection already made).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/connection_request.hpp"
#include "core/address_race/resolve.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections::mysql {

// A failure the driver reports for one statement or connection attempt.
struct MysqlDriverError {
  // The server's error number, or a client failure: Connector/C's number
  // (2000..2999), 0 for our own.
  std::uint32_t code = 0;
  // Five-character SQLSTATE, empty when none was sent.
  std::string sql_state;
  // Text that came from the server (or the client library's text for a
  // client failure: a connect failure ends in "(errno)"); kept apart from
  // our own wording.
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
  // Resolves the host name; empty: the system resolver.
  address_race::Resolver resolver;
};

// The connection failure of `error` (orvane::mysql::map_mysql_error) worded
// for the engine.
CommandError map_mysql_error(const MysqlDriverError& error, std::string_view engine);

// `engine` is "mysql" or "mariadb"; anything else is connection_invalid_input.
runtime::Task<Result<PreparedMysqlConnection>> open_mysql_checked(contracts::PostgresConnectionRequest request,
                                                                  std::string engine, MysqlOpenOptions options);
runtime::Task<Result<PreparedMysqlConnection>> open_mysql_or_mariadb_connection(
    std::string engine, contracts::PostgresConnectionRequest request, bool read_only, bool database_required);
runtime::Task<Result<PreparedMysqlConnection>> open_mysql_connection(contracts::PostgresConnectionRequest request,
                                                                     bool read_only, bool database_required);
runtime::Task<Result<PreparedMysqlConnection>> open_mariadb_connection(contracts::PostgresConnectionRequest request,
                                                                       bool read_only, bool database_required);

}  // namespace orvane::connections::mysql
