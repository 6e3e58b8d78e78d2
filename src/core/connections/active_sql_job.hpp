// ActiveSqlJob: the shared record of one running SQL job (an editor run, an
// export job, a scheduled export). The start command creates it, registers
// it in the connection manager's `running_jobs` by job id and hands a shared
// pointer to the run task; the acknowledgement and cancel commands, profile
// resets and the eviction of lost sessions reach it through that map.
//
// Run state (SqlJobState), each move made by ActiveSqlJob::transition under
// the state mutex, so the check and the change are one step:
//
// pending is the queued state: registered, the run not started yet.
//
//   pending --------------------------> running        [run task starts]
//   pending | running ----------------> cancelling     [request_cancellation]
//   pending | running | cancelling ---> cancelled      [run task ends]
//                                   \-> completed      [run task ends]
//                                   \-> failed         [run task ends]
//
// cancelled, completed and failed are final: nothing leaves them. A move to
// the current state, or back to an earlier one, is refused. The run task
// emits its final run event only when its final move was accepted, so two
// racing final moves give one event. The cancellation token fires once, on
// the accepted move to cancelling; a cancelling job may still end completed
// or failed (the run finished before the cancel took effect).
//
// Statement clock (per statement, for engines whose runner enforces the
// statement timeout itself):
//
//   no deadline --statement_clock(true), timeout set--> deadline = now + timeout
//   deadline   --statement_clock(false)------------> no deadline
//   deadline passed --statement_timed_out()--------> timed_out (sticky for the job)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "contracts/sql_run.hpp"
#include "core/connections/editor_session.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

enum class SqlJobState : std::uint8_t { pending, running, cancelling, cancelled, completed, failed };

bool is_final_job_state(SqlJobState state);

// The write-journal capture of a PostgreSQL editor run, as far as the
// registry reads it: the job's further run handle.
struct EditorRunCapture {
  std::string editor_id;
  std::string session_generation;

  // (editor id, generation), the key form of `transaction_states`.
  std::pair<std::string, std::string> transaction_key() const { return {editor_id, session_generation}; }
};

class ActiveSqlJob {
 public:
  // Every creator gives the window 3 batches.
  static constexpr std::size_t kAcknowledgementWindow = 3;
  static constexpr std::uint64_t kDefaultBatchSize = 1000;
  // Polling step of statement_deadline_passed.
  static constexpr std::chrono::milliseconds kDeadlinePoll{200};

  ActiveSqlJob(std::string generation, EditorSession session, std::size_t acknowledgement_window,
               SqlJobState initial_state, std::optional<std::uint64_t> row_limit);
  // A pending job on `session` with the session's generation, the usual
  // window and no row limit.
  explicit ActiveSqlJob(EditorSession session, std::shared_ptr<EditorRunCapture> capture = nullptr,
                        std::size_t acknowledgement_window = kAcknowledgementWindow);

  ActiveSqlJob(const ActiveSqlJob&) = delete;
  ActiveSqlJob& operator=(const ActiveSqlJob&) = delete;

  // The session the statements run on and its generation (`session_id`),
  // by which resets, evictions and transaction controls find the job.
  const EditorSession session;
  const std::string generation;
  // The most rows the job admits over all its statements; none: no limit.
  const std::optional<std::uint64_t> row_limit;
  // Cancelled once, by the accepted move to cancelling.
  const runtime::CancellationToken cancellation;
  // The acknowledgement window: one permit per result batch that may be in
  // flight unacknowledged. A publication keeps its permit; only the
  // acknowledgement of a pending sequence returns it (see emit_sql_batch and
  // ConnectionManager::acknowledge_sql_query_batch). Closing it (cancel_sql,
  // a failed delivery, profile resets) makes a waiting publisher give up and
  // every later acknowledgement a no-op.
  const std::shared_ptr<runtime::Semaphore> acknowledgements;

  // Set by the starting command before the job is shared; read-only after.
  std::optional<std::chrono::milliseconds> statement_timeout;
  std::uint64_t batch_size = kDefaultBatchSize;
  // Further run handle, read by the PostgreSQL statement runner.
  std::shared_ptr<EditorRunCapture> capture;
  // PostgreSQL statement runner: the editor had no open transaction when
  // the run started, and the profile is locked (export jobs set it too).
  bool autocommit = true;
  bool locked = false;

  // Batches sent and not yet acknowledged (sequence numbers), under `mutex`.
  struct OutstandingBatches {
    runtime::AsyncMutex mutex;
    std::set<std::uint64_t> sequences;
  };
  OutstandingBatches outstanding;

  // Run flags.
  std::atomic<bool> full_values{false};      // lifts the row display budget
  std::atomic<bool> row_limit_reached{false};  // "rowLimitReached"
  std::atomic<bool> row_limit_stopped_on_server{false};  // "rowLimitStoppedOnServer"

  // --- run state ---
  // The current state, read under the state mutex.
  runtime::Task<SqlJobState> state();
  // The current state without waiting (may be one move behind a transition
  // in progress).
  SqlJobState state_now() const;
  // Applies `next` when the transition rule allows it; whether it changed.
  runtime::Task<bool> transition(SqlJobState next);
  // Moves to cancelling; only when that was accepted, cancels the token.
  // Whether it did.
  runtime::Task<bool> request_cancellation();

  // --- rows ---
  // Admits one row against the row limit: raises the admitted count while
  // it is below the limit (compare-and-exchange); at the limit refuses the
  // row and sets row_limit_reached. Without a limit every row is admitted
  // (and counted).
  bool admit_row();
  std::uint64_t admitted_rows() const { return admitted_rows_.load(); }
  // The display budget of one row: 1 MiB with "Value exceeds the SQL row
  // display budget.", unlimited when full_values is set.
  contracts::RowBudget row_budget() const;
  // The byte limit of one cell's text: 256 KiB, none when full_values is set.
  std::optional<std::uint64_t> value_byte_limit() const;

  // --- statement clock ---
  // With `start` and a statement timeout: the deadline becomes now plus the
  // timeout. Otherwise the deadline is cleared. Never resets timed_out.
  void statement_clock(bool start);
  // True when timed_out is set, or a deadline is set and has passed (which
  // sets timed_out first).
  bool statement_timed_out();
  bool timed_out() const { return timed_out_.load(); }
  // Finishes once the current statement has timed out; without a statement
  // timeout it never finishes (callers race it against the statement).
  // Noticed at the deadline itself, else re-checked every 200 ms. The wait
  // reads the job: the awaiting side keeps it alive (its shared pointer)
  // until the wait ends or is cancelled.
  runtime::Task<void> statement_deadline_passed();
  // "The statement ran longer than the {}-second statement timeout and was
  // stopped." with the timeout in seconds, no trailing zeros (30, 2.5; 0
  // without a timeout).
  std::string timeout_message() const;

 private:
  runtime::AsyncMutex state_mutex_;
  // Written only under state_mutex_; read anywhere.
  std::atomic<SqlJobState> state_;
  std::atomic<std::uint64_t> admitted_rows_{0};
  std::atomic<bool> timed_out_{false};
  // Never held across a wait.
  mutable std::mutex deadline_mutex_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// The timeout in seconds as timeout_message writes it: "30", "2.5", "0.001".
std::string timeout_seconds_text(std::optional<std::chrono::milliseconds> timeout);

}  // namespace orvane::connections
