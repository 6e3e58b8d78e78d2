#include "core/connections/postgres_statements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <limits>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_driver_errors.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/lock_forecast/lock_wait.hpp"
#include "core/sql_parameters/binding.hpp"
#include "core/sql_run_feedback/postgres_columns.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"
#include "core/sql_run_feedback/run_feedback.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/write_journal/run_capture.hpp"

namespace orvane::connections {

namespace pw = postgres_wire;
using contracts::SqlColumn;
using contracts::SqlValue;

namespace {

constexpr std::uint64_t kBatchWeightLimit = 1024 * 1024;
constexpr std::string_view kReadOnlyGuard = "SET default_transaction_read_only = on";
constexpr std::string_view kInFailedTransaction = "25P02";
constexpr std::string_view kQueryCanceled = "57014";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The run's results, batch counter and stopped flag.
struct RunAccumulator {
  std::vector<contracts::SqlStatementResult> results;
  std::uint64_t batches = 0;
  bool stopped = false;
};

// Why the statement loop ended with an error: the client's error, and the
// message to show when it is not the error's own (a failed binding).
struct LoopError {
  pw::DriverError error;
  std::optional<std::string> message;
};

LoopError loop_error(pw::DriverError error) { return LoopError{std::move(error), std::nullopt}; }

// A failure that did not come from the client (no server details).
LoopError message_error(std::string message) {
  pw::DriverError error;
  error.text = message;
  return LoopError{std::move(error), std::move(message)};
}

// Whether a statement is transaction control: BEGIN, START TRANSACTION,
// COMMIT, END, ROLLBACK, ABORT, SAVEPOINT, RELEASE and the two-phase
// PREPARE TRANSACTION, COMMIT PREPARED, ROLLBACK PREPARED forms.
bool is_transaction_control(std::string_view text) {
  std::size_t pos = leading_sql_trivia_len(text).value_or(text.size());
  auto next_word = [&] {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    std::string word;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
      word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos]))));
      ++pos;
    }
    return word;
  };
  const std::string first = next_word();
  static constexpr std::array<std::string_view, 8> kWords = {"BEGIN", "COMMIT",    "END",    "ROLLBACK",
                                                             "ABORT", "SAVEPOINT", "RELEASE", "START"};
  if (first == "START") return next_word() == "TRANSACTION";
  if (first == "PREPARE") return next_word() == "TRANSACTION";
  return std::find(kWords.begin(), kWords.end(), first) != kWords.end();
}

// The affected-row count of a command tag ("SELECT 5", "INSERT 0 5",
// "UPDATE 3"); none for tags without one ("CREATE TABLE", "BEGIN").
std::optional<std::uint64_t> tag_row_count(std::string_view tag) {
  const std::size_t space = tag.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view digits = tag.substr(space + 1);
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t count = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return count;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

ServerTransactionStatus server_status(pw::TransactionStatus status) {
  switch (status) {
    case pw::TransactionStatus::in_transaction:
      return ServerTransactionStatus::in_transaction;
    case pw::TransactionStatus::failed:
      return ServerTransactionStatus::failed;
    default:
      return ServerTransactionStatus::idle;
  }
}

// What the statement that is running keeps.
struct StatementWork {
  std::vector<std::string> names;
  std::vector<SqlColumn> columns;
  std::vector<std::vector<SqlValue>> rows;
  std::uint64_t batch_weight = 0;
  std::uint64_t row_offset = 0;
  std::optional<std::uint64_t> rows_affected;
  std::optional<std::vector<pw::DescribedColumn>> prepared;
  bool stop_early = false;
  bool cancel_sent = false;
  bool cancel_accepted = false;
  bool stopped_on_server = false;
};

// The result columns: typed when the described columns carry exactly the
// same names in the same order, names only otherwise.
std::vector<SqlColumn> result_columns(const std::vector<std::string>& names,
                                      const std::optional<std::vector<pw::DescribedColumn>>& prepared) {
  bool typed = prepared.has_value() && prepared->size() == names.size();
  for (std::size_t column_idx = 0; typed && column_idx < names.size(); ++column_idx) {
    typed = (*prepared)[column_idx].name == names[column_idx];
  }
  if (!typed) return sql_run_feedback::postgres_column_records(names, std::nullopt);
  std::vector<PostgresType> types;
  types.reserve(prepared->size());
  for (const auto& column : *prepared) types.push_back({column.type.oid, column.type.schema, column.type.name});
  return sql_run_feedback::postgres_column_records(names, std::span<const PostgresType>(types));
}

// One row of a batch as cells, under the row's budget (`budget` is the
// fresh budget of one row): NULL, or text, or "unavailable" past the value
// limit. Returns the row's weight, the budget's used bytes. A row that fits
// the budget as a whole is admitted unchanged without going through it cell
// by cell.
std::uint64_t convert_row(const pw::RowBatch& batch, std::size_t row, std::optional<std::uint64_t> value_limit,
                          const contracts::RowBudget& budget, std::vector<SqlValue>& out) {
  const std::size_t count = batch.column_count();
  out.reserve(count);
  std::uint64_t weight = 0;
  for (std::size_t column = 0; column < count; ++column) {
    const std::optional<std::string_view> cell = batch.cell(row, column);
    SqlValue& value = out.emplace_back();
    if (!cell) {
      value.kind = contracts::SqlValueKind::null;
    } else if (value_limit && cell->size() > *value_limit) {
      value.kind = contracts::SqlValueKind::unavailable;
      value.text.assign(contracts::kValueOverDisplayLimit);
    } else {
      value.kind = contracts::SqlValueKind::text;
      value.text.assign(*cell);
    }
    weight = saturating_add(weight, contracts::encoded_size_estimate(value));
  }
  const std::optional<std::uint64_t> room = budget.remaining();
  if (!room || weight <= *room) return weight;
  contracts::RowBudget limited = budget;
  for (auto& value : out) value = limited.admit(std::move(value));
  return limited.used_bytes();
}

class Runner {
 public:
  Runner(const std::string& job_id, const std::string& generation, const SqlBatchPublisher& publish,
         const PreparedSql& plan, ActiveSqlJob& job, LiveSession& session, pw::Client& wire,
         const SqlBatchEmitter& emit, RunAccumulator& run)
      : job_id_(job_id),
        generation_(generation),
        publish_(publish),
        plan_(plan),
        job_(job),
        session_(session),
        wire_(wire),
        emit_(emit),
        run_(run),
        autocommit_(job.autocommit) {}

  runtime::Task<Result<Unit, LoopError>> run_statements() {
    for (const PreparedSqlInternalStatement& planned : plan_.statements) {
      auto step = run_one(planned);
      auto outcome = co_await std::move(step);
      if (!outcome) co_return fail(std::move(outcome).error());
      if (!*outcome) co_return ok();  // stopped
    }
    co_return ok();
  }

 private:
  // One statement; false when the run stops here (stopped flag set).
  runtime::Task<Result<bool, LoopError>> run_one(const PreparedSqlInternalStatement& planned) {
    auto reading_state = job_.state();
    const auto state_before = co_await std::move(reading_state);
    if (state_before == SqlJobState::cancelling) {
      run_.stopped = true;
      co_return false;
    }

    if (job_.locked) {
      // A statement of a locked profile runs only once the read-only guard
      // is in place. In an aborted transaction nothing can write, and only
      // the statement itself (ROLLBACK) can end it: the guard's 25P02 there
      // lets the statement go on.
      auto guarding = wire_.simple_query(std::string(kReadOnlyGuard));
      auto guarded = co_await std::move(guarding);
      if (!guarded && guarded.error().sqlstate() != kInFailedTransaction) {
        co_return fail(loop_error(std::move(guarded).error()));
      }
    }

    PreparedSqlInternalStatement statement = planned;
    if (!planned.placeholders.empty()) {
      auto binding = sql_parameters::bind_postgres(session_.client(), planned);
      auto bound = co_await std::move(binding);
      if (!bound) co_return fail(message_error(bound.error().message()));
      statement = std::move(bound).value();
    }
    auto limiting = lock_wait::before_statement(session_, statement.text);
    co_await std::move(limiting);
    const auto start = std::chrono::steady_clock::now();
    const auto& notices = session_.notices();
    if (notices) notices->clear();

    StatementWork work;
    std::optional<pw::DriverError> prepare_error;
    auto describing = wire_.describe_columns(statement.text);
    auto described = co_await std::move(describing);
    if (described) {
      work.prepared = std::move(described).value();
    } else {
      if (described.error().sqlstate() == kQueryCanceled) co_return fail(loop_error(std::move(described).error()));
      prepare_error = std::move(described).error();
    }

    work.stop_early = job_.locked && autocommit_ && stops_early_at_row_limit(statement);
    if (is_transaction_control(statement.text)) autocommit_ = false;

    const bool capture_applies = !prepare_error && statement.safety != SqlSafetyLevel::read_only;
    capture_postgres::StatementCapture capture = capture_postgres::begin_statement(
        job_.capture.get(), run_.results.size(), wire_, statement, capture_applies);
    if (notices) notices->clear();

    auto rereading_state = job_.state();
    const auto state_under_lock = co_await std::move(rereading_state);
    if (state_under_lock == SqlJobState::cancelling) {
      auto cancelling = capture.cancel(wire_);
      co_await std::move(cancelling);
      run_.stopped = true;
      co_return false;
    }

    const std::string& sql = capture.rewritten_sql() ? *capture.rewritten_sql() : statement.text;
    pw::StreamWindow window;
    window.batch_rows = static_cast<std::size_t>(std::clamp<std::uint64_t>(job_.batch_size, 1, 4096));
    auto sending = wire_.simple_stream(sql, window);
    auto sent = co_await std::move(sending);
    if (!sent) co_return fail(substituted(std::move(sent).error(), prepare_error));
    pw::SimpleStream stream = std::move(sent).value();

    work.rows.reserve(batch_size());
    std::optional<pw::ServerMessage> statement_error;
    while (true) {
      auto pulling = stream.next();
      auto pulled = co_await std::move(pulling);
      if (!pulled) co_return fail(substituted(std::move(pulled).error(), prepare_error));
      if (!pulled->has_value()) break;
      pw::SimpleStreamEvent& event = **pulled;
      if (capture.divert(event)) continue;
      switch (event.kind) {
        case pw::SimpleStreamEvent::Kind::complete:
          if (auto count = tag_row_count(event.command_tag)) work.rows_affected = count;
          break;
        case pw::SimpleStreamEvent::Kind::columns:
          work.names.clear();
          for (auto& column : event.columns) work.names.push_back(std::move(column.name));
          work.columns = result_columns(work.names, work.prepared);
          break;
        case pw::SimpleStreamEvent::Kind::rows: {
          auto taking = take_rows(statement, event.rows, work);
          const auto taken = co_await std::move(taking);
          if (!taken) {
            run_.stopped = true;
            co_return false;
          }
          break;
        }
        case pw::SimpleStreamEvent::Kind::empty_query:
          break;
        case pw::SimpleStreamEvent::Kind::statement_error:
          if (work.cancel_accepted && event.error.code == kQueryCanceled && !job_.cancellation.is_cancelled()) {
            // Our own row-limit cancel: the statement ends normally.
            work.stopped_on_server = true;
            work.rows_affected.reset();
          } else if (!statement_error) {
            statement_error = std::move(event.error);
          }
          break;
      }
    }
    session_.note_statement_transaction_status(server_status(stream.transaction_status()));
    if (statement_error) {
      pw::DriverError error;
      error.protocol = pw::WireError::server_error;
      error.server = std::move(*statement_error);
      error.transaction_status = stream.transaction_status();
      error.text = "the server reported an error";
      co_return fail(substituted(std::move(error), prepare_error));
    }

    // The end of the statement's stream.
    if (!work.rows.empty()) {
      auto flushing = send_batch(statement, work);
      const auto flushed = co_await std::move(flushing);
      if (!flushed) {
        run_.stopped = true;
        co_return false;
      }
    }
    std::vector<std::string> statement_notices;
    if (notices) statement_notices = notices->take();
    auto finishing = capture.finish(wire_);
    co_await std::move(finishing);
    if (notices) {
      for (auto& notice : notices->take()) statement_notices.push_back(std::move(notice));
    }

    contracts::SqlStatementResult result;
    result.statement_id = planned.statement_id;
    result.start_offset = planned.start_offset;
    result.end_offset = planned.end_offset;
    result.status = contracts::SqlStatementStatus::completed;
    result.rows_affected = work.rows_affected;
    result.columns = std::move(work.names);
    contracts::SqlResultSetDescriptor result_set;
    result_set.result_set_id = fmt::format("{}:result-1", planned.statement_id);
    result_set.columns = std::move(work.columns);
    result.result_sets.push_back(std::move(result_set));
    result.notices = std::move(statement_notices);
    if (work.stopped_on_server) {
      job_.row_limit_stopped_on_server = true;
      result.message = row_limit_stop_message(work.row_offset);
    }
    result.elapsed_ms = elapsed_ms(start);
    run_.results.push_back(std::move(result));
    co_return true;
  }

  // An execution error after a failed preparation: in an aborted transaction
  // (25P02) the preparation's error is the one that aborted it.
  static LoopError substituted(pw::DriverError error, const std::optional<pw::DriverError>& prepare_error) {
    if (prepare_error && prepare_error->server && error.sqlstate() == kInFailedTransaction) {
      return loop_error(*prepare_error);
    }
    return loop_error(std::move(error));
  }

  std::size_t batch_size() const { return static_cast<std::size_t>(std::max<std::uint64_t>(job_.batch_size, 1)); }

  // Admits the rows of one delivered batch; false when a batch could not be
  // delivered (the run stops).
  runtime::Task<bool> take_rows(const PreparedSqlInternalStatement& statement, const pw::RowBatch& batch,
                                StatementWork& work) {
    const bool full_values = job_.full_values.load();
    const std::optional<std::uint64_t> value_limit =
        full_values ? std::nullopt : std::optional<std::uint64_t>(contracts::kEditorValueByteLimit);
    const contracts::RowBudget budget = job_.row_budget();  // each row's fresh budget
    const std::size_t count = batch.size();
    for (std::size_t row = 0; row < count; ++row) {
      if (job_.row_limit && !job_.admit_row()) {
        if (work.stop_early && !work.cancel_sent) {
          work.cancel_sent = true;
          auto asking = session_.has_written_nothing();
          const auto wrote_nothing = co_await std::move(asking);
          if (wrote_nothing) {
            auto cancelling = session_.cancel_current_query();
            auto cancelled = co_await std::move(cancelling);
            work.cancel_accepted = static_cast<bool>(cancelled);
          }
        }
        continue;
      }
      std::vector<SqlValue> cells;
      const std::uint64_t weight = convert_row(batch, row, value_limit, budget, cells);
      if (!work.rows.empty() && saturating_add(work.batch_weight, weight) > kBatchWeightLimit) {
        auto sending = send_batch(statement, work);
        const auto sent = co_await std::move(sending);
        if (!sent) co_return false;
      }
      work.rows.push_back(std::move(cells));
      work.batch_weight = saturating_add(work.batch_weight, weight);
      if (work.rows.size() >= batch_size() || work.batch_weight >= kBatchWeightLimit) {
        auto sending = send_batch(statement, work);
        const auto sent = co_await std::move(sending);
        if (!sent) co_return false;
      }
    }
    co_return true;
  }

  runtime::Task<bool> send_batch(const PreparedSqlInternalStatement& statement, StatementWork& work) {
    auto emitting = emit_(job_id_, generation_, work.columns, publish_, statement, work.rows, work.row_offset,
                          run_.batches, job_);
    const bool delivered = co_await std::move(emitting);
    work.batch_weight = 0;
    if (!delivered) {
      work.rows.clear();
      co_return false;
    }
    work.rows.clear();
    if (work.rows.capacity() < batch_size()) work.rows.reserve(batch_size());
    co_return true;
  }

  const std::string& job_id_;
  const std::string& generation_;
  const SqlBatchPublisher& publish_;
  const PreparedSql& plan_;
  ActiveSqlJob& job_;
  LiveSession& session_;
  pw::Client& wire_;
  const SqlBatchEmitter& emit_;
  RunAccumulator& run_;
  bool autocommit_;
};

PostgresRunError run_error(RunAccumulator& run, pw::DriverError error, std::string message) {
  PostgresRunError out;
  out.statements = std::move(run.results);
  out.batches = run.batches;
  out.error = std::move(error);
  out.message = std::move(message);
  return out;
}

runtime::Task<Result<StreamSqlQueryResult, PostgresRunError>> stream_statements(const std::string& job_id,
                                                                                const std::string& generation,
                                                                                const SqlBatchPublisher& publish,
                                                                                const PreparedSql& plan,
                                                                                std::shared_ptr<ActiveSqlJob> job,
                                                                                SqlBatchEmitter emit) {
  RunAccumulator run;
  run.results.reserve(plan.statements.size());
  const std::shared_ptr<LiveSession> session = job->session.postgres();
  const auto* wire_client = session ? dynamic_cast<const WirePostgresClient*>(session->client().get()) : nullptr;
  if (wire_client == nullptr) {
    // Only PostgreSQL editor sessions over the wire client reach here.
    pw::DriverError error;
    error.text = "the job's session is not a PostgreSQL connection";
    co_return fail(run_error(run, std::move(error), "The database could not execute this SQL statement."));
  }
  const std::shared_ptr<pw::Client> wire = wire_client->wire();

  Runner runner(job_id, generation, publish, plan, *job, *session, *wire, emit, run);
  auto running = runner.run_statements();
  Result<Unit, LoopError> outcome = co_await std::move(running);

  if (job->capture) {
    auto abandoning = capture_postgres::abandon(*job->capture, *wire, !outcome);
    co_await std::move(abandoning);
  }
  auto restoring = lock_wait::after_run(*session);
  co_await std::move(restoring);

  if (outcome) {
    StreamSqlQueryResult result;
    result.statements = std::move(run.results);
    result.batches = run.batches;
    result.stopped = run.stopped;
    co_return result;
  }
  LoopError failure = std::move(outcome).error();
  std::vector<std::string> notices;
  if (session->notices()) notices = session->notices()->take();
  std::string message = failure.message ? *failure.message : postgres_error_message(failure.error);
  if (job->cancellation.is_cancelled() || run.results.size() >= plan.statements.size()) {
    co_return fail(run_error(run, std::move(failure.error), std::move(message)));
  }
  const PreparedSqlInternalStatement& failed = plan.statements[run.results.size()];
  sql_run_feedback::StatementFailure record;
  record.details = sql_run_feedback::postgres_error_details(failure.error.server, failed.text, failed.start_offset);
  record.message = message;
  record.notices = std::move(notices);
  sql_run_feedback::record_failure(run.results, plan.statements, std::move(record));
  co_return fail(run_error(run, std::move(failure.error), std::move(message)));
}

}  // namespace

std::string row_limit_stop_message(std::uint64_t rows) {
  return fmt::format("Stopped on the server after {} {} at the row limit; the total is unknown.", rows,
                     rows == 1 ? "row" : "rows");
}

runtime::Task<Result<StreamSqlQueryResult, PostgresRunError>> stream_postgres_statements(
    const std::string& job_id, const std::string& generation, const SqlBatchPublisher& publish,
    const PreparedSql& plan, std::shared_ptr<ActiveSqlJob> job, SqlBatchEmitter emit) {
  return stream_statements(job_id, generation, publish, plan, std::move(job), std::move(emit));
}

runtime::Task<Result<StreamSqlQueryResult, PostgresRunError>> stream_postgres_statements(
    const std::string& job_id, const std::string& generation, const SqlBatchPublisher& publish,
    const PreparedSql& plan, std::shared_ptr<ActiveSqlJob> job) {
  SqlBatchEmitter emit = [](const std::string& id, const std::string& gen, const std::vector<SqlColumn>& columns,
                            const SqlBatchPublisher& publisher, const PreparedSqlInternalStatement& statement,
                            std::vector<std::vector<SqlValue>>& rows, std::uint64_t& row_offset,
                            std::uint64_t& batch_counter, ActiveSqlJob& active) {
    return emit_sql_batch(id, gen, columns, publisher, statement, rows, row_offset, batch_counter, active);
  };
  return stream_statements(job_id, generation, publish, plan, std::move(job), std::move(emit));
}

}  // namespace orvane::connections
