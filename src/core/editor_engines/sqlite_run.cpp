// The SQLite editor run (see sqlite_run.hpp).
#include "core/editor_engines/sqlite_run.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/sql_parameters/binding.hpp"
#include "core/sql_run_feedback/run_feedback.hpp"
#include "core/sqlite_sql/authorizer.hpp"
#include "core/sqlite_sql/editor_connection.hpp"
#include "core/sqlite_sql/errors.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/byte_scan.hpp"
#include "core/text/unicode.hpp"

namespace orvane::editor_engines::sqlite_sql {

using connections::ActiveSqlJob;
using connections::EditorEngineKind;
using connections::ExecutionError;
using connections::PreparedSql;
using connections::StreamSqlQueryResult;
using Slot = connections::SqliteSqlSession::Slot;

namespace {

// A batch closes at the job's batch size or at this many bytes of cells.
constexpr std::uint64_t kBatchBytes = 1024 * 1024;

ExecutionError failed(std::string message, bool cancelled_mark = false) {
  return ExecutionError::failed(EditorEngineKind::sqlite, std::move(message), cancelled_mark);
}

ExecutionError cancelled() { return failed(std::string(kCancelled), true); }


// What ended the statement loop early.
struct LoopFailure {
  ExecutionError error;
  // The statement's error details when SQLite named a place in its text.
  std::optional<contracts::SqlStatementError> details;
};

// Everything the run carries from one blocking step to the next. Only the
// step that holds it touches it; while a step reads ahead, the async half
// touches nothing of it but `result.batches` (the batch counter).
struct RunState {
  std::shared_ptr<Slot> slot;  // its lock is held by the async half
  PreparedSql plan;
  std::shared_ptr<ActiveSqlJob> job;
  bool read_only = false;
  std::string job_id;

  StreamSqlQueryResult result;
  std::optional<LoopFailure> failure;
  bool finished = false;       // every statement ran
  bool started = false;        // the progress handler is on
  bool was_in_transaction = false;  // before the statement that is running

  // The statement being read, when it returns rows.
  std::size_t next_statement = 0;
  std::optional<sqlite::Statement> statement;
  std::chrono::steady_clock::time_point statement_started;
  sqlite3_int64 changes_before = 0;
  std::vector<std::string> names;
  std::vector<contracts::SqlColumn> columns;
  std::string result_set_id;
  std::vector<std::vector<contracts::SqlValue>> buffer;
  std::uint64_t buffered_bytes = 0;
  std::uint64_t row_offset = 0;
  bool published = false;
  // The statement's rows have ended; it finishes once its last batch is out.
  bool row_end_pending = false;

  // A batch ready to go out.
  std::optional<contracts::SqlQueryBatchEvent> pending;

  // Set when a batch could not go out while the next one was being read
  // ahead: that read stops at once.
  std::atomic<bool> publication_failed{false};

  sqlite::Connection& connection() { return *slot->connection; }
};

int stop_requested(void* context) {
  auto* run = static_cast<RunState*>(context);
  ActiveSqlJob& job = *run->job;
  return run->publication_failed.load() || job.cancellation.is_cancelled() || job.statement_timed_out() ? 1 : 0;
}

bool is_interrupt(const sqlite::Error& error) { return error.primary_code() == SQLITE_INTERRUPT; }

LoopFailure mapped(const sqlite::Error& error) {
  ExecutionError failure = orvane::sqlite_sql::execution_error(error);
  failure.statement_failure = !failure.cancelled;
  return {std::move(failure), std::nullopt};
}

// Queues the buffered rows as the pending batch.
void queue_batch(RunState& run, const PreparedSqlInternalStatement& planned) {
  contracts::SqlQueryBatchEvent event;
  event.job_id = run.job_id;
  event.generation = run.job->generation;
  event.statement_id = planned.statement_id;
  event.result_set_id = run.result_set_id;
  event.row_offset = run.row_offset;
  // A batch that is not delivered ends the run, so the next one may count
  // on this one's rows now.
  run.row_offset += run.buffer.size();
  event.start_offset = planned.start_offset;
  event.end_offset = planned.end_offset;
  event.columns = run.names;
  event.column_metadata = run.columns;
  event.values = std::move(run.buffer);
  run.buffer = {};
  run.buffer.reserve(run.job->batch_size);
  run.buffered_bytes = 0;
  run.published = true;
  run.pending = std::move(event);
}

// Appends the statement's result and clears its deadline.
void finish_statement(RunState& run, const PreparedSqlInternalStatement& planned) {
  contracts::SqlStatementResult done;
  done.statement_id = planned.statement_id;
  done.start_offset = planned.start_offset;
  done.end_offset = planned.end_offset;
  done.status = contracts::SqlStatementStatus::completed;
  done.elapsed_ms = elapsed_ms_since(run.statement_started);
  sqlite3* handle = run.connection().handle();
  const bool changed = sqlite3_total_changes64(handle) != run.changes_before;
  done.rows_affected = changed ? static_cast<std::uint64_t>(sqlite3_changes64(handle)) : 0;
  if (!run.columns.empty()) done.result_sets.push_back({run.result_set_id, std::move(run.columns)});
  done.columns = std::move(run.names);
  run.result.statements.push_back(std::move(done));
  run.columns = {};
  run.names = {};
  run.statement.reset();
  run.job->statement_clock(false);
  run.was_in_transaction = !run.connection().autocommit();
  ++run.next_statement;
}

std::optional<LoopFailure> bind(sqlite::Statement& statement, const PreparedSqlInternalStatement& planned) {
  if (sqlite3_bind_parameter_count(statement.handle()) == 0) return std::nullopt;
  if (planned.placeholders.empty()) return LoopFailure{failed(std::string(kUnboundParameters)), std::nullopt};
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
    if (!bound) return mapped(bound.error());
  }
  return std::nullopt;
}

// Prepares and starts the next statement; a statement without columns runs
// to its end here. Sets run.statement for one that returns rows.
std::optional<LoopFailure> start_statement(RunState& run) {
  const PreparedSqlInternalStatement& planned = run.plan.statements[run.next_statement];
  sqlite::Connection& connection = run.connection();
  run.was_in_transaction = !connection.autocommit();
  if (run.job->cancellation.is_cancelled()) return LoopFailure{cancelled(), std::nullopt};
  run.statement_started = std::chrono::steady_clock::now();
  run.job->statement_clock(true);
  run.changes_before = sqlite3_total_changes64(connection.handle());

  auto prepared = connection.prepare(planned.text);
  if (!prepared) {
    const sqlite::Error error = prepared.error();
    const int offset = sqlite3_error_offset(connection.handle());
    if (is_interrupt(error)) return LoopFailure{cancelled(), std::nullopt};
    // A locked editor's authorizer refuses writes while compiling; say so
    // plainly when the statement would compile on a writable editor.
    if (run.read_only && error.primary_code() == SQLITE_AUTH &&
        orvane::sqlite_sql::compiles_unlocked(connection, planned.text, run.read_only))
      return LoopFailure{failed(std::string(kConnectionLocked)), std::nullopt};
    if (error.primary_code() == SQLITE_ERROR && offset >= 0) {
      sql_run_feedback::SqliteStatementFailure seen{error, offset};
      if (auto input = sql_run_feedback::sqlite_input_error(seen, planned.text, planned.start_offset)) {
        ExecutionError failure = failed(input->first);
        failure.statement_failure = true;
        return LoopFailure{std::move(failure), std::move(input->second)};
      }
    }
    return mapped(error);
  }
  sqlite::Statement statement = std::move(prepared).value();
  if (statement.handle() == nullptr) {  // only comments: nothing to run
    finish_statement(run, planned);
    return std::nullopt;
  }
  if (run.read_only && sqlite3_stmt_readonly(statement.handle()) == 0)
    return LoopFailure{failed(std::string(kConnectionLocked)), std::nullopt};
  if (orvane::sqlite_sql::vacuums_into(connection, planned.text)) {
    // A cancel can interrupt the look at the program: it stays a cancel.
    if (run.job->cancellation.is_cancelled()) return LoopFailure{cancelled(), std::nullopt};
    return LoopFailure{failed(std::string(orvane::sqlite_sql::kRestricted)), std::nullopt};
  }
  if (auto failure = bind(statement, planned)) return failure;

  const int count = statement.column_count();
  run.names.clear();
  run.columns.clear();
  for (int column = 0; column < count; ++column) {
    run.names.push_back(statement.column_name(column));
    contracts::SqlColumn record;
    record.name = run.names.back();
    if (const char* declared = sqlite3_column_decltype(statement.handle(), column)) record.database_type = declared;
    run.columns.push_back(std::move(record));
  }
  if (count == 0) {
    // A plain VACUUM attaches its private temporary copy as it runs.
    std::optional<orvane::sqlite_sql::RulesFor> vacuum_rules;
    if (orvane::sqlite_sql::starts_with_vacuum(planned.text))
      vacuum_rules.emplace(connection.handle(), run.read_only, orvane::sqlite_sql::Rules::vacuum);
    auto ran = statement.run();
    if (!ran) return mapped(ran.error());
    finish_statement(run, planned);
    return std::nullopt;
  }
  run.result_set_id = planned.statement_id + ":result-1";
  run.buffer = {};
  run.buffer.reserve(run.job->batch_size);
  run.buffered_bytes = 0;
  run.row_offset = 0;
  run.published = false;
  run.row_end_pending = false;
  run.statement.emplace(std::move(statement));
  return std::nullopt;
}

// Reads rows of the current statement until a batch is queued or its rows
// end (then the statement is finished).
std::optional<LoopFailure> read_rows(RunState& run) {
  const PreparedSqlInternalStatement& planned = run.plan.statements[run.next_statement];
  sqlite::Statement& statement = *run.statement;
  const bool full_values = run.job->full_values.load();
  const std::optional<std::uint64_t> value_limit =
      full_values ? std::nullopt : std::optional<std::uint64_t>(contracts::kEditorValueByteLimit);
  while (!run.pending) {
    if (run.job->cancellation.is_cancelled()) return LoopFailure{cancelled(), std::nullopt};
    // A row carried over from the last batch may fill a batch on its own.
    if (run.buffered_bytes >= kBatchBytes) {
      queue_batch(run, planned);
      return std::nullopt;
    }
    auto stepped = statement.step();
    if (!stepped) return mapped(stepped.error());
    // At the end of the rows, or at the job's row limit (the rest is not
    // read), the statement ends once its last batch is out; a result set
    // that sent nothing sends one empty batch.
    if (!*stepped || !run.job->admit_row()) {
      if (!run.buffer.empty() || !run.published) queue_batch(run, planned);
      run.row_end_pending = true;
      return std::nullopt;
    }
    contracts::RowBudget budget = run.job->row_budget();
    std::vector<contracts::SqlValue> row;
    row.reserve(run.names.size());
    for (int column = 0; column < static_cast<int>(run.names.size()); ++column)
      row.push_back(budget.admit(cell_value_within(sqlite3_column_value(statement.handle(), column), value_limit)));
    const std::uint64_t row_bytes = budget.used_bytes();
    if (!run.buffer.empty() && run.buffered_bytes + row_bytes > kBatchBytes) {
      queue_batch(run, planned);
      run.buffer.push_back(std::move(row));
      run.buffered_bytes = row_bytes;
      return std::nullopt;
    }
    run.buffer.push_back(std::move(row));
    run.buffered_bytes += row_bytes;
    if (run.buffer.size() >= run.job->batch_size || run.buffered_bytes >= kBatchBytes) queue_batch(run, planned);
  }
  return std::nullopt;
}

// The read-ahead step, run while the last batch is being published: reads
// the current statement's next batch and goes no further (a statement
// finishes, and the next one starts, only after its last batch is out).
bool can_read_ahead(const RunState& run) {
  return run.statement && !run.row_end_pending && !run.pending && !run.failure;
}

void read_ahead(RunState& run) {
  if (!can_read_ahead(run)) return;
  if (auto failure = read_rows(run)) run.failure = std::move(failure);
}

// Runs a read-ahead step on the blocking pool; `done` opens with whether
// the step ran (false when the pool lost it, also when this task is dropped).
runtime::Task<void> read_ahead_on_pool(std::shared_ptr<RunState> run, GateOpener<bool> done) {
  auto step = [run]() -> bool {
    read_ahead(*run);
    return true;
  };
  std::optional<bool> stepped = co_await connections::run_blocking<bool>(std::move(step));
  std::move(done).open(stepped.has_value());
}

// The blocking step: runs until a batch is pending, the plan is done or a
// statement failed.
void advance(RunState& run) {
  if (!run.started) {
    sqlite3_progress_handler(run.connection().handle(), 1000, stop_requested, &run);
    run.started = true;
  }
  while (!run.pending && !run.failure && !run.finished) {
    if (run.statement) {
      // A statement whose last batch went out ends here.
      if (run.row_end_pending) {
        run.row_end_pending = false;
        finish_statement(run, run.plan.statements[run.next_statement]);
        continue;
      }
      if (auto failure = read_rows(run)) run.failure = std::move(failure);
      continue;
    }
    if (run.next_statement >= run.plan.statements.size()) {
      run.finished = true;
      break;
    }
    if (auto failure = start_statement(run)) run.failure = std::move(failure);
  }
}

// The closing blocking step: progress handler off, ROLLBACK after a
// cancel, the observation, the failure results and a discarded connection.
EngineOutcome conclude(RunState& run, const std::shared_ptr<connections::TransactionObservation>& observation) {
  run.statement.reset();
  sqlite::Connection& connection = run.connection();
  sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
  run.job->statement_clock(false);

  std::optional<LoopFailure> failure = std::move(run.failure);
  const bool token_cancelled = run.job->cancellation.is_cancelled();
  if (token_cancelled) {
    if (!connection.autocommit()) {
      auto rolled_back = connection.exec("ROLLBACK");
      if (!rolled_back) {
        ExecutionError error = orvane::sqlite_sql::execution_error(rolled_back.error());
        error.message = std::string(kRollbackFailed);
        error.connection_unusable = true;
        failure = LoopFailure{std::move(error), std::nullopt};
      }
    }
    if (!failure) failure = LoopFailure{cancelled(), std::nullopt};
  }

  const bool in_transaction_now = !connection.autocommit();
  if (!failure) {
    observation->record(std::nullopt, std::nullopt);
    return std::move(run.result);
  }

  ExecutionError error = std::move(failure->error);
  std::optional<std::string> message;
  if (error.connection_unusable) {
    message = error.message;
  } else if (in_transaction_now) {
    message = std::string(kStillOpen);
  } else if (run.was_in_transaction) {
    message = std::string(error.cancelled ? kCancelledRolledBack : kRolledBackAfterError);
  }
  observation->record(std::nullopt, std::move(message));

  if (run.job->timed_out() && !(token_cancelled && error.cancelled)) {
    error.message = run.job->timeout_message();
    error.cancelled = false;
  }
  error.statements = std::move(run.result.statements);
  error.batches = run.result.batches;
  if (!token_cancelled) {
    sql_run_feedback::StatementFailure named{std::move(failure->details), error.message, {}};
    sql_run_feedback::record_failure(error.statements, run.plan.statements, std::move(named));
  }
  if (error.connection_unusable) {
    run.slot->connection->close();
    run.slot->connection.reset();
  }
  return fail(std::move(error));
}

connections::SqlRunOutcome engine_failure(ExecutionError error) {
  return fail(connections::SqlStreamError(std::move(error)));
}

// Checks on a locked editor that the connection is still read-only at the
// file level ("PRAGMA query_only", which a locked editor's rules let it set
// on and read).
bool read_only_confirmed(Slot& slot) {
  sqlite::Connection& connection = *slot.connection;
  auto applied = connection.exec("PRAGMA query_only = ON");
  auto confirmed = connection.query_int64("PRAGMA query_only");
  return applied && confirmed && *confirmed == 1;
}

// Whether `text` is valid UTF-8; a leading run of ASCII is passed over a
// word at a time (it is whole characters, so the rest is checked alone).
bool is_valid_utf8(std::string_view text) {
  namespace scan = orvane::text::byte_scan;
  std::size_t offset = 0;
  while (text.size() - offset >= 8 && !scan::any_non_ascii(scan::load_word(text.data() + offset))) offset += 8;
  while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80) ++offset;
  return offset == text.size() || orvane::text::is_valid_utf8(text.substr(offset));
}

}  // namespace

contracts::SqlValue cell_value_within(sqlite3_value* value, std::optional<std::uint64_t> byte_limit) {
  const auto over = [&](std::uint64_t bytes) { return byte_limit && bytes > *byte_limit; };
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return contracts::SqlValue::null_value();
    case SQLITE_INTEGER:
      return contracts::SqlValue::number_value(std::to_string(sqlite3_value_int64(value)));
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      if (std::isnan(real)) return contracts::SqlValue::text_value("NaN");
      if (std::isinf(real)) return contracts::SqlValue::text_value(real > 0 ? "Inf" : "-Inf");
      // SQLite's own text of the value (shortest form that reads back).
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      if (text == nullptr) return contracts::SqlValue::number_value("0");
      return contracts::SqlValue::number_value(std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const std::string_view text(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
      if (over(text.size())) return contracts::SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
      if (!is_valid_utf8(text)) return contracts::SqlValue::unavailable(std::string(kNotUtf8));
      return contracts::SqlValue::text_value(std::string(text));
    }
    default: {
      const auto* blob = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      if (over(size)) return contracts::SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
      return contracts::SqlValue::text_value(binary_cell_text(std::span<const std::uint8_t>(blob, blob ? size : 0)));
    }
  }
}

runtime::Task<connections::SqlRunOutcome> execute(std::shared_ptr<Slot> slot,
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

  auto run = std::make_shared<RunState>();
  run->slot = slot;
  run->plan = std::move(plan);
  run->job = job;
  run->read_only = locked;
  run->job_id = std::move(job_id);

  // The first step: the connection must be there (and, on a locked
  // editor, still read-only) before anything runs.
  enum class Opening { ready, expired, not_read_only };
  auto open = [run]() -> Opening {
    if (!run->slot->connection || !run->slot->connection->is_open()) return Opening::expired;
    if (run->read_only && !read_only_confirmed(*run->slot)) return Opening::not_read_only;
    return Opening::ready;
  };
  bool worker_lost = false;
  std::optional<Opening> opened = co_await connections::run_blocking<Opening>(std::move(open));
  if (!opened) {
    worker_lost = true;
  } else if (*opened == Opening::expired) {
    co_return engine_failure(failed(std::string(kConnectionExpired)));
  } else if (*opened == Opening::not_read_only) {
    co_return engine_failure(failed(std::string(kReadOnlyNotApplied)));
  }

  // Steps on the blocking pool; batches go out from here, holding no pool
  // thread while the window is full. While a batch is being published, the
  // next batch of the same statement is read on the pool (one batch ahead
  // at most); whatever the publication's outcome, that step ends before
  // anything else happens.
  bool step_needed = true;
  while (!worker_lost) {
    if (step_needed) {
      auto step = [run]() -> bool {
        advance(*run);
        return true;
      };
      std::optional<bool> stepped = co_await connections::run_blocking<bool>(std::move(step));
      if (!stepped) {
        worker_lost = true;
        break;
      }
    }
    if (!run->pending) break;  // finished or failed
    contracts::SqlQueryBatchEvent event = std::move(*run->pending);
    run->pending.reset();

    std::shared_ptr<runtime::AsyncGate<bool>> ahead;
    if (can_read_ahead(*run)) {
      ahead = std::make_shared<runtime::AsyncGate<bool>>();
      GateOpener<bool> opener(ahead, [] { return false; });
      runtime::Runtime::shared().spawn(read_ahead_on_pool(run, std::move(opener)));
    }
    std::optional<PublishOutcome> outcome;
    try {
      auto publishing = publish_batch(job, output, std::move(event), &run->result.batches);
      outcome = co_await std::move(publishing);
    } catch (...) {
      outcome.reset();
    }
    if (ahead) {
      if (!outcome || *outcome != PublishOutcome::delivered) run->publication_failed.store(true);
      auto ended = co_await ahead->async_wait();
      if (!ended.get()) worker_lost = true;
    }
    // A read-ahead that queued no batch ended the statement's rows (or
    // failed): the next step carries on from there.
    step_needed = !run->pending;
    if (!outcome) {
      worker_lost = true;
    } else if (*outcome == PublishOutcome::cancelled) {
      run->failure = LoopFailure{cancelled(), std::nullopt};
    } else if (*outcome == PublishOutcome::undeliverable) {
      ExecutionError lost = failed(std::string(kOutputLost));
      lost.connection_unusable = true;
      run->failure = LoopFailure{std::move(lost), std::nullopt};
    }
    if (worker_lost || run->failure) break;
  }

  if (!worker_lost) {
    auto closing = [run, observation]() -> EngineOutcome { return conclude(*run, observation); };
    std::optional<EngineOutcome> done = co_await connections::run_blocking<EngineOutcome>(std::move(closing));
    if (done) {
      guard.reset();
      if (*done) co_return std::move(**done);
      co_return engine_failure(std::move(*done).error());
    }
  }
  // A step ended without an answer: what it left on the file is unknown.
  run->statement.reset();
  if (slot->connection) slot->connection->close();
  slot->connection.reset();
  guard.reset();
  observation->record(contracts::SqlTransactionResolution::uncertain, std::string(kWorkerFailed));
  co_return engine_failure(failed(std::string(kWorkerFailed)));
}

}  // namespace orvane::editor_engines::sqlite_sql
