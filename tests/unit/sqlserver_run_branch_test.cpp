// The SQL Server run branch over a stand-in for the TDS client (not part of
// this build): locked runs wrapped in a transaction that is always rolled
// back, the database refreshed after a run, the rolled-back explanation
// after an error that ended an open transaction, and stopping a running
// request with an attention, confirmed or not.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "connection_test_support.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/editor_engines/sqlserver_run.hpp"
#include "core/runtime/timer.hpp"
#include "engine_run_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace ee = orvane::editor_engines;
namespace sq = orvane::editor_engines::sqlserver_sql;
namespace rt = orvane::runtime;
using ct::SqlTransactionStatus;
using ee::test_support::plan_for;
using ee::test_support::statement;
using ee::test_support::Window;
using orvane::Result;
using orvane::SqlSafetyLevel;
using orvane::connections::test_support::run;

// Keeps a database name that "USE x" changes and a transaction count that
// BEGIN/COMMIT/ROLLBACK move; XACT_ABORT-style errors end the transaction.
struct FakeTds : ee::SqlServerEditorConnection {
  std::mutex mutex;
  std::vector<std::string> sent;
  std::string database = "master";
  int trancount = 0;
  std::atomic<bool> attention_sent{false};
  std::atomic<bool> closed{false};
  bool attention_acknowledged = true;
  bool rollback_fails = false;
  std::optional<std::string> aborting_error_on;  // fails and ends the transaction

  std::vector<std::string> batches() {
    std::lock_guard lock(mutex);
    return sent;
  }
  rt::Task<Result<SqlTransactionStatus>> transaction_status() override { co_return SqlTransactionStatus::idle; }
  void close() override { closed = true; }
  rt::Task<bool> attention(std::chrono::steady_clock::duration) override {
    attention_sent = true;
    co_return attention_acknowledged;
  }
  rt::Task<bool> still_answers(std::chrono::steady_clock::duration) override { co_return attention_acknowledged; }

  rt::Task<Result<ee::SqlServerBatchRows, ee::SqlServerError>> batch(std::string sql) override {
    {
      std::lock_guard lock(mutex);
      sent.push_back(sql);
    }
    ee::SqlServerBatchRows rows;
    const auto one = [&](std::string value) {
      rows.columns = {{"", std::nullopt, std::nullopt, std::nullopt}};
      rows.rows = {{std::move(value)}};
    };
    if (aborting_error_on && sql == *aborting_error_on) {
      trancount = 0;
      co_return orvane::fail(ee::SqlServerError{"Violation of PRIMARY KEY constraint.", 2627, 1, false});
    }
    if (sql == "BEGIN TRANSACTION") ++trancount;
    if (sql == "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION") {
      if (rollback_fails) co_return orvane::fail(ee::SqlServerError{"lost", 0, 0, true});
      trancount = 0;
    }
    if (sql == "COMMIT") trancount = 0;
    if (sql.starts_with("USE ")) database = sql.substr(4);
    if (sql == "SELECT DB_NAME()") one(database);
    if (sql == "SELECT @@TRANCOUNT") one(std::to_string(trancount));
    if (sql == "WAITFOR DELAY '01:00:00'") {
      const auto limit = std::chrono::steady_clock::now() + 15s;
      while (!attention_sent && std::chrono::steady_clock::now() < limit) co_await rt::sleep_for(5ms);
      co_return orvane::fail(ee::SqlServerError{"The query was cancelled.", 0, 0, false});
    }
    if (sql.starts_with("SELECT name")) one("row");
    co_return rows;
  }
};

struct TdsRig {
  std::shared_ptr<FakeTds> connection;
  std::shared_ptr<cn::SqlServerSqlSession> session;
  std::shared_ptr<cn::ActiveSqlJob> job;
  Window window;

  explicit TdsRig(bool locked = false) {
    session = std::make_shared<cn::SqlServerSqlSession>("p", cn::new_generation(), std::make_unique<FakeTds>(), locked);
    connection = std::dynamic_pointer_cast<FakeTds>(session->connection());
    job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
    window.job = job;
  }
  cn::PreparedSql plan(std::vector<orvane::PreparedSqlInternalStatement> statements) {
    return plan_for("p", session->generation(), std::move(statements));
  }
  rt::Task<cn::SqlRunOutcome> start(cn::PreparedSql plan) {
    return sq::execute(*session, std::move(plan), job, window.output(), "job-s");
  }
  cn::SqlRunOutcome go(cn::PreparedSql plan) { return run(start(std::move(plan))); }
};

const cn::ExecutionError& failure_of(const cn::SqlRunOutcome& outcome) {
  EXPECT_FALSE(outcome.ok());
  return *outcome.error().execution();
}

TEST(SqlServerRunBranch, a_locked_run_is_wrapped_in_a_transaction_that_is_always_rolled_back) {
  TdsRig s(true);
  auto outcome = s.go(s.plan({statement("s1", "SELECT name FROM sys.tables"), statement("s2", "EXEC dbo.report")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(s.connection->batches(),
            (std::vector<std::string>{"BEGIN TRANSACTION", "SELECT name FROM sys.tables", "EXEC dbo.report",
                                      "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", "SELECT DB_NAME()"}));
  EXPECT_EQ(s.connection->trancount, 0);

  TdsRig writing(true);
  auto refused = writing.go(writing.plan({statement("s1", "INSERT INTO t VALUES (1)", SqlSafetyLevel::mutation)}));
  EXPECT_EQ(failure_of(refused).message, ee::kConnectionLocked);
  EXPECT_TRUE(writing.connection->batches().empty());
}

TEST(SqlServerRunBranch, a_locked_run_whose_rollback_fails_discards_the_connection) {
  TdsRig s(true);
  s.connection->rollback_fails = true;
  auto outcome = s.go(s.plan({statement("s1", "SELECT name FROM t")}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, sq::kRollbackFailed);
  EXPECT_EQ(error.statements.size(), 1u);
  EXPECT_TRUE(s.connection->closed.load());
  EXPECT_TRUE(s.session->connection() == nullptr);
}

TEST(SqlServerRunBranch, a_use_statement_changes_the_database_shown_for_the_editor) {
  TdsRig s;
  ASSERT_TRUE(s.go(s.plan({statement("s1", "USE sales", SqlSafetyLevel::mutation)})).ok());
  EXPECT_EQ(s.session->current_database(), "sales");
  EXPECT_EQ(s.session->cached_status(), SqlTransactionStatus::uncertain);  // observed again by the settlement
}

TEST(SqlServerRunBranch, an_error_that_ended_the_open_transaction_says_the_work_was_rolled_back) {
  TdsRig s;
  s.connection->aborting_error_on = "INSERT INTO t VALUES (1)";
  auto outcome = s.go(s.plan({statement("s1", "BEGIN TRANSACTION", SqlSafetyLevel::mutation),
                              statement("s2", "INSERT INTO t VALUES (1)", SqlSafetyLevel::mutation, 20),
                              statement("s3", "COMMIT", SqlSafetyLevel::mutation, 50)}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, std::string("Violation of PRIMARY KEY constraint. ") + std::string(sq::kRolledBack));
  ASSERT_EQ(error.statements.size(), 3u);
  EXPECT_EQ(error.statements[1].status, ct::SqlStatementStatus::failed);
  ASSERT_TRUE(error.statements[1].error.has_value());
  EXPECT_EQ(error.statements[1].error->offset, 20u);
  EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
  EXPECT_EQ(s.session->cached_status(), SqlTransactionStatus::idle);

  // Without a transaction the server's message stands alone.
  TdsRig plain;
  plain.connection->aborting_error_on = "INSERT INTO t VALUES (1)";
  auto alone = plain.go(plain.plan({statement("s1", "INSERT INTO t VALUES (1)", SqlSafetyLevel::mutation)}));
  EXPECT_EQ(failure_of(alone).message, "Violation of PRIMARY KEY constraint.");
}

TEST(SqlServerRunBranch, transaction_open_through_follows_the_statements_before_the_failed_one) {
  struct Case {
    SqlTransactionStatus before;
    std::vector<std::string> texts;
    bool open;
  };
  const Case cases[] = {
      {SqlTransactionStatus::idle, {"INSERT x"}, false},
      {SqlTransactionStatus::in_transaction, {"INSERT x"}, true},
      {SqlTransactionStatus::idle, {"begin tran", "INSERT x"}, true},
      {SqlTransactionStatus::idle, {"BEGIN TRANSACTION", "COMMIT", "INSERT x"}, false},
      {SqlTransactionStatus::in_transaction, {"ROLLBACK", "INSERT x"}, false},
      {SqlTransactionStatus::idle, {"BEGIN TRANSACTION"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sq::transaction_open_through(c.before, c.texts), c.open) << c.texts.back();
}

TEST(SqlServerRunBranch, stopping_a_request_reports_cancelled_timed_out_or_unconfirmed) {
  struct Case {
    const char* name;
    bool by_deadline;
    bool acknowledged;
    bool cancelled_mark;
    bool discarded;
  };
  const Case cases[] = {
      {"cancelled, attention confirmed", false, true, true, false},
      {"deadline, attention confirmed", true, true, false, false},
      {"cancelled, attention not confirmed", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdsRig s;
    s.connection->attention_acknowledged = c.acknowledged;
    if (c.by_deadline) s.job->statement_timeout = 100ms;
    auto future = rt::test_support::start(s.start(s.plan({statement("s1", "SELECT name FROM t"),
                                                          statement("s2", "WAITFOR DELAY '01:00:00'")})));
    if (!c.by_deadline) {
      ASSERT_TRUE(rt::test_support::eventually([&] { return s.connection->batches().size() == 2; }));
      s.job->cancellation.cancel();
    }
    auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
    const auto& error = failure_of(outcome);
    EXPECT_TRUE(s.connection->attention_sent.load());
    EXPECT_EQ(error.cancelled, c.cancelled_mark);
    if (c.discarded)
      EXPECT_EQ(error.message, ee::kCancelNotConfirmed);
    else
      EXPECT_EQ(error.message, c.by_deadline ? s.job->timeout_message() : std::string(sq::kCancelled));
    EXPECT_EQ(s.session->connection() == nullptr, c.discarded);
    EXPECT_EQ(s.connection->closed.load(), c.discarded);
    EXPECT_EQ(error.statements.size(), 1u);  // the statement that completed before the stop
  }
}

TEST(SqlServerRunBranch, refuses_a_plan_from_another_generation_and_an_empty_slot) {
  TdsRig s;
  auto plan = s.plan({statement("s1", "SELECT 1")});
  plan.generation = cn::new_generation();
  EXPECT_EQ(failure_of(s.go(plan)).message, ee::kPlanExpired);
  s.session->connection().reset();
  EXPECT_EQ(failure_of(s.go(s.plan({statement("s1", "SELECT 1")}))).message, ee::kConnectionExpired);
  EXPECT_TRUE(s.connection->batches().empty());
}

}  // namespace
