// SqlStreamError: how a streamed PostgreSQL run failed, with the statement
// results recorded until then. The run task turns it into the run's failed
// event ("message" and "statements").
//
//   kind              carries                          message()
//   driver            driver error text, results       the driver error as the
//                                                      connection code words it
//   message_only      a message                        the message
//   statement_failed  a message, results               the message
//   connection_lost   a message, results               the message
//   timed_out         a message, results               the message
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/sql_run.hpp"
#include "core/postgres_wire/wire_error.hpp"

namespace orvane::connections {

class SqlStreamError {
 public:
  enum class Kind : std::uint8_t { driver, message_only, statement_failed, connection_lost, timed_out };

  // A driver failure: `worded` is the driver error as the connection code
  // words it (postgres_error_message); `server_error` the server's own
  // fields when the server reported the failure.
  static SqlStreamError driver(std::string worded, std::optional<postgres_wire::ServerMessage> server_error,
                               std::vector<contracts::SqlStatementResult> statements) {
    SqlStreamError error(Kind::driver, std::move(worded), std::move(statements));
    error.server_error_ = std::move(server_error);
    return error;
  }
  static SqlStreamError message_only(std::string message) {
    return SqlStreamError(Kind::message_only, std::move(message), {});
  }
  // One of the three kinds that carry a message and the results so far.
  static SqlStreamError with_results(Kind kind, std::string message,
                                     std::vector<contracts::SqlStatementResult> statements) {
    if (kind == Kind::message_only) statements.clear();
    return SqlStreamError(kind, std::move(message), std::move(statements));
  }

  Kind kind() const { return kind_; }
  // The user message.
  const std::string& message() const { return message_; }
  // A copy of the statement results it carries (empty for message_only).
  std::vector<contracts::SqlStatementResult> statements() const { return statements_; }
  // The server's fields of a driver failure reported by the server.
  const std::optional<postgres_wire::ServerMessage>& server_error() const { return server_error_; }

 private:
  SqlStreamError(Kind kind, std::string message, std::vector<contracts::SqlStatementResult> statements)
      : kind_(kind), message_(std::move(message)), statements_(std::move(statements)) {}

  Kind kind_;
  std::string message_;
  std::vector<contracts::SqlStatementResult> statements_;
  std::optional<postgres_wire::ServerMessage> server_error_;
};

}  // namespace orvane::connections
