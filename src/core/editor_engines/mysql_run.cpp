// The MySQL/MariaDB editor run (see mysql_run.hpp).
#include "core/editor_engines/mysql_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/connections/active_sql_job.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_run_feedback/run_feedback.hpp"

namespace orvane::editor_engines {

using connections::ActiveSqlJob;
using connections::EditorEngineKind;
using connections::ExecutionError;
using connections::PreparedSql;
using connections::SqlRunOutcome;
using connections::SqlStreamError;
using connections::StreamSqlQueryResult;

// --- The control connection ---------------------------------------------------------------

void MysqlControl::warm() {
  if (is_open()) return;
  bool expected = false;
  if (!opening_.compare_exchange_strong(expected, true)) return;
  runtime::Runtime::shared().spawn(open_in_background(shared_from_this()));
}

runtime::Task<void> MysqlControl::open_in_background(std::shared_ptr<MysqlControl> control) {
  auto opened = co_await control->connection();
  (void)opened;  // a failure is met again by the kill that needs the connection
  control->opening_.store(false);
  // Every run may have ended while the connection was being opened.
  if (control->runs_.load() != 0) co_return;
  std::shared_ptr<MysqlControlConnection> idle;
  {
    std::lock_guard lock(control->state_mutex_);
    if (control->runs_.load() == 0) idle = std::move(control->open_);
  }
  if (idle) idle->close();
}

bool MysqlControl::is_open() {
  std::lock_guard lock(state_mutex_);
  return open_ != nullptr;
}

void MysqlControl::begin_run() { runs_.fetch_add(1); }

void MysqlControl::end_run() {
  if (runs_.fetch_sub(1) != 1) return;
  std::shared_ptr<MysqlControlConnection> closing;
  {
    std::lock_guard lock(state_mutex_);
    if (runs_.load() != 0) return;
    closing = std::move(open_);
  }
  if (closing) closing->close();
}

runtime::Task<Result<std::shared_ptr<MysqlControlConnection>, MysqlDriverError>> MysqlControl::connection() {
  auto held = co_await lock_.lock();
  {
    std::lock_guard lock(state_mutex_);
    if (open_) co_return open_;
  }
  auto opened = co_await opener_();
  if (!opened) co_return fail(std::move(opened).error());
  std::lock_guard lock(state_mutex_);
  open_ = *opened;
  co_return open_;
}

runtime::Task<Status<MysqlDriverError>> kill_query_via(std::shared_ptr<MysqlControl> control, std::uint64_t thread_id) {
  auto connection = co_await control->connection();
  if (!connection) co_return fail(std::move(connection).error());
  const std::shared_ptr<MysqlControlConnection> open = *connection;
  // The thread id is a number the server gave; nothing else enters the text.
  std::string kill_text = fmt::format("KILL QUERY {}", thread_id);
  auto killed = co_await open->execute_text(std::move(kill_text));
  co_return killed;
}

namespace mysql_sql {
namespace {

constexpr std::uint64_t kBatchBytes = 1024 * 1024;
// ER_QUERY_INTERRUPTED: the statement was stopped by KILL QUERY.
constexpr std::uint32_t kQueryInterrupted = 1317;
// SERVER_STATUS_IN_TRANS
constexpr std::uint16_t kInTransaction = 0x0001;

std::string driver_message(const MysqlDriverError& error) {
  if (!error.server_message.empty()) return error.server_message;
  return "The MySQL server connection failed.";
}

contracts::SqlValue cell_value(const std::optional<std::string>& cell, bool full_values) {
  if (!cell) return contracts::SqlValue::null_value();
  if (!full_values && cell->size() > contracts::kEditorValueByteLimit)
    return contracts::SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
  return contracts::SqlValue::text_value(*cell);
}

std::string first_word_upper(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  std::string word;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++]))));
  return word;
}

SqlRunOutcome outcome_of(ExecutionError error) { return fail(SqlStreamError(std::move(error))); }

}  // namespace

ExecutionError failed(std::string message, bool cancelled_mark) {
  return ExecutionError::failed(EditorEngineKind::mysql, std::move(message), cancelled_mark);
}

ExecutionError cancelled() { return failed(std::string(kCancelled), true); }

runtime::Task<std::optional<ExecutionError>> publish(std::shared_ptr<ActiveSqlJob> job,
                                                     std::shared_ptr<RunOutput> output,
                                                     contracts::SqlQueryBatchEvent event, std::uint64_t* batch_counter) {
  const PublishOutcome outcome = co_await publish_batch(job, output, std::move(event), batch_counter);
  if (outcome == PublishOutcome::delivered) co_return std::nullopt;
  if (outcome == PublishOutcome::cancelled) co_return cancelled();
  ExecutionError lost = failed(std::string(kOutputLost));
  lost.connection_unusable = true;
  co_return lost;
}

runtime::Task<EngineOutcome> run(std::shared_ptr<MysqlEditorConnection> connection, PreparedSql plan,
                                 std::shared_ptr<ActiveSqlJob> job, std::shared_ptr<RunOutput> output,
                                 std::string job_id) {
  StreamSqlQueryResult result;
  const auto failure = [&](ExecutionError error) -> EngineOutcome {
    job->statement_clock(false);
    error.statements = std::move(result.statements);
    error.batches = result.batches;
    return fail(std::move(error));
  };
  for (const PreparedSqlInternalStatement& planned : plan.statements) {
    if (job->cancellation.is_cancelled() || job->timed_out()) break;
    const auto started = std::chrono::steady_clock::now();
    job->statement_clock(true);
    std::string text = planned.text;
    if (!planned.placeholders.empty()) {
      auto bound = co_await sql_parameters::bind_mysql(*connection, planned);
      if (!bound) {
        ExecutionError error = failed(driver_message(bound.error()));
        error.statement_failure = true;
        error.connection_unusable = bound.error().code == 0;
        co_return failure(std::move(error));
      }
      text = bound->text;
    }
    auto read = co_await connection->query(std::move(text));
    if (!read) {
      const MysqlDriverError& driver = read.error();
      ExecutionError error = failed(driver_message(driver));
      error.cancelled = driver.code == kQueryInterrupted;
      error.statement_failure = driver.code != 0 && !error.cancelled;
      error.connection_unusable = driver.code == 0;
      co_return failure(std::move(error));
    }
    MysqlStatementRows rows = std::move(read).value();
    std::vector<std::string> names;
    for (const auto& column : rows.columns) names.push_back(column.name);
    if (!rows.columns.empty()) {
      const std::string result_set_id = planned.statement_id + ":0";
      std::vector<std::vector<contracts::SqlValue>> buffer;
      std::uint64_t bytes = 0;
      std::uint64_t row_offset = 0;
      bool published = false;
      const bool full_values = job->full_values.load();
      std::size_t next = 0;
      while (true) {
        const bool at_end = next >= rows.rows.size() || !job->admit_row();
        if (!at_end) {
          contracts::RowBudget budget = job->row_budget();
          std::vector<contracts::SqlValue> row;
          for (const auto& value : rows.rows[next]) row.push_back(budget.admit(cell_value(value, full_values)));
          ++next;
          buffer.push_back(std::move(row));
          bytes += budget.used_bytes();
        }
        const bool full = buffer.size() >= job->batch_size || bytes >= kBatchBytes;
        if (full || (at_end && (!buffer.empty() || !published))) {
          contracts::SqlQueryBatchEvent event;
          event.job_id = job_id;
          event.generation = job->generation;
          event.statement_id = planned.statement_id;
          event.result_set_id = result_set_id;
          event.row_offset = row_offset;
          event.start_offset = planned.start_offset;
          event.end_offset = planned.end_offset;
          event.columns = names;
          event.column_metadata = rows.columns;
          row_offset += buffer.size();
          event.values = std::move(buffer);
          buffer.clear();
          bytes = 0;
          auto sent = co_await publish(job, output, std::move(event), &result.batches);
          if (sent) co_return failure(std::move(*sent));
          published = true;
        }
        if (at_end) break;
      }
    }
    contracts::SqlStatementResult done;
    done.statement_id = planned.statement_id;
    done.start_offset = planned.start_offset;
    done.end_offset = planned.end_offset;
    done.elapsed_ms = elapsed_ms_since(started);
    done.rows_affected = rows.affected_rows;
    if (!rows.columns.empty()) done.result_sets.push_back({planned.statement_id + ":0", rows.columns});
    done.columns = std::move(names);
    result.statements.push_back(std::move(done));
    job->statement_clock(false);
  }
  co_return result;
}

bool expect_error_status(std::uint16_t server_status, std::string_view statement_text) {
  (void)server_status;
  static constexpr std::string_view kTransactionWords[] = {"BEGIN", "START", "COMMIT", "ROLLBACK", "XA"};
  const std::string word = first_word_upper(statement_text);
  return std::find(std::begin(kTransactionWords), std::end(kTransactionWords), word) == std::end(kTransactionWords);
}

void name_failed_statement(std::vector<contracts::SqlStatementResult>& results,
                           const std::vector<PreparedSqlInternalStatement>& statements, std::string message) {
  sql_run_feedback::record_failure(results, statements, sql_run_feedback::StatementFailure{std::nullopt, message, {}});
}

void name_timed_out_statement(std::vector<contracts::SqlStatementResult>& results,
                              const std::vector<PreparedSqlInternalStatement>& statements, bool stopped_failed,
                              const std::string& timeout_message) {
  std::size_t not_run = results.size();
  if (stopped_failed) {
    name_failed_statement(results, statements, timeout_message);
    ++not_run;
  } else {
    sql_run_feedback::record_failure(results, statements, std::nullopt);
  }
  if (not_run < results.size() && results[not_run].status == contracts::SqlStatementStatus::skipped)
    results[not_run].message = std::string(kNotRunAfterTimeout);
}

bool may_change_sql_mode(std::string_view statement_text) {
  const std::string word = first_word_upper(statement_text);
  return word == "SET" || word == "EXECUTE";
}

runtime::Task<SqlRunOutcome> execute(connections::MysqlSqlSession& session, PreparedSql plan,
                                     std::shared_ptr<ActiveSqlJob> job, std::shared_ptr<RunOutput> output,
                                     std::string job_id) {
  runtime::CancellationToken token = job->cancellation;
  StreamSqlQueryResult stopped;
  stopped.stopped = true;
  std::optional<runtime::AsyncMutex::Guard> guard;
  try {
    guard.emplace(co_await session.connection_lock.lock(&token));
  } catch (const runtime::Cancelled&) {
  }
  if (!guard || token.is_cancelled()) co_return stopped;
  std::shared_ptr<connections::EditorConnection> held = session.connection();
  if (!held) co_return outcome_of(failed(std::string(kConnectionExpired)));
  auto connection = std::dynamic_pointer_cast<MysqlEditorConnection>(held);
  if (!connection) co_return outcome_of(failed("This connection cannot run SQL yet."));
  if (!plan_fits(plan, session.profile_id(), session.generation()))
    co_return outcome_of(failed(std::string(kPlanExpired)));
  const std::optional<std::string> current_mode = session.current_sql_mode();
  if (!plan.sql_mode || !current_mode || *plan.sql_mode != *current_mode)
    co_return outcome_of(failed(std::string(kPlanExpired)));
  if (session.read_only() && plan_writes(plan)) co_return outcome_of(failed(std::string(kConnectionLocked)));

  // Ready to stop the statement from outside.
  const std::shared_ptr<MysqlControl> control = session.control;
  if (control) {
    control->warm();
    control->begin_run();
  }
  session.runs_in_progress.fetch_add(1);
  struct Claim {
    connections::MysqlSqlSession& session;
    std::shared_ptr<MysqlControl> control;
    ~Claim() {
      if (control) control->end_run();
      session.runs_in_progress.fetch_sub(1);
    }
  } claim{session, control};
  const std::uint64_t thread_id = connection->thread_id();
  bool sets_mode = false;
  for (const auto& statement : plan.statements) sets_mode = sets_mode || may_change_sql_mode(statement.text);

  auto loop = run(connection, plan, job, output, job_id);
  auto running = EngineRun::start(std::move(loop), EditorEngineKind::mysql);
  const EngineRun::First first = co_await running->race(job);
  std::optional<EngineOutcome> finished;
  if (first == EngineRun::First::finished) {
    finished = co_await running->outcome(std::nullopt);
  } else {
    // The kill must succeed within the limit; the loop runs on meanwhile and,
    // once the kill is confirmed, its own result stands.
    bool killed = false;
    if (control) {
      auto kill = kill_query_via(control, thread_id);
      auto sent = co_await runtime::with_time_limit(std::move(kill), kCancelConfirmation);
      killed = sent && sent->ok();
    }
    if (killed) {
      finished = co_await running->outcome(std::nullopt);
    } else {
      ExecutionError error = failed(std::string(kCancelNotConfirmed), true);
      error.connection_unusable = true;
      finished = EngineOutcome(fail(std::move(error)));
    }
  }
  output->cut();

  EngineOutcome result = std::move(*finished);
  const bool unusable = !result && result.error().connection_unusable;
  if (sets_mode && !unusable) {
    std::string mode_query = "SELECT @@SESSION.sql_mode";
    auto mode = co_await connection->query(std::move(mode_query));
    if (mode && !mode->rows.empty() && !mode->rows[0].empty() && mode->rows[0][0])
      session.set_current_sql_mode(*mode->rows[0][0]);
    else
      session.forget_sql_mode();  // unknown now: plans made before fail as expired
  }

  const bool token_cancelled = token.is_cancelled();
  if (!result) {
    ExecutionError error = std::move(result).error();
    if (error.connection_unusable) {
      std::shared_ptr<connections::EditorConnection> taken = std::move(session.connection());
      session.connection().reset();
      if (taken) taken->close();
    }
    error.cancelled = error.cancelled && token_cancelled;
    if (!error.cancelled && !error.connection_unusable && job->timed_out()) {
      error.message = job->timeout_message();
      name_timed_out_statement(error.statements, plan.statements, true, error.message);
    } else if (error.statement_failure) {
      name_failed_statement(error.statements, plan.statements, error.message);
    }
    co_return outcome_of(std::move(error));
  }
  StreamSqlQueryResult success = std::move(result).value();
  if (job->timed_out() && !token_cancelled) {
    ExecutionError error = failed(job->timeout_message());
    error.statements = std::move(success.statements);
    error.batches = success.batches;
    name_timed_out_statement(error.statements, plan.statements, false, error.message);
    co_return outcome_of(std::move(error));
  }
  success.stopped = token_cancelled;
  co_return success;
}

}  // namespace mysql_sql
}  // namespace orvane::editor_engines
