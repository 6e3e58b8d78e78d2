// The outcome of one engine's share of a SQL run, as the run task reduces
// it: a StreamSqlQueryResult (success, possibly partial) or a SqlStreamError.
//
//   SqlStreamError kind   carries                               a cancellation when
//   postgres              results, batches, the client's error  its SQLSTATE is 57014
//   message               only a message                        never
//   execution (MySQL,     results, batches, message, marks      its cancelled mark is set
//   SQLite, SQL Server)
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "contracts/sql_run.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"

namespace orvane::connections {

struct StreamSqlQueryResult {
  // One result per statement reached (completed, failed or skipped).
  std::vector<contracts::SqlStatementResult> statements;
  // The sequence number of the last batch sent; 0 when none was.
  std::uint64_t batches = 0;
  // The run stopped before its end: the job was being cancelled, or a batch
  // could not be delivered.
  bool stopped = false;
};

// A PostgreSQL run that failed: the results so far (the failed statement
// recorded last), the batch counter and the client's error.
struct PostgresRunError {
  std::vector<contracts::SqlStatementResult> statements;
  std::uint64_t batches = 0;
  postgres_wire::DriverError error;
  // The user message of the failure, as the runner words it.
  std::string message;
};

enum class EditorEngineKind : std::uint8_t { mysql, sqlite, sqlserver };

// A MySQL/MariaDB, SQLite or SQL Server run that failed.
struct ExecutionError {
  EditorEngineKind engine = EditorEngineKind::mysql;
  std::string message;
  std::vector<contracts::SqlStatementResult> statements;
  std::uint64_t batches = 0;
  bool cancelled = false;
  bool connection_unusable = false;
  bool statement_failure = false;
  // The run stopped before a statement because the statement before it ran
  // past its deadline (MySQL/MariaDB).
  bool timed_out = false;

  static ExecutionError failed(EditorEngineKind engine, std::string message, bool cancelled = false) {
    ExecutionError error;
    error.engine = engine;
    error.message = std::move(message);
    error.cancelled = cancelled;
    return error;
  }
};

class SqlStreamError {
 public:
  SqlStreamError(PostgresRunError error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  SqlStreamError(ExecutionError error) : error_(std::move(error)) {}   // NOLINT: implicit by design
  static SqlStreamError message_only(std::string message) { return SqlStreamError(MessageOnly{std::move(message)}); }

  bool is_message_only() const { return std::holds_alternative<MessageOnly>(error_); }
  const PostgresRunError* postgres() const { return std::get_if<PostgresRunError>(&error_); }
  const ExecutionError* execution() const { return std::get_if<ExecutionError>(&error_); }

  // The statement results it carries (none for the message kind).
  const std::vector<contracts::SqlStatementResult>& statements() const;
  // The run's batch counter (0 for the message kind).
  std::uint64_t batches() const;
  // The user message.
  const std::string& message() const;
  // Whether, with the job being cancelled, this failure ends the run as
  // cancelled: SQLSTATE 57014 for PostgreSQL, the cancelled mark otherwise.
  bool counts_as_cancellation() const;

 private:
  struct MessageOnly {
    std::string message;
  };
  explicit SqlStreamError(MessageOnly message) : error_(std::move(message)) {}

  std::variant<PostgresRunError, MessageOnly, ExecutionError> error_;
};

using SqlRunOutcome = Result<StreamSqlQueryResult, SqlStreamError>;

inline const std::vector<contracts::SqlStatementResult>& SqlStreamError::statements() const {
  static const std::vector<contracts::SqlStatementResult> none;
  if (auto* pg = postgres()) return pg->statements;
  if (auto* ex = execution()) return ex->statements;
  return none;
}

inline std::uint64_t SqlStreamError::batches() const {
  if (auto* pg = postgres()) return pg->batches;
  if (auto* ex = execution()) return ex->batches;
  return 0;
}

inline const std::string& SqlStreamError::message() const {
  if (auto* pg = postgres()) return pg->message;
  if (auto* ex = execution()) return ex->message;
  return std::get<MessageOnly>(error_).message;
}

inline bool SqlStreamError::counts_as_cancellation() const {
  if (auto* pg = postgres()) return pg->error.sqlstate() == "57014";
  if (auto* ex = execution()) return ex->cancelled;
  return false;
}

}  // namespace orvane::connections
