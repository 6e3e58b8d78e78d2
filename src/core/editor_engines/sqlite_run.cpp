// The SQLite editor's statement loop and worker (see sqlite_run.hpp).
#include "core/editor_engines/sqlite_run.hpp"

#include <sqlite3.h>

#include <chrono>
#include <utility>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/sql_parameters/binding.hpp"
#include "core/sql_run_feedback/run_feedback.hpp"

namespace orvane::editor_engines::sqlite_sql {

using connections::ActiveSqlJob;
using connections::EditorEngineKind;
using connections::ExecutionError;
using connections::PreparedSql;
using connections::StreamSqlQueryResult;

namespace {

// A batch closes at the job's batch size or at this many bytes of cells.
constexpr std::uint64_t kBatchBytes = 1024 * 1024;

int stop_requested(void* context) {
  auto* job = static_cast<ActiveSqlJob*>(context);
  return job->cancellation.is_cancelled() || job->statement_timed_out() ? 1 : 0;
}

// Removes the progress handler on every way out.
struct ProgressHandler {
  sqlite3* handle;
  ProgressHandler(sqlite3* handle_in, ActiveSqlJob* job) : handle(handle_in) {
    sqlite3_progress_handler(handle, 1000, stop_requested, job);
  }
  ~ProgressHandler() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;
};

bool interrupted(const sqlite::Error& error) { return error.primary_code() == SQLITE_INTERRUPT; }

LoopFailure statement_failed(const sqlite::Error& error) {
  if (interrupted(error)) return {cancelled(), std::nullopt};
  ExecutionError failure = failed(error.message);
  failure.statement_failure = true;
  return {std::move(failure), std::nullopt};
}

// One cell within the per-value limit (none with full values).
contracts::SqlValue cell(const sqlite::Statement& statement, int column, bool full_values) {
  const auto over_limit = [&](std::size_t bytes) {
    return !full_values && bytes > contracts::kEditorValueByteLimit;
  };
  switch (statement.column_type(column)) {
    case sqlite::ColumnType::null:
      return contracts::SqlValue::null_value();
    case sqlite::ColumnType::integer:
      return contracts::SqlValue::number_value(std::to_string(statement.column_int64(column)));
    case sqlite::ColumnType::real:
      return contracts::SqlValue::number_value(std::string(statement.column_text_view(column)));
    case sqlite::ColumnType::text: {
      const std::string_view text = statement.column_text_view(column);
      if (over_limit(text.size()))
        return contracts::SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
      return contracts::SqlValue::text_value(std::string(text));
    }
    case sqlite::ColumnType::blob: {
      const int bytes = sqlite3_column_bytes(statement.handle(), column);
      if (over_limit(2 + static_cast<std::size_t>(bytes) * 2))
        return contracts::SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
      return contracts::SqlValue::text_value(binary_cell_text(statement.column_blob(column)));
    }
  }
  return contracts::SqlValue::null_value();
}

struct Loop {
  sqlite::Connection& connection;
  const PreparedSql& plan;
  const std::shared_ptr<ActiveSqlJob>& job;
  const std::shared_ptr<RunOutput>& output;
  runtime::Runtime& runtime;
  bool read_only;
  StreamSqlQueryResult& result;
  const std::string& job_id;

  std::optional<LoopFailure> statement(const PreparedSqlInternalStatement& planned) {
    if (job->cancellation.is_cancelled()) return LoopFailure{cancelled(), std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    job->statement_clock(true);
    const sqlite3_int64 changes_before = sqlite3_total_changes64(connection.handle());

    auto prepared = connection.prepare(planned.text);
    if (!prepared) {
      const sqlite::Error& error = prepared.error();
      if (interrupted(error)) return LoopFailure{cancelled(), std::nullopt};
      sql_run_feedback::SqliteStatementFailure seen{error, sqlite3_error_offset(connection.handle())};
      if (auto input = sql_run_feedback::sqlite_input_error(seen, planned.text, planned.start_offset)) {
        ExecutionError failure = failed(input->first);
        failure.statement_failure = true;
        return LoopFailure{std::move(failure), std::move(input->second)};
      }
      return statement_failed(error);
    }
    sqlite::Statement statement = std::move(prepared).value();
    if (statement.handle() == nullptr) {  // only comments: nothing to run
      finish(planned, started, changes_before, {}, {});
      return std::nullopt;
    }
    if (read_only && sqlite3_stmt_readonly(statement.handle()) == 0)
      return LoopFailure{failed(std::string(kConnectionLocked)), std::nullopt};

    if (sqlite3_bind_parameter_count(statement.handle()) != 0) {
      if (planned.placeholders.empty())
        return LoopFailure{failed(std::string(kUnboundParameters)), std::nullopt};
      auto values = sql_parameters::sqlite_values(statement, planned.placeholders);
      if (!values) return LoopFailure{failed(std::move(values).error()), std::nullopt};
      int index = 0;
      for (const auto& value : *values) {
        ++index;
        auto bound = std::visit(
            [&](const auto& held) -> sqlite::Status {
              using Held = std::decay_t<decltype(held)>;
              if constexpr (std::is_same_v<Held, sql_parameters::SqliteNull>)
                return statement.bind(index, std::nullopt);
              else
                return statement.bind(index, held);
            },
            value);
        if (!bound) return statement_failed(bound.error());
      }
    }

    const int count = statement.column_count();
    std::vector<std::string> names;
    std::vector<contracts::SqlColumn> columns;
    for (int column = 0; column < count; ++column) {
      names.push_back(statement.column_name(column));
      contracts::SqlColumn record;
      record.name = names.back();
      if (const char* declared = sqlite3_column_decltype(statement.handle(), column)) record.database_type = declared;
      columns.push_back(std::move(record));
    }
    if (count == 0) {
      auto ran = statement.run();
      if (!ran) return statement_failed(ran.error());
      finish(planned, started, changes_before, {}, {});
      return std::nullopt;
    }
    if (auto failure = rows(planned, statement, names, columns)) return failure;
    finish(planned, started, changes_before, std::move(names), std::move(columns));
    return std::nullopt;
  }

  std::optional<LoopFailure> rows(const PreparedSqlInternalStatement& planned, sqlite::Statement& statement,
                                  const std::vector<std::string>& names,
                                  const std::vector<contracts::SqlColumn>& columns) {
    const std::string result_set_id = planned.statement_id + ":0";
    std::vector<std::vector<contracts::SqlValue>> buffer;
    std::uint64_t buffered_bytes = 0;
    std::uint64_t row_offset = 0;
    bool published = false;
    const bool full_values = job->full_values.load();

    const auto flush = [&]() -> std::optional<LoopFailure> {
      contracts::SqlQueryBatchEvent event;
      event.job_id = job_id;
      event.generation = job->generation;
      event.statement_id = planned.statement_id;
      event.result_set_id = result_set_id;
      event.row_offset = row_offset;
      event.start_offset = planned.start_offset;
      event.end_offset = planned.end_offset;
      event.columns = names;
      event.column_metadata = columns;
      const std::uint64_t sent_rows = buffer.size();
      event.values = std::move(buffer);
      buffer.clear();
      buffered_bytes = 0;
      if (auto failure = publish(runtime, job, output, std::move(event), result.batches))
        return LoopFailure{std::move(*failure), std::nullopt};
      row_offset += sent_rows;
      published = true;
      return std::nullopt;
    };

    while (true) {
      auto stepped = statement.step();
      if (!stepped) return statement_failed(stepped.error());
      if (!*stepped) break;
      if (job->cancellation.is_cancelled()) return LoopFailure{cancelled(), std::nullopt};
      if (!job->admit_row()) break;  // the job's row limit: the statement ends here
      contracts::RowBudget budget = job->row_budget();
      std::vector<contracts::SqlValue> row;
      row.reserve(names.size());
      for (int column = 0; column < static_cast<int>(names.size()); ++column)
        row.push_back(budget.admit(cell(statement, column, full_values)));
      const std::uint64_t row_bytes = budget.used_bytes();
      if (!buffer.empty() && buffered_bytes + row_bytes > kBatchBytes) {
        if (auto failure = flush()) return failure;
      }
      buffer.push_back(std::move(row));
      buffered_bytes += row_bytes;
      if (buffer.size() >= job->batch_size || buffered_bytes >= kBatchBytes) {
        if (auto failure = flush()) return failure;
      }
    }
    if (!buffer.empty() || !published) {
      if (auto failure = flush()) return failure;
    }
    return std::nullopt;
  }

  void finish(const PreparedSqlInternalStatement& planned, std::chrono::steady_clock::time_point started,
              sqlite3_int64 changes_before, std::vector<std::string> names,
              std::vector<contracts::SqlColumn> columns) {
    contracts::SqlStatementResult done;
    done.statement_id = planned.statement_id;
    done.start_offset = planned.start_offset;
    done.end_offset = planned.end_offset;
    done.status = contracts::SqlStatementStatus::completed;
    done.elapsed_ms = elapsed_ms_since(started);
    const bool changed = sqlite3_total_changes64(connection.handle()) != changes_before;
    done.rows_affected = changed ? static_cast<std::uint64_t>(sqlite3_changes64(connection.handle())) : 0;
    if (!columns.empty()) done.result_sets.push_back({planned.statement_id + ":0", std::move(columns)});
    done.columns = std::move(names);
    result.statements.push_back(std::move(done));
    job->statement_clock(false);
  }
};

}  // namespace

ExecutionError failed(std::string message, bool cancelled_mark) {
  return ExecutionError::failed(EditorEngineKind::sqlite, std::move(message), cancelled_mark);
}

ExecutionError cancelled() { return failed(std::string(kCancelled), true); }

std::optional<ExecutionError> publish(runtime::Runtime& runtime, const std::shared_ptr<ActiveSqlJob>& job,
                                      const std::shared_ptr<RunOutput>& output, contracts::SqlQueryBatchEvent event,
                                      std::uint64_t& batch_counter) {
  const PublishOutcome outcome = runtime.block_on(publish_batch(job, output, std::move(event), &batch_counter));
  switch (outcome) {
    case PublishOutcome::delivered:
      return std::nullopt;
    case PublishOutcome::cancelled:
      return cancelled();
    case PublishOutcome::undeliverable:
      break;
  }
  ExecutionError lost = failed(std::string(kOutputLost));
  lost.connection_unusable = true;
  return lost;
}

std::optional<LoopFailure> run(sqlite::Connection& connection, const PreparedSql& plan,
                               const std::shared_ptr<ActiveSqlJob>& job, const std::shared_ptr<RunOutput>& output,
                               runtime::Runtime& runtime, bool read_only, StreamSqlQueryResult& result,
                               const std::string& job_id) {
  Loop loop{connection, plan, job, output, runtime, read_only, result, job_id};
  for (const auto& planned : plan.statements) {
    auto failure = loop.statement(planned);
    job->statement_clock(false);
    if (failure) return failure;
  }
  return std::nullopt;
}

EngineOutcome worker(std::shared_ptr<connections::SqliteSqlSession::Slot> slot, runtime::AsyncMutex::Guard lock,
                     PreparedSql plan, std::shared_ptr<RunOutput> output, runtime::Runtime& runtime,
                     std::shared_ptr<ActiveSqlJob> job, bool locked, std::string job_id) {
  if (!slot->connection || !slot->connection->is_open()) return fail(failed(std::string(kConnectionExpired)));
  sqlite::Connection& connection = *slot->connection;

  // A locked profile's connection is read-only at the file level as well;
  // when that cannot be confirmed nothing runs.
  if (locked) {
    auto applied = connection.exec("PRAGMA query_only = ON");
    auto confirmed = connection.query_int64("PRAGMA query_only");
    if (!applied || !confirmed || *confirmed != 1) return fail(failed(std::string(kReadOnlyNotApplied)));
  }

  StreamSqlQueryResult result;
  std::optional<LoopFailure> failure;
  {
    ProgressHandler handler(connection.handle(), job.get());
    failure = run(connection, plan, job, output, runtime, locked, result, job_id);
  }

  const bool token_cancelled = job->cancellation.is_cancelled();
  if (token_cancelled) {
    if (!connection.autocommit()) {
      auto rolled_back = connection.exec("ROLLBACK");
      if (!rolled_back) {
        ExecutionError error = failed("Cancellation rollback failed. Reconnect and verify the write outcome.");
        error.connection_unusable = true;
        failure = LoopFailure{std::move(error), std::nullopt};
      }
    }
    if (!failure) failure = LoopFailure{cancelled(), std::nullopt};
  }
  if (!failure) return result;

  ExecutionError error = std::move(failure->error);
  if (job->timed_out() && !(token_cancelled && error.cancelled)) {
    error.message = job->timeout_message();
    error.cancelled = false;
  }
  error.statements = std::move(result.statements);
  error.batches = result.batches;
  if (!token_cancelled) {
    sql_run_feedback::StatementFailure named{std::move(failure->details), error.message, {}};
    sql_run_feedback::record_failure(error.statements, plan.statements, std::move(named));
  }
  if (error.connection_unusable) {
    slot->connection->close();
    slot->connection.reset();
  }
  lock.unlock();
  return fail(std::move(error));
}

}  // namespace orvane::editor_engines::sqlite_sql

#include "core/connections/blocking.hpp"

namespace orvane::editor_engines::sqlite_sql {

namespace {
connections::SqlRunOutcome engine_failure(ExecutionError error) {
  return fail(connections::SqlStreamError(std::move(error)));
}
}  // namespace

runtime::Task<connections::SqlRunOutcome> execute(std::shared_ptr<connections::SqliteSqlSession::Slot> slot,
                                                  std::shared_ptr<connections::TransactionObservation> observation,
                                                  std::string profile_id, std::string generation, bool locked,
                                                  PreparedSql plan, std::shared_ptr<ActiveSqlJob> job,
                                                  std::shared_ptr<RunOutput> output, std::string job_id) {
  runtime::CancellationToken token = job->cancellation;
  std::optional<runtime::AsyncMutex::Guard> guard;
  try {
    guard.emplace(co_await slot->lock.lock(&token));
  } catch (const runtime::Cancelled&) {
  }
  if (!guard || token.is_cancelled()) co_return engine_failure(cancelled());
  if (!plan_fits(plan, profile_id, generation)) co_return engine_failure(failed(std::string(kPlanExpired)));
  if (locked && plan_writes(plan)) co_return engine_failure(failed(std::string(kConnectionLocked)));

  auto work = [slot, lock = std::move(*guard), plan = std::move(plan), output, job, locked,
               job_id = std::move(job_id)]() mutable {
    return worker(slot, std::move(lock), std::move(plan), output, runtime::Runtime::shared(), job, locked, job_id);
  };
  guard.reset();
  auto done = co_await connections::run_blocking<EngineOutcome>(std::move(work));
  if (done) {
    if (*done) co_return std::move(**done);
    co_return engine_failure(std::move(*done).error());
  }
  // The worker ended without an answer: what it left on the file is unknown.
  {
    auto held = co_await slot->lock.lock();
    if (slot->connection) slot->connection->close();
    slot->connection.reset();
  }
  observation->record(contracts::SqlTransactionResolution::uncertain, std::string(kWorkerFailed));
  co_return engine_failure(failed(std::string(kWorkerFailed)));
}

}  // namespace orvane::editor_engines::sqlite_sql
