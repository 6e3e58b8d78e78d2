// What the MySQL/MariaDB, SQLite and SQL Server editor runs share: the
// run's texts, the window protocol of one result batch, and the race of an
// engine's statement loop against the job's cancellation and statement
// deadline.
//
// A batch goes out in four steps (publish_batch):
//   wait for a permit of job.acknowledgements, watching the job's token
//   raise the run's batch counter; the new value is the batch's sequence
//   insert the sequence into job.outstanding
//   hand the batch to the run's output
// Delivered: the permit stays taken until the window acknowledges the batch.
// Not delivered: the sequence is removed and the permit given back.
//
// An engine loop runs as a task of its own (EngineRun), so that the branch
// can stop watching it when a cancel cannot be confirmed. The loop owns what
// it uses; it reaches the window only through a RunOutput, which the branch
// cuts before it returns, so a loop left behind publishes nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contracts/sql_run.hpp"
#include "core/connections/sql_run_events.hpp"
#include "core/connections/sql_run_plan.hpp"
#include "core/connections/sql_stream_error.hpp"
#include "core/result.hpp"
#include "core/runtime/gate.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {
class ActiveSqlJob;
}

namespace orvane::editor_engines {

inline constexpr std::string_view kConnectionExpired =
    "Editor connection expired. Reconnect before running another query.";
inline constexpr std::string_view kPlanExpired = "Prepared query belongs to an expired connection.";
inline constexpr std::string_view kConnectionLocked = "Connection is locked.";
inline constexpr std::string_view kCancelNotConfirmed =
    "Cancellation could not be confirmed. The editor connection was discarded; verify any write outcome before "
    "reconnecting.";

// A loop's outcome: the results, or the engine's failure.
using EngineOutcome = Result<connections::StreamSqlQueryResult, connections::ExecutionError>;

// Whether any statement of the plan is not read-only.
bool plan_writes(const connections::PreparedSql& plan);

// Whether the plan was prepared on this session (profile id and generation).
bool plan_fits(const connections::PreparedSql& plan, const std::string& profile_id, const std::string& generation);

// The run's way to the window, shared by the branch and its engine loop.
class RunOutput {
 public:
  explicit RunOutput(connections::SqlBatchPublisher publisher) : publisher_(std::move(publisher)) {}
  // Publishes through events.batch; `events` must outlive the output or be
  // cut off first.
  static std::shared_ptr<RunOutput> over(connections::SqlRunEvents& events);

  Status<> send(contracts::SqlQueryBatchEvent event);
  // Every later send fails. Waits for a send in progress.
  void cut();

 private:
  std::mutex mutex_;
  connections::SqlBatchPublisher publisher_;  // empty once cut
};

enum class PublishOutcome {
  delivered,
  cancelled,      // the token fired or the window closed before a permit came
  undeliverable,  // the output refused the batch
};

// One batch through the acknowledgement window (see the file comment). On
// delivery `batch_counter` holds the batch's sequence.
runtime::Task<PublishOutcome> publish_batch(std::shared_ptr<connections::ActiveSqlJob> job,
                                            std::shared_ptr<RunOutput> output, contracts::SqlQueryBatchEvent event,
                                            std::uint64_t* batch_counter);

// An engine loop running as a task of its own.
class EngineRun : public std::enable_shared_from_this<EngineRun> {
 public:
  enum class First { finished, cancelled, deadline };

  // Starts `loop` on the shared runtime. An exception out of the loop ends
  // it with a failure of `engine` saying the run failed.
  static std::shared_ptr<EngineRun> start(runtime::Task<EngineOutcome> loop, connections::EditorEngineKind engine);

  // Waits until the loop has ended, the job's token has fired, or the job's
  // statement deadline has passed (watched only when the job has a
  // statement timeout); which came first. The loop is left running.
  runtime::Task<First> race(std::shared_ptr<connections::ActiveSqlJob> job);
  // The loop's outcome; empty when `limit` passed first.
  runtime::Task<std::optional<EngineOutcome>> outcome(std::optional<std::chrono::steady_clock::duration> limit);
  bool finished() const { return done_->is_open(); }

 private:
  struct Race;
  static runtime::Task<void> drive(runtime::Task<EngineOutcome> loop, std::shared_ptr<EngineRun> run,
                                   connections::EditorEngineKind engine);
  static runtime::Task<void> watch_deadline(std::shared_ptr<connections::ActiveSqlJob> job,
                                            std::shared_ptr<Gate<First>> first);

  std::shared_ptr<Gate<EngineOutcome>> done_ = std::make_shared<Gate<EngineOutcome>>();
  std::mutex mutex_;
  std::shared_ptr<Gate<First>> racing_;  // the race in progress, under mutex_
};

// "Not run: ..." for the statement after one stopped at its deadline.
inline constexpr std::string_view kNotRunAfterTimeout =
    "Not run: the statement timeout was reached as the statement before this one finished.";

// The elapsed milliseconds since `start`, held at the maximum.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);

// The editor's hexadecimal form of a binary cell.
std::string binary_cell_text(std::span<const std::uint8_t> bytes);

}  // namespace orvane::editor_engines
