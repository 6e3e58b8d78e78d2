// The shared parts of the editor engines' runs (see engine_run.hpp).
#include "core/editor_engines/engine_run.hpp"

#include <limits>

#include "core/connections/active_sql_job.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::editor_engines {

using connections::ActiveSqlJob;
using connections::ExecutionError;

namespace {
// How often the deadline watcher looks at the statement clock.
constexpr std::chrono::milliseconds kDeadlineStep{20};
}  // namespace

bool plan_writes(const connections::PreparedSql& plan) {
  for (const auto& statement : plan.statements)
    if (statement.safety != SqlSafetyLevel::read_only) return true;
  return false;
}

bool plan_fits(const connections::PreparedSql& plan, const std::string& profile_id, const std::string& generation) {
  return plan.profile_id == profile_id && plan.generation == generation;
}

std::shared_ptr<RunOutput> RunOutput::over(connections::SqlRunEvents& events) {
  return std::make_shared<RunOutput>(
      [&events](contracts::SqlQueryBatchEvent event) { return events.batch(std::move(event)); });
}

Status<> RunOutput::send(contracts::SqlQueryBatchEvent event) {
  std::lock_guard lock(mutex_);
  if (!publisher_)
    return fail(CommandError(CommandErrorCode::sql_execution_failed, "The run no longer sends results."));
  return publisher_(std::move(event));
}

void RunOutput::cut() {
  std::lock_guard lock(mutex_);
  publisher_ = nullptr;
}

runtime::Task<PublishOutcome> publish_batch(std::shared_ptr<ActiveSqlJob> job, std::shared_ptr<RunOutput> output,
                                            contracts::SqlQueryBatchEvent event, std::uint64_t* batch_counter) {
  runtime::CancellationToken token = job->cancellation;
  std::optional<runtime::Semaphore::Permit> permit;
  try {
    auto acquired = co_await job->acknowledgements->acquire(&token);
    if (!acquired) co_return PublishOutcome::cancelled;  // the window was closed
    permit.emplace(std::move(acquired).value());
  } catch (const runtime::Cancelled&) {
    co_return PublishOutcome::cancelled;
  }
  if (token.is_cancelled()) co_return PublishOutcome::cancelled;

  const std::uint64_t sequence = *batch_counter + 1;
  *batch_counter = sequence;
  event.sequence = sequence;
  {
    auto held = co_await job->outstanding.mutex.lock();
    job->outstanding.sequences.insert(sequence);
  }
  auto sent = output->send(std::move(event));
  if (sent) {
    permit->forget();  // returned by the window's acknowledgement
    co_return PublishOutcome::delivered;
  }
  {
    auto held = co_await job->outstanding.mutex.lock();
    job->outstanding.sequences.erase(sequence);
  }
  co_return PublishOutcome::undeliverable;  // the permit goes back with `permit`
}

std::shared_ptr<EngineRun> EngineRun::start(runtime::Task<EngineOutcome> loop, connections::EditorEngineKind engine) {
  auto run = std::make_shared<EngineRun>();
  runtime::Runtime::shared().spawn(drive(std::move(loop), run, engine));
  return run;
}

runtime::Task<void> EngineRun::drive(runtime::Task<EngineOutcome> loop, std::shared_ptr<EngineRun> run,
                                     connections::EditorEngineKind engine) {
  std::optional<EngineOutcome> outcome;
  try {
    outcome.emplace(co_await std::move(loop));
  } catch (...) {
    outcome.emplace(fail(ExecutionError::failed(engine, "The query run ended unexpectedly.")));
  }
  run->done_->open(std::move(*outcome));
  std::shared_ptr<Gate<First>> racing;
  {
    std::lock_guard lock(run->mutex_);
    racing = run->racing_;
  }
  if (racing) racing->open(First::finished);
}

runtime::Task<void> EngineRun::watch_deadline(std::shared_ptr<ActiveSqlJob> job, std::shared_ptr<Gate<First>> first) {
  while (!first->is_open()) {
    if (job->statement_timed_out()) {
      first->open(First::deadline);
      co_return;
    }
    co_await runtime::sleep_for(kDeadlineStep);
  }
}

runtime::Task<EngineRun::First> EngineRun::race(std::shared_ptr<ActiveSqlJob> job) {
  auto first = std::make_shared<runtime::AsyncGate<First>>();
  {
    std::lock_guard lock(mutex_);
    racing_ = first;
  }
  // The loop may have ended before the race was registered.
  if (done_->is_open()) first->open(First::finished);
  runtime::CancellationToken token = job->cancellation;
  auto registration = token.on_cancel([first] { first->open(First::cancelled); });
  if (job->statement_timeout) runtime::Runtime::shared().spawn(watch_deadline(job, first));
  auto opened = co_await first->async_wait();
  const First winner = opened.get();
  registration.reset();
  {
    std::lock_guard lock(mutex_);
    racing_.reset();
  }
  first->open(First::finished);  // ends a deadline watcher still looking
  co_return winner;
}

runtime::Task<std::optional<EngineOutcome>> EngineRun::outcome(
    std::optional<std::chrono::steady_clock::duration> limit) {
  if (!limit) {
    auto value = co_await runtime::async_wait(*done_);
    co_return EngineOutcome(value.get());
  }
  EngineOutcome* value = co_await runtime::async_wait_for(*done_, *limit);
  if (value == nullptr) co_return std::nullopt;
  co_return EngineOutcome(*value);
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(elapsed.count());
}

std::string binary_cell_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  text.reserve(2 + bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace orvane::editor_engines
