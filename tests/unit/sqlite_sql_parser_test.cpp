// The SQLite statement splitter: where statements begin and end (SQLite's
// own completeness test decides, so trigger bodies stay whole), which texts
// fail and with what, the UTF-16 offsets, and the classification table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/command_error.hpp"
#include "core/sqlite_sql_parser/split.hpp"

namespace orvane::sqlite_sql_parser {
namespace {

struct Piece {
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
};

std::vector<Piece> pieces(std::string_view sql) {
  auto split_result = split(sql);
  EXPECT_TRUE(split_result.ok()) << sql;
  std::vector<Piece> out;
  if (!split_result) return out;
  for (const auto& statement : *split_result) {
    EXPECT_EQ(statement.statement_id.size(), 36u);
    EXPECT_TRUE(statement.placeholders.empty());
    out.push_back({statement.text, statement.start_offset, statement.end_offset});
  }
  return out;
}

TEST(SqliteSplitter, cuts_where_sqlite_says_a_statement_is_complete) {
  struct Case {
    std::string sql;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"SELECT 1 -- done", {"SELECT 1 -- done"}},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET n = n + 1; END;",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET n = n + 1; END;"}},
      {"SELECT 'a;b'; SELECT [x;y];", {"SELECT 'a;b';", "SELECT [x;y];"}},
      {"SELECT \"a;\"\"b\"; SELECT `c;d`;", {"SELECT \"a;\"\"b\";", "SELECT `c;d`;"}},
      {"SELECT 'it''s';", {"SELECT 'it''s';"}},
      {";;SELECT 1;;;", {"SELECT 1;"}},
      {"SELECT /* ; */ 1; -- a\n/* b */ SELECT 2 /* tail */  ", {"SELECT /* ; */ 1;", "SELECT 2 /* tail */  "}},
      {"CREATE TEMP TRIGGER t AFTER INSERT ON a BEGIN SELECT CASE WHEN 1 THEN 2 END; END /* c */ ; SELECT 3;",
       {"CREATE TEMP TRIGGER t AFTER INSERT ON a BEGIN SELECT CASE WHEN 1 THEN 2 END; END /* c */ ;", "SELECT 3;"}},
      {"EXPLAIN CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END; SELECT 'end';",
       {"EXPLAIN CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END;", "SELECT 'end';"}},
  };
  for (const auto& item : cases) {
    std::vector<std::string> texts;
    for (const auto& piece : pieces(item.sql)) texts.push_back(piece.text);
    EXPECT_EQ(texts, item.texts) << item.sql;
  }
}

// A trigger body of a quarter of a million statements stays one statement and
// is split in linear time (asking SQLite at every semicolon would copy the
// growing statement each time and run into ctest's time-out).
TEST(SqliteSplitter, a_huge_trigger_body_is_one_statement) {
  std::string sql = "CREATE TRIGGER t AFTER INSERT ON a BEGIN ";
  for (int idx = 0; idx < 250'000; ++idx) sql += "SELECT 1;";
  sql += " END; SELECT 2;";
  auto result = split(sql);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(result->back().text, "SELECT 2;");
  // Semicolons alone after an unfinished trigger head are one incomplete statement.
  EXPECT_FALSE(split("CREATE TRIGGER t " + std::string(250'000, ';')).ok());
}

TEST(SqliteSplitter, offsets_count_utf16_units_and_skip_leading_comments) {
  auto two = pieces("SELECT 1; SELECT 2");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].start, 0u);
  EXPECT_EQ(two[0].end, 9u);
  EXPECT_EQ(two[1].start, 10u);
  EXPECT_EQ(two[1].end, 18u);

  const std::string lead = "  -- note\n";
  auto led = pieces(lead + "SELECT 1;  ");
  ASSERT_EQ(led.size(), 1u);
  EXPECT_EQ(led[0].text, "SELECT 1;");
  EXPECT_EQ(led[0].start, lead.size());
  EXPECT_EQ(led[0].end, lead.size() + 9);

  // An emoji (two UTF-16 units, four bytes) and an e-acute (one unit, two
  // bytes) before and inside statements.
  auto wide = pieces("/* \xF0\x9F\x98\x80 */ SELECT '\xC3\xA9'; SELECT 2;");
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0].start, 9u);  // "/* " 3, the emoji 2, " */ " 4
  EXPECT_EQ(wide[0].end, 20u);   // "SELECT 'é';" is 11 units
  EXPECT_EQ(wide[1].start, 21u);
}

TEST(SqliteSplitter, refuses_incomplete_or_empty_scripts_and_nul_bytes) {
  const std::string incomplete = "Choose a complete SQL statement or script to run.";
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", incomplete},
      {"   \n\t ", incomplete},
      {";;;", incomplete},
      {"-- only a comment", incomplete},
      {"/* only */ /* comments */", incomplete},
      {"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET n = 1;", incomplete},
      {"SELECT 'it''", incomplete},
      {"SELECT [open", incomplete},
      {"SELECT 1; /* open", incomplete},
      {"SELECT 1; SELECT \"x", incomplete},
      {std::string("SELECT 1; -- \0", 14), std::string(kNulMessage)},
      {std::string("SELECT '\0'", 10), std::string(kNulMessage)},
  };
  for (const auto& item : cases) {
    auto result = split(item.sql);
    ASSERT_FALSE(result.ok()) << item.sql;
    EXPECT_EQ(result.error().code(), CommandErrorCode::sql_invalid_scope);
    EXPECT_EQ(result.error().message(), item.message) << item.sql;
  }
}

TEST(SqliteSplitter, classifies_each_statement) {
  const std::string read = "Read statement; SQLite also enforces the connection lock.";
  const std::string with_changes = "This WITH query changes data.";
  const std::string setting = "Changes a database setting.";
  const std::string mutation = "Data mutation detected.";
  const std::string unknown = "Orvane could not prove this statement is safe to run without review.";
  struct Case {
    std::string sql;
    SqlSafetyLevel level;
    std::string reason;  // empty: whatever the definition rules say
  };
  using L = SqlSafetyLevel;
  const std::vector<Case> cases = {
      {"SELECT * FROM t", L::read_only, read},
      {"values (1), (2)", L::read_only, read},
      {"WITH x AS (SELECT 1) SELECT * FROM x", L::read_only, read},
      {"SELECT replace(name, 'a', 'b') FROM t", L::read_only, read},
      {"SELECT replace FROM t", L::high_risk, with_changes},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", L::high_risk, with_changes},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM u) AND delete_me", L::read_only, read},
      {"explain query plan delete from t", L::read_only, read},
      {"PRAGMA table_info(t)", L::read_only, read},
      {"PRAGMA main.table_info(t)", L::read_only, read},
      {"PRAGMA user_version", L::read_only, read},
      {"PRAGMA main.user_version", L::read_only, read},
      {"PRAGMA user_version = 3", L::high_risk, setting},
      {"PRAGMA page_size(4096)", L::high_risk, setting},
      {"PRAGMA journal_mode", L::high_risk, setting},
      {"PRAGMA foreign_keys = ON", L::high_risk, setting},
      {"PRAGMA user_version /* = */", L::high_risk, setting},
      {"INSERT INTO t VALUES (1)", L::mutation, mutation},
      {"replace into t values (1)", L::mutation, mutation},
      {"UPDATE t SET a = 1", L::high_risk, "No WHERE clause, so this changes every row in the table."},
      {"UPDATE t SET a = (SELECT b FROM u WHERE u.id = 1)", L::high_risk,
       "No WHERE clause, so this changes every row in the table."},
      {"update t set a = 1 where id = 2", L::mutation, mutation},
      {"DELETE FROM t", L::high_risk, "No WHERE clause, so this deletes every row in the table."},
      {"DELETE FROM t WHERE id = 1", L::mutation, mutation},
      {"begin", L::high_risk, "Starts or ends a transaction by hand."},
      {"COMMIT", L::high_risk, "Starts or ends a transaction by hand."},
      {"SAVEPOINT a", L::high_risk, "Starts or ends a transaction by hand."},
      {"ANALYZE", L::high_risk, "Rebuilds indexes or query statistics."},
      {"VACUUM", L::high_risk, "Rewrites the whole database file."},
      {"ATTACH 'x.db' AS x", L::high_risk, "Opens or closes another database file on this connection."},
      {"123", L::high_risk, unknown},
      {"DROP TABLE t", L::high_risk, ""},
  };
  for (const auto& item : cases) {
    auto result = split(item.sql);
    ASSERT_TRUE(result.ok()) << item.sql;
    ASSERT_EQ(result->size(), 1u) << item.sql;
    EXPECT_EQ(result->front().safety, item.level) << item.sql;
    if (!item.reason.empty()) EXPECT_EQ(result->front().reason, item.reason) << item.sql;
  }
}

TEST(SqliteSplitter, two_transaction_statements_are_each_high_risk) {
  auto result = split("begin; commit;");
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 2u);
  for (const auto& statement : *result) {
    EXPECT_EQ(statement.safety, SqlSafetyLevel::high_risk);
    EXPECT_EQ(statement.reason, "Starts or ends a transaction by hand.");
  }
  EXPECT_NE((*result)[0].statement_id, (*result)[1].statement_id);
}

TEST(SqliteSplitter, a_long_script_keeps_exact_offsets_to_its_last_statement) {
  // Offsets are counted in one pass: a script of many statements neither
  // drifts nor rescans its beginning for every statement.
  std::string script;
  constexpr int kStatements = 20000;
  for (int statement_idx = 0; statement_idx < kStatements; ++statement_idx) script += "SELECT '\xC3\xA9';\n";
  auto result = split(script);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), static_cast<std::size_t>(kStatements));
  // Each line is 12 UTF-16 units: SELECT, blank, three for the quoted
  // letter, the semicolon and the line feed.
  EXPECT_EQ(result->back().start_offset, 12u * (kStatements - 1));
  EXPECT_EQ(result->back().end_offset, 12u * kStatements - 1);
}

}  // namespace
}  // namespace orvane::sqlite_sql_parser
