// The SQLite editor's statement loop and its worker: the blocking half of
// SqliteSqlSession::execute, run on the blocking pool with the session's
// connection lock held.
//
// Cancellation reaches a running statement only through the progress
// handler the worker installs: every 1000 virtual-machine steps it reads the
// job's token and statement deadline and interrupts SQLite when either says
// so. Batches go out through publish_batch, driven from the blocking thread
// with the runtime's block_on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/connections/editor_session.hpp"
#include "core/editor_engines/engine_run.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::editor_engines::sqlite_sql {

inline constexpr std::string_view kCancelled = "Query cancelled; any open transaction was rolled back.";
inline constexpr std::string_view kOutputLost =
    "Query output could not reach the editor. Reconnect and verify any write outcome.";
inline constexpr std::string_view kWorkerFailed = "SQLite worker failed. Reconnect and verify any write outcome.";
inline constexpr std::string_view kReadOnlyNotApplied =
    "The locked connection could not be made read-only, so nothing was run.";
inline constexpr std::string_view kUnboundParameters =
    "Unbound SQL parameters are not supported. Supply explicit values.";

connections::ExecutionError failed(std::string message, bool cancelled = false);
connections::ExecutionError cancelled();

// One batch from the blocking thread (see publish_batch); empty when it was
// delivered, else the failure that ends the run: the cancelled failure, or
// kOutputLost with the connection marked unusable.
std::optional<connections::ExecutionError> publish(runtime::Runtime& runtime,
                                                   const std::shared_ptr<connections::ActiveSqlJob>& job,
                                                   const std::shared_ptr<RunOutput>& output,
                                                   contracts::SqlQueryBatchEvent event, std::uint64_t& batch_counter);

// What the loop hands back when a statement failed: the failure, and the
// statement's error details when SQLite named a place in its text.
struct LoopFailure {
  connections::ExecutionError error;
  std::optional<contracts::SqlStatementError> details;
};

// Runs the plan's statements in order on `connection`, appending one result
// per completed statement to `result` and raising its batch counter.
std::optional<LoopFailure> run(sqlite::Connection& connection, const connections::PreparedSql& plan,
                               const std::shared_ptr<connections::ActiveSqlJob>& job,
                               const std::shared_ptr<RunOutput>& output, runtime::Runtime& runtime, bool read_only,
                               connections::StreamSqlQueryResult& result, const std::string& job_id);

// The worker: holds `lock` (over `slot`) until it returns. Reports an empty
// slot as kConnectionExpired; on a locked session re-applies
// "PRAGMA query_only = ON" first and runs nothing when that fails.
EngineOutcome worker(std::shared_ptr<connections::SqliteSqlSession::Slot> slot, runtime::AsyncMutex::Guard lock,
                     connections::PreparedSql plan, std::shared_ptr<RunOutput> output, runtime::Runtime& runtime,
                     std::shared_ptr<connections::ActiveSqlJob> job, bool locked, std::string job_id);

}  // namespace orvane::editor_engines::sqlite_sql

namespace orvane::editor_engines::sqlite_sql {

// The SQLite run branch over a session's parts: waits for the connection
// lock (racing the job's token), checks the plan against the session, runs
// the worker on the blocking pool and, when the worker is lost, closes the
// connection and records kWorkerFailed on the observation.
runtime::Task<connections::SqlRunOutcome> execute(std::shared_ptr<connections::SqliteSqlSession::Slot> slot,
                                                  std::shared_ptr<connections::TransactionObservation> observation,
                                                  std::string profile_id, std::string generation, bool locked,
                                                  connections::PreparedSql plan,
                                                  std::shared_ptr<connections::ActiveSqlJob> job,
                                                  std::shared_ptr<RunOutput> output, std::string job_id);

}  // namespace orvane::editor_engines::sqlite_sql
