// The DuckDB splitter: the refusal every script ends with, the scan's
// boundaries (dollar quotes, escape strings, nested comments, brackets,
// unterminated runs) with UTF-16 offsets, the refusals of extensions,
// transactions and fixed settings, the first-word classification and the
// PRAGMA and EXPLAIN option tests.
#include <gtest/gtest.h>

#include "core/duckdb_sql_parser/duckdb_sql_parser.hpp"

namespace orvane::duckdb_sql_parser {
namespace {

constexpr const char* kChoose = "Choose a complete SQL statement or script to run.";
constexpr const char* kMore =
    "DuckDB reads more statements in this SQL than Orvane does (a comment that ends at a carriage return, or a "
    "quote Orvane reads differently), so Orvane can't check what it would run. End each statement with a semicolon "
    "on its own line and run again.";
constexpr const char* kNul =
    "The SQL contains a NUL character (U+0000), which this database cannot read in statement text. Remove it and "
    "run again; it often comes from text pasted out of a binary file.";

TEST(DuckdbSplit, every_script_is_refused_with_its_fixed_text) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", kChoose},
      {" ;; -- note\n/* a /* b */ c */ ;", kChoose},
      {"SELECT 1", kMore},
      {"-- x\rSELECT 1", kMore},
      {std::string("SELECT 1;\0 SELECT 2", 19), kNul},
      {std::string("\0", 1), kNul},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    auto split_result = split(test.sql);
    ASSERT_FALSE(split_result.ok());
    EXPECT_EQ(split_result.error().code(), CommandErrorCode::sql_invalid_scope);
    EXPECT_EQ(split_result.error().message(), test.message);
  }
}

TEST(DuckdbSplit, scan_cuts_statements_with_utf16_offsets) {
  struct Piece {
    std::string text;
    std::uint64_t start;
    std::uint64_t end;
  };
  struct Case {
    std::string sql;
    std::vector<Piece> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT $$a;b$$; SELECT 2", {{"SELECT $$a;b$$", 0, 14}, {"SELECT 2", 16, 24}}},
      {"SELECT $t$a;$$;b$t$; SELECT 2", {{"SELECT $t$a;$$;b$t$", 0, 19}, {"SELECT 2", 21, 29}}},
      // "$1" is no dollar quote: a tag may not start with a digit.
      {"SELECT $1; SELECT $2", {{"SELECT $1", 0, 9}, {"SELECT $2", 11, 20}}},
      {"SELECT E'it\\'s'; SELECT 2", {{"SELECT E'it\\'s'", 0, 15}, {"SELECT 2", 17, 25}}},
      {"SELECT 'it''s;'", {{"SELECT 'it''s;'", 0, 15}}},
      // Outside an escape string a backslash is an ordinary character.
      {"SELECT 'a\\'; SELECT 2", {{"SELECT 'a\\'", 0, 11}, {"SELECT 2", 13, 21}}},
      {"/* a /* b; */ c; */ SELECT 1", {{"SELECT 1", 20, 28}}},
      {"SELECT (1; 2); SELECT [1;2]", {{"SELECT (1; 2)", 0, 13}, {"SELECT [1;2]", 15, 27}}},
      // Too many closing brackets never go below zero.
      {"SELECT 1)); SELECT 2", {{"SELECT 1))", 0, 10}, {"SELECT 2", 12, 20}}},
      {"SELECT \"a;\" , `b;`;SELECT '😀'", {{"SELECT \"a;\" , `b;`", 0, 18}, {"SELECT '😀'", 19, 30}}},
      // Unterminated runs end at the end of the text.
      {"SELECT 'open; SELECT 2", {{"SELECT 'open; SELECT 2", 0, 22}}},
      {"SELECT $x$ open; SELECT 2", {{"SELECT $x$ open; SELECT 2", 0, 25}}},
      {"SELECT 1 /* open; SELECT 2", {{"SELECT 1 /* open; SELECT 2", 0, 26}}},
      {"SELECT 1 -- a;\nSELECT 2", {{"SELECT 1 -- a;\nSELECT 2", 0, 23}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    auto scanned = scan_statements(test.sql);
    ASSERT_TRUE(scanned.ok());
    ASSERT_EQ(scanned->size(), test.expected.size());
    for (std::size_t idx = 0; idx < test.expected.size(); ++idx) {
      EXPECT_EQ((*scanned)[idx].text, test.expected[idx].text);
      EXPECT_EQ((*scanned)[idx].start_offset, test.expected[idx].start);
      EXPECT_EQ((*scanned)[idx].end_offset, test.expected[idx].end);
      EXPECT_EQ((*scanned)[idx].statement_id.size(), 36u);
    }
  }
}

TEST(DuckdbSplit, classifies_and_marks_refused_statements) {
  using enum SqlSafetyLevel;
  const std::string extension = "Orvane does not install or load DuckDB extensions. Parquet, CSV and JSON reading is built in.";
  const std::string transaction =
      "Each DuckDB statement commits on its own in Orvane, so BEGIN, COMMIT and ROLLBACK are not available.";
  const std::string settings = "Orvane keeps DuckDB's extension and file access settings fixed.";
  const std::string read = "Read statement.";
  const std::string not_proven = "Orvane could not prove this statement is safe to run without review.";
  const std::string explain_analyze = "EXPLAIN ANALYZE runs the statement to measure it.";
  struct Case {
    std::string sql;
    SqlSafetyLevel level;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"INSTALL spatial", high_risk, extension},
      {"LOAD spatial", high_risk, extension},
      {"FORCE INSTALL x", high_risk, extension},
      {"EXPLAIN LOAD x", high_risk, extension},
      {"update extensions", high_risk, extension},
      {"CREATE SECRET s (TYPE x, EXTENSION y, REPOSITORY z)", high_risk, extension},
      {"PREPARE p AS INSTALL x", high_risk, extension},
      {"SET enable_external_access = false", high_risk, settings},
      {"SET lock_configuration = true", high_risk, settings},
      {"PRAGMA allowed_directories", high_risk, settings},
      {"BEGIN TRANSACTION", high_risk, transaction},
      {"START TRANSACTION", high_risk, transaction},
      {"COMMIT", high_risk, transaction},
      {"EXPLAIN ANALYZE ROLLBACK", high_risk, transaction},
      {"SELECT * FROM t", read_only, read},
      {"FROM 'data.parquet'", read_only, read},
      {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", high_risk, "This WITH query changes data."},
      {"SUMMARIZE t", read_only, read},
      {"DESCRIBE (SELECT * FROM t WHERE x IN (SELECT 1 FROM u))", read_only, read},
      {"PRAGMA table_info('t')", read_only, read},
      {"PRAGMA threads=4", high_risk, "Changes a database setting."},
      {"PRAGMA version", read_only, read},
      {"SET threads = 4", high_risk, "Changes a database setting."},
      {"INSERT INTO t VALUES (1)", mutation, "Data mutation detected."},
      {"DELETE FROM t", high_risk, "No WHERE clause, so this deletes every row in the table."},
      {"DELETE FROM t WHERE id = 1", mutation, "Data mutation detected."},
      {"UPDATE t SET a = (SELECT 1 WHERE true)", high_risk, "No WHERE clause, so this changes every row in the table."},
      {"EXPLAIN (FORMAT JSON) SELECT 1", read_only, read},
      {"EXPLAIN SELECT 1", read_only, read},
      {"EXPLAIN (ANALYZE) SELECT 1", high_risk, explain_analyze},
      {"EXPLAIN ANALYZE SELECT 1", high_risk, explain_analyze},
      {"EXPLAIN (FORMAT 'json') SELECT 1", high_risk, explain_analyze},
      {"EXPLAIN UPDATE t SET a = 1", high_risk, not_proven},
      {"COPY t TO 'out.csv'", high_risk, "Reads or writes files on this computer."},
      {"ATTACH 'x.db'", high_risk, "Opens, closes or switches databases on this connection."},
      {"CHECKPOINT", high_risk, "Rewrites storage or query statistics."},
      {"CALL f()", high_risk, "Runs a function whose effects Orvane cannot check."},
      {"'only text'", high_risk, not_proven},
      {"GIBBERISH", high_risk, not_proven},
      {"DROP TABLE t", high_risk, "Removes the table and every row in it."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    auto scanned = scan_statements(test.sql);
    ASSERT_TRUE(scanned.ok());
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ((*scanned)[0].safety, test.level);
    EXPECT_EQ((*scanned)[0].reason, test.reason);
  }
}

TEST(DuckdbSplit, dollar_quotes_and_explain_options) {
  struct Dollar {
    std::string text;
    std::optional<std::size_t> end;
  };
  const std::vector<Dollar> dollars = {
      {"$$a$$ x", 5}, {"$tag$a$tag$", 11}, {"$t1$x$t1$", 9}, {"$1$x$1$", std::nullopt}, {"$a b$x", std::nullopt},
      {"$$ never", 8}, {"$ alone", std::nullopt}, {"$é$x$é$", 9},
  };
  for (const auto& test : dollars) EXPECT_EQ(dollar_quote_end(test.text, 0), test.end) << test.text;

  struct Options {
    std::string statement;
    bool plain;
  };
  const std::vector<Options> options = {
      {"EXPLAIN SELECT 1", true},         {"  explain\n(format json, verbose) x", true},
      {"EXPLAIN", false},                 {"EXPLAIN (analyse) x", false},
      {"EXPLAIN (format json", false},    {"EXPLAIN 1", false},
      // Option words are runs of letters and digits: "_" splits them.
      {"EXPLAIN (Analyze_x) SELECT", false},   {"EXPLAIN (format_json) SELECT", true},
  };
  for (const auto& test : options) EXPECT_EQ(plain_explain_options(test.statement), test.plain) << test.statement;
}

}  // namespace
}  // namespace orvane::duckdb_sql_parser
