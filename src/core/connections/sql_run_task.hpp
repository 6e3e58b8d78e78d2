// The run task of one editor SQL job: from the first statement to the last
// event. start_sql_query spawns it once the job is registered; nobody awaits
// it.
//
//   pending --run task starts--> running --engine branch--> outcome
//     outcome --settle transaction, finish history, "sql-history-changed"-->
//     final state (cancelled | completed | failed) + one terminal message
//     --> job removed from the running jobs (only if it is still this job)
//
// PostgreSQL branch: the session's run lock is held throughout; the
// statement stream races the job's cancellation token (a stream that
// finishes at the same moment counts as finished). After a cancellation the
// server-side cancel and an empty-query probe must both succeed within 10
// seconds; otherwise the editor connection is discarded (its driver task
// aborted) and the run fails with kCancellationUnconfirmed.
//
// Other engines run through their session's execute (MySQL/MariaDB, SQLite,
// SQL Server).
//
// LEAST FORM: the write journal's capture of editor runs is not built, so
// no run has a capture and no plain writes are journalled.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sql_run_events.hpp"
#include "core/connections/sql_run_plan.hpp"
#include "core/connections/sql_stream_error.hpp"
#include "core/query_history/query_history.hpp"
#include "core/runtime/task.hpp"

namespace orvane::profiles {
class ProfileStoreState;
}

namespace orvane::connections {

inline constexpr std::string_view kCancellationUnconfirmed =
    "Cancellation could not be confirmed. The editor connection was discarded; reconnect and verify any write "
    "outcome.";
// The bound of a PostgreSQL cancel confirmation (cancel request + probe).
inline constexpr std::chrono::seconds kCancelConfirmationLimit{10};

// Where a run's history goes: the local store (none: every write fails as
// the store being unavailable) and the emitter of "sql-history-changed".
struct RunHistory {
  std::shared_ptr<profiles::ProfileStoreState> stores;
  std::function<void(const query_history::HistoryChanged&)> changed;
};

// Everything the run task owns until it ends.
struct SqlRunTask {
  RunHistory history;
  std::string job_id;
  std::string generation;
  PreparedSql plan;
  std::shared_ptr<ActiveSqlJob> job;
  std::shared_ptr<ConnectionManager::TransactionStates> transaction_states;
  std::shared_ptr<ConnectionManager::UnconfirmedTransactions> unconfirmed_transactions;
  std::shared_ptr<ConnectionManager::RunningJobs> running_jobs;
  SqlRunEvents events;
  // The bound of the PostgreSQL cancel confirmation (tests shorten it).
  std::chrono::steady_clock::duration cancel_confirmation_limit = kCancelConfirmationLimit;
};

runtime::Task<void> run_sql_task(SqlRunTask task);

// The SQL the history keeps for a run: one statement trimmed as it is;
// otherwise each statement trimmed and ended with ";" (an empty one becomes
// ";"), joined by line feeds; none gives the empty text.
std::string history_sql(const std::vector<PreparedSqlInternalStatement>& statements);

// "completed", "failed" or "cancelled" for a run's outcome (the job's state
// decides whether a failure counts as cancelled).
std::string history_status(const SqlRunOutcome& outcome, SqlJobState state);

// Settles what the run did to the editor's transaction: reads the prior
// status, observes the session's status after the run when it may have
// changed, computes the effect, notes a transaction lost with its
// connection as unconfirmed, and records the new status.
runtime::Task<query_history::TransactionEffect> settle_run_transaction(
    std::shared_ptr<ConnectionManager::TransactionStates> states,
    std::shared_ptr<ConnectionManager::UnconfirmedTransactions> unconfirmed, TransactionKey key,
    const PreparedSql& plan, const ActiveSqlJob& job, const SqlRunOutcome& outcome, bool completed);

// Milliseconds since `start`, saturating.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

}  // namespace orvane::connections
