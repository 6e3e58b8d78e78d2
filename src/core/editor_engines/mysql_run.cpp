// The MySQL/MariaDB editor run (see mysql_run.hpp).
#include "core/editor_engines/mysql_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/connections/active_sql_job.hpp"
#include "core/mysql_sql/session.hpp"
#include "core/mysql_sql/values.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_run_feedback/run_feedback.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace orvane::mysql_sql {

using connections::ActiveSqlJob;
using connections::EditorEngineKind;
using connections::ExecutionError;
using connections::PreparedSql;
using connections::SqlRunOutcome;
using connections::SqlStreamError;
using connections::StreamSqlQueryResult;
using contracts::SqlTransactionStatus;
using editor_engines::EngineOutcome;
using editor_engines::EngineRun;
using editor_engines::PublishOutcome;
using editor_engines::RunOutput;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

SqlRunOutcome outcome_of(ExecutionError error) { return fail(SqlStreamError(std::move(error))); }

runtime::Task<Result<std::vector<mysql::TextRow>, MysqlDriverError>> rows_of(
    std::shared_ptr<MysqlEditorConnection> connection, std::string sql) {
  auto reading = connection->query_rows(std::move(sql));
  co_return co_await std::move(reading);
}

// The loop's state for one run.
struct Loop {
  RunContext context;
  PreparedSql plan;
  std::shared_ptr<ActiveSqlJob> job;
  std::shared_ptr<RunOutput> output;
  std::string job_id;
  StreamSqlQueryResult result;
};

// One result set being read.
struct ResultSetRead {
  const PreparedSqlInternalStatement* statement = nullptr;
  std::string id;
  std::vector<contracts::SqlColumn> columns;
  std::vector<std::string> names;
  std::vector<std::vector<contracts::SqlValue>> pending;
  std::uint64_t pending_bytes = 0;
  std::uint64_t published_rows = 0;
};

// Sends the pending rows as one batch; leaves them empty. A cancelled job
// (or a closed window) drops them: publishing counts as done.
runtime::Task<std::optional<ExecutionError>> publish(Loop& loop, ResultSetRead& read) {
  contracts::SqlQueryBatchEvent event;
  event.job_id = loop.job_id;
  event.generation = loop.job->generation;
  event.statement_id = read.statement->statement_id;
  event.result_set_id = read.id;
  event.row_offset = read.published_rows;
  event.start_offset = read.statement->start_offset;
  event.end_offset = read.statement->end_offset;
  event.columns = read.names;
  event.column_metadata = read.columns;
  const std::uint64_t count = read.pending.size();
  event.values = std::move(read.pending);
  read.pending.clear();
  read.pending.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(loop.job->batch_size, 5000)));
  read.pending_bytes = 0;
  auto sending = editor_engines::publish_batch(loop.job, loop.output, std::move(event), &loop.result.batches);
  const PublishOutcome sent = co_await std::move(sending);
  if (sent == PublishOutcome::delivered) {
    read.published_rows += count;
    co_return std::nullopt;
  }
  if (sent == PublishOutcome::cancelled) co_return std::nullopt;
  ExecutionError lost = failed(std::string(kOutputLost));
  lost.connection_unusable = true;
  co_return lost;
}

EngineOutcome failure(Loop& loop, ExecutionError error) {
  loop.job->statement_clock(false);
  error.statements = std::move(loop.result.statements);
  error.batches = loop.result.batches;
  return fail(std::move(error));
}

}  // namespace

ExecutionError failed(std::string message, bool cancelled_mark) {
  return ExecutionError::failed(EditorEngineKind::mysql, std::move(message), cancelled_mark);
}

ExecutionError from(const MysqlDriverError& error) {
  if (is_server_error(error)) {
    ExecutionError made = failed(error.server_message.empty() ? std::string("The server refused the statement.")
                                                              : error.server_message,
                                 error.code == kQueryInterrupted);
    made.statement_failure = true;
    return made;
  }
  ExecutionError lost = failed(std::string(kConnectionLost));
  lost.connection_unusable = true;
  lost.statement_failure = true;
  return lost;
}

runtime::Task<EngineOutcome> run(RunContext context, PreparedSql plan, std::shared_ptr<ActiveSqlJob> job,
                                 std::shared_ptr<RunOutput> output, std::string job_id) {
  Loop loop{std::move(context), std::move(plan), std::move(job), std::move(output), std::move(job_id), {}};
  const std::shared_ptr<MysqlEditorConnection>& connection = loop.context.connection;
  ActiveSqlJob& job_ref = *loop.job;
  const std::size_t count = loop.plan.statements.size();
  for (std::size_t statement_idx = 0; statement_idx < count; ++statement_idx) {
    const PreparedSqlInternalStatement& planned = loop.plan.statements[statement_idx];
    if (job_ref.cancellation.is_cancelled()) co_return failure(loop, failed(std::string(kCancelled), true));
    const bool next_reads_diagnostics =
        statement_idx + 1 < count && reads_statement_diagnostics(loop.plan.statements[statement_idx + 1].text);
    if (job_ref.timed_out()) {
      ExecutionError late = failed(job_ref.timeout_message());
      late.timed_out = true;
      co_return failure(loop, std::move(late));
    }
    if (loop.context.locked && !only_reads_statement_diagnostics(planned.text)) {
      auto applying = reapply_read_only(connection);
      const bool applied = co_await std::move(applying);
      if (!applied) {
        // Read-only could not be established: the statement does not run.
        ExecutionError refused = failed(std::string(kReadOnlyNotApplied));
        refused.statement_failure = true;
        co_return failure(loop, std::move(refused));
      }
    }
    const auto started = std::chrono::steady_clock::now();
    job_ref.statement_clock(true);

    PreparedSqlInternalStatement statement = planned;
    if (!statement.placeholders.empty()) {
      auto binding = sql_parameters::bind_mysql(*connection, planned);
      auto bound = co_await std::move(binding);
      if (!bound) co_return failure(loop, from(bound.error()));
      statement = std::move(bound).value();
    }
    const ReplyFlags flags = expect_error_status(*loop.context.expected, connection->last_ok(), statement.text);
    const bool early_stop = flags.present && (flags.flags & (kInTransactionFlag | kAutocommitFlag)) == kAutocommitFlag &&
                            loop.context.locked && stops_early_at_row_limit(planned);
    const std::uint64_t thread_id = connection->thread_id();

    auto sending = connection->query(statement.text);
    auto head = co_await std::move(sending);
    if (!head) {
      const MysqlDriverError& error = head.error();
      if (error.code == kSyntaxError || error.code == kParseError) {
        // Refused before anything ran: the state before the statement holds.
        loop.context.expected->set(!flags.present ? SqlTransactionStatus::uncertain
                                   : (flags.flags & kInTransactionFlag) ? SqlTransactionStatus::in_transaction
                                                                         : SqlTransactionStatus::idle);
      }
      co_return failure(loop, from(error));
    }

    std::uint64_t affected = 0;
    std::uint32_t result_set_counter = 0;
    std::vector<contracts::SqlResultSetDescriptor> descriptors;
    std::vector<std::string> first_columns;
    bool kill_sent = false;
    bool kill_ok = false;
    bool stopped_at_limit = false;
    std::uint64_t stopped_rows = 0;
    std::optional<mysql::ResultHead> current = std::move(head).value();
    while (current) {
      ++result_set_counter;
      if (current->columns.empty()) {
        affected = saturating_add(affected, current->affected_rows);
      } else {
        ResultSetRead read;
        read.statement = &planned;
        read.id = fmt::format("{}:result-{}", planned.statement_id, result_set_counter);
        for (const mysql::ColumnInfo& column : current->columns) {
          read.columns.push_back(column_metadata(column));
          read.names.push_back(read.columns.back().name);
        }
        read.pending.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(job_ref.batch_size, 5000)));
        const std::optional<std::uint64_t> value_limit = job_ref.value_byte_limit();
        while (true) {
          auto fetching = connection->next_row();
          auto fetched = co_await std::move(fetching);
          if (!fetched) {
            if (fetched.error().code == kQueryInterrupted && kill_sent && kill_ok &&
                !job_ref.cancellation.is_cancelled()) {
              stopped_at_limit = true;
              break;
            }
            co_return failure(loop, from(fetched.error()));
          }
          if (!fetched->has_value()) break;
          if (job_ref.cancellation.is_cancelled()) continue;  // the guard stops the statement
          if (!job_ref.admit_row()) {
            // At the row limit: the rest is dropped unread, or stopped.
            if (early_stop && !kill_sent) {
              kill_sent = true;
              auto killing = kill_query_via(loop.context.control, connection->fresh_opener(), thread_id);
              auto killed = co_await std::move(killing);
              kill_ok = killed.ok();
            }
            continue;
          }
          contracts::RowBudget budget = job_ref.row_budget();
          std::vector<contracts::SqlValue> values =
              row_values_within(**fetched, current->columns, value_limit, budget);
          const std::uint64_t row_bytes = budget.used_bytes();
          if (!read.pending.empty() && saturating_add(read.pending_bytes, row_bytes) > kBatchBytes) {
            auto publishing = publish(loop, read);
            auto lost = co_await std::move(publishing);
            if (lost) co_return failure(loop, std::move(*lost));
          }
          read.pending.push_back(std::move(values));
          read.pending_bytes = saturating_add(read.pending_bytes, row_bytes);
          if (read.pending_bytes > kBatchBytes - 1 || read.pending.size() >= job_ref.batch_size) {
            auto publishing = publish(loop, read);
            auto lost = co_await std::move(publishing);
            if (lost) co_return failure(loop, std::move(*lost));
          }
        }
        // The end of the result set: its last rows, or its columns alone.
        if (!job_ref.cancellation.is_cancelled() && !(read.pending.empty() && read.published_rows > 0)) {
          auto publishing = publish(loop, read);
          auto lost = co_await std::move(publishing);
            if (lost) co_return failure(loop, std::move(*lost));
        }
        if (first_columns.empty()) first_columns = read.names;
        descriptors.push_back({read.id, read.columns});
        if (stopped_at_limit) {
          stopped_rows = read.published_rows;
          break;
        }
      }
      auto advancing = connection->next_result();
      auto next = co_await std::move(advancing);
      if (!next) co_return failure(loop, from(next.error()));
      current = std::move(next).value();
    }

    std::vector<std::string> notes;
    if (stopped_at_limit) {
      job_ref.row_limit_stopped_on_server.store(true);
    } else if (const std::optional<LastOk> reply = connection->last_ok();
               reply && reply->warnings > 0 && !job_ref.cancellation.is_cancelled()) {
      if (next_reads_diagnostics) {
        notes.push_back(warning_count_note(reply->warnings));
      } else {
        RowsQuery query = [connection](std::string sql) { return rows_of(connection, std::move(sql)); };
        auto reading = statement_warnings(std::move(query), reply->warnings);
        notes = co_await std::move(reading);
      }
    }

    contracts::SqlStatementResult done;
    done.statement_id = planned.statement_id;
    done.start_offset = planned.start_offset;
    done.end_offset = planned.end_offset;
    done.status = contracts::SqlStatementStatus::completed;
    done.elapsed_ms = editor_engines::elapsed_ms_since(started);
    done.rows_affected = affected;
    done.columns = std::move(first_columns);
    done.result_sets = std::move(descriptors);
    done.notices = std::move(notes);
    if (stopped_at_limit)
      done.message = fmt::format("Stopped on the server after {} {} at the row limit; the total is unknown.",
                                 stopped_rows, stopped_rows == 1 ? "row" : "rows");
    loop.result.statements.push_back(std::move(done));
    job_ref.statement_clock(false);
  }
  co_return std::move(loop.result);
}

void name_failed_statement(std::vector<contracts::SqlStatementResult>& results,
                           const std::vector<PreparedSqlInternalStatement>& statements, const std::string& message) {
  sql_run_feedback::record_failure(results, statements, sql_run_feedback::StatementFailure{std::nullopt, message, {}});
}

void name_timed_out_statement(std::vector<contracts::SqlStatementResult>& results,
                              const std::vector<PreparedSqlInternalStatement>& statements,
                              const std::string& timeout_message) {
  if (results.empty()) {
    name_failed_statement(results, statements, timeout_message);
    return;
  }
  contracts::SqlStatementResult& last = results.back();
  const auto planned = std::find_if(statements.begin(), statements.end(), [&](const PreparedSqlInternalStatement& s) {
    return s.statement_id == last.statement_id;
  });
  if (planned != statements.end() && planned->safety == SqlSafetyLevel::read_only) {
    last.status = contracts::SqlStatementStatus::failed;
    last.error = decltype(last.error)();
    last.message = timeout_message;
    sql_run_feedback::record_failure(results, statements, std::nullopt);
    return;
  }
  for (std::size_t statement_idx = results.size(); statement_idx < statements.size(); ++statement_idx) {
    const PreparedSqlInternalStatement& statement = statements[statement_idx];
    contracts::SqlStatementResult skipped;
    skipped.statement_id = statement.statement_id;
    skipped.start_offset = statement.start_offset;
    skipped.end_offset = statement.end_offset;
    skipped.status = contracts::SqlStatementStatus::skipped;
    skipped.message = std::string(kNotRunPrefix) + timeout_message;
    results.push_back(std::move(skipped));
  }
}

bool may_change_sql_mode(std::string_view statement_text) {
  const std::string word = first_word(statement_text);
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
  if (!held) co_return outcome_of(failed(std::string(editor_engines::kConnectionExpired)));
  auto connection = std::dynamic_pointer_cast<MysqlEditorConnection>(held);
  if (!connection) co_return outcome_of(failed(std::string(editor_engines::kConnectionExpired)));
  if (!editor_engines::plan_fits(plan, session.profile_id(), session.generation()))
    co_return outcome_of(failed(std::string(editor_engines::kPlanExpired)));
  const std::optional<std::string> current_mode = session.current_sql_mode();
  if (!plan.sql_mode || !current_mode || *plan.sql_mode != *current_mode)
    co_return outcome_of(failed(std::string(editor_engines::kPlanExpired)));
  if (session.read_only() && editor_engines::plan_writes(plan))
    co_return outcome_of(failed(std::string(editor_engines::kConnectionLocked)));

  // Ready to stop the statement from outside.
  const std::shared_ptr<MysqlControl> control = session.control;
  std::optional<ControlRun> claim;
  if (control) claim.emplace(control);
  session.runs_in_progress.fetch_add(1);
  struct Counted {
    connections::MysqlSqlSession& session;
    ~Counted() { session.runs_in_progress.fetch_sub(1); }
  } counted{session};
  const std::uint64_t thread_id = connection->thread_id();
  const ControlOpener fresh = connection->fresh_opener();
  bool sets_mode = false;
  for (const auto& statement : plan.statements) sets_mode = sets_mode || may_change_sql_mode(statement.text);

  RunContext context{connection, session.expected_status, control, session.read_only()};
  auto loop = run(std::move(context), plan, job, output, job_id);
  auto running = EngineRun::start(std::move(loop), EditorEngineKind::mysql);
  auto racing = running->race(job);
  const EngineRun::First first = co_await std::move(racing);
  std::optional<EngineOutcome> finished;
  if (first == EngineRun::First::finished) {
    auto waiting = running->outcome(std::nullopt);
    finished = co_await std::move(waiting);
  } else {
    // The kill and the end of the interrupted statement share one limit.
    const auto limit_end = std::chrono::steady_clock::now() + kCancelConfirmation;
    auto kill = kill_query_via(control, fresh, thread_id);
    auto limited = runtime::with_time_limit(std::move(kill), kCancelConfirmation);
    auto sent = co_await std::move(limited);
    if (sent && sent->ok()) {
      const auto left = std::max(limit_end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      auto waiting = running->outcome(left);
      finished = co_await std::move(waiting);
    }
    if (!finished) {
      ExecutionError error = failed(std::string(editor_engines::kCancelNotConfirmed), true);
      error.connection_unusable = true;
      finished = EngineOutcome(fail(std::move(error)));
    }
  }
  output->cut();

  EngineOutcome result = std::move(*finished);
  const bool unusable = !result && result.error().connection_unusable;
  if (sets_mode && !unusable) {
    expect_error_status(*session.expected_status, connection->last_ok(), "SELECT @@SESSION.sql_mode");
    auto reading = connection->query_rows("SELECT @@SESSION.sql_mode");
    auto mode = co_await std::move(reading);
    // A failed read keeps the cached value.
    if (mode && !mode->empty() && !mode->front().empty() && mode->front().front())
      session.set_current_sql_mode(*mode->front().front());
  }

  const bool token_cancelled = token.is_cancelled();
  if (!result) {
    ExecutionError error = std::move(result).error();
    if (error.connection_unusable) {
      std::shared_ptr<connections::EditorConnection> taken = std::move(session.connection());
      session.connection().reset();
      // A loop still running keeps its own reference; the connection closes
      // when it lets go. Closing under it would race its read.
      if (taken && running->finished()) taken->close();
    }
    error.cancelled = error.cancelled && token_cancelled;
    if (!error.cancelled && !error.connection_unusable && job->timed_out()) error.message = job->timeout_message();
    if (!token_cancelled) {
      if (error.timed_out)
        name_timed_out_statement(error.statements, plan.statements, error.message);
      else
        name_failed_statement(error.statements, plan.statements, error.message);
    }
    co_return outcome_of(std::move(error));
  }
  StreamSqlQueryResult success = std::move(result).value();
  if (job->timed_out() && !token_cancelled) {
    ExecutionError error = failed(job->timeout_message());
    error.statements = std::move(success.statements);
    error.batches = success.batches;
    error.timed_out = true;
    name_timed_out_statement(error.statements, plan.statements, error.message);
    co_return outcome_of(std::move(error));
  }
  success.stopped = token_cancelled;
  co_return success;
}

}  // namespace orvane::mysql_sql
