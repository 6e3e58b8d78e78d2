// PostgreSQL statement classification: word tests on the head, token tests
// with parenthesis depth, calls of functions that act outside the
// transaction, and hostile input (deep nesting, huge text, NUL bytes).
#include <gtest/gtest.h>

#include <thread>

#include "core/agents/outside_effects.hpp"
#include "core/sql_classification/statement_classification.hpp"

namespace orvane {
namespace {

TEST(StatementClassification, StartsWithWordEndsAtNonWordCharacters) {
  EXPECT_TRUE(starts_with_word("SELECT", "SELECT"));
  EXPECT_TRUE(starts_with_word("SELECT 1", "SELECT"));
  EXPECT_TRUE(starts_with_word("DROP(", "DROP"));
  EXPECT_TRUE(starts_with_word("SELECTé", "SELECT"));
  EXPECT_FALSE(starts_with_word("SELECTED", "SELECT"));
  EXPECT_FALSE(starts_with_word("DROP$X", "DROP"));
  EXPECT_FALSE(starts_with_word("SHOW_", "SHOW"));
  EXPECT_FALSE(starts_with_word("select", "SELECT"));
  EXPECT_FALSE(starts_with_word("SEL", "SELECT"));
}

TEST(StatementClassification, ClassifiesStatements) {
  constexpr auto read_only = SqlSafetyLevel::read_only;
  constexpr auto mutation = SqlSafetyLevel::mutation;
  constexpr auto high = SqlSafetyLevel::high_risk;
  const std::string read = "Read-only statement detected.";
  const std::string unproven = "Orvane could not prove this statement is read-only.";
  const std::string analyze = "EXPLAIN ANALYZE runs the statement to measure it.";
  auto outside = [](std::string_view name) {
    return "Calls " + std::string(name) +
           ", which acts on the server outside this statement's transaction, so a read-only session does not stop "
           "it.";
  };
  struct Case {
    std::string statement;
    SqlSafetyLevel level;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"SELECT 1", read_only, read},
      {"((SELECT 1))", read_only, read},
      {"(select 1)", read_only, read},
      {"SELECTED", high, unproven},
      {"SHOWS x", high, unproven},
      {"DROPPED", high, unproven},
      {"DELETE FROM t WHERE id = 1", mutation, "Data mutation detected."},
      {"DELETE FROM t", high, "No WHERE clause, so this deletes every row in the table."},
      {"UPDATE t SET a = (SELECT b FROM u WHERE u.id = t.id)", high,
       "No WHERE clause, so this changes every row in the table."},
      {"update t set a = 1 where id = 2", mutation, "Data mutation detected."},
      {"INSERT INTO t VALUES (1)", mutation, "Data mutation detected."},
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", mutation, "Data mutation detected."},
      {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", high, "This WITH query changes data."},
      {"WITH x AS (SELECT * FROM t) SELECT * FROM x FOR UPDATE", high, "This WITH query changes data."},
      {"WITH x AS (SELECT 1) SELECT * FROM x", read_only, read},
      {"EXPLAIN SELECT 1", read_only, read},
      {"EXPLAIN (ANALYZE) SELECT 1", high, analyze},
      {"EXPLAIN ANALYZE SELECT 1", high, analyze},
      {"explain analyse select 1", high, analyze},
      {"EXPLAIN SELECT pg_terminate_backend(1)", read_only, read},
      {"SELECT * INTO new_t FROM t", mutation, "SELECT … INTO creates a table from the query."},
      {"SELECT * FROM (SELECT 1) s WHERE EXISTS (SELECT * FROM t)", read_only, read},
      {"SELECT pg_terminate_backend(123)", high, outside("pg_terminate_backend")},
      {"SELECT PG_NOTIFY('c', 'x')", high, outside("pg_notify")},
      {"SELECT pg_catalog.pg_notify('c', 'x')", high, outside("pg_notify")},
      {"SELECT * FROM dblink_exec('db', 'DELETE FROM t')", high, outside("dblink_exec")},
      {"SELECT \"PG_NOTIFY\"('c', 'x')", read_only, read},
      {"VALUES (pg_advisory_lock(1))", high, outside("pg_advisory_lock")},
      // set_config changes the session for good even in a read-only session.
      {"SELECT set_config('search_path', 'x', false)", high, outside("set_config")},
      {"SELECT pg_catalog.set_config('role', 'admin', false)", high, outside("set_config")},
      {"SELECT * FROM t WHERE pg_catalog.set_config('a.b', '1', false) IS NOT NULL", high, outside("set_config")},
      // A statement the parser rejects is still checked for set_config.
      {"SELECT set_config('a.b', '1', false) FROM", high, outside("set_config")},
      {"SELECT current_setting('search_path')", read_only, read},
      {"TABLE t", read_only, read},
      {"(TABLE t)", read_only, read},
      {"VALUES (1)", read_only, read},
      {"SHOW search_path", read_only, read},
      {"SET search_path TO x", high, unproven},
      {"DROP TABLE t", high, "Removes the table and every row in it."},
      {"TRUNCATE t CASCADE", high,
       "Deletes every row in the table. CASCADE also empties the tables that reference it."},
      {"CREATE UNIQUE INDEX CONCURRENTLY i ON t (a)", mutation, "Creates a new object; nothing that exists changes."},
      {"COMMENT ON TABLE t IS 'x'", mutation, "Changes an object's comment."},
      {"COPY t TO '/tmp/x'", high, "COPY moves data between a table and a file or program on the server."},
      {"DO $$ BEGIN END $$", high, "Runs procedural code whose effects Orvane cannot check."},
      {"CALL p()", high, "Runs a procedure whose effects Orvane cannot check."},
      {"VACUUM FULL t", high, "Rewrites table storage; VACUUM FULL locks the table while it runs."},
      {"", high, unproven},
      // The scanner cannot read an unterminated quote; word tests still apply.
      {"DROP TABLE 't", high, "Removes a database object."},
      {"SELECT 'unterminated", read_only, read},
      {"WITH x AS (SELECT 'open", high, "This WITH query changes data."},
      {"EXPLAIN SELECT 'open", high, analyze},
      {"DELETE FROM t WHERE 'open", high, "No WHERE clause, so this deletes every row in the table."},
      // Text after a NUL byte never reaches the server, nor the scanner.
      {std::string("SELECT 1\0; DELETE FROM t", 24), read_only, read},
  };
  for (const auto& c : cases) {
    SqlSafety safety = classify_sql_statement(c.statement);
    EXPECT_EQ(safety.level, c.level) << c.statement;
    EXPECT_EQ(safety.reason, c.reason) << c.statement;
  }
}

TEST(StatementClassification, TokensCarryParenthesisDepth) {
  auto tokens = sql_tokens("(a) ) (");
  ASSERT_TRUE(tokens);
  std::vector<std::size_t> depths;
  for (const auto& token : *tokens) depths.push_back(token.depth);
  // "(" carries the outer depth, ")" the lowered one, never below 0.
  EXPECT_EQ(depths, (std::vector<std::size_t>{0, 1, 0, 0, 0}));
  EXPECT_FALSE(sql_tokens("SELECT 'open"));
  EXPECT_EQ(sql_words("select \"Quoted\", plain, 'lit' FROM t"),
            (std::vector<std::string>{"SELECT", "PLAIN", "FROM", "T"}));
}

TEST(StatementClassification, SideEffectCallNeedsAScannableCall) {
  EXPECT_EQ(postgres_side_effect_call("pg_notify"), std::nullopt);
  EXPECT_EQ(postgres_side_effect_call("SELECT dblink('x')"), "dblink");
  EXPECT_EQ(postgres_side_effect_call("SELECT dblin('x'), dblinkage"), std::nullopt);
  EXPECT_EQ(postgres_side_effect_call("SELECT \"pg_notify\"('c')"), "pg_notify");
  EXPECT_EQ(postgres_side_effect_call("SELECT \"a\"\"b\"(1), lo_export(1, 'f')"), "lo_export");
  EXPECT_EQ(postgres_side_effect_call("SELECT pg_notify('c' "), "pg_notify") << "scannable though not parseable";
  EXPECT_EQ(postgres_side_effect_call("SELECT pg_notify('c"), std::nullopt);
  EXPECT_EQ(agent_engine::postgres_outside_effect_call("SELECT upper(set_config('a.b', '1', true))"), "set_config");
  EXPECT_EQ(agent_engine::postgres_outside_effect_call("SELECT \"SET_CONFIG\"('a.b', '1', true)"), std::nullopt);
  EXPECT_EQ(agent_engine::postgres_outside_effect_call("SELECT set_config("), std::nullopt);
}

TEST(StatementClassification, DeepNestingAndHugeTextDoNotCrash) {
  const std::size_t depth = 50000;
  std::string nested = std::string(depth, '(') + "SELECT set_config('a.b', '1', false)" + std::string(depth, ')');
  // The parser refuses the depth; the token walk still sees the call.
  EXPECT_EQ(agent_engine::postgres_outside_effect_call(nested), std::nullopt);
  EXPECT_EQ(classify_sql_statement(nested).level, SqlSafetyLevel::high_risk);

  std::string deep_expression = "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')');
  EXPECT_EQ(classify_sql_statement(deep_expression).level, SqlSafetyLevel::read_only);

  std::string unbalanced = "SELECT " + std::string(depth, ')') + std::string(depth, '(');
  EXPECT_EQ(classify_sql_statement(unbalanced).level, SqlSafetyLevel::read_only);

  // A long operator chain has no parentheses but builds a tree as deep as the
  // chain; libpg_query overflowed the stack on it before the token limit.
  std::string chain = "SELECT ";
  for (int term_idx = 0; term_idx < 100000; ++term_idx) chain += "1+";
  EXPECT_EQ(agent_engine::postgres_outside_effect_call(chain + "length(set_config('a.b', '1', false))"),
            std::nullopt);
  EXPECT_EQ(classify_sql_statement(chain + "length(set_config('a.b', '1', false))").level,
            SqlSafetyLevel::high_risk);
  EXPECT_EQ(classify_sql_statement(chain + "1").level, SqlSafetyLevel::read_only);

  std::string huge = "SELECT ";
  for (int item_idx = 0; item_idx < 100000; ++item_idx) huge += "a, ";
  huge += "pg_notify('c')";
  EXPECT_EQ(classify_sql_statement(huge).level, SqlSafetyLevel::high_risk);
}

TEST(StatementClassification, RunsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int thread_idx = 0; thread_idx < 6; ++thread_idx) {
    threads.emplace_back([&wrong] {
      for (int round = 0; round < 300; ++round) {
        if (classify_sql_statement("SELECT set_config('a', 'b', false)").level != SqlSafetyLevel::high_risk) ++wrong;
        if (classify_sql_statement("DELETE FROM t").level != SqlSafetyLevel::high_risk) ++wrong;
        if (classify_sql_statement("SELECT 1").level != SqlSafetyLevel::read_only) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvane
