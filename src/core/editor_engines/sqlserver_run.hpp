// The SQL Server editor run: what a run needs of the TDS client's editor
// connection, stopping a running request (attention, then a probe), the
// statement loop and the branch of SqlServerSqlSession::execute.
//
// The TDS client implements SqlServerEditorConnection. The loop here is the
// least form the client's own loop replaces: each statement is sent as one
// batch and its first result set read whole, then sent in batches.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/sql_transactions.hpp"
#include "core/connections/editor_session.hpp"
#include "core/editor_engines/engine_run.hpp"

namespace orvane::editor_engines {

// A failure the TDS client reports for one batch.
struct SqlServerError {
  std::string message;
  std::uint32_t number = 0;  // the server's error number; 0 for a client failure
  std::uint32_t line = 0;    // the line of the batch the server names; 0 for none
  bool connection_lost = false;
};

struct SqlServerBatchRows {
  std::vector<contracts::SqlColumn> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // display texts; none: NULL
  std::uint64_t affected_rows = 0;
};

class SqlServerEditorConnection : public connections::EditorConnection {
 public:
  // Sends one batch and reads its first result set.
  virtual runtime::Task<Result<SqlServerBatchRows, SqlServerError>> batch(std::string sql) = 0;
  // Sends an attention for the outstanding request; whether its
  // acknowledgement arrived within `limit`.
  virtual runtime::Task<bool> attention(std::chrono::steady_clock::duration limit) = 0;
  // Whether a probe query answers within `limit`.
  virtual runtime::Task<bool> still_answers(std::chrono::steady_clock::duration limit) = 0;
};

namespace sqlserver {
// Attention with up to 5 seconds for its acknowledgement, then a probe of
// up to 5 seconds; whether the connection is still usable.
runtime::Task<bool> cancel_running(std::shared_ptr<SqlServerEditorConnection> connection);
}  // namespace sqlserver

namespace sqlserver_sql {

inline constexpr std::string_view kCancelled = "Query cancelled.";
inline constexpr std::string_view kOutputLost =
    "Query output could not reach the editor. The connection was discarded; verify any write outcome before "
    "reconnecting.";
inline constexpr std::string_view kRollbackFailed =
    "The locked connection's transaction could not be rolled back, so the connection was discarded.";
inline constexpr std::string_view kRolledBack =
    "The transaction was rolled back: SQL Server ends it on this error (XACT_ABORT is on, or the error always "
    "aborts), so the statements run in it were undone.";

connections::ExecutionError failed(std::string message, bool cancelled = false);
connections::ExecutionError cancelled();
// A failure built from the client's error.
connections::ExecutionError from(const SqlServerError& error);

runtime::Task<std::optional<connections::ExecutionError>> publish(std::shared_ptr<connections::ActiveSqlJob> job,
                                                                  std::shared_ptr<RunOutput> output,
                                                                  contracts::SqlQueryBatchEvent event,
                                                                  std::uint64_t* batch_counter);

// Runs the plan's statements; stops before a statement once the job's token
// is cancelled. A failure carries the failed statement's index and the
// server's line in `failed_line`.
struct LoopState {
  std::optional<std::size_t> failed_index;
  std::uint32_t failed_line = 0;
};
runtime::Task<EngineOutcome> run(std::shared_ptr<SqlServerEditorConnection> connection,
                                 connections::PreparedSql plan, std::shared_ptr<connections::ActiveSqlJob> job,
                                 std::shared_ptr<RunOutput> output, std::string job_id,
                                 std::shared_ptr<LoopState> state);

// Whether a transaction was open when the last of `texts` ran: open before
// the run, or opened by a BEGIN among the texts before it and not closed by a
// later COMMIT or ROLLBACK (first words, any ASCII case).
bool transaction_open_through(contracts::SqlTransactionStatus before, const std::vector<std::string>& texts);

runtime::Task<connections::SqlRunOutcome> execute(connections::SqlServerSqlSession& session,
                                                  connections::PreparedSql plan,
                                                  std::shared_ptr<connections::ActiveSqlJob> job,
                                                  std::shared_ptr<RunOutput> output, std::string job_id);

}  // namespace sqlserver_sql
}  // namespace orvane::editor_engines
