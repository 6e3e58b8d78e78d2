// The MySQL and MariaDB splitter: statement boundaries and UTF-16 offsets,
// DELIMITER blocks, comments and quotes under the sql_mode switches, every
// refusal, the classification table (SET rule, read rule, fallback), the
// user-variable SET test, and the agent form that keeps unrecognised
// statements from passing as reads.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/mysql_sql_parser/mysql_sql_parser.hpp"

namespace orvane::mysql_sql_parser {
namespace {

constexpr const char* kChoose = "Choose a complete SQL statement or script to run.";
constexpr const char* kExecutable =
    "The editor does not run executable comments (/*! … */ or /*M! … */): the server runs the SQL inside them "
    "depending on its version, so Orvane cannot check it first. Remove the comment markers to run that SQL, or "
    "delete the comment.";
constexpr const char* kCharset =
    "The editor does not run SET NAMES, character set changes or RESET: they would change how Orvane reads this "
    "connection. Reconnect to start a fresh session.";
constexpr const char* kStored =
    "Wrap a stored program with a BEGIN … END body in DELIMITER $$ … $$ so its statements stay together.";
constexpr const char* kSqlMode =
    "Run a sql_mode change on its own or as the last statement: the statements after it are read with the new mode.";

struct Piece {
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
  friend bool operator==(const Piece&, const Piece&) = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& piece) {
  return out << "{\"" << piece.text << "\", " << piece.start << ", " << piece.end << "}";
}

std::vector<Piece> pieces(const std::vector<PreparedSqlInternalStatement>& statements) {
  std::vector<Piece> out;
  for (const auto& statement : statements) out.push_back({statement.text, statement.start_offset, statement.end_offset});
  return out;
}

TEST(MysqlSplit, cuts_statements_with_utf16_offsets) {
  struct Case {
    std::string sql;
    std::string sql_mode;
    std::vector<Piece> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT 1; SELECT 2", "", {{"SELECT 1", 0, 8}, {"SELECT 2", 10, 18}}},
      // Whitespace and comments before the delimiter stay in the statement.
      {"  /* a */ SELECT 1 -- x\n;;\n# y\n", "", {{"SELECT 1 -- x\n", 10, 24}}},
      // An astral character counts two units: "-- " + U+1F600 + "\n" is 6.
      {"-- \xF0\x9F\x98\x80\nSELECT 1", "", {{"SELECT 1", 6, 14}}},
      {"SELECT 'é;'; SELECT 2", "", {{"SELECT 'é;'", 0, 11}, {"SELECT 2", 13, 21}}},
      // Doubled quotes stand for themselves.
      {"SELECT 'it''s;'; SELECT `a``;b`", "", {{"SELECT 'it''s;'", 0, 15}, {"SELECT `a``;b`", 17, 31}}},
      // "--" needs a blank or control byte after it; at the very end it is text.
      {"SELECT 1--2; SELECT 3 --", "", {{"SELECT 1--2", 0, 11}, {"SELECT 3 --", 13, 24}}},
      {"SELECT /*+ hint */ 1", "", {{"SELECT /*+ hint */ 1", 0, 20}}},
      // A backslash before the closing double quote: identifiers under ANSI_QUOTES.
      {"SELECT \"a\\\"; SELECT 2", "ANSI_QUOTES", {{"SELECT \"a\\\"", 0, 11}, {"SELECT 2", 13, 21}}},
      {"SELECT 'a\\'; SELECT 2", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES",
       {{"SELECT 'a\\'", 0, 11}, {"SELECT 2", 13, 21}}},
      // Escapes never apply inside backticks.
      {"SELECT `a\\`; SELECT 2", "", {{"SELECT `a\\`", 0, 11}, {"SELECT 2", 13, 21}}},
      // Parentheses may hold the delimiter only when it is not ";".
      {"DELIMITER //\nSELECT (1;2)//", "", {{"SELECT (1;2)", 13, 25}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    auto split_result = split(test.sql, test.sql_mode);
    ASSERT_TRUE(split_result.ok()) << split_result.error().message();
    EXPECT_EQ(pieces(*split_result), test.expected);
  }
}

TEST(MysqlSplit, delimiter_blocks_keep_a_stored_program_together) {
  const std::string body =
      "CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  UPDATE t SET a = 1 WHERE id = 2;\nEND";
  const std::string script = "DELIMITER $$\n" + body + "$$\nDELIMITER ;\nSELECT 2;";
  auto split_result = split(script, "");
  ASSERT_TRUE(split_result.ok()) << split_result.error().message();
  ASSERT_EQ(split_result->size(), 2u);
  EXPECT_EQ((*split_result)[0].text, body);
  EXPECT_EQ((*split_result)[0].start_offset, 13u);
  EXPECT_EQ((*split_result)[0].safety, SqlSafetyLevel::high_risk);
  EXPECT_EQ((*split_result)[1].text, "SELECT 2");

  // Any case, a tab or a carriage return after the word, blanks around the argument.
  auto lowered = split("delimiter\t $$ \r\n" + body + "$$", "");
  ASSERT_TRUE(lowered.ok()) << lowered.error().message();
  EXPECT_EQ((*lowered)[0].text, body);

  // Without the DELIMITER lines the body is refused.
  auto bare = split(body + ";", "");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message(), kStored);
  EXPECT_EQ(bare.error().code(), CommandErrorCode::sql_invalid_scope);
  auto atomic = split("BEGIN NOT ATOMIC SELECT 1; END", "");
  ASSERT_FALSE(atomic.ok());
  EXPECT_EQ(atomic.error().message(), kStored);
  EXPECT_TRUE(split("DELIMITER //\nBEGIN NOT ATOMIC SELECT 1; END //", "").ok());
  // A routine without a BEGIN body needs no delimiter.
  EXPECT_TRUE(split("CREATE FUNCTION f() RETURNS INT RETURN 1;", "").ok());
}

TEST(MysqlSplit, failures_name_their_cause) {
  struct Case {
    std::string sql;
    std::string sql_mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "", kChoose},
      {";;; ;", "", kChoose},
      {"-- only a comment", "", kChoose},
      {"/* open", "", kChoose},
      {"SELECT 'open", "", kChoose},
      {"SELECT `open", "", kChoose},
      {"SELECT (1", "", kChoose},
      {"SELECT 1)", "", kChoose},
      {"SELECT (1; 2)", "", kChoose},
      {"DELIMITER a b\nSELECT 1", "", kChoose},
      {"DELIMITER \\\\\nSELECT 1", "", kChoose},
      {"DELIMITER    \nSELECT 1", "", kChoose},
      {"SELECT 1", "ANSI,ORACLE", kChoose},
      {"SELECT 1", "POSTGRESQL", kChoose},
      // Without ANSI_QUOTES the backslash escapes the closing quote.
      {"SELECT \"a\\\"; SELECT 2", "", kChoose},
      {"SELECT 'a\\'; SELECT 2", "", kChoose},
      {"/*! SELECT 1 */", "", kExecutable},
      {"SELECT 1 /*M!100000 , 2 */", "", kExecutable},
      {"/*m! x */", "", kExecutable},
      {"SET NAMES utf8mb4", "", kCharset},
      {"set character set latin1", "", kCharset},
      {"SET CHARSET latin1", "", kCharset},
      {"SET @@session.character_set_client = latin1", "", kCharset},
      {"SET collation_connection = utf8mb4_bin", "", kCharset},
      {"RESET QUERY CACHE", "", kCharset},
      // DELIMITER followed directly by a line break is no command.
      {"DELIMITER\n$$", "", kCharset},
      {"SET sql_mode = ''; SELECT 1", "", kSqlMode},
      {"set @m = @@sql_mode; SELECT 1", "", kSqlMode},
      // Script order: the first problem met while scanning is reported...
      {"SET NAMES latin1; /*! x */", "", kCharset},
      {"/*! x */; SET NAMES latin1", "", kExecutable},
      {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @a = 1; END; SELECT 'open", "", kStored},
      // ...and the sql_mode rule only after a complete scan.
      {"SET sql_mode = ''; SELECT 'x", "", kChoose},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql + " | " + test.sql_mode);
    auto split_result = split(test.sql, test.sql_mode);
    ASSERT_FALSE(split_result.ok());
    EXPECT_EQ(split_result.error().code(), CommandErrorCode::sql_invalid_scope);
    EXPECT_EQ(split_result.error().message(), test.message);
  }
  // A sql_mode change as the last statement passes; mode names are exact.
  EXPECT_TRUE(split("SELECT 1; SET sql_mode = 'ANSI_QUOTES'", "").ok());
  EXPECT_TRUE(split("SELECT 1", "oracle, ORACLE").ok());
}

TEST(MysqlSplit, classifies_each_statement) {
  struct Case {
    std::string sql;
    SqlSafetyLevel level;
    std::string reason;
  };
  using enum SqlSafetyLevel;
  const std::string read = "Read statement; the server also enforces the connection lock.";
  const std::string writes_or_locks = "Writes to a file or variable, or locks the rows it reads.";
  const std::string changes = "This WITH query changes data.";
  const std::string setting = "Changes a session setting for this connection.";
  const std::string not_proven = "Orvane could not prove this statement is safe to run without review.";
  const std::string unknown = "Not a statement Orvane recognises; the server checks it.";
  const std::vector<Case> cases = {
      {"SELECT * FROM t", read_only, read},
      {"select replace(name, 'a', 'b') from t", read_only, read},
      {"SELECT INSERT ('abc', 1, 1, 'x')", read_only, read},
      {"SHOW TABLES", read_only, read},
      {"SELECT 1 FOR SHARE", high_risk, writes_or_locks},
      {"SELECT @a := 1", high_risk, writes_or_locks},
      {"SELECT 1 INTO OUTFILE '/tmp/x'", high_risk, writes_or_locks},
      {"SELECT * FROM t FOR UPDATE", high_risk, changes},
      {"EXPLAIN DELETE FROM t", high_risk, changes},
      {"EXPLAIN ANALYZE SELECT 1", high_risk, "EXPLAIN ANALYZE runs the statement to measure it."},
      {"SELECT GET_LOCK('x', 1)", high_risk, "GET_LOCK takes a named lock that this session holds after the statement ends."},
      {"SELECT NEXTVAL(s)", high_risk, "Moves a sequence, which no rollback undoes."},
      {"SELECT NEXT VALUE FOR s", high_risk, "Moves a sequence, which no rollback undoes."},
      {"SET @a = 1, @b := 2", read_only, "Sets a user variable for this session only."},
      {"SET @a = GET_LOCK('x', 1)", high_risk, "GET_LOCK takes a named lock that this session holds after the statement ends."},
      {"SET @a = (SELECT 1 FROM t LOCK IN SHARE MODE)", high_risk, setting},
      {"SET @a = 1, @@session.autocommit = 0", high_risk, setting},
      {"SET autocommit = 0", high_risk, setting},
      {"INSERT INTO t VALUES (1)", mutation, "Data mutation detected."},
      {"REPLACE INTO t VALUES (1)", mutation, "Data mutation detected."},
      {"UPDATE t SET a = 1 WHERE id = 1", mutation, "Data mutation detected."},
      {"UPDATE t SET a = (SELECT b FROM u WHERE u.id = 1)", high_risk,
       "No WHERE clause, so this changes every row in the table."},
      {"DELETE FROM t", high_risk, "No WHERE clause, so this deletes every row in the table."},
      {"DELETE FROM t WHERE id = 1", mutation, "Data mutation detected."},
      {"START TRANSACTION", high_risk, "Starts or ends a transaction by hand."},
      {"XA START 'x'", high_risk, "Starts or ends a transaction by hand."},
      {"LOCK TABLES t READ", high_risk, "Locks or unlocks tables for this session."},
      {"CALL p()", high_risk, "Runs a stored procedure whose effects Orvane cannot check."},
      {"EXECUTE s", high_risk, "Runs dynamic SQL that Orvane cannot check."},
      {"USE app", high_risk, not_proven},
      {"ANALYZE TABLE t", high_risk, not_proven},
      {"HANDLER t OPEN", high_risk, not_proven},
      {"FOO BAR", read_only, unknown},
      {"'just text'", read_only, unknown},
      {"DROP TABLE t", high_risk, "Removes the table and every row in it."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.sql);
    auto split_result = split(test.sql, "");
    ASSERT_TRUE(split_result.ok()) << split_result.error().message();
    ASSERT_EQ(split_result->size(), 1u);
    EXPECT_EQ((*split_result)[0].safety, test.level);
    EXPECT_EQ((*split_result)[0].reason, test.reason);
  }
}

TEST(MysqlSplit, agents_never_get_an_unrecognised_statement_as_a_read) {
  auto for_agent = split_for_agent("FOO BAR; 'x'; SELECT 1", "");
  ASSERT_TRUE(for_agent.ok()) << for_agent.error().message();
  ASSERT_EQ(for_agent->size(), 3u);
  for (std::size_t idx : {0u, 1u}) {
    EXPECT_EQ((*for_agent)[idx].safety, SqlSafetyLevel::high_risk);
    EXPECT_EQ((*for_agent)[idx].reason, "Orvane could not prove this statement is safe to run without review.");
  }
  EXPECT_EQ((*for_agent)[2].safety, SqlSafetyLevel::read_only);
  // The agent form refuses what the editor form refuses.
  EXPECT_FALSE(split_for_agent("SET NAMES latin1", "").ok());
}

TEST(MysqlSplit, user_variable_sets) {
  struct Case {
    std::string statement;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"  set @a = 1", true},
      {"SET @a := 'x,y', @b = f(1, 2)", true},
      {"SET @a = '\\',', @b = 2", true},
      {"SET @a = 1,", false},
      {"SET @@a = 1", false},
      {"SET @a", false},
      {"SET a = 1", false},
      {"SELECT @a := 1", false},
      {"SET @a = 1, b = 2", false},
      {"SET @a = (1))), @b = 2", true},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(sets_only_user_variables(test.statement), test.expected) << test.statement;
  }
}

TEST(MysqlSplit, statement_ids_are_fresh_v4_uuids) {
  auto split_result = split(std::string(2000, ';') + "SELECT 1;SELECT 2;SELECT 3", "");
  ASSERT_TRUE(split_result.ok());
  const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> ids;
  for (const auto& statement : *split_result) {
    EXPECT_TRUE(std::regex_match(statement.statement_id, v4)) << statement.statement_id;
    EXPECT_TRUE(statement.placeholders.empty());
    ids.insert(statement.statement_id);
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST(MysqlSplit, large_scripts_split_in_one_pass) {
  std::string script;
  for (int idx = 0; idx < 20000; ++idx) script += "INSERT INTO t VALUES (" + std::to_string(idx) + ", 'é😀');\n";
  auto split_result = split(script, "");
  ASSERT_TRUE(split_result.ok());
  ASSERT_EQ(split_result->size(), 20000u);
  EXPECT_EQ(split_result->back().end_offset - split_result->back().start_offset,
            std::string("INSERT INTO t VALUES (19999, 'é😀')").size() - 3);  // é saves one unit, 😀 two
  // Deep nesting is counted, not recursed.
  EXPECT_TRUE(split("SELECT " + std::string(100000, '(') + "1" + std::string(100000, ')'), "").ok());
}

TEST(MysqlSplit, delimiters_longer_than_sixteen_bytes_are_refused) {
  constexpr const char* kTooLong = "Choose a DELIMITER of at most 16 bytes, such as $$ or //.";
  // 16 bytes (the last ones multi-byte characters) still work.
  auto longest = split("DELIMITER abcdefghijklmn\u00e9\nSELECT 1abcdefghijklmn\u00e9SELECT 2", "");
  ASSERT_TRUE(longest.ok()) << longest.error().message();
  EXPECT_EQ(longest->size(), 2u);
  // The hostile form: a delimiter as long as a line, then a long run of
  // the text it almost matches, which would be compared at every byte.
  const std::string hostile =
      "DELIMITER " + std::string(100000, 'a') + "b\nSELECT '" + std::string(2000000, 'a') + "'";
  for (const std::string& script : {std::string("DELIMITER abcdefghijklmnopq\nSELECT 1"), hostile}) {
    auto refused = split(script, "");  // refused before the scan: a slow scan hits ctest's time-out
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::sql_invalid_scope);
    EXPECT_EQ(refused.error().message(), kTooLong);
  }
}

}  // namespace
}  // namespace orvane::mysql_sql_parser
