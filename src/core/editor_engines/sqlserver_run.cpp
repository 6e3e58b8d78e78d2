// The SQL Server editor run (see sqlserver_run.hpp).
#include "core/editor_engines/sqlserver_run.hpp"

#include <algorithm>
#include <cctype>

#include "core/connections/active_sql_job.hpp"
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
using contracts::SqlTransactionStatus;

namespace sqlserver {

runtime::Task<bool> cancel_running(std::shared_ptr<SqlServerEditorConnection> connection) {
  const bool acknowledged = co_await connection->attention(std::chrono::seconds(5));
  if (!acknowledged) co_return false;
  const bool answers = co_await connection->still_answers(std::chrono::seconds(5));
  co_return answers;
}

}  // namespace sqlserver

namespace sqlserver_sql {
namespace {

constexpr std::uint64_t kBatchBytes = 1024 * 1024;

std::string first_word_upper(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  std::string word;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++]))));
  return word;
}

SqlRunOutcome outcome_of(ExecutionError error) { return fail(SqlStreamError(std::move(error))); }

runtime::Task<Result<SqlServerBatchRows, SqlServerError>> send(std::shared_ptr<SqlServerEditorConnection> connection,
                                                               std::string sql) {
  auto answer = co_await connection->batch(std::move(sql));
  co_return answer;
}

void discard(connections::SqlServerSqlSession& session) {
  std::shared_ptr<connections::EditorConnection> taken = std::move(session.connection());
  session.connection().reset();
  if (taken) taken->close();
}

}  // namespace

ExecutionError failed(std::string message, bool cancelled_mark) {
  return ExecutionError::failed(EditorEngineKind::sqlserver, std::move(message), cancelled_mark);
}

ExecutionError cancelled() { return failed(std::string(kCancelled), true); }

ExecutionError from(const SqlServerError& error) {
  ExecutionError made = failed(error.message);
  made.connection_unusable = error.connection_lost;
  made.statement_failure = !error.connection_lost;
  return made;
}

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

runtime::Task<EngineOutcome> run(std::shared_ptr<SqlServerEditorConnection> connection, PreparedSql plan,
                                 std::shared_ptr<ActiveSqlJob> job, std::shared_ptr<RunOutput> output,
                                 std::string job_id, std::shared_ptr<LoopState> state) {
  StreamSqlQueryResult result;
  const auto failure = [&](ExecutionError error) -> EngineOutcome {
    job->statement_clock(false);
    error.statements = std::move(result.statements);
    error.batches = result.batches;
    return fail(std::move(error));
  };
  for (std::size_t index = 0; index < plan.statements.size(); ++index) {
    const PreparedSqlInternalStatement& planned = plan.statements[index];
    if (job->cancellation.is_cancelled() || job->timed_out()) break;
    const auto started = std::chrono::steady_clock::now();
    job->statement_clock(true);
    auto read = co_await connection->batch(planned.text);
    if (!read) {
      state->failed_index = index;
      state->failed_line = read.error().line;
      co_return failure(from(read.error()));
    }
    SqlServerBatchRows rows = std::move(read).value();
    std::vector<std::string> names;
    for (const auto& column : rows.columns) names.push_back(column.name);
    if (!rows.columns.empty()) {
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
          for (const auto& value : rows.rows[next]) {
            contracts::SqlValue made = contracts::SqlValue::null_value();
            if (value && !full_values && value->size() > contracts::kEditorValueByteLimit)
              made = contracts::SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
            else if (value)
              made = contracts::SqlValue::text_value(*value);
            row.push_back(budget.admit(std::move(made)));
          }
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
          event.result_set_id = planned.statement_id + ":0";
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

bool transaction_open_through(SqlTransactionStatus before, const std::vector<std::string>& texts) {
  // The failed statement (the last text) ran in the state the texts before
  // it left.
  bool open = before == SqlTransactionStatus::in_transaction || before == SqlTransactionStatus::failed_transaction;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    const std::string word = first_word_upper(texts[i]);
    if (word == "BEGIN") open = true;
    if (word == "COMMIT" || word == "ROLLBACK") open = false;
  }
  return open;
}

runtime::Task<SqlRunOutcome> execute(connections::SqlServerSqlSession& session, PreparedSql plan,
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
  auto connection = std::dynamic_pointer_cast<SqlServerEditorConnection>(held);
  if (!connection) co_return outcome_of(failed("This connection cannot run SQL yet."));
  if (!plan_fits(plan, session.profile_id(), session.generation()))
    co_return outcome_of(failed(std::string(kPlanExpired)));
  const bool locked = session.read_only();
  if (locked && plan_writes(plan)) co_return outcome_of(failed(std::string(kConnectionLocked)));

  session.runs_in_progress.fetch_add(1);
  struct Claim {
    connections::SqlServerSqlSession& session;
    ~Claim() { session.runs_in_progress.fetch_sub(1); }
  } claim{session};
  const SqlTransactionStatus before = session.cached_status();
  session.set_status(SqlTransactionStatus::uncertain);

  if (locked) {
    std::string begin_text = "BEGIN TRANSACTION";
    auto begun = co_await connection->batch(std::move(begin_text));
    if (!begun) {
      ExecutionError error = from(begun.error());
      if (error.connection_unusable) discard(session);
      co_return outcome_of(std::move(error));
    }
  }

  auto state = std::make_shared<LoopState>();
  auto loop = run(connection, plan, job, output, job_id, state);
  auto running = EngineRun::start(std::move(loop), EditorEngineKind::sqlserver);
  const EngineRun::First first = co_await running->race(job);
  std::optional<EngineOutcome> finished;
  bool usable = true;
  if (first == EngineRun::First::finished) {
    finished = co_await running->outcome(std::nullopt);
  } else {
    usable = co_await sqlserver::cancel_running(connection);
    // What the loop sent before the stop; it ends with the request.
    auto ended = co_await running->outcome(std::chrono::seconds(5));
    ExecutionError error = !usable ? failed(std::string(kCancelNotConfirmed), true)
                                   : (token.is_cancelled() ? cancelled() : failed(job->timeout_message()));
    if (!usable) error.connection_unusable = true;
    if (ended) {
      if (*ended) {
        error.statements = (*ended)->statements;
        error.batches = (*ended)->batches;
      } else {
        error.statements = ended->error().statements;
        error.batches = ended->error().batches;
      }
    }
    finished = EngineOutcome(fail(std::move(error)));
  }
  output->cut();
  EngineOutcome result = std::move(*finished);
  if (!result && result.error().connection_unusable) usable = false;

  if (locked && usable) {
    auto rollback = send(connection, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
    auto rolled = co_await runtime::with_time_limit(std::move(rollback), std::chrono::seconds(10));
    if (!rolled || !*rolled) {
      discard(session);
      ExecutionError error = failed(std::string(kRollbackFailed));
      error.connection_unusable = true;
      if (!result) {
        error.statements = result.error().statements;
        error.batches = result.error().batches;
      } else {
        error.statements = result->statements;
        error.batches = result->batches;
      }
      co_return outcome_of(std::move(error));
    }
  }
  if (!usable) {
    discard(session);
  } else {
    auto asking = send(connection, "SELECT DB_NAME()");
    auto database = co_await runtime::with_time_limit(std::move(asking), std::chrono::seconds(3));
    if (!database) {
      const bool still = co_await sqlserver::cancel_running(connection);
      if (!still) discard(session);
    } else if (*database && !(*database)->rows.empty() && !(*database)->rows[0].empty() &&
               (*database)->rows[0][0]) {
      session.set_database(*(*database)->rows[0][0]);
    }
  }

  const bool token_cancelled = token.is_cancelled();
  if (!result) {
    ExecutionError error = std::move(result).error();
    if (error.statement_failure && state->failed_index && !locked && usable && !token_cancelled) {
      std::vector<std::string> texts;
      for (std::size_t i = 0; i <= *state->failed_index; ++i) texts.push_back(plan.statements[i].text);
      if (transaction_open_through(before, texts)) {
        std::string trancount_query = "SELECT @@TRANCOUNT";
        auto observed = co_await connection->batch(std::move(trancount_query));
        bool still_open = false;
        if (observed && !observed->rows.empty() && !observed->rows[0].empty() && observed->rows[0][0])
          still_open = *observed->rows[0][0] != "0";
        session.set_status(still_open ? SqlTransactionStatus::in_transaction : SqlTransactionStatus::idle);
        if (!still_open) error.message += " " + std::string(kRolledBack);
      }
      const auto& failed_statement = plan.statements[*state->failed_index];
      auto details = sql_run_feedback::sqlserver_error_details(failed_statement.text, failed_statement.start_offset,
                                                               state->failed_line);
      sql_run_feedback::record_failure(error.statements, plan.statements,
                                       sql_run_feedback::StatementFailure{details, error.message, {}});
    }
    error.cancelled = error.cancelled && token_cancelled;
    co_return outcome_of(std::move(error));
  }
  StreamSqlQueryResult success = std::move(result).value();
  success.stopped = token_cancelled;
  co_return success;
}

}  // namespace sqlserver_sql
}  // namespace orvane::editor_engines
