// The MySQL/MariaDB run branch and parameter binding over a stand-in for the
// editor connection (the run's own logic; the same paths run against the
// local MariaDB in tests/integration/mysql_editor_test.cpp): the
// SET/PREPARE/EXECUTE binding with values only ever sent as parameters, the
// plan checks, rows streamed in batches by count and by size, the sql_mode
// kept current after SET, KILL QUERY over the control connection (or a
// fresh one) on cancel, at the statement deadline and at the row limit, and
// a cancel that cannot be confirmed discarding the editor connection.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "connection_test_support.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/editor_engines/mysql_run.hpp"
#include "core/mysql_sql/values.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_parameters/bind_mysql.hpp"
#include "engine_run_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace ee = orvane::editor_engines;
namespace ms = orvane::mysql_sql;
namespace my = orvane::mysql;
namespace sp = orvane::sql_parameters;
namespace rt = orvane::runtime;
using ms::MysqlDriverError;
using ee::test_support::plan_for;
using ee::test_support::statement;
using ee::test_support::Window;
using orvane::Result;
using orvane::SqlSafetyLevel;
using orvane::Status;
using orvane::connections::test_support::run;

// Where every KILL QUERY went: "control" or "fresh".
struct KillLog {
  std::mutex mutex;
  std::vector<std::string> kills;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    kills.push_back(std::move(entry));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return kills;
  }
};

struct FakeMysql;

// A control or fresh connection: sends KILL QUERY to the fake editor.
struct FakeLink : ms::ControlLink {
  std::shared_ptr<KillLog> log;
  std::weak_ptr<FakeMysql> editor;
  std::string kind;
  bool refuse = false;
  std::atomic<bool> closed{false};
  rt::Task<Status<MysqlDriverError>> execute_text(std::string sql) override;
  rt::Task<void> close_politely() override {
    closed = true;
    co_return;
  }
  void drop() override { closed = true; }
};

my::ColumnInfo column(std::string name, std::uint32_t type = 8, std::uint32_t charset = 63) {
  my::ColumnInfo made;
  made.name = std::move(name);
  made.type = type;
  made.charset = charset;
  return made;
}

// One result of a reply: rows under columns, or an OK report.
struct FakeSet {
  std::vector<my::ColumnInfo> columns;
  std::vector<my::TextRow> rows;
  std::uint64_t affected = 0;
};

// The editor connection: answers by statement text, streaming the rows of
// each result set one at a time; keeps a session sql_mode that "SET
// sql_mode = '...'" changes; "SLEEP" waits until a KILL QUERY for its
// thread arrives (then fails as the server does, or finishes as if just
// before); rows after a kill fail with 1317.
struct FakeMysql : ms::MysqlEditorConnection, std::enable_shared_from_this<FakeMysql> {
  std::mutex mutex;
  std::vector<std::string> sent;  // every command, in order
  std::vector<std::vector<sp::MysqlParameter>> parameters;
  std::string sql_mode = "STRICT_TRANS_TABLES";
  std::atomic<bool> killed{false};
  std::atomic<bool> refuse_kills{false};
  std::atomic<bool> closed{false};
  bool finish_sleep_when_killed = false;
  std::optional<std::string> fail_on;  // a statement the server refuses
  std::optional<std::string> syntax_error_on;  // a statement the server cannot parse
  std::optional<std::string> lose_on;          // a command on which the connection is lost
  std::optional<std::string> stall_on;         // a command the server answers after 5 s
  std::uint64_t big_rows = 100;
  std::uint16_t status_flags = ms::kAutocommitFlag;
  std::shared_ptr<KillLog> log = std::make_shared<KillLog>();

  std::deque<FakeSet> reply;
  std::optional<FakeSet> current;
  std::size_t next_row_idx = 0;
  std::vector<char*> cells;
  std::vector<unsigned long> lengths;
  std::optional<ms::LastOk> last;
  std::uint32_t reply_warnings = 0;

  void note(const std::string& sql) {
    std::lock_guard lock(mutex);
    sent.push_back(sql);
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex);
    return sent;
  }

  void close() override { closed = true; }
  std::uint64_t thread_id() const override { return 77; }
  std::optional<ms::LastOk> last_ok() const override { return last; }
  ms::ControlOpener fresh_opener() const override {
    auto self = std::const_pointer_cast<FakeMysql>(shared_from_this());
    return [self]() -> rt::Task<Result<std::shared_ptr<ms::ControlLink>, MysqlDriverError>> {
      auto link = std::make_shared<FakeLink>();
      link->log = self->log;
      link->editor = self;
      link->kind = "fresh";
      co_return std::shared_ptr<ms::ControlLink>(link);
    };
  }

  rt::Task<Status<MysqlDriverError>> execute_prepared(std::string sql, std::vector<sp::MysqlParameter> values) override {
    note(sql);
    last.reset();
    {
      std::lock_guard lock(mutex);
      parameters.push_back(std::move(values));
    }
    if (fail_on && sql.starts_with(*fail_on)) co_return orvane::fail(MysqlDriverError{1064, "42000", "bad SET"});
    last = ms::LastOk{status_flags, 0};
    co_return orvane::ok();
  }
  rt::Task<Status<MysqlDriverError>> execute_text(std::string sql) override {
    note(sql);
    last.reset();
    if (lose_on && sql.starts_with(*lose_on))
      co_return orvane::fail(MysqlDriverError{2013, "HY000", "Lost connection to server during query"});
    if (stall_on && sql.starts_with(*stall_on)) co_await rt::sleep_for(5s);
    if (fail_on && sql.starts_with(*fail_on))
      co_return orvane::fail(MysqlDriverError{1064, "42000", "You have an error in your SQL syntax"});
    last = ms::LastOk{status_flags, 0};
    co_return orvane::ok();
  }
  rt::Task<Result<std::vector<my::TextRow>, MysqlDriverError>> query_rows(std::string sql) override {
    note(sql);
    std::vector<my::TextRow> rows;
    if (sql == "SELECT @@SESSION.sql_mode") rows.push_back({sql_mode});
    if (sql == "SHOW WARNINGS")
      for (int i = 0; i < 3; ++i) rows.push_back({std::string("Warning"), std::string("1265"), std::string("cut")});
    last = ms::LastOk{status_flags, 0};
    co_return rows;
  }
  rt::Task<Result<std::vector<my::TextRow>, MysqlDriverError>> prepared_rows(std::string sql,
                                                                            std::vector<sp::MysqlParameter>) override {
    note(sql);
    co_return std::vector<my::TextRow>{};
  }

  rt::Task<Result<my::ResultHead, MysqlDriverError>> query(std::string sql) override {
    note(sql);
    last.reset();
    reply.clear();
    reply_warnings = 0;
    if (fail_on && sql.starts_with(*fail_on))
      co_return orvane::fail(MysqlDriverError{1146, "42S02", "Table 'db.nope' doesn't exist"});
    if (syntax_error_on && sql.starts_with(*syntax_error_on))
      co_return orvane::fail(MysqlDriverError{1064, "42000", "You have an error in your SQL syntax"});
    if (sql.starts_with("SET sql_mode = '")) {
      sql_mode = sql.substr(16, sql.size() - 17);
      reply.push_back({});
    } else if (sql == "SLEEP") {
      const auto limit = std::chrono::steady_clock::now() + 15s;
      while (!killed && std::chrono::steady_clock::now() < limit) co_await rt::sleep_for(5ms);
      killed = false;
      if (!finish_sleep_when_killed)
        co_return orvane::fail(MysqlDriverError{1317, "70100", "Query execution was interrupted"});
      reply.push_back({});
    } else if (sql == "SELECT * FROM big") {
      FakeSet set{{column("n")}, {}, 0};
      for (std::uint64_t i = 0; i < big_rows; ++i) set.rows.push_back({std::to_string(i)});
      reply.push_back(std::move(set));
    } else if (sql == "CALL two") {
      reply.push_back({{}, {}, 5});
      reply.push_back({{column("a")}, {{std::string("1")}}, 0});
      reply.push_back({{}, {}, 0});
    } else if (sql == "SELECT wide") {
      FakeSet set{{column("v", 252, 45)}, {}, 0};
      for (int i = 0; i < 3; ++i) set.rows.push_back({std::string(600 * 1024, 'x')});
      reply.push_back(std::move(set));
    } else if (sql == "SELECT nothing") {
      reply.push_back({{column("n")}, {}, 0});
    } else if (sql == "SELECT warned") {
      reply.push_back({{column("n")}, {{std::string("1")}}, 0});
      reply_warnings = 3;
    } else if (sql.starts_with("SELECT") || sql.starts_with("EXECUTE") || sql.starts_with("SHOW")) {
      FakeSet set{{column("n")}, {}, 0};
      for (int i = 0; i < 5; ++i) set.rows.push_back({std::to_string(i)});
      set.rows.push_back({std::nullopt});
      reply.push_back(std::move(set));
    } else {
      reply.push_back({{}, {}, 2});
    }
    co_return advance();
  }
  my::ResultHead advance() {
    current = std::move(reply.front());
    reply.pop_front();
    next_row_idx = 0;
    my::ResultHead head;
    head.columns = current->columns;
    head.affected_rows = current->affected;
    return head;
  }
  rt::Task<Result<std::optional<my::RowView>, MysqlDriverError>> next_row() override {
    if (killed) {
      killed = false;
      current.reset();
      co_return orvane::fail(MysqlDriverError{1317, "70100", "Query execution was interrupted"});
    }
    if (!current || next_row_idx >= current->rows.size()) co_return std::optional<my::RowView>{};
    my::TextRow& row = current->rows[next_row_idx++];
    cells.clear();
    lengths.clear();
    for (auto& cell : row) {
      cells.push_back(cell ? cell->data() : nullptr);
      lengths.push_back(cell ? cell->size() : 0);
    }
    co_return std::optional<my::RowView>(my::RowView(cells.data(), lengths.data(), cells.size()));
  }
  rt::Task<Result<std::optional<my::ResultHead>, MysqlDriverError>> next_result() override {
    if (reply.empty()) {
      current.reset();
      last = ms::LastOk{status_flags, reply_warnings};
      co_return std::optional<my::ResultHead>{};
    }
    co_return std::optional<my::ResultHead>(advance());
  }
};

rt::Task<Status<MysqlDriverError>> FakeLink::execute_text(std::string sql) {
  log->add(kind + ": " + sql);
  auto held = editor.lock();
  if (refuse || (held && held->refuse_kills)) co_return orvane::fail(MysqlDriverError{1094, "HY000", "Unknown thread id"});
  if (held && sql == "KILL QUERY 77") held->killed = true;
  co_return orvane::ok();
}

struct MysqlRig {
  std::shared_ptr<FakeMysql> connection = std::make_shared<FakeMysql>();
  std::shared_ptr<FakeLink> control_link = std::make_shared<FakeLink>();
  std::shared_ptr<cn::MysqlSqlSession> session;
  std::shared_ptr<cn::ActiveSqlJob> job;
  Window window;

  explicit MysqlRig(bool locked = false) {
    session = std::make_shared<cn::MysqlSqlSession>("p", cn::new_generation(), nullptr, locked);
    session->connection() = connection;
    control_link->log = connection->log;
    control_link->editor = connection;
    control_link->kind = "control";
    session->set_current_sql_mode(connection->sql_mode);
    auto opened = control_link;
    session->control = ms::MysqlControl::for_key(
        session->generation(), [opened]() -> rt::Task<Result<std::shared_ptr<ms::ControlLink>, MysqlDriverError>> {
          co_return std::shared_ptr<ms::ControlLink>(opened);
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
  std::vector<std::string> kills() { return connection->log->read(); }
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
  EXPECT_EQ(outcome->statements[1].result_sets.size(), 1u);
  EXPECT_EQ(outcome->statements[1].result_sets[0].result_set_id, "s2:result-1");
  EXPECT_EQ(outcome->statements[1].columns, (std::vector<std::string>{"n"}));
  EXPECT_EQ(batches[0].column_metadata[0].database_type, "bigint");
  EXPECT_EQ(batches[0].values[0][0], ct::SqlValue::number_value("0"));
  EXPECT_EQ(s.session->runs_in_progress.load(), 0u);
  EXPECT_EQ(s.session->control->claims(), 0u);
  // A run that ends within a second leaves no control connection behind.
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(s.session->control->is_open());
  EXPECT_TRUE(s.kills().empty());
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
  // A statement that has run for a second has a control connection ready.
  ASSERT_TRUE(rt::test_support::eventually([&] { return s.session->control->is_open(); }));
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  const auto& error = failure_of(outcome);
  EXPECT_TRUE(error.cancelled);
  EXPECT_TRUE(outcome.error().counts_as_cancellation());
  // A cancelled run names no statement as failed.
  EXPECT_EQ(error.statements.size(), 1u);
  EXPECT_EQ(s.kills(), (std::vector<std::string>{"control: KILL QUERY 77"}));
  EXPECT_TRUE(s.session->connection() != nullptr);
  EXPECT_FALSE(s.connection->closed.load());
  EXPECT_EQ(s.session->control->claims(), 0u);
  // The last run's end closes the control connection.
  EXPECT_TRUE(rt::test_support::eventually([&] { return s.control_link->closed.load(); }));
  EXPECT_FALSE(s.session->control->is_open());
}

TEST(MysqlRunBranch, a_cancel_in_the_first_second_kills_over_a_fresh_connection) {
  MysqlRig s;
  auto future = rt::test_support::start(s.start(s.plan({statement("s1", "SLEEP")})));
  ASSERT_TRUE(rt::test_support::eventually([&] { return s.connection->commands().size() == 1; }));
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  EXPECT_TRUE(failure_of(outcome).cancelled);
  EXPECT_EQ(s.kills(), (std::vector<std::string>{"fresh: KILL QUERY 77"}));
  EXPECT_TRUE(s.session->connection() != nullptr);
}

TEST(MysqlRunBranch, a_dead_control_connection_is_dropped_and_a_fresh_connection_sends_the_kill) {
  MysqlRig s;
  s.control_link->refuse = true;
  auto future = rt::test_support::start(s.start(s.plan({statement("s1", "SLEEP")})));
  ASSERT_TRUE(rt::test_support::eventually([&] { return s.session->control->is_open(); }));
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  EXPECT_TRUE(failure_of(outcome).cancelled);
  EXPECT_EQ(s.kills(), (std::vector<std::string>{"control: KILL QUERY 77", "fresh: KILL QUERY 77"}));
  EXPECT_TRUE(s.control_link->closed.load());
  EXPECT_TRUE(s.session->connection() != nullptr);
}

TEST(MysqlRunBranch, a_kill_that_fails_discards_the_editor_connection) {
  MysqlRig s;
  s.connection->refuse_kills = true;
  auto future = rt::test_support::start(s.start(s.plan({statement("s1", "SLEEP")})));
  ASSERT_TRUE(rt::test_support::eventually([&] { return s.connection->commands().size() == 1; }));
  s.job->cancellation.cancel();
  auto outcome = rt::test_support::outcome(future, rt::test_support::kLimit);
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, ee::kCancelNotConfirmed);
  EXPECT_TRUE(error.cancelled);
  EXPECT_TRUE(error.connection_unusable);
  EXPECT_TRUE(s.session->connection() == nullptr);
  EXPECT_FALSE(s.session->connection_lock.is_locked());
  // The loop left behind sends nothing more to the window.
  const std::size_t batches = s.window.count();
  s.connection->killed = true;
  s.new_job();
  EXPECT_EQ(failure_of(s.go(s.plan({statement("s1", "SELECT 1")}))).message, ee::kConnectionExpired);
  EXPECT_EQ(s.window.count(), batches);
}

TEST(MysqlRunBranch, the_statement_deadline_fails_the_run_even_when_the_statement_finished_as_the_kill_arrived) {
  struct Case {
    const char* name;
    bool finished;
    SqlSafetyLevel safety;
    ct::SqlStatementStatus stopped_status;
    std::string next_message;
  };
  const std::string timeout = "The statement ran longer than the 0.1-second statement timeout and was stopped.";
  const Case cases[] = {
      {"interrupted", false, SqlSafetyLevel::read_only, ct::SqlStatementStatus::failed,
       "Skipped after a previous statement failed."},
      {"a read finished as the kill arrived", true, SqlSafetyLevel::read_only, ct::SqlStatementStatus::failed,
       "Skipped after a previous statement failed."},
      {"a write finished as the kill arrived", true, SqlSafetyLevel::mutation, ct::SqlStatementStatus::completed,
       "Not run: the statement timeout was reached as the statement before this one finished. " + timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MysqlRig s;
    s.connection->finish_sleep_when_killed = c.finished;
    s.job->statement_timeout = 100ms;
    auto outcome = s.go(s.plan({statement("s1", "SELECT 1"), statement("s2", "SLEEP", c.safety),
                                statement("s3", "SELECT 2"), statement("s4", "SELECT 3")}));
    const auto& error = failure_of(outcome);
    EXPECT_FALSE(error.cancelled);
    EXPECT_EQ(error.message, timeout);
    EXPECT_EQ(s.kills(), (std::vector<std::string>{"fresh: KILL QUERY 77"}));
    ASSERT_EQ(error.statements.size(), 4u);
    EXPECT_EQ(error.statements[0].status, ct::SqlStatementStatus::completed);
    EXPECT_EQ(error.statements[1].status, c.stopped_status);
    if (c.stopped_status == ct::SqlStatementStatus::failed) {
      EXPECT_EQ(error.statements[1].message, timeout);
    }
    EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
    EXPECT_EQ(error.statements[2].message, c.next_message);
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

// --- Streaming ---------------------------------------------------------------------------

TEST(MysqlRunStreaming, result_sets_become_batches_by_row_count_by_size_and_even_without_rows) {
  {
    SCOPED_TRACE("a result set without rows still reaches the editor with its columns");
    MysqlRig s;
    auto outcome = s.go(s.plan({statement("s1", "SELECT nothing")}));
    ASSERT_TRUE(outcome.ok());
    const auto batches = s.window.received();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].values.empty());
    EXPECT_EQ(batches[0].columns, (std::vector<std::string>{"n"}));
    EXPECT_EQ(outcome->statements[0].result_sets.size(), 1u);
  }
  {
    SCOPED_TRACE("a batch that reaches the batch size exactly goes at once, and nothing follows it");
    MysqlRig s;
    s.job->batch_size = 3;
    s.connection->big_rows = 6;
    auto outcome = s.go(s.plan({statement("s1", "SELECT * FROM big")}));
    ASSERT_TRUE(outcome.ok());
    const auto batches = s.window.received();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].row_offset, 3u);
    EXPECT_EQ(batches[1].values.size(), 3u);
  }
  {
    SCOPED_TRACE("rows over 1 MiB together go one per batch with full values");
    MysqlRig s;
    s.job->full_values = true;
    auto outcome = s.go(s.plan({statement("s1", "SELECT wide")}));
    ASSERT_TRUE(outcome.ok());
    const auto batches = s.window.received();
    ASSERT_EQ(batches.size(), 3u);
    for (const auto& batch : batches) {
      ASSERT_EQ(batch.values.size(), 1u);
      EXPECT_EQ(batch.values[0][0].text.size(), 600u * 1024u);
    }
  }
  {
    SCOPED_TRACE("without full values a value over 256 KiB is replaced, and the rows share one batch");
    MysqlRig s;
    auto outcome = s.go(s.plan({statement("s1", "SELECT wide")}));
    ASSERT_TRUE(outcome.ok());
    const auto batches = s.window.received();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].values.size(), 3u);
    EXPECT_EQ(batches[0].values[0][0], ct::SqlValue::unavailable(std::string(ct::kValueOverDisplayLimit)));
  }
}

TEST(MysqlRunStreaming, an_ok_report_before_a_row_set_counts_affected_rows_and_only_the_row_set_publishes) {
  MysqlRig s;
  auto outcome = s.go(s.plan({statement("s1", "CALL two", SqlSafetyLevel::mutation)}));
  ASSERT_TRUE(outcome.ok());
  const auto& result = outcome->statements[0];
  EXPECT_EQ(result.rows_affected, 5u);
  EXPECT_EQ(result.columns, (std::vector<std::string>{"a"}));
  ASSERT_EQ(result.result_sets.size(), 1u);
  EXPECT_EQ(result.result_sets[0].result_set_id, "s1:result-2");
  const auto batches = s.window.received();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].result_set_id, "s1:result-2");
}

TEST(MysqlRunStreaming, the_row_limit_stops_a_locked_autocommit_read_on_the_server_and_only_drops_rows_otherwise) {
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "inside a transaction: read on and dropped" : "autocommit: killed");
    MysqlRig s(true);
    s.connection->status_flags = in_transaction ? (ms::kAutocommitFlag | ms::kInTransactionFlag) : ms::kAutocommitFlag;
    s.job = std::make_shared<cn::ActiveSqlJob>(s.session->generation(), cn::EditorSession(s.session), 3,
                                               cn::SqlJobState::running, std::uint64_t{10});
    s.window.job = s.job;
    auto outcome = s.go(s.plan({statement("s1", "SELECT * FROM big")}));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    std::size_t published = 0;
    for (const auto& batch : s.window.received()) published += batch.values.size();
    EXPECT_EQ(published, 10u);
    EXPECT_TRUE(s.job->row_limit_reached.load());
    if (in_transaction) {
      EXPECT_TRUE(s.kills().empty());
      EXPECT_FALSE(outcome->statements[0].message.has_value());
      EXPECT_FALSE(s.job->row_limit_stopped_on_server.load());
    } else {
      EXPECT_EQ(s.kills(), (std::vector<std::string>{"fresh: KILL QUERY 77"}));
      EXPECT_EQ(outcome->statements[0].message,
                "Stopped on the server after 10 rows at the row limit; the total is unknown.");
      EXPECT_TRUE(s.job->row_limit_stopped_on_server.load());
    }
  }
}

TEST(MysqlRunStreaming, warnings_are_read_after_a_statement_unless_the_next_statement_reads_them) {
  {
    MysqlRig s;
    auto outcome = s.go(s.plan({statement("s1", "SELECT warned")}));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->statements[0].notices,
              (std::vector<std::string>{"Warning 1265: cut", "Warning 1265: cut", "Warning 1265: cut"}));
  }
  {
    MysqlRig s;
    auto outcome = s.go(s.plan({statement("s1", "SELECT warned"), statement("s2", "SHOW WARNINGS")}));
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->statements[0].notices, (std::vector<std::string>{"The server reported 3 warning(s)."}));
    // Only the user's own SHOW WARNINGS ran.
    const auto commands = s.connection->commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "SHOW WARNINGS"), 1);
  }
}

TEST(MysqlRunStreaming, a_locked_session_that_cannot_be_made_read_only_again_runs_nothing) {
  MysqlRig s(true);
  s.connection->fail_on = "SET SESSION";
  auto outcome = s.go(s.plan({statement("s1", "SELECT 1")}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, ms::kReadOnlyNotApplied);
  ASSERT_EQ(error.statements.size(), 1u);
  EXPECT_EQ(error.statements[0].status, ct::SqlStatementStatus::failed);
  EXPECT_EQ(s.connection->commands(), (std::vector<std::string>{"SET SESSION transaction_read_only = ON",
                                                                "SET SESSION tx_read_only = 1"}));
  // A pure diagnostics read needs no reapplying and runs.
  MysqlRig diagnostics(true);
  diagnostics.connection->fail_on = "SET SESSION";
  EXPECT_TRUE(diagnostics.go(diagnostics.plan({statement("s1", "SHOW WARNINGS")})).ok());
}

TEST(MysqlRunStreaming, a_failed_call_inside_a_transaction_leaves_the_state_uncertain) {
  MysqlRig s;
  s.connection->status_flags = ms::kAutocommitFlag | ms::kInTransactionFlag;
  s.connection->last = ms::LastOk{s.connection->status_flags, 0};
  s.connection->fail_on = "CALL";
  auto outcome = s.go(s.plan({statement("s1", "CALL p()", SqlSafetyLevel::mutation)}));
  EXPECT_FALSE(outcome.ok());
  // A failed CALL inside a transaction leaves the state uncertain.
  EXPECT_EQ(s.session->expected_status->get(), ct::SqlTransactionStatus::uncertain);
}

TEST(MysqlRunStreaming, a_syntax_error_keeps_the_transaction_state_from_before_the_statement) {
  for (const std::uint16_t flags : {std::uint16_t{0x0003}, std::uint16_t{0x0002}}) {
    MysqlRig s;
    s.connection->status_flags = flags;
    s.connection->last = ms::LastOk{flags, 0};
    s.connection->syntax_error_on = "CALL";
    auto outcome = s.go(s.plan({statement("s1", "CALL p(", SqlSafetyLevel::mutation)}));
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(s.session->expected_status->get(), flags == 0x0003 ? ct::SqlTransactionStatus::in_transaction
                                                                  : ct::SqlTransactionStatus::idle);
  }
}

// --- Transaction state ------------------------------------------------------------------

TEST(MysqlSessionState, an_unknown_state_is_settled_by_a_probe_and_a_lost_probe_discards_the_connection) {
  using ct::SqlTransactionStatus;
  {
    SCOPED_TRACE("the last reply's flags answer without a probe");
    MysqlRig s;
    s.connection->last = ms::LastOk{0x0003, 0};
    EXPECT_EQ(run(s.session->transaction_state("e"))->status, SqlTransactionStatus::in_transaction);
    EXPECT_TRUE(s.connection->commands().empty());
  }
  {
    SCOPED_TRACE("uncertain: DO 0 settles it");
    MysqlRig s;
    auto state = run(s.session->transaction_state("e"));
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->status, SqlTransactionStatus::idle);
    EXPECT_EQ(s.connection->commands(), (std::vector<std::string>{"DO 0"}));
  }
  {
    SCOPED_TRACE("a probe the server refuses keeps the connection and the expected state");
    MysqlRig s;
    s.connection->fail_on = "DO";
    EXPECT_EQ(run(s.session->transaction_state("e"))->status, SqlTransactionStatus::uncertain);
    EXPECT_TRUE(s.session->connection() != nullptr);
  }
  for (const bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "a probe that does not answer within 3 s" : "a probe that loses the connection");
    MysqlRig s;
    (stalled ? s.connection->stall_on : s.connection->lose_on) = "DO";
    EXPECT_EQ(run(s.session->transaction_state("e"))->status, SqlTransactionStatus::disconnected);
    EXPECT_TRUE(s.session->connection() == nullptr);
    auto mode = run(s.session->sql_mode());
    ASSERT_FALSE(mode.ok());
    EXPECT_EQ(mode.error().message(), "This database session is no longer available.");
  }
  {
    SCOPED_TRACE("a busy editor is refused at once");
    MysqlRig s;
    auto busy = s.session->connection_lock.try_lock();
    auto state = run(s.session->transaction_state("e"), 1000ms);
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().code(), orvane::CommandErrorCode::sql_transaction_invalid_state);
  }
}

TEST(MysqlSessionState, the_sql_mode_of_a_busy_editor_is_the_cached_one_at_once) {
  MysqlRig s;
  s.session->set_current_sql_mode("ANSI_QUOTES");
  {
    SCOPED_TRACE("a run holds the connection: no wait for it");
    auto busy = s.session->connection_lock.try_lock();
    ASSERT_TRUE(busy);
    auto mode = run(s.session->sql_mode(), 1000ms);
    ASSERT_TRUE(mode.ok());
    EXPECT_EQ(*mode, "ANSI_QUOTES");
  }
  {
    SCOPED_TRACE("idle and connected");
    auto mode = run(s.session->sql_mode(), 1000ms);
    ASSERT_TRUE(mode.ok());
    EXPECT_EQ(*mode, "ANSI_QUOTES");
  }
  EXPECT_TRUE(s.connection->commands().empty());
}

}  // namespace
