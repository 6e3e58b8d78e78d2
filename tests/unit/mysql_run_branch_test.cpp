// The MySQL/MariaDB run branch and parameter binding over a stand-in for the
// MariaDB driver (not part of this build): the SET/PREPARE/EXECUTE binding
// with values only ever sent as parameters, the plan checks, the sql_mode
// kept current after SET, KILL QUERY over the control connection on cancel
// and at the statement deadline, and a cancel that cannot be confirmed
// discarding the editor connection.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "connection_test_support.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/editor_engines/mysql_run.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_parameters/bind_mysql.hpp"
#include "engine_run_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace ee = orvane::editor_engines;
namespace ms = orvane::editor_engines::mysql_sql;
namespace sp = orvane::sql_parameters;
namespace rt = orvane::runtime;
using ee::MysqlDriverError;
using ee::test_support::plan_for;
using ee::test_support::statement;
using ee::test_support::Window;
using orvane::Result;
using orvane::SqlSafetyLevel;
using orvane::Status;
using orvane::connections::test_support::run;

// The driver's connection as far as a run uses it: answers by statement
// text, keeps a session sql_mode that "SET sql_mode = '...'" changes, and
// runs "SLEEP" until a KILL QUERY for its thread arrives (then answers as
// the server does, or as if the statement finished just before).
struct FakeMysql : ee::MysqlEditorConnection {
  std::mutex mutex;
  std::vector<std::string> sent;  // every command, in order
  std::vector<std::vector<sp::MysqlParameter>> parameters;
  std::string sql_mode = "STRICT_TRANS_TABLES";
  std::atomic<bool> killed{false};
  std::atomic<bool> closed{false};
  bool finish_sleep_when_killed = false;
  std::optional<std::string> fail_on;  // a statement the server refuses

  void note(const std::string& sql) {
    std::lock_guard lock(mutex);
    sent.push_back(sql);
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex);
    return sent;
  }

  rt::Task<Result<ct::SqlTransactionStatus>> transaction_status() override { co_return ct::SqlTransactionStatus::idle; }
  void close() override { closed = true; }
  std::uint64_t thread_id() const override { return 77; }
  std::uint16_t server_status() const override { return 0; }

  rt::Task<Status<MysqlDriverError>> execute_prepared(std::string sql, std::vector<sp::MysqlParameter> values) override {
    note(sql);
    {
      std::lock_guard lock(mutex);
      parameters.push_back(std::move(values));
    }
    if (fail_on && sql.starts_with(*fail_on)) co_return orvane::fail(MysqlDriverError{1064, "42000", "bad SET"});
    co_return orvane::ok();
  }
  rt::Task<Status<MysqlDriverError>> execute_text(std::string sql) override {
    note(sql);
    if (fail_on && sql.starts_with(*fail_on))
      co_return orvane::fail(MysqlDriverError{1064, "42000", "You have an error in your SQL syntax"});
    co_return orvane::ok();
  }
  rt::Task<Result<ee::MysqlStatementRows, MysqlDriverError>> query(std::string sql) override {
    note(sql);
    ee::MysqlStatementRows rows;
    if (fail_on && sql.starts_with(*fail_on))
      co_return orvane::fail(MysqlDriverError{1146, "42S02", "Table 'db.nope' doesn't exist"});
    if (sql == "SELECT @@SESSION.sql_mode") {
      rows.columns = {{"@@SESSION.sql_mode", std::nullopt, std::nullopt, std::nullopt}};
      rows.rows = {{sql_mode}};
    } else if (sql.starts_with("SET sql_mode = '")) {
      sql_mode = sql.substr(16, sql.size() - 17);
    } else if (sql == "SLEEP") {
      const auto limit = std::chrono::steady_clock::now() + 15s;
      while (!killed && std::chrono::steady_clock::now() < limit) co_await rt::sleep_for(5ms);
      if (!finish_sleep_when_killed) co_return orvane::fail(MysqlDriverError{1317, "70100", "Query execution was interrupted"});
    } else if (sql.starts_with("SELECT") || sql.starts_with("EXECUTE")) {
      rows.columns = {{"n", std::string("BIGINT"), std::nullopt, std::nullopt}};
      for (int i = 0; i < 5; ++i) rows.rows.push_back({std::to_string(i)});
      rows.rows.push_back({std::nullopt});
    } else {
      rows.affected_rows = 2;
    }
    co_return rows;
  }
};

struct FakeControl : ee::MysqlControlConnection {
  std::shared_ptr<FakeMysql> editor;
  bool refuse = false;
  std::atomic<bool> closed{false};
  std::vector<std::string> sent;
  rt::Task<Status<MysqlDriverError>> execute_text(std::string sql) override {
    sent.push_back(sql);
    if (refuse) co_return orvane::fail(MysqlDriverError{1094, "HY000", "Unknown thread id"});
    if (sql == "KILL QUERY 77") editor->killed = true;
    co_return orvane::ok();
  }
  void close() override { closed = true; }
};

struct MysqlRig {
  std::shared_ptr<FakeMysql> connection;
  std::shared_ptr<FakeControl> control_connection = std::make_shared<FakeControl>();
  std::shared_ptr<cn::MysqlSqlSession> session;
  std::shared_ptr<cn::ActiveSqlJob> job;
  Window window;

  explicit MysqlRig(bool locked = false) {
    session = std::make_shared<cn::MysqlSqlSession>("p", cn::new_generation(), std::make_unique<FakeMysql>(), locked);
    connection = std::dynamic_pointer_cast<FakeMysql>(session->connection());
    control_connection->editor = connection;
    session->set_current_sql_mode(connection->sql_mode);
    auto opened = control_connection;
    session->control = std::make_shared<ee::MysqlControl>(
        [opened]() -> rt::Task<Result<std::shared_ptr<ee::MysqlControlConnection>, MysqlDriverError>> {
          co_return std::shared_ptr<ee::MysqlControlConnection>(opened);
        });
    new_job();
  }
  void new_job() {
    job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
    window.job = job;
  }
  cn::PreparedSql plan(std::vector<orvane::PreparedSqlInternalStatement> statements) {
    auto made = plan_for("p", session->generation(), std::move(statements));
    made.sql_mode = session->current_sql_mode();
    return made;
  }
  rt::Task<cn::SqlRunOutcome> start(cn::PreparedSql plan) {
    return ms::execute(*session, std::move(plan), job, window.output(), "job-m");
  }
  cn::SqlRunOutcome go(cn::PreparedSql plan) { return run(start(std::move(plan))); }
};

const cn::ExecutionError& failure_of(const cn::SqlRunOutcome& outcome) {
  EXPECT_FALSE(outcome.ok());
  return *outcome.error().execution();
}

sp::Placeholder placeholder(std::string key, std::size_t start, std::optional<sp::PlaceholderValue> value) {
  sp::Placeholder made;
  made.key = key;
  made.label = key;
  made.start = start;
  made.end = start + key.size();
  made.value = std::move(value);
  return made;
}

// --- Binding ---------------------------------------------------------------------------

TEST(MysqlParameterBinding, values_travel_as_parameters_of_one_set_and_the_statement_executes_the_prepared_form) {
  const std::string hostile = "O'Brien'); DROP TABLE t; --";
  struct Case {
    const char* name;
    std::string text;
    std::vector<sp::Placeholder> placeholders;
    std::string set_command;
    std::vector<sp::MysqlParameter> values;
    std::string runs;
  };
  const Case cases[] = {
      {"one whole number",
       "SELECT * FROM t WHERE id = :id",
       {placeholder(":id", 27, sp::PlaceholderValue(std::int64_t{42}))},
       "SET @orvane_sql = ?, @orvane_param_1 = ?",
       {std::string("SELECT * FROM t WHERE id = ?"), std::int64_t{42}},
       "EXECUTE orvane_statement USING @orvane_param_1"},
      {"a key used again takes the same variable",
       "SELECT :a, :b, :a",
       {placeholder(":a", 7, sp::PlaceholderValue(std::int64_t{1})),
        placeholder(":b", 11, sp::PlaceholderValue(hostile)),
        placeholder(":a", 15, sp::PlaceholderValue(std::int64_t{1}))},
       "SET @orvane_sql = ?, @orvane_param_1 = ?, @orvane_param_2 = ?",
       {std::string("SELECT ?, ?, ?"), std::int64_t{1}, hostile},
       "EXECUTE orvane_statement USING @orvane_param_1, @orvane_param_2, @orvane_param_1"},
      {"null, a missing value and number text",
       "SELECT :n, :m, :x, :n",
       {placeholder(":n", 7, sp::PlaceholderValue(sp::NullValue{})), placeholder(":m", 11, std::nullopt),
        placeholder(":x", 15, sp::PlaceholderValue(sp::NumberText{"1.5e3"})),
        placeholder(":n", 19, sp::PlaceholderValue(sp::NullValue{}))},
       "SET @orvane_sql = ?, @orvane_param_1 = ?, @orvane_param_2 = ?, @orvane_param_3 = ?",
       {std::string("SELECT ?, ?, ?, ?"), sp::MysqlNull{}, sp::MysqlNull{}, std::string("1.5e3")},
       "EXECUTE orvane_statement USING @orvane_param_1, @orvane_param_2, @orvane_param_3, @orvane_param_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = statement("s1", c.text, SqlSafetyLevel::read_only, 40);
    planned.placeholders = c.placeholders;
    planned.reason = "Reads rows.";
    FakeMysql connection;
    auto bound = run(sp::bind_mysql(connection, planned));
    ASSERT_TRUE(bound.ok());
    EXPECT_EQ(bound->text, c.runs);
    EXPECT_TRUE(bound->placeholders.empty());
    EXPECT_EQ(bound->statement_id, "s1");
    EXPECT_EQ(bound->start_offset, 40u);
    EXPECT_EQ(bound->reason, "Reads rows.");
    EXPECT_EQ(connection.commands(),
              (std::vector<std::string>{c.set_command, "PREPARE orvane_statement FROM @orvane_sql"}));
    ASSERT_EQ(connection.parameters.size(), 1u);
    EXPECT_EQ(connection.parameters[0], c.values);
    // No value ever reaches a command's text.
    for (const std::string& command : connection.commands()) EXPECT_EQ(command.find("O'Brien"), std::string::npos);
  }
}

TEST(MysqlParameterBinding, a_refused_set_or_prepare_is_returned_and_nothing_is_built) {
  for (const std::string refused : {"SET", "PREPARE"}) {
    SCOPED_TRACE(refused);
    auto planned = statement("s1", "SELEC :a");
    planned.placeholders = {placeholder(":a", 6, sp::PlaceholderValue(std::int64_t{1}))};
    FakeMysql connection;
    connection.fail_on = refused;
    auto bound = run(sp::bind_mysql(connection, planned));
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().sql_state, "42000");
    EXPECT_EQ(connection.commands().size(), refused == "SET" ? 1u : 2u);
  }
}

// --- The branch ------------------------------------------------------------------------

TEST(MysqlRunBranch, refuses_plans_that_do_not_fit_the_connection_before_anything_is_sent) {
  struct Case {
    const char* name;
    std::function<void(MysqlRig&, cn::PreparedSql&)> arrange;
    std::string_view message;
  };
  const Case cases[] = {
      {"empty slot", [](MysqlRig& s, cn::PreparedSql&) { s.session->connection().reset(); }, ee::kConnectionExpired},
      {"other generation", [](MysqlRig&, cn::PreparedSql& p) { p.generation = cn::new_generation(); }, ee::kPlanExpired},
      {"other profile", [](MysqlRig&, cn::PreparedSql& p) { p.profile_id = "q"; }, ee::kPlanExpired},
      {"no sql_mode in the plan", [](MysqlRig&, cn::PreparedSql& p) { p.sql_mode.reset(); }, ee::kPlanExpired},
      {"another sql_mode", [](MysqlRig&, cn::PreparedSql& p) { p.sql_mode = "ANSI"; }, ee::kPlanExpired},
      {"session sql_mode unknown", [](MysqlRig& s, cn::PreparedSql&) { s.session->forget_sql_mode(); }, ee::kPlanExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlRig s;
    auto plan = s.plan({statement("s1", "SELECT 1")});
    c.arrange(s, plan);
    auto outcome = s.go(std::move(plan));
    EXPECT_EQ(failure_of(outcome).message, c.message);
    EXPECT_TRUE(s.connection->commands().empty());
  }
  MysqlRig locked(true);
  auto outcome = locked.go(locked.plan({statement("s1", "SELECT 1"), statement("s2", "UPDATE t SET a = 1",
                                                                                SqlSafetyLevel::mutation)}));
  EXPECT_EQ(failure_of(outcome).message, ee::kConnectionLocked);
  EXPECT_TRUE(locked.connection->commands().empty());
  MysqlRig reading(true);
  EXPECT_TRUE(reading.go(reading.plan({statement("s1", "SELECT 1")})).ok());
}

TEST(MysqlRunBranch, runs_bound_statements_in_place_and_sends_rows_in_batches) {
  MysqlRig s;
  s.job->batch_size = 4;
  auto bound = statement("s2", "SELECT :v", SqlSafetyLevel::read_only, 20);
  bound.placeholders = {placeholder(":v", 7, sp::PlaceholderValue(std::string("x")))};
  auto outcome = s.go(s.plan({statement("s1", "DELETE FROM t", SqlSafetyLevel::mutation), bound}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto commands = s.connection->commands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[3], "EXECUTE orvane_statement USING @orvane_param_1");
  const auto batches = s.window.received();
  ASSERT_EQ(batches.size(), 2u);  // 4 rows, then 2
  EXPECT_EQ(batches[0].sequence, 1u);
  EXPECT_EQ(batches[1].sequence, 2u);
  EXPECT_EQ(batches[1].row_offset, 4u);
  EXPECT_EQ(batches[1].values.back()[0], ct::SqlValue::null_value());
  EXPECT_EQ(batches[0].statement_id, "s2");
  EXPECT_EQ(outcome->statements.size(), 2u);
  EXPECT_EQ(outcome->statements[0].rows_affected, 2u);
  EXPECT_EQ(outcome->batches, 2u);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_EQ(s.session->runs_in_progress.load(), 0u);
  EXPECT_EQ(s.session->control->runs_in_progress(), 0u);
  // Warmed for the run, the control connection does not outlive it.
  EXPECT_TRUE(rt::test_support::eventually([&] { return !s.session->control->is_open(); }));
}

TEST(MysqlRunBranch, a_set_statement_refreshes_the_sql_mode_and_expires_plans_made_under_the_old_one) {
  MysqlRig s;
  auto earlier = s.plan({statement("s1", "SELECT 1")});
  auto same = s.go(s.plan({statement("s1", "  set sql_mode = 'STRICT_TRANS_TABLES'", SqlSafetyLevel::mutation)}));
  ASSERT_TRUE(same.ok());
  s.new_job();
  EXPECT_TRUE(s.go(earlier).ok());  // unchanged: still valid

  s.new_job();
  ASSERT_TRUE(s.go(s.plan({statement("s1", "SET sql_mode = 'ANSI_QUOTES'", SqlSafetyLevel::mutation)})).ok());
  EXPECT_EQ(s.session->current_sql_mode(), "ANSI_QUOTES");
  s.new_job();
  EXPECT_EQ(failure_of(s.go(earlier)).message, ee::kPlanExpired);
}

TEST(MysqlRunBranch, cancelling_sends_kill_query_over_the_control_connection_and_keeps_the_connection) {
  MysqlRig s;
  auto future = rt::test_support::start(
      s.start(s.plan({statement("s1", "SELECT 1"), statement("s2", "SLEEP"), statement("s3", "SELECT 2")})));
  ASSERT_TRUE(rt::test_support::eventually([&] { return s.connection->commands().size() == 2; }));
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  const auto& error = failure_of(outcome);
  EXPECT_TRUE(error.cancelled);
  EXPECT_TRUE(outcome.error().counts_as_cancellation());
  EXPECT_EQ(s.control_connection->sent, (std::vector<std::string>{"KILL QUERY 77"}));
  EXPECT_TRUE(s.session->connection() != nullptr);
  EXPECT_FALSE(s.connection->closed.load());
  EXPECT_EQ(s.session->control->runs_in_progress(), 0u);
  EXPECT_TRUE(s.control_connection->closed.load());  // the last run closed the control connection
}

TEST(MysqlRunBranch, a_kill_that_fails_discards_the_editor_connection) {
  MysqlRig s;
  s.control_connection->refuse = true;
  auto future = rt::test_support::start(s.start(s.plan({statement("s1", "SLEEP")})));
  ASSERT_TRUE(rt::test_support::eventually([&] { return s.connection->commands().size() == 1; }));
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, ee::kCancelNotConfirmed);
  EXPECT_TRUE(error.cancelled);
  EXPECT_TRUE(error.connection_unusable);
  EXPECT_TRUE(s.connection->closed.load());
  EXPECT_TRUE(s.session->connection() == nullptr);
  EXPECT_FALSE(s.session->connection_lock.is_locked());
  // The loop left behind sends nothing more to the window.
  s.connection->killed = true;
  s.new_job();
  EXPECT_EQ(failure_of(s.go(s.plan({statement("s1", "SELECT 1")}))).message, ee::kConnectionExpired);
}

TEST(MysqlRunBranch, the_statement_deadline_fails_the_run_even_when_the_statement_finished_as_the_kill_arrived) {
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished as the kill arrived" : "interrupted");
    MysqlRig s;
    s.connection->finish_sleep_when_killed = finished;
    s.job->statement_timeout = 100ms;
    auto outcome = s.go(s.plan({statement("s1", "SELECT 1"), statement("s2", "SLEEP"), statement("s3", "SELECT 2"),
                                statement("s4", "SELECT 3")}));
    const auto& error = failure_of(outcome);
    EXPECT_FALSE(error.cancelled);
    EXPECT_EQ(error.message, s.job->timeout_message());
    EXPECT_EQ(s.control_connection->sent, (std::vector<std::string>{"KILL QUERY 77"}));
    ASSERT_EQ(error.statements.size(), 4u);
    EXPECT_EQ(error.statements[0].status, ct::SqlStatementStatus::completed);
    EXPECT_EQ(error.statements[1].status,
              finished ? ct::SqlStatementStatus::completed : ct::SqlStatementStatus::failed);
    EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
    EXPECT_EQ(error.statements[2].message, std::string(ee::kNotRunAfterTimeout));
    EXPECT_EQ(error.statements[3].status, ct::SqlStatementStatus::skipped);
    EXPECT_TRUE(s.session->connection() != nullptr);
  }
}

TEST(MysqlRunBranch, output_that_cannot_reach_the_editor_discards_the_connection) {
  MysqlRig s;
  s.window.mode = Window::Mode::refuse;
  auto outcome = s.go(s.plan({statement("s1", "SELECT 1"), statement("s2", "DELETE FROM t", SqlSafetyLevel::mutation)}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, ms::kOutputLost);
  EXPECT_TRUE(error.connection_unusable);
  EXPECT_FALSE(error.cancelled);
  EXPECT_TRUE(s.job->outstanding.sequences.empty());
  EXPECT_EQ(s.job->acknowledgements->available(), 3u);
  EXPECT_TRUE(s.connection->closed.load());
  EXPECT_TRUE(s.session->connection() == nullptr);
  EXPECT_EQ(s.connection->commands(), (std::vector<std::string>{"SELECT 1"}));  // the DELETE never ran
}

TEST(MysqlRunBranch, a_failed_statement_is_named_and_the_rest_skipped) {
  MysqlRig s;
  s.connection->fail_on = "SELECT * FROM nope";
  auto outcome = s.go(s.plan({statement("s1", "SELECT 1"), statement("s2", "SELECT * FROM nope"),
                              statement("s3", "SELECT 2")}));
  const auto& error = failure_of(outcome);
  EXPECT_TRUE(error.statement_failure);
  EXPECT_EQ(error.message, "Table 'db.nope' doesn't exist");
  ASSERT_EQ(error.statements.size(), 3u);
  EXPECT_EQ(error.statements[1].status, ct::SqlStatementStatus::failed);
  EXPECT_EQ(error.statements[1].message, "Table 'db.nope' doesn't exist");
  EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
  EXPECT_EQ(error.batches, 1u);
}

TEST(MysqlRunBranch, a_cancel_while_waiting_for_the_connection_ends_as_a_stopped_success) {
  MysqlRig s;
  std::optional<rt::AsyncMutex::Guard> busy = s.session->connection_lock.try_lock();
  ASSERT_TRUE(busy.has_value());
  auto future = rt::test_support::start(s.start(s.plan({statement("s1", "SELECT 1")})));
  std::this_thread::sleep_for(50ms);
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->stopped);
  EXPECT_TRUE(outcome->statements.empty());
  EXPECT_TRUE(s.connection->commands().empty());
}

}  // namespace
