// The query history of editor runs on real store files: the table the store
// migration creates, the start and finish of a run's row under the privacy
// settings, the resolution of an editor's earlier open rows, pruning past
// the cap; and the functions that describe a run (transaction controls,
// their effect, the statement counts, the stored SQL text).
#include "core/query_history/query_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal_records_test_support.hpp"

namespace {

using orvane::contracts::SqlStatementResult;
using orvane::contracts::SqlStatementStatus;
using orvane::contracts::SqlTransactionStatus;
using namespace orvane::query_history;
using namespace orvane::profiles::test_support;

constexpr auto kIdle = SqlTransactionStatus::idle;
constexpr auto kIn = SqlTransactionStatus::in_transaction;
constexpr auto kFailed = SqlTransactionStatus::failed_transaction;
constexpr auto kUncertain = SqlTransactionStatus::uncertain;
constexpr auto kGone = SqlTransactionStatus::disconnected;

TEST(QueryHistoryFunctions, transaction_control_reads_the_first_words_only) {
  const struct {
    const char* sql;
    std::optional<TransactionControl> control;
  } cases[] = {
      {"BEGIN", TransactionControl::begin},
      {"  begin work", TransactionControl::begin},
      {"/* note */ BEGIN WORK", TransactionControl::begin},
      {"-- first\n# second\nbegin", TransactionControl::begin},
      {"START TRANSACTION READ ONLY", TransactionControl::begin},
      {"start", std::nullopt},
      {"START SLAVE", std::nullopt},
      {"commit;", TransactionControl::commit},
      {"END", TransactionControl::commit},
      {"COMMIT PREPARED 'tx'", std::nullopt},
      {"rollback", TransactionControl::rollback},
      {"ABORT", TransactionControl::rollback},
      {"ROLLBACK TO SAVEPOINT a", std::nullopt},
      {"ROLLBACK WORK TO a", std::nullopt},
      {"ROLLBACK PREPARED 'tx'", std::nullopt},
      {"SAVEPOINT a", std::nullopt},
      {"RELEASE a", std::nullopt},
      {"SELECT 1", std::nullopt},
      {"", std::nullopt},
      {"/* never closed BEGIN", std::nullopt},
      {"(BEGIN)", std::nullopt},
      {"BEGINNING", std::nullopt},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(transaction_control(test_case.sql), test_case.control) << test_case.sql;
  }
}

TEST(QueryHistoryFunctions, transaction_effect_follows_the_controls_and_the_observed_status) {
  using C = std::optional<TransactionControl>;
  const C begin = TransactionControl::begin, commit = TransactionControl::commit,
          rollback = TransactionControl::rollback, none;
  using Controls = std::optional<std::vector<C>>;
  const struct {
    const char* name;
    SqlTransactionStatus before;
    Controls controls;
    bool completed;
    SqlTransactionStatus after;
    TransactionEffect effect;
  } cases[] = {
      {"BEGIN and an INSERT leave it open", kIdle, Controls({begin, none}), true, kIn,
       {TransactionOutcome::open, EarlierOutcome::not_ended, kIn}},
      {"BEGIN, INSERT, ROLLBACK", kIdle, Controls({begin, none, rollback}), true, kIdle,
       {TransactionOutcome::rolled_back, EarlierOutcome::not_ended, kIdle}},
      {"BEGIN, ROLLBACK without work", kIdle, Controls({begin, rollback}), true, kIdle,
       {TransactionOutcome::none, EarlierOutcome::not_ended, kIdle}},
      {"COMMIT of an earlier transaction", kIn, Controls({commit}), true, kIdle,
       {TransactionOutcome::none, EarlierOutcome::committed, kIdle}},
      {"COMMIT of a failed transaction", kFailed, Controls({commit}), true, kIdle,
       {TransactionOutcome::none, EarlierOutcome::rolled_back, kIdle}},
      {"work inside a failed transaction then COMMIT", kFailed, Controls({none, commit}), true, kIdle,
       {TransactionOutcome::rolled_back, EarlierOutcome::rolled_back, kIdle}},
      {"plain SELECT in an idle editor", kIdle, Controls({none}), true, kIdle,
       {TransactionOutcome::none, EarlierOutcome::not_ended, kIdle}},
      {"open transaction ended by a lost connection", kIn, Controls({none}), false, kGone,
       {TransactionOutcome::rolled_back, EarlierOutcome::rolled_back, kGone}},
      {"failed run, server ended the transaction", kIdle, Controls({begin, none}), false, kIdle,
       {TransactionOutcome::rolled_back, EarlierOutcome::not_ended, kIdle}},
      {"completed run, server committed on its own", kIn, Controls({none}), true, kIdle,
       {TransactionOutcome::none, EarlierOutcome::committed, kIdle}},
      {"uncertain after BEGIN keeps the open status", kIdle, Controls({begin}), true, kUncertain,
       {TransactionOutcome::open, EarlierOutcome::not_ended, kIn}},
      {"uncertain without controls", kIdle, Controls({none}), true, kUncertain,
       {TransactionOutcome::none, EarlierOutcome::not_ended, kUncertain}},
      {"no list, open after", kIdle, std::nullopt, false, kFailed,
       {TransactionOutcome::open, EarlierOutcome::not_ended, kFailed}},
      {"no list, uncertain after", kIn, std::nullopt, false, kUncertain,
       {TransactionOutcome::none, EarlierOutcome::not_ended, kUncertain}},
      {"no list, an open transaction gone", kIn, std::nullopt, false, kGone,
       {TransactionOutcome::none, EarlierOutcome::ended, kGone}},
      {"no list, idle stays idle", kIdle, std::nullopt, false, kIdle,
       {TransactionOutcome::none, EarlierOutcome::not_ended, kIdle}},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(run_transaction_effect(test_case.before, test_case.controls, test_case.completed, test_case.after),
              test_case.effect)
        << test_case.name;
  }
}

SqlStatementResult statement(SqlStatementStatus status, std::optional<std::uint64_t> rows, bool returns_rows = false) {
  SqlStatementResult result;
  result.status = status;
  result.rows_affected = rows;
  if (returns_rows) result.columns = {"a"};
  return result;
}

TEST(QueryHistoryFunctions, summary_counts_statements_and_adds_rows_past_64_bits) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const QueryHistorySummary summary = QueryHistorySummary::from_statements({
      statement(SqlStatementStatus::completed, max),
      statement(SqlStatementStatus::completed, 2),
      statement(SqlStatementStatus::completed, 7, true),  // returned rows: not counted
      statement(SqlStatementStatus::failed, std::nullopt),
      statement(SqlStatementStatus::skipped, std::nullopt),
  });
  EXPECT_EQ(summary.completed, 3u);
  EXPECT_EQ(summary.failed, 1u);
  EXPECT_EQ(summary.skipped, 1u);
  EXPECT_EQ(summary.rows_affected, std::optional<std::string>("18446744073709551617"));

  EXPECT_EQ(QueryHistorySummary::from_statements({statement(SqlStatementStatus::completed, 5, true)}).rows_affected,
            std::nullopt);
  EXPECT_EQ(QueryHistorySummary::from_statements({}), QueryHistorySummary{});
  EXPECT_EQ(QueryHistorySummary::from_statements({statement(SqlStatementStatus::completed, 0)}).rows_affected,
            std::optional<std::string>("0"));
}

TEST(QueryHistoryFunctions, stored_sql_is_trimmed_redacted_and_bounded) {
  using orvane::sql_secrets::SecretDialect;
  EXPECT_EQ(bounded_sql("  \n SELECT 1 \t", SecretDialect::postgresql), "SELECT 1");
  EXPECT_EQ(bounded_sql(" \n ", SecretDialect::postgresql), "");
  const std::string redacted = bounded_sql("ALTER ROLE app PASSWORD 'hunter2'", SecretDialect::postgresql);
  EXPECT_EQ(redacted.find("hunter2"), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("<redacted>"), std::string::npos) << redacted;

  // 16,384 characters are kept, counted as characters, not bytes.
  const std::string long_text = "SELECT '" + std::string(20000, 'x') + "'";
  EXPECT_EQ(bounded_sql(long_text, SecretDialect::postgresql).size(), kStoredSqlCharacters);
  std::string wide;
  for (int i = 0; i < 17000; ++i) wide += "\xC3\xA9";  // é
  const std::string kept = bounded_sql("-- " + wide, SecretDialect::postgresql);
  EXPECT_EQ(kept.size(), 3 + (kStoredSqlCharacters - 3) * 2);

  // A password mentioned beyond the redaction window still hides the
  // literals before it.
  const std::string far = "SELECT 'visible-secret' /*" + std::string(kRedactionInputBytes, ' ') + "*/ PASSWORD";
  EXPECT_EQ(bounded_sql(far, SecretDialect::postgresql).find("visible-secret"), std::string::npos);
}

class QueryHistoryStore : public FeatureRecordsStore {
 protected:
  orvane::sqlite::Connection& connection() { return guard_->connection(); }

  void lock() {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    guard_.emplace(std::move(*guard));
  }
  void unlock() { guard_.reset(); }

  void start(const std::string& job, const std::string& sql = "SELECT 1", const std::string& editor = "e1",
             const std::string& generation = "g1") {
    lock();
    auto started = record_query_start(connection(), store_->history_writes(),
                                      RunStart{job, "p1", editor, generation, 1, sql});
    unlock();
    ASSERT_TRUE(started.ok());
  }
  void finish(const std::string& job, const std::string& status, TransactionEffect effect = {},
              QueryHistorySummary summary = {}) {
    lock();
    auto finished = record_query_finish(connection(), store_->history_writes(),
                                        RunFinish{job, status, 42, std::move(summary), effect});
    unlock();
    ASSERT_TRUE(finished.ok());
  }
  void set_privacy(const std::string& privacy_json) {
    exec("INSERT INTO application_settings(id, version, payload_json) VALUES (1, 1, '{\"privacy\":" + privacy_json +
         "}') ON CONFLICT(id) DO UPDATE SET payload_json = excluded.payload_json");
  }

  std::optional<orvane::profiles::ProfileStore::Guard> guard_;
};

TEST_F(QueryHistoryStore, the_store_has_the_table_with_its_columns_in_order) {
  EXPECT_EQ(rows(*store_, "SELECT group_concat(name, ',') FROM pragma_table_info('query_run_history')"),
            std::vector<std::string>{"job_id,profile_id,editor_id,generation,started_at,finished_at,status,"
                                     "statement_count,completed,failed,skipped,elapsed_ms,rows_affected,sql_text,"
                                     "transaction_outcome"});
  EXPECT_EQ(value("SELECT group_concat(version, ',') FROM schema_migrations WHERE version IN (13, 14, 18)"),
            "13,14,18");
  // Migrating again changes nothing.
  lock();
  EXPECT_TRUE(migrate(connection()).ok());
  unlock();
}

TEST_F(QueryHistoryStore, a_run_is_started_unconfirmed_and_finished_with_its_counts) {
  start("j1", "  ALTER ROLE app PASSWORD 'hunter2'  ");
  EXPECT_EQ(value("SELECT status || '|' || statement_count || '|' || (finished_at IS NULL) || '|' || editor_id || '|' "
                  "|| generation FROM query_run_history WHERE job_id = 'j1'"),
            "unconfirmed|1|1|e1|g1");
  EXPECT_EQ(value("SELECT instr(sql_text, 'hunter2') FROM query_run_history WHERE job_id = 'j1'"), "0");

  QueryHistorySummary summary;
  summary.completed = 2;
  summary.failed = 1;
  summary.skipped = 3;
  summary.rows_affected = "99999999999999999999";
  finish("j1", "failed", {TransactionOutcome::open, EarlierOutcome::not_ended, kIn}, summary);
  EXPECT_EQ(value("SELECT status || '|' || elapsed_ms || '|' || completed || '|' || failed || '|' || skipped || '|' "
                  "|| rows_affected || '|' || transaction_outcome || '|' || (finished_at LIKE '____-__-__T__:__:__.___Z')"
                  " FROM query_run_history WHERE job_id = 'j1'"),
            "failed|42|2|1|3|99999999999999999999|open|1");

  // A second finish finds no unconfirmed row and changes nothing.
  finish("j1", "completed");
  EXPECT_EQ(value("SELECT status FROM query_run_history WHERE job_id = 'j1'"), "failed");
}

TEST_F(QueryHistoryStore, privacy_settings_decide_what_is_kept) {
  set_privacy(R"({"queryHistory":false})");
  start("off");
  EXPECT_EQ(value("SELECT count(*) FROM query_run_history"), "0");
  finish("off", "completed");  // a finish without a start row changes nothing
  EXPECT_EQ(value("SELECT count(*) FROM query_run_history"), "0");

  set_privacy(R"({"keepUnsuccessfulRuns":false})");
  start("failed");
  start("cancelled");
  start("completed");
  finish("failed", "failed");
  finish("cancelled", "cancelled");
  finish("completed", "completed");
  EXPECT_EQ(rows(*store_, "SELECT job_id || '|' || status FROM query_run_history"),
            std::vector<std::string>{"completed|completed"});

  // Settings that cannot be read are the defaults: everything is kept.
  exec("UPDATE application_settings SET payload_json = 'not json' WHERE id = 1");
  start("after");
  finish("after", "failed");
  EXPECT_EQ(value("SELECT status FROM query_run_history WHERE job_id = 'after'"), "failed");
}

TEST_F(QueryHistoryStore, a_finish_resolves_the_same_editors_earlier_open_rows_only) {
  start("open1");
  finish("open1", "completed", {TransactionOutcome::open, EarlierOutcome::not_ended, kIn});
  start("other-editor", "SELECT 1", "e2");
  finish("other-editor", "completed", {TransactionOutcome::open, EarlierOutcome::not_ended, kIn});
  start("older-generation", "SELECT 1", "e1", "g0");
  finish("older-generation", "completed", {TransactionOutcome::open, EarlierOutcome::not_ended, kIn});

  start("rollback");
  finish("rollback", "completed", {TransactionOutcome::none, EarlierOutcome::rolled_back, kIdle});
  EXPECT_EQ(rows(*store_, "SELECT job_id || '|' || ifnull(transaction_outcome, 'NULL') FROM query_run_history "
                          "ORDER BY rowid"),
            (std::vector<std::string>{"open1|rolled_back", "other-editor|open", "older-generation|open",
                                      "rollback|NULL"}));

  start("commit", "COMMIT", "e2");
  finish("commit", "completed", {TransactionOutcome::none, EarlierOutcome::committed, kIdle});
  EXPECT_EQ(value("SELECT ifnull(transaction_outcome, 'NULL') FROM query_run_history WHERE job_id = 'other-editor'"),
            "NULL");
}

TEST_F(QueryHistoryStore, history_is_pruned_to_the_newest_500_runs) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
       "INSERT INTO query_run_history(job_id, profile_id, editor_id, generation, started_at, status, statement_count) "
       "SELECT 'old' || i, 'p1', 'e', 'g', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || (700 - i) || ' seconds'), "
       "'completed', 1 FROM n");
  // Every 32nd write prunes by count.
  for (int i = 0; i < 32; ++i) start("new" + std::to_string(i));
  EXPECT_EQ(value("SELECT count(*) FROM query_run_history"), "500");
  EXPECT_EQ(value("SELECT count(*) FROM query_run_history WHERE job_id LIKE 'new%'"), "32");
  EXPECT_EQ(value("SELECT min(CAST(substr(job_id, 4) AS INTEGER)) FROM query_run_history WHERE job_id LIKE 'old%'"),
            "133");
  EXPECT_EQ(store_->history_writes().since_prune.load(), 0u);

  // Rows past the retention days go at the next write.
  exec("UPDATE query_run_history SET started_at = '2000-01-01T00:00:00.000Z' WHERE job_id = 'old133'");
  start("later");
  EXPECT_EQ(value("SELECT count(*) FROM query_run_history WHERE job_id = 'old133'"), "0");
}

TEST_F(QueryHistoryStore, a_failing_store_is_the_store_error_and_writes_nothing) {
  lock();
  ASSERT_TRUE(connection().exec("DROP TABLE query_run_history").ok());
  auto started = record_query_start(connection(), store_->history_writes(), RunStart{"j", "p1", "e", "g", 1, "x"});
  unlock();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code(), orvane::CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(started.error().message(), "Orvane could not access saved connections.");
}

}  // namespace
