// The run task of an editor SQL job, its PostgreSQL branch and the run's
// settlement (see sql_run_task.hpp).
#include "core/connections/sql_run_task.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "core/connections/postgres_statements.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/gate.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {

using contracts::SqlStatementResult;
using contracts::SqlStatementStatus;
using contracts::SqlTransactionStatus;

std::string history_sql(const std::vector<PreparedSqlInternalStatement>& statements) {
  if (statements.size() == 1) return std::string(text::trim_unicode_space(statements.front().text));
  std::string joined;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    const std::string_view trimmed = text::trim_unicode_space(statements[i].text);
    joined.append(trimmed);
    if (trimmed.empty() || trimmed.back() != ';') joined.push_back(';');
  }
  return joined;
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return millis <= 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::string history_status(const SqlRunOutcome& outcome, SqlJobState state) {
  if (outcome.ok()) {
    if (outcome.value().stopped) return "cancelled";
    const auto& statements = outcome.value().statements;
    const bool any_failed = std::any_of(statements.begin(), statements.end(), [](const SqlStatementResult& result) {
      return result.status == SqlStatementStatus::failed;
    });
    return any_failed ? "failed" : "completed";
  }
  if (state == SqlJobState::cancelling && outcome.error().counts_as_cancellation()) return "cancelled";
  return "failed";
}

namespace {

bool is_open_or_uncertain(SqlTransactionStatus status) {
  return status == SqlTransactionStatus::in_transaction || status == SqlTransactionStatus::failed_transaction ||
         status == SqlTransactionStatus::uncertain;
}

const std::vector<SqlStatementResult>& outcome_statements(const SqlRunOutcome& outcome) {
  if (outcome.ok()) return outcome.value().statements;
  return outcome.error().statements();
}

std::uint64_t outcome_batches(const SqlRunOutcome& outcome) {
  if (outcome.ok()) return outcome.value().batches;
  return outcome.error().batches();
}

// The editor's transaction status after the run, as its engine reports it.
runtime::Task<SqlTransactionStatus> status_after_run(EditorSession session, std::string editor_id, bool needed) {
  const auto& alternatives = session.alternatives();
  if (auto postgres = session.postgres()) {
    if (!needed && !postgres->is_closed()) co_return SqlTransactionStatus::idle;
    auto observing = postgres->observed_transaction(std::move(editor_id));
    auto snapshot = co_await std::move(observing);
    co_return snapshot.status;
  }
  if (auto sqlite = session.sqlite()) {
    auto snapshot = sqlite->transaction_state(std::move(editor_id));
    co_return snapshot ? snapshot->status : SqlTransactionStatus::uncertain;
  }
  std::shared_ptr<LockedEditorSession> locked;
  if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&alternatives)) locked = *mysql;
  if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&alternatives)) locked = *sqlserver;
  if (!locked) co_return SqlTransactionStatus::uncertain;
  auto reading = locked->transaction_state(std::move(editor_id));
  auto snapshot = co_await std::move(reading);
  co_return snapshot ? snapshot->status : SqlTransactionStatus::uncertain;
}

}  // namespace

runtime::Task<query_history::TransactionEffect> settle_run_transaction(
    std::shared_ptr<ConnectionManager::TransactionStates> states,
    std::shared_ptr<ConnectionManager::UnconfirmedTransactions> unconfirmed, TransactionKey key,
    const PreparedSql& plan, const ActiveSqlJob& job, const SqlRunOutcome& outcome, bool completed) {
  SqlTransactionStatus prior = SqlTransactionStatus::idle;
  {
    auto held = co_await states->mutex.lock();
    auto found = states->value.find(key);
    if (found != states->value.end()) prior = found->second;
  }

  std::optional<std::vector<std::optional<query_history::TransactionControl>>> controls;
  bool any_control = false;
  if (outcome.ok() || !outcome.error().is_message_only()) {
    controls.emplace();
    for (const SqlStatementResult& result : outcome_statements(outcome)) {
      if (result.status != SqlStatementStatus::completed) continue;
      auto statement = std::find_if(plan.statements.begin(), plan.statements.end(),
                                    [&](const auto& candidate) { return candidate.statement_id == result.statement_id; });
      std::optional<query_history::TransactionControl> control;
      if (statement != plan.statements.end()) control = query_history::transaction_control(statement->text);
      any_control = any_control || control.has_value();
      controls->push_back(control);
    }
  }
  const bool needed = prior != SqlTransactionStatus::idle || !controls.has_value() || any_control;

  auto observing = status_after_run(job.session, key.first, needed);
  const SqlTransactionStatus observed = co_await std::move(observing);
  const query_history::TransactionEffect effect =
      query_history::run_transaction_effect(prior, controls, completed, observed);

  if (effect.status_after == SqlTransactionStatus::disconnected && prior != SqlTransactionStatus::idle) {
    auto held = co_await unconfirmed->mutex.lock();
    unconfirmed->value.insert(key);
  }
  {
    auto held = co_await states->mutex.lock();
    if (is_open_or_uncertain(effect.status_after)) {
      states->value.insert_or_assign(key, effect.status_after);
    } else {
      states->value.erase(key);
    }
  }
  co_return effect;
}

namespace {

constexpr std::string_view kRunFault = "The database could not execute this SQL statement.";

using PostgresStreamResult = Result<StreamSqlQueryResult, PostgresRunError>;

// What the statement stream reads for its whole life: it may outlive the
// run task's wait when a cancellation cannot be confirmed.
struct StreamInputs {
  std::string job_id;
  std::string generation;
  SqlBatchPublisher publish;
  PreparedSql plan;
};

// The stream run as a task of its own, so the run task can wait for it or
// for the job's cancellation, whichever comes first.
struct StreamRun {
  std::mutex mutex;
  std::optional<PostgresStreamResult> result;  // under mutex
  bool ended = false;                          // under mutex
  std::shared_ptr<runtime::detail::OpenEvent> finished = runtime::detail::make_open_event();

  bool has_ended() {
    std::lock_guard lock(mutex);
    return ended;
  }
  std::optional<PostgresStreamResult> take() {
    std::lock_guard lock(mutex);
    return std::move(result);
  }
};

runtime::Task<void> drive_stream(std::shared_ptr<StreamInputs> inputs, std::shared_ptr<ActiveSqlJob> job,
                                 std::shared_ptr<StreamRun> run) {
  std::optional<PostgresStreamResult> result;
  try {
    auto streaming =
        stream_postgres_statements(inputs->job_id, inputs->generation, inputs->publish, inputs->plan, job);
    result.emplace(co_await std::move(streaming));
  } catch (...) {
    // A stream that throws ended without a result; the caller treats it as
    // unconfirmed.
  }
  {
    std::lock_guard lock(run->mutex);
    run->result = std::move(result);
    run->ended = true;
  }
  runtime::detail::fire_open_event(*run->finished);
}

// Waits for the stream's end or the token; true when the stream ended.
runtime::Task<bool> stream_or_cancel(std::shared_ptr<StreamRun> run, runtime::CancellationToken token) {
  if (run->has_ended()) co_return true;
  try {
    auto waiting = runtime::detail::wait_opened(run->finished, &token);
    co_await std::move(waiting);
  } catch (const runtime::Cancelled&) {
    // The stream is polled first: one that ended just now counts as ended.
    co_return run->has_ended();
  }
  co_return true;
}

// The cancel request, the stream's end and the probe; whether the server
// confirmed that the statement stopped and the connection answers.
runtime::Task<bool> confirm_cancel(std::shared_ptr<LiveSession> session, std::shared_ptr<StreamRun> run) {
  auto cancelling = session->cancel_current_query();
  const Status<> cancelled = co_await std::move(cancelling);
  if (!run->has_ended()) {
    auto waiting = runtime::detail::wait_opened(run->finished, nullptr);
    co_await std::move(waiting);
  }
  if (!cancelled) co_return false;
  auto client = session->client();
  if (!client) co_return false;
  auto probing = client->simple_batch(std::string());
  const Status<> probed = co_await std::move(probing);
  co_return probed.ok();
}

StreamSqlQueryResult cancelled_before_start() {
  StreamSqlQueryResult result;
  result.stopped = true;
  return result;
}

SqlRunOutcome from_stream(PostgresStreamResult result, bool mark_stopped) {
  if (result.ok()) {
    StreamSqlQueryResult value = std::move(result).value();
    if (mark_stopped) value.stopped = true;
    return value;
  }
  return fail(SqlStreamError(std::move(result).error()));
}

runtime::Task<SqlRunOutcome> stream_sql_query(SqlRunTask& task, std::shared_ptr<LiveSession> session) {
  auto locking = session->run_lock.lock();
  auto held = co_await std::move(locking);
  const SqlJobState state = co_await task.job->state();
  if (state == SqlJobState::cancelling) co_return cancelled_before_start();
  session->runs_started.fetch_add(1);

  auto inputs = std::make_shared<StreamInputs>();
  inputs->job_id = task.job_id;
  inputs->generation = task.generation;
  inputs->plan = task.plan;
  // The events outlive a stream left behind: they are shared with it.
  auto events = std::make_shared<SqlRunEvents>(task.events);
  inputs->publish = [events](contracts::SqlQueryBatchEvent batch) { return events->batch(std::move(batch)); };

  auto run = std::make_shared<StreamRun>();
  runtime::Runtime::shared().spawn(drive_stream(inputs, task.job, run));

  auto racing = stream_or_cancel(run, task.job->cancellation);
  const bool stream_first = co_await std::move(racing);
  if (stream_first) {
    std::optional<PostgresStreamResult> result = run->take();
    if (!result && !task.job->cancellation.is_cancelled()) co_return fail(SqlStreamError::message_only(std::string(kRunFault)));
    const bool stopped = result && result->ok() && result->value().stopped;
    if (result && !task.job->cancellation.is_cancelled() && !stopped) {
      co_return from_stream(std::move(*result), false);
    }
    // Cancelled by now, or the stream stopped on its own: confirm below,
    // with the finished result in hand.
    auto confirming = runtime::with_time_limit(confirm_cancel(session, run), task.cancel_confirmation_limit);
    const std::optional<bool> confirmed = co_await std::move(confirming);
    if (confirmed.value_or(false) && result) co_return from_stream(std::move(*result), true);
    session->release();
    co_return fail(SqlStreamError::message_only(std::string(kCancellationUnconfirmed)));
  }

  auto confirming = runtime::with_time_limit(confirm_cancel(session, run), task.cancel_confirmation_limit);
  const std::optional<bool> confirmed = co_await std::move(confirming);
  if (confirmed.value_or(false)) {
    std::optional<PostgresStreamResult> result = run->take();
    if (result) co_return from_stream(std::move(*result), true);
  }
  session->release();
  co_return fail(SqlStreamError::message_only(std::string(kCancellationUnconfirmed)));
}

runtime::Task<SqlRunOutcome> run_engine(SqlRunTask& task) {
  const auto& alternatives = task.job->session.alternatives();
  if (auto postgres = task.job->session.postgres()) {
    auto streaming = stream_sql_query(task, postgres);
    co_return co_await std::move(streaming);
  }
  if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&alternatives)) {
    auto session = *mysql;
    auto running = session->execute(task.plan, task.job, task.events, task.job_id);
    co_return co_await std::move(running);
  }
  if (auto sqlite = task.job->session.sqlite()) {
    auto running = sqlite->execute(task.plan, task.job, task.events, task.job_id);
    co_return co_await std::move(running);
  }
  if (auto* sqlserver = std::get_if<std::shared_ptr<SqlServerSqlSession>>(&alternatives)) {
    auto session = *sqlserver;
    auto running = session->execute(task.plan, task.job, task.events, task.job_id);
    co_return co_await std::move(running);
  }
  // No DuckDB editor session can exist in this version.
  co_return fail(SqlStreamError::message_only("This database engine doesn't support this."));
}

std::uint64_t next_sequence(std::uint64_t batches) {
  return batches == std::numeric_limits<std::uint64_t>::max() ? batches : batches + 1;
}

runtime::Task<void> write_history(SqlRunTask& task, std::string status, std::uint64_t elapsed_ms,
                                  query_history::QueryHistorySummary summary,
                                  query_history::TransactionEffect effect) {
  bool saved = false;
  if (task.history.stores) {
    query_history::RunFinish finish{task.job_id, std::move(status), elapsed_ms, std::move(summary), effect};
    try {
      auto writing = query_history::record_finish(task.history.stores, std::move(finish));
      saved = (co_await std::move(writing)).ok();
    } catch (...) {
      saved = false;
    }
  }
  if (task.history.changed) {
    try {
      task.history.changed(query_history::HistoryChanged{task.plan.profile_id, saved});
    } catch (...) {
      // An event that cannot be sent changes nothing of the run.
    }
  }
}

}  // namespace

runtime::Task<void> run_sql_task(SqlRunTask task) {
  const auto started = std::chrono::steady_clock::now();
  co_await task.job->transition(SqlJobState::running);

  std::optional<SqlRunOutcome> outcome;
  const auto state_at_start = co_await task.job->state();
  if (state_at_start == SqlJobState::cancelling) {
    outcome.emplace(cancelled_before_start());
  } else {
    try {
      auto running = run_engine(task);
      outcome.emplace(co_await std::move(running));
    } catch (const std::exception&) {
      outcome.emplace(fail(SqlStreamError::message_only(std::string(kRunFault))));
    }
  }

  const SqlJobState state_after = co_await task.job->state();
  const std::string status = history_status(*outcome, state_after);
  const std::vector<SqlStatementResult>& statements = outcome_statements(*outcome);
  query_history::QueryHistorySummary summary = query_history::QueryHistorySummary::from_statements(statements);

  auto settling = settle_run_transaction(task.transaction_states, task.unconfirmed_transactions,
                                         TransactionKey{task.plan.editor_id, task.generation}, task.plan, *task.job,
                                         *outcome, status == "completed");
  const query_history::TransactionEffect effect = co_await std::move(settling);

  auto writing = write_history(task, status, elapsed_ms_since(started), std::move(summary), effect);
  co_await std::move(writing);

  // Final state and the one terminal message.
  const std::uint64_t elapsed = elapsed_ms_since(started);
  const bool reached = task.job->row_limit_reached.load();
  const bool stopped_on_server = task.job->row_limit_stopped_on_server.load();
  if (outcome->ok()) {
    const StreamSqlQueryResult& result = outcome->value();
    contracts::SqlQueryCompleteEvent message;
    message.job_id = task.job_id;
    message.generation = task.generation;
    message.sequence = next_sequence(result.batches);
    message.elapsed_ms = elapsed;
    message.statements = result.statements;
    message.row_limit_reached = reached;
    message.row_limit_stopped_on_server = stopped_on_server;
    if (result.stopped) {
      const auto moved_to_cancelled = co_await task.job->transition(SqlJobState::cancelled);
      if (moved_to_cancelled) (void)task.events.cancelled(std::move(message));
    } else {
      const auto moved_to_completed = co_await task.job->transition(SqlJobState::completed);
      if (moved_to_completed) (void)task.events.complete(std::move(message));
    }
  } else {
    const SqlStreamError& error = outcome->error();
    const SqlJobState state_at_end = co_await task.job->state();
    const bool as_cancelled = state_at_end == SqlJobState::cancelling && error.counts_as_cancellation();
    const std::uint64_t sequence = error.is_message_only() ? 0 : next_sequence(outcome_batches(*outcome));
    if (as_cancelled) {
      contracts::SqlQueryCancelledEvent message;
      message.job_id = task.job_id;
      message.generation = task.generation;
      message.sequence = sequence;
      message.elapsed_ms = elapsed;
      message.statements = error.statements();
      message.row_limit_reached = reached;
      message.row_limit_stopped_on_server = stopped_on_server;
      const auto moved_to_cancelled = co_await task.job->transition(SqlJobState::cancelled);
      if (moved_to_cancelled) (void)task.events.cancelled(std::move(message));
    } else {
      contracts::SqlQueryFailedEvent message;
      message.job_id = task.job_id;
      message.generation = task.generation;
      message.sequence = sequence;
      message.elapsed_ms = elapsed;
      message.message = error.message();
      message.statements = error.statements();
      message.row_limit_reached = reached;
      message.row_limit_stopped_on_server = stopped_on_server;
      const auto moved_to_failed = co_await task.job->transition(SqlJobState::failed);
      if (moved_to_failed) (void)task.events.failed(std::move(message));
    }
  }

  {
    auto held = co_await task.running_jobs->mutex.lock();
    auto found = task.running_jobs->value.find(task.job_id);
    if (found != task.running_jobs->value.end() && found->second == task.job) task.running_jobs->value.erase(found);
  }
}

}  // namespace orvane::connections
