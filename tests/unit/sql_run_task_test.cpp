// The run task's own decisions, on real SQLite editor sessions and real
// store files: the SQL text the history keeps, the history status of an
// outcome, the batch size a request asks for, the settlement of the
// editor's transaction, and a run cancelled before it started.
#include "core/connections/sql_run_task.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "contracts/sql_start.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "journal_records_test_support.hpp"

namespace {

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace qh = orvane::query_history;
using cn::SqlJobState;
using ct::SqlStatementStatus;
using ct::SqlTransactionStatus;
using orvane::connections::test_support::run;
using orvane::profiles::test_support::FeatureRecordsStore;

orvane::PreparedSqlInternalStatement statement_of(std::string text, std::string id = "") {
  orvane::PreparedSqlInternalStatement statement;
  statement.statement_id = id.empty() ? text : std::move(id);
  statement.text = std::move(text);
  return statement;
}

TEST(SqlRunTask, history_sql_keeps_one_statement_as_is_and_ends_each_of_several) {
  const struct {
    const char* name;
    std::vector<std::string> texts;
    std::string expected;
  } cases[] = {
      {"one statement, blanks around", {"  SELECT 1 \n"}, "SELECT 1"},
      {"one statement keeps no semicolon added", {"SELECT 1"}, "SELECT 1"},
      {"two statements", {" SELECT 1", "SELECT 2; "}, "SELECT 1;\nSELECT 2;"},
      {"a blank statement among several", {"SELECT 1", "  ", "SELECT 3"}, "SELECT 1;\n;\nSELECT 3;"},
      {"none", {}, ""},
  };
  for (const auto& test_case : cases) {
    std::vector<orvane::PreparedSqlInternalStatement> statements;
    for (const auto& text : test_case.texts) statements.push_back(statement_of(text));
    EXPECT_EQ(cn::history_sql(statements), test_case.expected) << test_case.name;
  }
}

ct::SqlStatementResult result(SqlStatementStatus status, std::string id = "s") {
  ct::SqlStatementResult statement;
  statement.statement_id = std::move(id);
  statement.status = status;
  return statement;
}

TEST(SqlRunTask, history_status_of_each_kind_of_outcome) {
  cn::StreamSqlQueryResult clean;
  clean.statements = {result(SqlStatementStatus::completed)};
  cn::StreamSqlQueryResult partly_failed;
  partly_failed.statements = {result(SqlStatementStatus::completed), result(SqlStatementStatus::failed)};
  cn::StreamSqlQueryResult stopped;
  stopped.stopped = true;
  cn::ExecutionError cancelled_mark = cn::ExecutionError::failed(cn::EditorEngineKind::sqlite, "stopped", true);
  cn::ExecutionError plain_failure = cn::ExecutionError::failed(cn::EditorEngineKind::sqlite, "boom", false);

  const struct {
    const char* name;
    cn::SqlRunOutcome outcome;
    SqlJobState state;
    std::string status;
  } cases[] = {
      {"clean success", clean, SqlJobState::running, "completed"},
      {"a failed statement in a success", partly_failed, SqlJobState::running, "failed"},
      {"stopped success", stopped, SqlJobState::running, "cancelled"},
      {"cancellation error while cancelling", orvane::fail(cn::SqlStreamError(cancelled_mark)),
       SqlJobState::cancelling, "cancelled"},
      {"cancellation error without a cancel", orvane::fail(cn::SqlStreamError(cancelled_mark)), SqlJobState::running,
       "failed"},
      {"other error while cancelling", orvane::fail(cn::SqlStreamError(plain_failure)), SqlJobState::cancelling,
       "failed"},
      {"message while cancelling", orvane::fail(cn::SqlStreamError::message_only("x")), SqlJobState::cancelling,
       "failed"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(cn::history_status(test_case.outcome, test_case.state), test_case.status) << test_case.name;
  }
}

TEST(SqlRunTask, batch_size_snaps_to_its_steps) {
  const struct {
    std::optional<std::uint32_t> requested;
    std::uint64_t size;
  } cases[] = {{std::nullopt, 1000}, {0, 250},     {499, 250},   {500, 500},         {999, 500},
               {1000, 1000},         {1999, 1000}, {2000, 2000}, {4999, 2000},       {5000, 5000},
               {1'000'000, 5000},    {std::numeric_limits<std::uint32_t>::max(), 5000}};
  for (const auto& test_case : cases) {
    EXPECT_EQ(ct::snapped_batch_size(test_case.requested), test_case.size)
        << (test_case.requested ? std::to_string(*test_case.requested) : "absent");
  }
}

// A SQLite editor session on an in-memory database, and the maps a run
// settles into.
class SqliteSettlement : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = orvane::sqlite::Connection::open_in_memory();
    ASSERT_TRUE(connection.ok());
    session_ = std::make_shared<cn::SqliteSqlSession>("p1", cn::new_generation(), std::move(connection).value());
    job_ = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session_));
  }

  // Runs `sql` on the session's connection as the engine branch would have.
  void execute(const std::string& sql) {
    auto* connection = &*session_->slot()->connection;
    ASSERT_TRUE(connection->exec(sql).ok()) << sql;
  }

  qh::TransactionEffect settle(const std::vector<std::string>& texts, bool completed = true) {
    cn::PreparedSql plan;
    plan.editor_id = "e1";
    plan.profile_id = "p1";
    plan.generation = session_->generation();
    cn::StreamSqlQueryResult outcome;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      plan.statements.push_back(statement_of(texts[i], "s" + std::to_string(i)));
      outcome.statements.push_back(result(SqlStatementStatus::completed, "s" + std::to_string(i)));
    }
    return run(cn::settle_run_transaction(states_, unconfirmed_, key(), plan, *job_, cn::SqlRunOutcome(outcome),
                                          completed));
  }

  cn::TransactionKey key() const { return {"e1", session_->generation()}; }
  std::optional<SqlTransactionStatus> stored() {
    auto found = states_->value.find(key());
    if (found == states_->value.end()) return std::nullopt;
    return found->second;
  }

  std::shared_ptr<cn::SqliteSqlSession> session_;
  std::shared_ptr<cn::ActiveSqlJob> job_;
  std::shared_ptr<cn::ConnectionManager::TransactionStates> states_ =
      std::make_shared<cn::ConnectionManager::TransactionStates>();
  std::shared_ptr<cn::ConnectionManager::UnconfirmedTransactions> unconfirmed_ =
      std::make_shared<cn::ConnectionManager::UnconfirmedTransactions>();
};

TEST_F(SqliteSettlement, begin_leaves_the_editor_in_transaction_and_commit_clears_it) {
  execute("BEGIN; CREATE TABLE t(a)");
  auto effect = settle({"BEGIN", "CREATE TABLE t(a)"});
  EXPECT_EQ(effect.status_after, SqlTransactionStatus::in_transaction);
  EXPECT_EQ(effect.outcome, qh::TransactionOutcome::open);
  EXPECT_EQ(stored(), SqlTransactionStatus::in_transaction);

  execute("COMMIT");
  effect = settle({"commit;"});
  EXPECT_EQ(effect.status_after, SqlTransactionStatus::idle);
  EXPECT_EQ(effect.earlier, qh::EarlierOutcome::committed);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(unconfirmed_->value.empty());
}

TEST_F(SqliteSettlement, an_engine_that_cannot_report_leaves_the_editor_uncertain) {
  run(session_->release());  // the connection is gone: the state cannot be read
  const auto effect = settle({"SELECT 1"});
  EXPECT_EQ(effect.status_after, SqlTransactionStatus::uncertain);
  EXPECT_EQ(stored(), SqlTransactionStatus::uncertain);
}

// A run cancelled before its task started: cancelled with nothing run, the
// history row finished "cancelled" with zero counts, the window told, and
// the job gone from the running jobs.
class RunTaskOnStore : public FeatureRecordsStore {};

TEST_F(RunTaskOnStore, a_run_cancelled_before_it_starts_ends_cancelled_and_is_recorded) {
  auto [stores, opener] = orvane::profiles::ProfileStoreState::opening();
  auto own_store = orvane::profiles::ProfileStore::open_verified(folder_.path() / "second.db",
                                                                 orvane::profiles::test_support::test_key(3), false);
  ASSERT_TRUE(own_store.ok());
  orvane::profiles::ProfileStore* store = own_store->get();
  std::move(opener).open(std::move(own_store));
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
    auto environment = orvane::profiles::test_support::rows(guard->connection(), "SELECT id FROM environments");
    ASSERT_EQ(environment.size(), 1u);
    ASSERT_TRUE(guard->connection()
                    .exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, "
                          "host, port, database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, "
                          "sort_order) VALUES ('p1', '" +
                          environment.front() + "', 'p1', 'blue', 'postgresql', 'db.local', 5432, 'shop', 'me', 'prefer', 5, 1, 0)")
                    .ok());
  }

  auto connection = orvane::sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  auto session = std::make_shared<cn::SqliteSqlSession>("p1", cn::new_generation(), std::move(connection).value());
  auto job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
  ASSERT_TRUE(run(job->request_cancellation()));

  const std::string job_id = "0f0e0d0c-0000-4000-8000-000000000001";
  ASSERT_TRUE(run(qh::record_start(stores, qh::RunStart{job_id, "p1", "e1", session->generation(), 1, "SELECT 1"}))
                  .ok());

  auto running = std::make_shared<cn::ConnectionManager::RunningJobs>();
  running->value.emplace(job_id, job);
  std::mutex changes_mutex;
  std::vector<qh::HistoryChanged> changes;

  cn::SqlRunTask task;
  task.history.stores = stores;
  task.history.changed = [&](const qh::HistoryChanged& changed) {
    std::lock_guard lock(changes_mutex);
    changes.push_back(changed);
  };
  task.job_id = job_id;
  task.generation = session->generation();
  task.plan.editor_id = "e1";
  task.plan.profile_id = "p1";
  task.plan.generation = session->generation();
  task.plan.statements = {statement_of("SELECT 1")};
  task.job = job;
  task.transaction_states = std::make_shared<cn::ConnectionManager::TransactionStates>();
  task.unconfirmed_transactions = std::make_shared<cn::ConnectionManager::UnconfirmedTransactions>();
  task.running_jobs = running;
  run(cn::run_sql_task(std::move(task)));

  EXPECT_EQ(job->state_now(), SqlJobState::cancelled);
  EXPECT_TRUE(running->value.empty());
  EXPECT_EQ(orvane::profiles::test_support::rows(*store, "SELECT status || '|' || completed || '|' || failed || '|' || "
                                                         "skipped || '|' || (rows_affected IS NULL) FROM "
                                                         "query_run_history"),
            std::vector<std::string>{"cancelled|0|0|0|1"});
  std::lock_guard lock(changes_mutex);
  EXPECT_EQ(changes, (std::vector<qh::HistoryChanged>{{"p1", true}}));
}

// The running-jobs entry is removed only when it is still this job.
TEST_F(RunTaskOnStore, a_replaced_running_job_entry_is_left_alone) {
  auto connection = orvane::sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  auto session = std::make_shared<cn::SqliteSqlSession>("p1", cn::new_generation(), std::move(connection).value());
  auto job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
  auto other = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
  ASSERT_TRUE(run(job->request_cancellation()));
  auto running = std::make_shared<cn::ConnectionManager::RunningJobs>();
  running->value.emplace("j", other);

  std::vector<qh::HistoryChanged> changes;
  cn::SqlRunTask task;
  task.history.changed = [&](const qh::HistoryChanged& changed) { changes.push_back(changed); };
  task.job_id = "j";
  task.generation = session->generation();
  task.plan.editor_id = "e1";
  task.plan.profile_id = "p1";
  task.job = job;
  task.transaction_states = std::make_shared<cn::ConnectionManager::TransactionStates>();
  task.unconfirmed_transactions = std::make_shared<cn::ConnectionManager::UnconfirmedTransactions>();
  task.running_jobs = running;
  run(cn::run_sql_task(std::move(task)));

  ASSERT_EQ(running->value.size(), 1u);
  EXPECT_EQ(running->value.at("j"), other);
  // Without a store the history write fails; the window is still told.
  EXPECT_EQ(changes, (std::vector<qh::HistoryChanged>{{"p1", false}}));
}

}  // namespace

namespace {

// A plan is taken out once: of many starts racing for it exactly one gets
// it, and the plan's profile can be read while it is there without taking it.
TEST(SqlRunTask, a_kept_plan_is_taken_out_exactly_once) {
  auto manager = std::make_shared<cn::ConnectionManager>();
  cn::PreparedSql plan;
  plan.profile_id = "p1";
  plan.editor_id = "e1";
  run(manager->add_prepared_sql("plan", plan));
  EXPECT_EQ(run(manager->prepared_sql_profile("plan")), std::optional<std::string>("p1"));
  EXPECT_EQ(run(manager->prepared_sql_count()), 1u);

  std::vector<std::future<std::optional<cn::PreparedSql>>> takes;
  for (int i = 0; i < 8; ++i) takes.push_back(orvane::runtime::test_support::start(manager->take_prepared_sql("plan")));
  int taken = 0;
  for (auto& take : takes) {
    if (orvane::runtime::test_support::outcome(take, orvane::runtime::test_support::kLimit).has_value()) ++taken;
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(run(manager->prepared_sql_profile("plan")), std::nullopt);
  EXPECT_EQ(run(manager->prepared_sql_count()), 0u);
}

}  // namespace
