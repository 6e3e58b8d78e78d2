// The SQLite run branch on real database files: the plan checks before
// anything runs, rows in acknowledged batches, the acknowledgement window
// holding a run until it is cancelled, cancellation and the statement
// timeout through the progress handler, failures naming the failed and the
// skipped statements, parameters, the locked profile, and an undeliverable
// or lost worker discarding the editor's connection; what a run leaves on
// the editor's transaction observation, how cells read, empty results and
// the row limit across statements, the editor's refusals inside a run, and
// that runs waiting for acknowledgements hold no blocking-pool thread.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "connection_test_support.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/editor_engines/sqlite_run.hpp"
#include "core/sql_run_feedback/run_feedback.hpp"
#include "engine_run_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace ee = orvane::editor_engines;
namespace ss = orvane::editor_engines::sqlite_sql;
using ee::test_support::plan_for;
using ee::test_support::statement;
using ee::test_support::Window;
using orvane::SqlSafetyLevel;
using orvane::connections::test_support::run;

// A database file with a table `t` of `rows` rows (id, name), removed at the end.
struct SqliteFile {
  std::filesystem::path path;
  explicit SqliteFile(int rows) {
    path = std::filesystem::temp_directory_path() / ("orvane-run-" + cn::new_generation() + ".db");
    auto connection = orvane::sqlite::Connection::open(path, 0x02 | 0x04).value();  // READWRITE | CREATE
    EXPECT_TRUE(connection.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB)"));
    EXPECT_TRUE(connection.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
        ") INSERT INTO t(id, name, data) SELECT i, 'row ' || i, x'00ff' FROM n"));
  }
  ~SqliteFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::shared_ptr<cn::SqliteSqlSession> session(bool locked = false) const {
    auto connection = orvane::sqlite::Connection::open(path, 0x02).value();
    return std::make_shared<cn::SqliteSqlSession>("p", cn::new_generation(), std::move(connection), locked);
  }
  std::int64_t count() const {
    auto connection = orvane::sqlite::Connection::open(path, 0x01).value();
    return connection.query_int64("SELECT count(*) FROM t").value();
  }
};

struct SqliteRun {
  std::shared_ptr<cn::SqliteSqlSession> session;
  std::shared_ptr<cn::ActiveSqlJob> job;
  Window window;

  explicit SqliteRun(std::shared_ptr<cn::SqliteSqlSession> session_in) : session(std::move(session_in)) {
    job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
    window.job = job;
  }
  cn::PreparedSql plan(std::vector<orvane::PreparedSqlInternalStatement> statements) const {
    return plan_for(session->profile_id(), session->generation(), std::move(statements));
  }
  orvane::runtime::Task<cn::SqlRunOutcome> start(cn::PreparedSql plan) {
    return ss::execute(session->slot(), session->observation(), session->profile_id(), session->generation(),
                       session->read_only(), std::move(plan), job, window.output(), "job-1");
  }
  cn::SqlRunOutcome go(cn::PreparedSql plan) { return run(start(std::move(plan))); }
};

const cn::ExecutionError& failure_of(const cn::SqlRunOutcome& outcome) {
  EXPECT_FALSE(outcome.ok());
  return *outcome.error().execution();
}

TEST(SqliteRunBranch, refuses_plans_that_do_not_fit_before_running_anything) {
  SqliteFile file(3);
  struct Case {
    const char* name;
    bool locked;
    bool other_generation;
    bool cancelled_first;
    std::string_view message;
    bool cancelled_mark;
  };
  const Case cases[] = {
      {"other generation", false, true, false, ee::kPlanExpired, false},
      {"locked profile, writing statement", true, false, false, ee::kConnectionLocked, false},
      {"cancelled before the lock", false, false, true, ss::kCancelled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteRun r(file.session(c.locked));
    auto plan = r.plan({statement("s1", "SELECT 1"), statement("s2", "DELETE FROM t", SqlSafetyLevel::mutation)});
    if (c.other_generation) plan.generation = cn::new_generation();
    if (c.cancelled_first) r.job->cancellation.cancel();
    auto outcome = r.go(std::move(plan));
    const auto& error = failure_of(outcome);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.cancelled, c.cancelled_mark);
    EXPECT_EQ(outcome.error().counts_as_cancellation(), c.cancelled_mark);
    EXPECT_TRUE(error.statements.empty());
    EXPECT_EQ(r.window.count(), 0u);
    EXPECT_EQ(file.count(), 3);
  }
}

TEST(SqliteRunBranch, sends_rows_in_numbered_acknowledged_batches_and_reports_each_statement) {
  SqliteFile file(2500);
  SqliteRun r(file.session());
  auto outcome = r.go(r.plan({statement("s1", "SELECT id, name, data, NULL AS empty, 1.5 AS half FROM t ORDER BY id"),
                              statement("s2", "UPDATE t SET name = 'x' WHERE id <= 10", SqlSafetyLevel::mutation, 80),
                              statement("s3", "SELECT id FROM t WHERE id < 0", SqlSafetyLevel::read_only, 130)}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = r.window.received();
  ASSERT_EQ(batches.size(), 4u);  // 1000 + 1000 + 500 rows, then the empty result of s3
  for (std::size_t i = 0; i < batches.size(); ++i) EXPECT_EQ(batches[i].sequence, i + 1);
  EXPECT_EQ(batches[0].row_offset, 0u);
  EXPECT_EQ(batches[1].row_offset, 1000u);
  EXPECT_EQ(batches[2].row_offset, 2000u);
  EXPECT_EQ(batches[2].values.size(), 500u);
  EXPECT_EQ(batches[0].job_id, "job-1");
  EXPECT_EQ(batches[0].generation, r.session->generation());
  EXPECT_EQ(batches[0].columns, (std::vector<std::string>{"id", "name", "data", "empty", "half"}));
  EXPECT_EQ(batches[0].column_metadata[0].database_type, "INTEGER");
  const std::vector<ct::SqlValue> first_row = {ct::SqlValue::number_value("1"), ct::SqlValue::text_value("row 1"),
                                               ct::SqlValue::text_value("0x00ff"), ct::SqlValue::null_value(),
                                               ct::SqlValue::number_value("1.5")};
  EXPECT_EQ(batches[0].values[0], first_row);
  EXPECT_EQ(batches[3].statement_id, "s3");
  EXPECT_TRUE(batches[3].values.empty());
  EXPECT_EQ(batches[3].start_offset, 130u);

  EXPECT_EQ(outcome->batches, 4u);
  EXPECT_FALSE(outcome->stopped);
  ASSERT_EQ(outcome->statements.size(), 3u);
  EXPECT_EQ(outcome->statements[0].result_sets.size(), 1u);
  EXPECT_EQ(outcome->statements[0].rows_affected, 0u);
  EXPECT_EQ(outcome->statements[1].rows_affected, 10u);
  EXPECT_TRUE(outcome->statements[1].columns.empty());
  for (const auto& done : outcome->statements) EXPECT_EQ(done.status, ct::SqlStatementStatus::completed);
  EXPECT_EQ(r.job->outstanding.sequences, (std::set<std::uint64_t>{1, 2, 3, 4}));
}

TEST(SqliteRunBranch, an_unacknowledged_window_holds_the_run_until_it_is_cancelled) {
  SqliteFile file(5000);
  SqliteRun r(file.session());
  r.window.mode = Window::Mode::hold;
  auto future = orvane::runtime::test_support::start(r.start(r.plan({statement("s1", "SELECT id FROM t")})));
  ASSERT_TRUE(orvane::runtime::test_support::eventually([&] { return r.window.count() == 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.window.count(), 3u);  // the fourth batch waits for a permit
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  r.job->cancellation.cancel();
  auto outcome = orvane::runtime::test_support::outcome(future, orvane::runtime::test_support::kLimit);
  const auto& error = failure_of(outcome);
  EXPECT_TRUE(error.cancelled);
  EXPECT_EQ(error.message, ss::kCancelled);
  EXPECT_EQ(error.batches, 3u);
  EXPECT_TRUE(error.statements.empty());  // a cancelled run names no failed statement
  EXPECT_EQ(r.job->acknowledgements->available(), 0u);
}

constexpr const char* kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

// While a batch waits for its permit, the next one is read ahead; here that
// read never finds another row. A cancel, a refused batch or a lost worker
// must stop that read and wait for it before the run ends: the open
// transaction is rolled back or the connection dropped, and the lock is free.
TEST(SqliteRunBranch, a_run_that_ends_while_the_next_batch_is_read_ahead_waits_for_that_read) {
  enum class Ending { cancel, refuse, lost_worker };
  struct Case {
    const char* name;
    Ending ending;
    std::string_view message;
    bool connection_kept;
  };
  const Case cases[] = {
      {"cancelled", Ending::cancel, ss::kCancelled, true},
      {"batch refused", Ending::refuse, ss::kOutputLost, false},
      {"worker lost", Ending::lost_worker, ss::kWorkerFailed, false},
  };
  SqliteFile file(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqliteRun r(file.session());
    r.window.mode = Window::Mode::hold;
    auto future = orvane::runtime::test_support::start(r.start(r.plan(
        {statement("s1", "BEGIN", SqlSafetyLevel::mutation),
         statement("s2", "DELETE FROM t", SqlSafetyLevel::mutation),
         statement("s3", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n WHERE i <= 4000")})));
    // Three batches fill the window; the fourth waits for a permit while the
    // read ahead steps on past row 4000.
    ASSERT_TRUE(orvane::runtime::test_support::eventually([&] { return r.window.count() == 3; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
    const auto ended_at = std::chrono::steady_clock::now();
    if (c.ending == Ending::cancel) {
      r.job->cancellation.cancel();
    } else {
      r.window.mode = c.ending == Ending::refuse ? Window::Mode::refuse : Window::Mode::throw_up;
      r.job->acknowledgements->release(1);
    }
    auto outcome = orvane::runtime::test_support::outcome(future, orvane::runtime::test_support::kLimit);
    EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 5s);
    const auto& error = failure_of(outcome);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(r.window.count(), 3u);
    EXPECT_FALSE(r.session->slot()->lock.is_locked());
    EXPECT_EQ(r.session->slot()->connection.has_value(), c.connection_kept);
    EXPECT_EQ(file.count(), 3);  // the DELETE did not stay
    if (c.connection_kept) {
      SqliteRun again(r.session);
      auto next = again.go(again.plan({statement("s1", "SELECT count(*) FROM t")}));
      ASSERT_TRUE(next.ok()) << next.error().message();
      EXPECT_EQ(again.window.received().at(0).values.at(0).at(0), ct::SqlValue::number_value("3"));
    }
  }
}

TEST(SqliteRunBranch, cancelling_a_long_statement_interrupts_it_and_rolls_back_the_open_transaction) {
  SqliteFile file(3);
  SqliteRun r(file.session());
  auto future = orvane::runtime::test_support::start(
      r.start(r.plan({statement("s1", "BEGIN", SqlSafetyLevel::mutation),
                      statement("s2", "DELETE FROM t", SqlSafetyLevel::mutation), statement("s3", kEndless)})));
  std::this_thread::sleep_for(300ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  r.job->cancellation.cancel();
  auto outcome = orvane::runtime::test_support::outcome(future, orvane::runtime::test_support::kLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  const auto& error = failure_of(outcome);
  EXPECT_TRUE(error.cancelled);
  EXPECT_EQ(error.statements.size(), 2u);
  EXPECT_EQ(file.count(), 3);  // the DELETE was rolled back
  // The connection stays usable and out of the transaction.
  SqliteRun again(r.session);
  auto next = again.go(again.plan({statement("s1", "SELECT count(*) FROM t")}));
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(again.window.received().at(0).values.at(0).at(0), ct::SqlValue::number_value("3"));
}

TEST(SqliteRunBranch, a_statement_past_its_timeout_fails_with_the_timeout_text_and_the_rest_is_skipped) {
  SqliteFile file(3);
  SqliteRun r(file.session());
  r.job->statement_timeout = 150ms;
  auto outcome = r.go(r.plan({statement("s1", "SELECT 1"), statement("s2", kEndless), statement("s3", "SELECT 2")}));
  const auto& error = failure_of(outcome);
  EXPECT_FALSE(error.cancelled);
  EXPECT_EQ(error.message, r.job->timeout_message());
  ASSERT_EQ(error.statements.size(), 3u);
  EXPECT_EQ(error.statements[0].status, ct::SqlStatementStatus::completed);
  EXPECT_EQ(error.statements[1].status, ct::SqlStatementStatus::failed);
  EXPECT_EQ(error.statements[1].message, r.job->timeout_message());
  EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
}

TEST(SqliteRunBranch, a_failing_statement_is_named_with_its_place_and_later_ones_are_skipped) {
  SqliteFile file(3);
  SqliteRun r(file.session());
  auto outcome = r.go(r.plan({statement("s1", "DELETE FROM t WHERE id = 1", SqlSafetyLevel::mutation),
                              statement("s2", "SELECT nope FROM t", SqlSafetyLevel::read_only, 30),
                              statement("s3", "DELETE FROM t", SqlSafetyLevel::mutation, 60)}));
  const auto& error = failure_of(outcome);
  EXPECT_TRUE(error.statement_failure);
  EXPECT_FALSE(error.connection_unusable);
  ASSERT_EQ(error.statements.size(), 3u);
  EXPECT_EQ(error.statements[1].status, ct::SqlStatementStatus::failed);
  ASSERT_TRUE(error.statements[1].error.has_value());
  EXPECT_EQ(error.statements[1].error->offset, 37u);  // "nope" at byte 7 of the statement
  EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
  EXPECT_EQ(file.count(), 2);  // the first statement ran, the third did not
}

TEST(SqliteRunBranch, binds_placeholder_values_and_refuses_parameters_without_values) {
  SqliteFile file(5);
  SqliteRun r(file.session());
  auto bound = statement("s1", "SELECT name FROM t WHERE id = ? OR name = :n");
  orvane::sql_parameters::Placeholder first;
  first.key = "?1";
  first.label = "?";
  first.value = orvane::sql_parameters::PlaceholderValue(std::int64_t{2});
  orvane::sql_parameters::Placeholder second;
  second.key = ":n";
  second.label = ":n";
  second.value = orvane::sql_parameters::PlaceholderValue(std::string("row 4"));
  bound.placeholders = {first, second};
  auto outcome = r.go(r.plan({bound}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = r.window.received();
  ASSERT_EQ(batches.at(0).values.size(), 2u);
  EXPECT_EQ(batches[0].values[0][0], ct::SqlValue::text_value("row 2"));

  SqliteRun unbound(r.session);
  auto refused = unbound.go(unbound.plan({statement("s1", "SELECT ?")}));
  EXPECT_EQ(failure_of(refused).message, ss::kUnboundParameters);
}

TEST(SqliteRunBranch, a_locked_profile_runs_reads_and_stops_a_write_the_plan_called_read_only) {
  SqliteFile file(3);
  SqliteRun r(file.session(true));
  auto read = r.go(r.plan({statement("s1", "SELECT count(*) FROM t")}));
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Classified as read-only by mistake: SQLite itself still refuses it.
  SqliteRun w(r.session);
  auto write = w.go(w.plan({statement("s1", "DELETE FROM t")}));
  EXPECT_EQ(failure_of(write).message, ee::kConnectionLocked);
  EXPECT_EQ(file.count(), 3);
}

int deny_pragmas(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_PRAGMA ? SQLITE_DENY : SQLITE_OK;
}

TEST(SqliteRunBranch, a_locked_run_runs_nothing_when_the_connection_cannot_be_made_read_only) {
  SqliteFile file(3);
  SqliteRun r(file.session(true));
  sqlite3_set_authorizer(r.session->slot()->connection->handle(), deny_pragmas, nullptr);
  auto outcome = r.go(r.plan({statement("s1", "SELECT count(*) FROM t"), statement("s2", "DELETE FROM t")}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, ss::kReadOnlyNotApplied);
  EXPECT_TRUE(error.statements.empty());
  EXPECT_EQ(r.window.count(), 0u);
  EXPECT_EQ(file.count(), 3);
}

TEST(SqliteRunBranch, output_that_cannot_reach_the_editor_discards_the_connection) {
  SqliteFile file(3);
  SqliteRun r(file.session());
  r.window.mode = Window::Mode::refuse;
  auto outcome = r.go(r.plan({statement("s1", "SELECT id FROM t")}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, ss::kOutputLost);
  EXPECT_TRUE(error.connection_unusable);
  EXPECT_TRUE(r.job->outstanding.sequences.empty());        // the refused batch is not pending
  EXPECT_EQ(r.job->acknowledgements->available(), 3u);      // and its permit came back
  EXPECT_FALSE(r.session->slot()->connection.has_value());

  SqliteRun next(r.session);
  auto expired = next.go(next.plan({statement("s1", "SELECT 1")}));
  EXPECT_EQ(failure_of(expired).message, ee::kConnectionExpired);
}

TEST(SqliteRunBranch, a_lost_worker_closes_the_connection_and_records_why_on_the_editor) {
  SqliteFile file(3);
  SqliteRun r(file.session());
  const auto revision_before = r.session->observation()->read().revision;
  r.window.mode = Window::Mode::throw_up;
  auto outcome = r.go(r.plan({statement("s1", "SELECT id FROM t")}));
  EXPECT_EQ(failure_of(outcome).message, ss::kWorkerFailed);
  EXPECT_FALSE(r.session->slot()->connection.has_value());
  const auto recorded = r.session->observation()->read();
  EXPECT_EQ(recorded.message, std::string(ss::kWorkerFailed));
  EXPECT_GT(recorded.revision, revision_before);
  EXPECT_FALSE(r.session->slot()->lock.is_locked());

  SqliteRun next(r.session);
  auto expired = next.go(next.plan({statement("s1", "SELECT 1")}));
  EXPECT_EQ(failure_of(expired).message, ee::kConnectionExpired);
}

TEST(SqliteRunBranch, the_session_member_runs_through_the_run_events) {
  SqliteFile file(3);
  auto session = file.session();
  auto job = std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
  auto events = cn::SqlRunEvents::channel(nullptr);
  auto plan = plan_for("p", session->generation(), {statement("s1", "DELETE FROM t WHERE id = 3",
                                                                SqlSafetyLevel::mutation)});
  auto outcome = run(session->execute(std::move(plan), job, events, "job"));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome->statements.at(0).rows_affected, 1u);
  EXPECT_EQ(file.count(), 2);
}


// The snapshot's view of the editor's observation after runs.
struct Observed {
  std::optional<std::string> message;
  std::uint64_t revision = 0;
  bool has_resolution = false;
};
Observed observed(const std::shared_ptr<cn::SqliteSqlSession>& session) {
  auto recorded = session->observation()->read();
  return {recorded.message, recorded.revision, recorded.resolution.has_value()};
}

TEST(SqliteRunBranch, each_run_leaves_its_outcome_on_the_editors_observation) {
  SqliteFile file(3);
  auto session = file.session();
  const auto start = observed(session);

  SqliteRun failing(session);
  auto outcome = failing.go(failing.plan({statement("s1", "BEGIN", SqlSafetyLevel::high_risk),
                                          statement("s2", "INSERT INTO t(id) VALUES (1)", SqlSafetyLevel::mutation),
                                          statement("s3", "SELECT 1")}));
  const auto& error = failure_of(outcome);
  ASSERT_EQ(error.statements.size(), 3u);
  EXPECT_EQ(error.statements[1].status, ct::SqlStatementStatus::failed);
  EXPECT_EQ(error.statements[2].status, ct::SqlStatementStatus::skipped);
  auto after_failure = observed(session);
  EXPECT_EQ(after_failure.revision, start.revision + 1);
  EXPECT_EQ(after_failure.message, std::string(ss::kStillOpen));
  EXPECT_FALSE(after_failure.has_resolution);
  EXPECT_FALSE(session->slot()->connection->autocommit());

  // Cancelled inside the open transaction: rolled back and said so.
  SqliteRun cancelling(session);
  auto future = orvane::runtime::test_support::start(cancelling.start(
      cancelling.plan({statement("s1", "DELETE FROM t WHERE id = 1", SqlSafetyLevel::mutation),
                       statement("s2", kEndless)})));
  std::this_thread::sleep_for(200ms);
  cancelling.job->cancellation.cancel();
  auto cancelled = orvane::runtime::test_support::outcome(future, orvane::runtime::test_support::kLimit);
  EXPECT_EQ(failure_of(cancelled).message, ss::kCancelled);
  EXPECT_EQ(observed(session).message, std::string(ss::kCancelledRolledBack));
  EXPECT_TRUE(session->slot()->connection->autocommit());
  EXPECT_EQ(file.count(), 3);

  SqliteRun fine(session);
  ASSERT_TRUE(fine.go(fine.plan({statement("s1", "SELECT 1")})).ok());
  auto after_success = observed(session);
  EXPECT_EQ(after_success.revision, start.revision + 3);
  EXPECT_FALSE(after_success.message.has_value());
  EXPECT_FALSE(after_success.has_resolution);
}

TEST(SqliteRunBranch, a_failure_sqlite_rolled_back_itself_is_named_on_the_observation) {
  SqliteFile file(3);
  auto session = file.session();
  SqliteRun r(session);
  auto outcome = r.go(r.plan({statement("s1", "BEGIN", SqlSafetyLevel::high_risk),
                              statement("s2", "DELETE FROM t WHERE id = 3", SqlSafetyLevel::mutation),
                              statement("s3", "INSERT OR ROLLBACK INTO t(id) VALUES (1)", SqlSafetyLevel::mutation)}));
  const auto& error = failure_of(outcome);
  EXPECT_FALSE(error.connection_unusable);
  EXPECT_EQ(observed(session).message, std::string(ss::kRolledBackAfterError));
  EXPECT_TRUE(session->slot()->connection->autocommit());
  EXPECT_EQ(file.count(), 3);
}

TEST(SqliteRunBranch, cells_read_as_numbers_texts_and_markers) {
  SqliteFile file(1);
  SqliteRun r(file.session());
  auto outcome = r.go(r.plan({statement(
      "s1",
      "SELECT 1e308 * 10, -1e308 * 10, 1.5, 42, NULL, x'01abff', CAST(x'ff' AS TEXT), printf('%.*c', 307200, 'a')")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = r.window.received();
  ASSERT_EQ(batches.size(), 1u);
  const auto& row = batches[0].values.at(0);
  EXPECT_EQ(row[0], ct::SqlValue::text_value("Inf"));
  EXPECT_EQ(row[1], ct::SqlValue::text_value("-Inf"));
  EXPECT_EQ(row[2], ct::SqlValue::number_value("1.5"));
  EXPECT_EQ(row[3], ct::SqlValue::number_value("42"));
  EXPECT_EQ(row[4], ct::SqlValue::null_value());
  EXPECT_EQ(row[5], ct::SqlValue::text_value("0x01abff"));
  EXPECT_EQ(row[6], ct::SqlValue::unavailable(std::string(ss::kNotUtf8)));
  EXPECT_EQ(row[7], ct::SqlValue::unavailable(std::string(ct::kValueOverDisplayLimit)));
  EXPECT_EQ(batches[0].result_set_id, "s1:result-1");

  SqliteRun full(r.session);
  full.job->full_values = true;
  ASSERT_TRUE(full.go(full.plan({statement("s1", "SELECT printf('%.*c', 307200, 'a')")})).ok());
  EXPECT_EQ(full.window.received().at(0).values.at(0).at(0), ct::SqlValue::text_value(std::string(307200, 'a')));
}

// Text is checked as UTF-8 past a leading ASCII run a word at a time: a bad
// byte or a cut character is found wherever it sits.
TEST(SqliteRunBranch, text_that_is_not_utf8_is_found_wherever_the_bad_bytes_sit) {
  struct Case {
    std::size_t ascii;   // leading 'a' bytes
    const char* tail;    // hexadecimal bytes after them
    bool valid;
  };
  const Case cases[] = {
      {0, "", true},       {8, "", true},        {7, "ff", false},    {8, "ff", false},  {9, "ff61", false},
      {16, "c3a9", true},  {16, "c3", false},    {15, "c3a961", true}, {17, "eda080", false},
      {8, "f09f9880", true}, {8, "f09f98", false}, {3, "ff616161616161616161", false},
  };
  SqliteFile file(1);
  std::string sql;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string hex;
    for (std::size_t k = 0; k < cases[i].ascii; ++k) hex += "61";
    if (i != 0) sql += ", ";
    sql += "CAST(x'" + hex + cases[i].tail + "' AS TEXT)";
  }
  SqliteRun r(file.session());
  auto outcome = r.go(r.plan({statement("s1", "SELECT " + sql)}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = r.window.received();
  const auto& row = batches.at(0).values.at(0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << cases[i].ascii << " + " << cases[i].tail);
    if (cases[i].valid) {
      EXPECT_EQ(row.at(i).kind, ct::SqlValueKind::text);
      EXPECT_EQ(row.at(i).text.substr(0, cases[i].ascii), std::string(cases[i].ascii, 'a'));
    } else {
      EXPECT_EQ(row.at(i), ct::SqlValue::unavailable(std::string(ss::kNotUtf8)));
    }
  }
}

TEST(SqliteRunBranch, empty_results_send_one_empty_batch_and_full_batches_no_extra_one) {
  SqliteFile file(250);
  SqliteRun r(file.session());
  r.job->batch_size = 250;
  auto outcome = r.go(r.plan({statement("s1", "SELECT id FROM t"), statement("s2", "SELECT id FROM t WHERE id < 0"),
                              statement("s3", "UPDATE t SET name = 'x' WHERE id < 3", SqlSafetyLevel::mutation)}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = r.window.received();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].statement_id, "s1");
  EXPECT_EQ(batches[0].values.size(), 250u);
  EXPECT_EQ(batches[0].sequence, 1u);
  EXPECT_EQ(batches[1].statement_id, "s2");
  EXPECT_TRUE(batches[1].values.empty());
  EXPECT_EQ(batches[1].row_offset, 0u);
  EXPECT_EQ(batches[1].sequence, 2u);
  ASSERT_EQ(outcome->statements.size(), 3u);
  EXPECT_EQ(outcome->statements[2].rows_affected, 2u);
  EXPECT_TRUE(outcome->statements[2].result_sets.empty());
  EXPECT_EQ(outcome->batches, 2u);
}

TEST(SqliteRunBranch, batches_close_at_one_mebibyte_of_cells_and_a_huge_row_goes_alone) {
  SqliteFile file(1);
  SqliteRun r(file.session());
  r.job->full_values = true;
  // A cell weighs about twice its length: two 200 KiB texts fill a batch,
  // a 768 KiB one fills one on its own.
  auto outcome = r.go(r.plan({statement(
      "s1",
      "SELECT printf('%.*c', column1, 'a') FROM (VALUES (204800), (204800), (204800), (204800), (204800), (786432), (1))")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  std::vector<std::size_t> sizes;
  std::vector<std::uint64_t> offsets;
  for (const auto& batch : r.window.received()) {
    sizes.push_back(batch.values.size());
    offsets.push_back(batch.row_offset);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1, 1, 1}));
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 2, 4, 5, 6}));
}

TEST(SqliteRunBranch, the_row_limit_is_shared_by_every_statement_of_the_run) {
  SqliteFile file(8);
  auto session = file.session();
  auto job = std::make_shared<cn::ActiveSqlJob>(session->generation(), cn::EditorSession(session),
                                                cn::ActiveSqlJob::kAcknowledgementWindow, cn::SqlJobState::running,
                                                std::uint64_t{10});
  Window window;
  window.job = job;
  auto plan = plan_for(session->profile_id(), session->generation(),
                       {statement("s1", "SELECT id FROM t"), statement("s2", "SELECT id FROM t")});
  auto outcome = run(ss::execute(session->slot(), session->observation(), session->profile_id(),
                                 session->generation(), false, std::move(plan), job, window.output(), "job-1"));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = window.received();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].values.size(), 8u);
  EXPECT_EQ(batches[1].values.size(), 2u);
  ASSERT_EQ(outcome->statements.size(), 2u);
  EXPECT_EQ(outcome->statements[1].status, ct::SqlStatementStatus::completed);
  EXPECT_TRUE(job->row_limit_reached.load());
}

TEST(SqliteRunBranch, the_editors_restrictions_hold_inside_a_run) {
  SqliteFile file(1);
  SqliteRun r(file.session());
  auto outcome = r.go(r.plan({statement("s1", "ATTACH 'other.db' AS other", SqlSafetyLevel::high_risk)}));
  const auto& error = failure_of(outcome);
  EXPECT_EQ(error.message, orvane::sqlite_sql::kRestricted);
  ASSERT_EQ(error.statements.size(), 1u);
  EXPECT_EQ(error.statements[0].status, ct::SqlStatementStatus::failed);

  SqliteRun key(r.session);
  auto keyed = key.go(key.plan({statement("s1", "PRAGMA key = 'x'", SqlSafetyLevel::high_risk)}));
  EXPECT_EQ(failure_of(keyed).message, orvane::sqlite_sql::kRestricted);
}

TEST(SqliteRunBranch, vacuum_into_another_file_fails_like_attach_and_writes_nothing) {
  SqliteFile file(3);
  const auto target = std::filesystem::temp_directory_path() / ("orvane-copy-" + cn::new_generation());
  const std::string quoted = "'" + target.string() + "'";
  for (const std::string& sql : {"VACUUM INTO " + quoted, "vacuum/**/into " + quoted, "VACUUM main INTO " + quoted}) {
    SCOPED_TRACE(sql);
    SqliteRun r(file.session());
    auto outcome = r.go(r.plan({statement("s1", sql, SqlSafetyLevel::high_risk)}));
    const auto& error = failure_of(outcome);
    EXPECT_EQ(error.message, orvane::sqlite_sql::kRestricted);
    ASSERT_EQ(error.statements.size(), 1u);
    EXPECT_EQ(error.statements[0].status, ct::SqlStatementStatus::failed);
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // A plain VACUUM runs: SQLite attaches its private temporary copy under
  // the empty name, which only a VACUUM may do; an ATTACH of that name typed
  // by the user is still refused.
  SqliteRun plain(file.session());
  auto vacuumed = plain.go(plain.plan({statement("s1", "VACUUM", SqlSafetyLevel::high_risk)}));
  ASSERT_TRUE(vacuumed.ok());
  EXPECT_EQ(file.count(), 3);
  SqliteRun attach(file.session());
  auto attached = attach.go(attach.plan({statement("s1", "ATTACH '' AS spare", SqlSafetyLevel::high_risk)}));
  EXPECT_EQ(failure_of(attached).message, orvane::sqlite_sql::kRestricted);
}

TEST(SqliteRunBranch, runs_waiting_for_acknowledgements_hold_no_blocking_thread) {
  SqliteFile file(5000);
  const unsigned threads = orvane::runtime::Runtime::shared().blocking_threads();
  std::vector<std::unique_ptr<SqliteRun>> held;
  std::vector<std::future<cn::SqlRunOutcome>> futures;
  for (unsigned run_idx = 0; run_idx <= threads; ++run_idx) {
    held.push_back(std::make_unique<SqliteRun>(file.session()));
    held.back()->window.mode = Window::Mode::hold;
    futures.push_back(orvane::runtime::test_support::start(
        held.back()->start(held.back()->plan({statement("s1", "SELECT id FROM t")}))));
  }
  for (auto& waiting : held)
    ASSERT_TRUE(orvane::runtime::test_support::eventually([&] { return waiting->window.count() == 3; }));
  // Every held run waits for a permit; another run still gets a thread.
  SqliteRun free_run(file.session());
  auto outcome = free_run.go(free_run.plan({statement("s1", "SELECT count(*) FROM t")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  for (auto& waiting : held) waiting->job->cancellation.cancel();
  for (auto& future : futures) {
    auto ended = orvane::runtime::test_support::outcome(future, orvane::runtime::test_support::kLimit);
    EXPECT_TRUE(failure_of(ended).cancelled);
  }
}

}  // namespace
