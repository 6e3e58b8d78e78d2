// PostgreSQL statement splitting and run scope: parser and scanner
// boundaries, UTF-16 offsets (astral characters, invalid UTF-8), leading
// comments, the failures, huge input, and the choice of the statement at the
// cursor; the identifier helpers and the row-limit test.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/sql_statements/sql_statements.hpp"

namespace orvane {
namespace {

struct Expected {
  std::string trimmed_text;  // the piece with leading trivia and blanks removed
  std::uint64_t start;
  std::uint64_t end;
};

std::string trimmed(const PreparedSqlInternalStatement& statement, std::string_view sql) {
  (void)sql;
  std::string_view text = statement.text;
  const auto trivia = leading_sql_trivia_len(text);
  text.remove_prefix(trivia.value_or(0));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return std::string(text);
}

TEST(SqlStatementSplit, CutsStatementsWithOffsetsInUtf16Units) {
  struct Case {
    std::string sql;
    std::vector<Expected> statements;
  };
  const std::vector<Case> cases = {
      {"SELECT 1; SELECT 2", {{"SELECT 1", 0, 8}, {"SELECT 2", 10, 18}}},
      {"SELECT 'a;b'; SELECT $$x;y$$", {{"SELECT 'a;b'", 0, 12}, {"SELECT $$x;y$$", 14, 28}}},
      // The parser refuses SELEC; the scanner splits, the empty tail is dropped.
      {"SELEC 1; SELECT 2;", {{"SELEC 1", 0, 7}, {"SELECT 2", 9, 17}}},
      {"-- note\nSELECT 1", {{"SELECT 1", 8, 16}}},
      {"/* a */ /* b */ SELECT 1", {{"SELECT 1", 16, 24}}},
      {"SELECT 1;;; ;SELECT 2;", {{"SELECT 1", 0, 8}, {"SELECT 2", 13, 21}}},
      // An emoji is two UTF-16 units (four bytes); é is one (two bytes).
      {"SELECT '\xF0\x9F\x98\x80'; SELECT 2", {{"SELECT '\xF0\x9F\x98\x80'", 0, 11}, {"SELECT 2", 13, 21}}},
      {"SELECT '\xC3\xA9'; SELECT 2", {{"SELECT '\xC3\xA9'", 0, 10}, {"SELECT 2", 12, 20}}},
      {"SELECT '\xF0\x9F\x98\x80\xF0\x9F\x98\x80' AS \"\xC3\xA9\"; SELECT 2",
       {{"SELECT '\xF0\x9F\x98\x80\xF0\x9F\x98\x80' AS \"\xC3\xA9\"", 0, 20}, {"SELECT 2", 22, 30}}},
      // Scanner path: a semicolon inside parentheses does not split, an
      // unmatched ")" leaves the depth at 0.
      {"SELEC (1; 2); SELECT 2", {{"SELEC (1; 2)", 0, 12}, {"SELECT 2", 14, 22}}},
      {"SELEC ); SELECT 2", {{"SELEC )", 0, 7}, {"SELECT 2", 9, 17}}},
      // A function body with semicolons stays one statement (the parser's split).
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
       {{"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END", 0, 81},
        {"SELECT 3", 83, 91}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sql);
    auto split = split_sql_statements(test.sql);
    ASSERT_TRUE(split.ok()) << split.error().message();
    ASSERT_EQ(split->size(), test.statements.size());
    for (std::size_t idx = 0; idx < test.statements.size(); ++idx) {
      EXPECT_EQ(trimmed((*split)[idx], test.sql), test.statements[idx].trimmed_text);
      EXPECT_EQ((*split)[idx].start_offset, test.statements[idx].start);
      EXPECT_EQ((*split)[idx].end_offset, test.statements[idx].end);
      EXPECT_TRUE((*split)[idx].placeholders.empty());
      EXPECT_FALSE(trimmed((*split)[idx], test.sql).ends_with(';')) << "a piece never holds its semicolon";
    }
  }
}

TEST(SqlStatementSplit, ClassifiesEachStatement) {
  auto split = split_sql_statements("SELECT 1; DELETE FROM t");
  ASSERT_TRUE(split.ok());
  ASSERT_EQ(split->size(), 2u);
  EXPECT_EQ((*split)[0].start_offset, 0u);
  EXPECT_EQ((*split)[0].end_offset, 8u);
  EXPECT_EQ((*split)[0].safety, SqlSafetyLevel::read_only);
  EXPECT_EQ((*split)[0].reason, "Read-only statement detected.");
  EXPECT_EQ((*split)[1].start_offset, 10u);
  EXPECT_EQ((*split)[1].end_offset, 23u);
  EXPECT_EQ((*split)[1].safety, SqlSafetyLevel::high_risk);
  EXPECT_EQ((*split)[1].reason, "No WHERE clause, so this deletes every row in the table.");

  // Leading comments are not part of what is classified.
  auto commented = split_sql_statements("/* why */ -- because\n  SELECT 1  ");
  ASSERT_TRUE(commented.ok());
  EXPECT_EQ((*commented)[0].safety, SqlSafetyLevel::read_only);
  EXPECT_EQ((*commented)[0].text, "/* why */ -- because\n  SELECT 1  ");
}

TEST(SqlStatementSplit, GivesEveryStatementAFreshVersion4Id) {
  auto first = split_sql_statements("SELECT 1; SELECT 2");
  auto second = split_sql_statements("SELECT 1; SELECT 2");
  ASSERT_TRUE(first.ok() && second.ok());
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto* list : {&*first, &*second}) {
    for (const auto& statement : *list) {
      EXPECT_TRUE(std::regex_match(statement.statement_id, uuid)) << statement.statement_id;
      ids.insert(statement.statement_id);
    }
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST(SqlStatementSplit, RefusesTextWithNothingToRunOrThatCannotBeRead) {
  struct Case {
    std::string sql;
    CommandErrorCode code;
    std::string message;
  };
  const std::string choose = "Choose a complete SQL statement or script to run.";
  const std::vector<Case> cases = {
      {"", CommandErrorCode::sql_invalid_scope, choose},
      {"  \n\t ", CommandErrorCode::sql_invalid_scope, choose},
      {" ; ;;\n;", CommandErrorCode::sql_invalid_scope, choose},
      {"-- only a comment", CommandErrorCode::sql_invalid_scope, choose},
      {"/* one */ -- two\n /* three */;", CommandErrorCode::sql_invalid_scope, choose},
      // The scanner reports an unterminated comment like an unterminated string.
      {"/* never closed", CommandErrorCode::sql_statement_invalid,
       "Unterminated /* comment at or near \"/* never closed\"."},
      {"SELECT 'never closed", CommandErrorCode::sql_statement_invalid,
       "Unterminated quoted string at or near \"'never closed\"."},
      {std::string("SELECT 1;\0 SELECT 2", 19), CommandErrorCode::sql_statement_invalid,
       "The SQL contains a NUL character (\\0), which PostgreSQL cannot read. Remove it and run again."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sql);
    auto split = split_sql_statements(test.sql);
    ASSERT_FALSE(split.ok());
    EXPECT_EQ(split.error().code(), test.code);
    EXPECT_EQ(split.error().message(), test.message);
  }
}

// Offsets must stay inside the text and in order whatever the bytes are.
void expect_sane_offsets(const std::string& sql, const std::vector<PreparedSqlInternalStatement>& statements) {
  const std::uint64_t length = utf16_length(sql);
  std::uint64_t previous_end = 0;
  for (const auto& statement : statements) {
    EXPECT_LE(previous_end, statement.start_offset);
    EXPECT_LE(statement.start_offset, statement.end_offset);
    EXPECT_LE(statement.end_offset, length);
    previous_end = statement.end_offset;
  }
}

TEST(SqlStatementSplit, InvalidUtf8CountsOneUnitPerBadByte) {
  const std::vector<std::string> inputs = {
      "SELECT '\xff'; SELECT 2",
      "SELECT '\xF0\x9F'; SELECT 2",      // a truncated four-byte sequence
      "SELECT 1; \xC3 SELECT 2",           // a lone lead byte outside a string
      "SELEC '\xed\xa0\x80'; SELECT 2",   // an encoded surrogate, scanner path
      "\xff\xfe",
  };
  for (const std::string& sql : inputs) {
    SCOPED_TRACE(sql);
    auto split = split_sql_statements(sql);
    if (split.ok()) expect_sane_offsets(sql, *split);
  }
  auto split = split_sql_statements("SELECT '\xff'; SELECT 2");
  ASSERT_TRUE(split.ok());
  ASSERT_EQ(split->size(), 2u);
  EXPECT_EQ((*split)[0].end_offset, 10u);
  EXPECT_EQ((*split)[1].start_offset, 12u);
}

TEST(SqlStatementSplit, HugeScriptsSplitWithoutParsingMoreThanTheLimitAtOnce) {
  // 3000 statements (far over the parser's token limit), then a function
  // whose body holds semicolons: it must still come out whole.
  std::string sql;
  for (int statement_idx = 0; statement_idx < 3000; ++statement_idx) sql += "SELECT 1;\n";
  const std::string function = "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END";
  sql += function;
  auto split = split_sql_statements(sql);
  ASSERT_TRUE(split.ok());
  ASSERT_EQ(split->size(), 3001u);
  EXPECT_EQ(split->back().text, "\n" + function);
  EXPECT_EQ(split->back().start_offset, 3000u * 10);
  EXPECT_EQ(split->back().end_offset, sql.size());
  expect_sane_offsets(sql, *split);

  // One statement of 50000 terms: too long to parse, still one statement.
  std::string chain = "SELECT 1";
  for (int term_idx = 0; term_idx < 50000; ++term_idx) chain += "+1";
  auto long_chain = split_sql_statements(chain + "; SELECT 2");
  ASSERT_TRUE(long_chain.ok());
  ASSERT_EQ(long_chain->size(), 2u);
  EXPECT_EQ((*long_chain)[0].end_offset, chain.size());

  // Deep nesting that the parser refuses ("memory exhausted"): scanner path.
  std::string nested = "SELECT " + std::string(10000, '(') + "1" + std::string(10000, ')');
  auto deep = split_sql_statements(nested + ";SELECT 2");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->size(), 2u);
}

TEST(SqlStatementSplit, LeadingTriviaLength) {
  struct Case {
    std::string text;
    std::optional<std::size_t> length;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"-- comment", std::nullopt},
      {"/* open", std::nullopt},
      {"SELECT", 0},
      {"  SELECT", 2},
      {"-- a\nSELECT", 5},
      {"/* a */SELECT", 7},
      {"/*/ x */S", 8},
      // Block comments do not nest here: the first "*/" ends the comment.
      {"/* a /* b */ c */", 13},
      {"\xC2\xA0\xE3\x80\x80S", 5},  // U+00A0 and U+3000 are white space
      {"\xE2\x80\x8BS", 0},          // U+200B is not
      {"-", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(leading_sql_trivia_len(test.text), test.length);
  }
}

std::vector<PreparedSqlInternalStatement> split_ok(const std::string& sql) {
  auto split = split_sql_statements(sql);
  EXPECT_TRUE(split.ok());
  return split.ok() ? std::move(split).value() : std::vector<PreparedSqlInternalStatement>{};
}

TEST(SqlScope, CurrentStatementPicksTheStatementAtOrJustBeforeTheCursor) {
  struct Case {
    std::string sql;
    std::uint64_t cursor;
    std::optional<std::size_t> chosen;  // index in the split, none for an empty choice
  };
  const std::vector<Case> cases = {
      {"SELECT 1; SELECT 2", 0, 0},
      {"SELECT 1; SELECT 2", 8, 0},   // at the end offset, before the semicolon
      {"SELECT 1; SELECT 2", 9, 0},   // right after the semicolon
      {"SELECT 1; SELECT 2", 10, 1},  // at the second statement's S
      {"SELECT 1; SELECT 2", 18, 1},
      {"SELECT 1; SELECT 2", 19, std::nullopt},  // beyond the text
      {"SELECT 1;\n\n   SELECT 2", 12, 0},           // among the blanks
      {"SELECT 1;; SELECT 2", 10, std::nullopt},    // after two semicolons
      {"SELECT 1; /* c */ SELECT 2", 12, std::nullopt},  // inside a comment
      {"  SELECT 1", 1, std::nullopt},                   // before the first statement
      {"SELECT '\xF0\x9F\x98\x80'; ", 13, 0},            // astral character counted as two
      {"SELECT '\xF0\x9F\x98\x80'; ", 14, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sql + " @ " + std::to_string(test.cursor));
    auto statements = split_ok(test.sql);
    const auto ids = [&] {
      std::vector<std::string> list;
      for (const auto& statement : statements) list.push_back(statement.statement_id);
      return list;
    }();
    auto chosen = select_sql_scope(test.sql, std::move(statements), SqlExecutionScope::current_statement, test.cursor);
    ASSERT_TRUE(chosen.ok());
    if (!test.chosen) {
      EXPECT_TRUE(chosen->empty());
    } else {
      ASSERT_EQ(chosen->size(), 1u);
      EXPECT_EQ(chosen->front().statement_id, ids[*test.chosen]);
    }
  }
}

TEST(SqlScope, SelectionAndScriptKeepEveryStatementAndACursorIsRequiredOtherwise) {
  const std::string sql = "SELECT 1; SELECT 2";
  for (auto scope : {SqlExecutionScope::selection, SqlExecutionScope::script}) {
    auto all = select_sql_scope(sql, split_ok(sql), scope, std::nullopt);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->size(), 2u);
  }
  auto missing = select_sql_scope(sql, split_ok(sql), SqlExecutionScope::current_statement, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::sql_invalid_scope);
  EXPECT_EQ(missing.error().message(), "Choose a complete SQL statement or script to run.");
}

TEST(SqlScope, CursorInsideASurrogatePairBetweenStatementsChoosesNothing) {
  // "SELECT 1;" then an emoji outside any statement would be a syntax error,
  // so build the statements by hand: the text between holds half a pair.
  const std::string sql = "SELECT 1;\xF0\x9F\x98\x80";
  PreparedSqlInternalStatement statement;
  statement.statement_id = "a";
  statement.start_offset = 0;
  statement.end_offset = 8;
  auto chosen = select_sql_scope(sql, {statement}, SqlExecutionScope::current_statement, 10);
  ASSERT_TRUE(chosen.ok());
  EXPECT_TRUE(chosen->empty());
}

TEST(SqlIdentifiers, QuoteAndCompare) {
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_identifier("users"), "\"users\"");
  EXPECT_EQ(quote_identifier(""), "\"\"");
  EXPECT_TRUE(compare_identifiers("abc", "ABD") < 0);
  EXPECT_TRUE(compare_identifiers("ABC", "abc") < 0);
  EXPECT_TRUE(compare_identifiers("abc", "abc") == 0);
  EXPECT_TRUE(compare_identifiers("ab", "ABC") < 0);
  // Full Unicode lower-casing: É sorts with é, before f.
  EXPECT_TRUE(compare_identifiers("\xC3\x89t\xC3\xA9", "f") > 0);
  EXPECT_TRUE(compare_identifiers("\xC3\x89" "a", "\xC3\xA9" "b") < 0);
}

TEST(SqlRowLimit, StopsEarlyOnlyForReadOnlyQueries) {
  struct Case {
    std::string text;
    SqlSafetyLevel safety;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"(select 1)", SqlSafetyLevel::read_only, true},
      {"  WITH x AS (SELECT 1) SELECT * FROM x", SqlSafetyLevel::read_only, true},
      {"\nTABLE t", SqlSafetyLevel::read_only, true},
      {"values (1)", SqlSafetyLevel::read_only, true},
      {"-- note\nSELECT 1", SqlSafetyLevel::read_only, false},
      {"SHOW search_path", SqlSafetyLevel::read_only, false},
      {"SELECTED", SqlSafetyLevel::read_only, false},
      {"SELECT 1", SqlSafetyLevel::mutation, false},
      {"SELECT 1", SqlSafetyLevel::high_risk, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    PreparedSqlInternalStatement statement;
    statement.text = test.text;
    statement.safety = test.safety;
    EXPECT_EQ(stops_early_at_row_limit(statement), test.stops);
  }
}

}  // namespace
}  // namespace orvane
