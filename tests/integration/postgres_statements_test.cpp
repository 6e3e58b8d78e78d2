// The PostgreSQL statement runner on a real server: batches and their
// offsets, typed result columns, affected rows and notices, the row limit
// with and without the server-side stop, the read-only guard of locked
// profiles, failures recorded with the right error, cancellation between
// statements and the lock-wait limit around a run; and the wire client's
// streamed simple query on the same server. Skipped when the
// ORVANE_TEST_PG_* variables are missing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/postgres_statements.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/lock_forecast/lock_wait.hpp"
#include "core/runtime/runtime.hpp"

#include "server_support.hpp"

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;

namespace {

using orvane::testing::environment_value;

#define REQUIRE_SERVER() ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set())

ct::PostgresConnectionRequest request() {
  return orvane::testing::postgres_connection_request(orvane::testing::postgres_server_or_defaults(), "postgres");
}

// An editor session: the connection and its read-only side connection.
std::shared_ptr<cn::LiveSession> open_session(rt::Runtime& runtime) {
  auto main = runtime.block_on(cn::open_postgres_connection_owned(request(), false));
  EXPECT_TRUE(main) << (main ? "" : main.error().message());
  auto side = runtime.block_on(cn::open_postgres_connection_owned(request(), true));
  EXPECT_TRUE(side) << (side ? "" : side.error().message());
  if (!main || !side) return nullptr;
  auto session = std::move(main).value().into_live_session("profile-1");
  session->set_side_connection(std::move(side).value());
  return session;
}

pw::Client& wire(const cn::LiveSession& session) {
  return *dynamic_cast<const cn::WirePostgresClient&>(*session.client()).wire();
}

// The first cell of a simple query's first row, or "error: SQLSTATE".
std::string scalar(rt::Runtime& runtime, const cn::LiveSession& session, std::string sql) {
  auto answer = runtime.block_on(wire(session).simple_query(std::move(sql)));
  if (!answer) return "error: " + std::string(answer.error().sqlstate());
  for (const auto& message : answer->messages) {
    if (const auto* row = std::get_if<pw::QueryRow>(&message)) return row->cells.at(0).value_or("NULL");
  }
  return "";
}

cn::PreparedSql plan_of(std::vector<std::string> texts) {
  cn::PreparedSql plan;
  plan.editor_id = "editor-1";
  plan.profile_id = "profile-1";
  std::uint64_t offset = 0;
  int number = 0;
  for (auto& text : texts) {
    orvane::PreparedSqlInternalStatement statement;
    statement.statement_id = "statement-" + std::to_string(++number);
    statement.start_offset = offset;
    statement.end_offset = offset + text.size();
    offset = statement.end_offset + 2;
    const bool reads = text.rfind("SELECT", 0) == 0 || text.rfind("SHOW", 0) == 0 || text.rfind("WITH", 0) == 0;
    statement.safety = reads ? orvane::SqlSafetyLevel::read_only : orvane::SqlSafetyLevel::mutation;
    statement.text = std::move(text);
    plan.statements.push_back(std::move(statement));
  }
  return plan;
}

struct SentBatch {
  std::string statement_id;
  std::string result_set_id;
  std::uint64_t sequence = 0;
  std::uint64_t row_offset = 0;
  std::size_t rows = 0;
  std::string first_cell;
};

// Stands in for the batch emission of the run events (not built on this
// branch): numbers the batch, publishes it and advances the offsets, as
// emit_sql_batch does. After `cancel_after` batches it cancels the job;
// after `deliver_limit` batches it reports the batch as not delivered.
struct Emission {
  std::vector<SentBatch> sent;
  std::optional<std::size_t> cancel_after;
  std::optional<std::size_t> deliver_limit;
};

cn::SqlBatchEmitter emitter(Emission& emission) {
  return [&emission](const std::string& job_id, const std::string& generation,
                     const std::vector<ct::SqlColumn>& columns, const cn::SqlBatchPublisher& publish,
                     const orvane::PreparedSqlInternalStatement& statement,
                     std::vector<std::vector<ct::SqlValue>>& rows, std::uint64_t& row_offset,
                     std::uint64_t& batch_counter, cn::ActiveSqlJob& job) -> rt::Task<bool> {
    if (emission.deliver_limit && emission.sent.size() >= *emission.deliver_limit) co_return false;
    ct::SqlQueryBatchEvent event;
    event.job_id = job_id;
    event.generation = generation;
    event.statement_id = statement.statement_id;
    event.result_set_id = statement.statement_id + ":result-1";
    event.sequence = ++batch_counter;
    event.row_offset = row_offset;
    for (const auto& column : columns) event.columns.push_back(column.name);
    event.column_metadata = columns;
    event.values = std::move(rows);
    rows.clear();
    row_offset += event.values.size();
    emission.sent.push_back({event.statement_id, event.result_set_id, event.sequence, event.row_offset,
                             event.values.size(),
                             event.values.empty() || event.values[0].empty() ? "" : event.values[0][0].text});
    auto published = publish(std::move(event));
    if (!published) co_return false;
    if (emission.cancel_after && emission.sent.size() == *emission.cancel_after) {
      auto cancelling = job.request_cancellation();
      co_await std::move(cancelling);
    }
    co_return true;
  };
}

struct RunSetup {
  std::optional<std::uint64_t> row_limit;
  bool locked = false;
  bool autocommit = true;
  bool full_values = false;
  std::uint64_t batch_size = 1000;
};

using RunResult = orvane::Result<cn::StreamSqlQueryResult, cn::PostgresRunError>;

RunResult run(rt::Runtime& runtime, const std::shared_ptr<cn::LiveSession>& session, const cn::PreparedSql& plan,
              Emission& emission, RunSetup setup = {}, std::shared_ptr<cn::ActiveSqlJob>* job_out = nullptr) {
  auto job = std::make_shared<cn::ActiveSqlJob>(session->generation(), cn::EditorSession(session),
                                                cn::ActiveSqlJob::kAcknowledgementWindow, cn::SqlJobState::running,
                                                setup.row_limit);
  job->locked = setup.locked;
  job->autocommit = setup.autocommit;
  job->full_values = setup.full_values;
  job->batch_size = setup.batch_size;
  if (job_out != nullptr) *job_out = job;
  const std::string job_id = "job-1";
  const std::string generation = session->generation();
  cn::SqlBatchPublisher publish = [](ct::SqlQueryBatchEvent) -> orvane::Status<> { return orvane::ok(); };
  return runtime.block_on(
      cn::stream_postgres_statements(job_id, generation, publish, plan, job, emitter(emission)));
}

}  // namespace

TEST(PostgresStatementRunner, rows_travel_in_batches_and_each_statement_gets_its_result) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  const auto plan = plan_of({"SELECT g AS n, md5(g::text) AS digest FROM generate_series(1,2500) g",
                             "CREATE TEMP TABLE runner_t(x int)", "INSERT INTO runner_t SELECT generate_series(1,5)",
                             "UPDATE runner_t SET x = x + 1",
                             "DO $$BEGIN RAISE NOTICE 'one'; RAISE NOTICE 'two'; RAISE WARNING 'three'; END$$",
                             "SELECT 1 WHERE false", "SELECT FROM generate_series(1,3)"});
  Emission emission;
  auto outcome = run(runtime, session, plan, emission);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->stopped);
  EXPECT_EQ(outcome->batches, 4u);
  ASSERT_EQ(emission.sent.size(), 4u);
  const std::vector<std::pair<std::uint64_t, std::size_t>> expected = {{0, 1000}, {1000, 1000}, {2000, 500}};
  for (std::size_t batch = 0; batch < 3; ++batch) {
    EXPECT_EQ(emission.sent[batch].sequence, batch + 1);
    EXPECT_EQ(emission.sent[batch].row_offset, expected[batch].first);
    EXPECT_EQ(emission.sent[batch].rows, expected[batch].second);
    EXPECT_EQ(emission.sent[batch].result_set_id, "statement-1:result-1");
    EXPECT_EQ(emission.sent[batch].first_cell, std::to_string(expected[batch].first + 1));
  }

  ASSERT_EQ(outcome->statements.size(), 7u);
  const auto& select = outcome->statements[0];
  EXPECT_EQ(select.status, ct::SqlStatementStatus::completed);
  EXPECT_EQ(select.rows_affected, 2500u);
  EXPECT_TRUE(select.rows.empty());
  EXPECT_EQ(select.columns, (std::vector<std::string>{"n", "digest"}));
  ASSERT_EQ(select.result_sets.size(), 1u);
  EXPECT_EQ(select.result_sets[0].result_set_id, "statement-1:result-1");
  ASSERT_EQ(select.result_sets[0].columns.size(), 2u);
  EXPECT_EQ(select.result_sets[0].columns[0].database_type, "integer");
  EXPECT_EQ(select.result_sets[0].columns[0].type_oid, 23u);
  EXPECT_EQ(select.result_sets[0].columns[1].database_type, "text");
  EXPECT_FALSE(select.message.has_value());

  const auto& update = outcome->statements[3];
  EXPECT_EQ(update.rows_affected, 5u);
  EXPECT_TRUE(update.columns.empty());
  ASSERT_EQ(update.result_sets.size(), 1u);
  EXPECT_TRUE(update.result_sets[0].columns.empty());
  EXPECT_EQ(outcome->statements[1].rows_affected, std::nullopt);

  EXPECT_EQ(outcome->statements[4].notices,
            (std::vector<std::string>{"NOTICE: one", "NOTICE: two", "WARNING: three"}));
  EXPECT_TRUE(outcome->statements[0].notices.empty());
  // No rows: columns known, no batch, zero rows affected.
  EXPECT_EQ(outcome->statements[5].rows_affected, 0u);
  EXPECT_EQ(outcome->statements[5].columns, std::vector<std::string>{"?column?"});
  // Rows without columns are rows all the same.
  EXPECT_EQ(emission.sent[3].rows, 3u);
  EXPECT_EQ(outcome->statements[6].rows_affected, 3u);
}

TEST(PostgresStatementRunner, rows_heavier_than_half_the_batch_weight_travel_one_per_batch) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  Emission emission;
  RunSetup setup;
  setup.full_values = true;
  auto outcome = run(runtime, session, plan_of({"SELECT repeat('x', 600000) FROM generate_series(1,3)"}), emission,
                     setup);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(emission.sent.size(), 3u);
  for (const auto& batch : emission.sent) EXPECT_EQ(batch.rows, 1u);

  // Without full values the value limit replaces them, and they share a batch.
  Emission limited;
  auto small = run(runtime, session, plan_of({"SELECT repeat('x', 600000) FROM generate_series(1,3)"}), limited);
  ASSERT_TRUE(small);
  ASSERT_EQ(limited.sent.size(), 1u);
  EXPECT_EQ(limited.sent[0].rows, 3u);
  EXPECT_EQ(limited.sent[0].first_cell, std::string(ct::kValueOverDisplayLimit));
}

TEST(PostgresStatementRunner, the_row_limit_stops_early_only_where_nothing_can_be_lost) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  const std::string million = "SELECT g FROM generate_series(1,1000000) g";
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool locked;
    std::vector<std::string> script;
    std::size_t select_index;
    bool stops_on_server;
  };
  const std::vector<Case> cases = {
      {"locked, autocommit", 100, true, {million}, 0, true},
      {"locked, limit of one", 1, true, {million}, 0, true},
      {"not locked", 100, false, {million}, 0, false},
      {"locked, after BEGIN", 100, true, {"BEGIN", million, "ROLLBACK"}, 1, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    Emission emission;
    RunSetup setup;
    setup.row_limit = one.limit;
    setup.locked = one.locked;
    std::shared_ptr<cn::ActiveSqlJob> job;
    auto outcome = run(runtime, session, plan_of(one.script), emission, setup, &job);
    ASSERT_TRUE(outcome) << outcome.error().message;
    std::size_t sent_rows = 0;
    for (const auto& batch : emission.sent) sent_rows += batch.rows;
    EXPECT_EQ(sent_rows, one.limit);
    EXPECT_TRUE(job->row_limit_reached.load());
    EXPECT_EQ(job->row_limit_stopped_on_server.load(), one.stops_on_server);
    ASSERT_EQ(outcome->statements.size(), one.script.size());
    const auto& select = outcome->statements[one.select_index];
    if (one.stops_on_server) {
      EXPECT_EQ(select.rows_affected, std::nullopt);
      EXPECT_EQ(select.message, cn::row_limit_stop_message(one.limit));
    } else {
      EXPECT_EQ(select.rows_affected, 1000000u);
      EXPECT_FALSE(select.message.has_value());
    }
  }
  EXPECT_EQ(cn::row_limit_stop_message(100), "Stopped on the server after 100 rows at the row limit; the total is unknown.");
  EXPECT_EQ(cn::row_limit_stop_message(1), "Stopped on the server after 1 row at the row limit; the total is unknown.");
  // The session is still usable and idle.
  EXPECT_EQ(scalar(runtime, *session, "SELECT 'still here'"), "still here");
}

TEST(PostgresStatementRunner, a_locked_profile_guards_every_statement_and_can_still_roll_back) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  RunSetup locked;
  locked.locked = true;
  Emission emission;
  auto outcome = run(runtime, session,
                     plan_of({"SET default_transaction_read_only = off", "SHOW default_transaction_read_only",
                              "CREATE TABLE runner_never(x int)"}),
                     emission, locked);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.sqlstate(), "25006");  // read-only transaction
  ASSERT_EQ(emission.sent.size(), 1u);
  EXPECT_EQ(emission.sent[0].first_cell, "on");
  ASSERT_EQ(outcome.error().statements.size(), 3u);
  EXPECT_EQ(outcome.error().statements[2].status, ct::SqlStatementStatus::failed);

  // In an aborted transaction the guard fails with 25P02; ROLLBACK still runs.
  ASSERT_EQ(scalar(runtime, *session, "BEGIN"), "");
  EXPECT_EQ(scalar(runtime, *session, "SELECT 1/0"), "error: 22012");
  Emission after;
  auto rolled = run(runtime, session, plan_of({"ROLLBACK"}), after, locked);
  ASSERT_TRUE(rolled) << rolled.error().message;
  EXPECT_EQ(scalar(runtime, *session, "SELECT pg_catalog.txid_current_if_assigned() IS NULL"), "t");

  // A guard that cannot be sent fails the statement before it runs.
  session->release();
  Emission closed;
  auto refused = run(runtime, session, plan_of({"SELECT 1"}), closed, locked);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().error.closed);
  EXPECT_TRUE(closed.sent.empty());
  ASSERT_EQ(refused.error().statements.size(), 1u);
  EXPECT_EQ(refused.error().statements[0].status, ct::SqlStatementStatus::failed);
}

TEST(PostgresStatementRunner, failures_are_recorded_with_the_error_that_caused_them) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  // In a transaction block the syntax error fails the preparation (and
  // aborts the block); the execution's 25P02 is not what the user sees.
  Emission emission;
  auto outcome = run(runtime, session, plan_of({"BEGIN", "SELEC 1", "SELECT 2"}), emission);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().error.sqlstate(), "42601");
  const auto& results = outcome.error().statements;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].status, ct::SqlStatementStatus::completed);
  EXPECT_EQ(results[1].status, ct::SqlStatementStatus::failed);
  ASSERT_TRUE(results[1].error.has_value());
  EXPECT_EQ(results[1].error->code, "42601");
  EXPECT_EQ(results[1].error->offset, results[1].start_offset);
  EXPECT_EQ(results[1].message, outcome.error().message);
  EXPECT_EQ(results[2].status, ct::SqlStatementStatus::skipped);
  EXPECT_EQ(scalar(runtime, *session, "ROLLBACK"), "");

  // A runtime error mid-stream: rows already sent stay sent, the rest is dropped.
  Emission streamed;
  auto failed = run(runtime, session,
                    plan_of({"SELECT 10 / (2000 - g) FROM generate_series(1,2500) g"}), streamed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.sqlstate(), "22012");
  EXPECT_EQ(failed.error().batches, streamed.sent.size());
  EXPECT_EQ(scalar(runtime, *session, "SELECT 'usable'"), "usable");
}

TEST(PostgresStatementRunner, cancellation_and_an_undelivered_batch_stop_the_run) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  Emission cancelling;
  cancelling.cancel_after = 1;
  auto outcome = run(runtime, session, plan_of({"SELECT 1", "SELECT 2"}), cancelling);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->statements.size(), 1u);

  Emission refusing;
  refusing.deliver_limit = 1;
  auto stopped = run(runtime, session, plan_of({"SELECT g FROM generate_series(1,5000) g", "SELECT 2"}), refusing);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_TRUE(stopped->stopped);
  EXPECT_TRUE(stopped->statements.empty());
  EXPECT_EQ(stopped->batches, 1u);
  // The rest of the abandoned statement was drained: the next answer is its own.
  EXPECT_EQ(scalar(runtime, *session, "SELECT 'next'"), "next");
}

TEST(PostgresStatementRunner, the_lock_wait_limit_holds_for_the_run_and_is_restored_after_it) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  ASSERT_EQ(scalar(runtime, *session, "SET lock_timeout = '7s'"), "");
  orvane::lock_wait::set_limit(session->generation(), 1234);
  Emission emission;
  auto outcome = run(runtime, session,
                     plan_of({"SHOW lock_timeout", "CREATE TEMP TABLE lock_wait_t(x int)", "SHOW lock_timeout"}),
                     emission);
  orvane::lock_wait::set_limit(session->generation(), std::nullopt);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(emission.sent.size(), 2u);
  EXPECT_EQ(emission.sent[0].first_cell, "7s");     // a read takes no bounded lock
  EXPECT_EQ(emission.sent[1].first_cell, "1234ms");  // applied before the DDL
  EXPECT_EQ(scalar(runtime, *session, "SHOW lock_timeout"), "7s");
}

TEST(PostgresSimpleStream, a_real_server_answers_in_order_and_a_dropped_stream_is_drained) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open_session(runtime);
  ASSERT_TRUE(session);
  auto read_all = [](pw::Client& client) -> rt::Task<std::vector<std::string>> {
    std::vector<std::string> log;
    pw::StreamWindow window;
    window.batch_rows = 1000;
    auto opening = client.simple_stream(
        "SELECT g FROM generate_series(1,2500) g; CREATE TEMP TABLE stream_t(x int); SELECT 1/0; SELECT 3");
    auto stream = co_await std::move(opening);
    if (!stream) co_return log;
    std::size_t rows = 0;
    while (true) {
      auto pulling = stream->next();
      auto event = co_await std::move(pulling);
      if (!event) {
        log.push_back("failed");
        break;
      }
      if (!*event) break;
      switch ((*event)->kind) {
        case pw::SimpleStreamEvent::Kind::columns:
          log.push_back("columns");
          break;
        case pw::SimpleStreamEvent::Kind::rows:
          rows += (*event)->rows.size();
          break;
        case pw::SimpleStreamEvent::Kind::complete:
          log.push_back(std::to_string(rows) + " rows, " + (*event)->command_tag);
          rows = 0;
          break;
        case pw::SimpleStreamEvent::Kind::empty_query:
          log.push_back("empty");
          break;
        case pw::SimpleStreamEvent::Kind::statement_error:
          log.push_back("error " + (*event)->error.code);
          break;
      }
    }
    log.push_back(stream->transaction_status() == pw::TransactionStatus::idle ? "idle" : "not idle");
    co_return log;
  };
  EXPECT_EQ(runtime.block_on(read_all(wire(*session))),
            (std::vector<std::string>{"columns", "2500 rows, SELECT 2500", "0 rows, CREATE TABLE", "error 22012",
                                      "idle"}));

  auto read_one = [](pw::Client& client) -> rt::Task<bool> {
    auto opening = client.simple_stream("SELECT g, repeat('y', 200) FROM generate_series(1,500000) g");
    auto stream = co_await std::move(opening);
    if (!stream) co_return false;
    auto pulling = stream->next();
    auto event = co_await std::move(pulling);
    co_return event && *event;
  };
  EXPECT_TRUE(runtime.block_on(read_one(wire(*session))));
  EXPECT_EQ(scalar(runtime, *session, "SELECT 'own answer'"), "own answer");
}
