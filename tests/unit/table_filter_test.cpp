// The grid's filter language: tokens, grammar, column lookup and quoting, the
// SQL of each construct in the four dialects, bound values, and hostile input
// (long texts, deep nesting, huge lists, stray bytes) that must fail or pass
// quickly without touching the SQL text. The SQLite form also runs on a real
// in-memory database (the PostgreSQL form runs on the server in
// tests/integration/table_filter_server_test.cpp).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/table_filter/filter.hpp"
#include "core/table_filter/postgres_columns.hpp"

namespace orvane::table_filter {
namespace {

using Columns = std::vector<FilterColumn>;

const Columns& postgres_columns() {
  static const Columns columns = {
      {"id", "integer"},     {"name", "text"},    {"price", "numeric"}, {"active", "boolean"},
      {"first name", "text"}, {"city", "text"},   {"a", "integer"},     {"b", "integer"},
      {"c", "integer"},      {"not", "integer"},  {"like", "integer"},  {"in", "integer"},
      {"we\"ird", "text"},   {"tags", "text[]"},
  };
  return columns;
}

const Columns& mysql_columns() {
  static const Columns columns = {
      {"id", "int(11) unsigned"}, {"name", "varchar(20)"}, {"price", "float"}, {"active", "tinyint(1)"},
      {"born", " DATE "},         {"doc", "json"},         {"flags", "bit(1)"}, {"we`ird", "text"},
      {"amount", "decimal(10,2)"},
  };
  return columns;
}

const Columns& sqlite_columns() {
  static const Columns columns = {
      {"id", "INTEGER"}, {"name", "VARCHAR(20)"}, {"untyped", ""},   {"blobby", "blob"},
      {"score", "REAL"}, {"anything", "any"},     {"flag", "BOOLEAN"}, {"memo", "clob"},
  };
  return columns;
}

const Columns& sqlserver_columns() {
  static const Columns columns = {
      {"id", "int"},        {"name", "nvarchar(50)"},    {"code", "varchar(10)"}, {"stamp", "timestamp"},
      {"data", "varbinary(max)"}, {"active", "bit"},     {"price", "money"},      {"note", "xml"},
      {"a]b", "int"},       {"guid", "UNIQUEIDENTIFIER"},
  };
  return columns;
}

const Columns& columns_for(FilterDialect dialect) {
  switch (dialect) {
    case FilterDialect::Postgres:
      return postgres_columns();
    case FilterDialect::Mysql:
      return mysql_columns();
    case FilterDialect::Sqlite:
      return sqlite_columns();
    case FilterDialect::SqlServer:
      return sqlserver_columns();
  }
  return postgres_columns();
}

struct Case {
  FilterDialect dialect;
  std::string text;
  // The expected SQL, or none when the text must not compile.
  std::optional<std::string> sql;
  std::vector<std::string> params = {};
};

constexpr auto PG = FilterDialect::Postgres;
constexpr auto MY = FilterDialect::Mysql;
constexpr auto LITE = FilterDialect::Sqlite;
constexpr auto MS = FilterDialect::SqlServer;
const std::optional<std::string> FAILS = std::nullopt;

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto result = compile_filter_dialect(c.text, columns_for(c.dialect), c.dialect);
    SCOPED_TRACE(::testing::Message() << "dialect " << static_cast<int>(c.dialect) << ", filter <" << c.text << ">");
    if (!c.sql) {
      EXPECT_FALSE(result.ok()) << "compiled to " << (result.ok() ? result->sql : "");
      continue;
    }
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->sql, *c.sql);
    EXPECT_EQ(result->params, c.params);
  }
}

TEST(TableFilter, EmptyAndBlankFiltersKeepEveryRow) {
  run_cases({
      {PG, "", "TRUE"},
      {PG, "  \t\r\n ", "TRUE"},
      {PG, "\u3000\u00a0\u2028", "TRUE"},
      {MY, " ", "TRUE"},
      {LITE, "\n", "TRUE"},
      {MS, "   ", "1 = 1"},
      {MS, "", "1 = 1"},
  });
}

TEST(TableFilter, ComparisonsBindValuesAndCastOnPostgres) {
  run_cases({
      {PG, "id = 7", R"("id" = ($1::text)::integer)", {"7"}},
      {PG, "id == 7", R"("id" = ($1::text)::integer)", {"7"}},
      {PG, "id != 7", R"("id" != ($1::text)::integer)", {"7"}},
      {PG, "id>7", R"("id" > ($1::text)::integer)", {"7"}},
      {PG, "id >= -3", R"("id" >= ($1::text)::integer)", {"-3"}},
      {PG, "id < 1.5", R"("id" < ($1::text)::integer)", {"1.5"}},
      {PG, "id <= 3.", R"("id" <= ($1::text)::integer)", {"3."}},
      // Values are not checked against the type: the server reports it.
      {PG, "id = 1.2.3", R"("id" = ($1::text)::integer)", {"1.2.3"}},
      {PG, "id = 'seven'", R"("id" = ($1::text)::integer)", {"seven"}},
      {PG, "name = \"double\"", R"("name" = ($1::text)::text)", {"double"}},
      {PG, "active = true", R"("active" = ($1::text)::boolean)", {"true"}},
      {PG, "active != false", R"("active" != ($1::text)::boolean)", {"false"}},
      {PG, "tags = '{a,b}'", R"("tags" = ($1::text)::text[])", {"{a,b}"}},
      {PG, "price = null", R"("price" IS NULL)"},
      {PG, "price != null", R"("price" IS NOT NULL)"},
      {PG, "price > null", FAILS},
      {PG, "price <= null", FAILS},
      // Upper-case TRUE and NULL are words, and words are not values.
      {PG, "active = TRUE", FAILS},
      {PG, "price = NULL", FAILS},
      {PG, "id = seven", FAILS},
      {PG, "id <> 1", FAILS},
      {PG, "id = - 3", FAILS},
      {PG, "id =", FAILS},
      {PG, "id", FAILS},
      {PG, "= 1", FAILS},
      {PG, "7 = id", FAILS},
      {PG, "true = 1", FAILS},
  });
}

TEST(TableFilter, ColumnNamesMatchExactlyAndAreQuoted) {
  run_cases({
      {PG, "Name = 'x'", FAILS},
      {PG, "nosuch = 1", FAILS},
      {PG, "'first name' = 'x'", R"("first name" = ($1::text)::text)", {"x"}},
      {PG, "\"first name\" = 'x'", R"("first name" = ($1::text)::text)", {"x"}},
      {PG, "'we\"ird' = 'x'", R"("we""ird" = ($1::text)::text)", {"x"}},
      {PG, "'' = 'x'", FAILS},
      {MY, "'we`ird' = 'x'", "CAST(`we``ird` AS CHAR) = ?", {"x"}},
      {MS, "'a]b' = 1", "[a]]b] = @P1", {"1"}},
      {LITE, "'name' = 'x'", R"(CAST("name" AS TEXT) = ?)", {"x"}},
      // Keywords can name columns where no keyword is expected.
      {PG, "in = 1", R"("in" = ($1::text)::integer)", {"1"}},
      {PG, "like in (1)", R"("like" IN (($1::text)::integer))", {"1"}},
  });
}

TEST(TableFilter, QuotedTextsAndEscapes) {
  run_cases({
      {PG, R"(name = 'it\'s')", R"("name" = ($1::text)::text)", {"it's"}},
      {PG, R"(name = "say \"hi\"")", R"("name" = ($1::text)::text)", {"say \"hi\""}},
      {PG, R"(name = 'a\\b')", R"("name" = ($1::text)::text)", {"a\\b"}},
      {PG, R"(name = 'a\nb')", R"("name" = ($1::text)::text)", {"anb"}},
      {PG, R"(name = 'it"s')", R"("name" = ($1::text)::text)", {"it\"s"}},
      {PG, "name = ''", R"("name" = ($1::text)::text)", {""}},
      {PG, "name = 'caf\u00e9 \u2603'", R"("name" = ($1::text)::text)", {"caf\u00e9 \u2603"}},
      // Two quotes in a row end one text and start another.
      {PG, "name = 'it''s'", FAILS},
      {PG, "name = 'unclosed", FAILS},
      {PG, "name = \"unclosed'", FAILS},
      {PG, R"(name = 'ends in backslash\)", FAILS},
      {PG, R"(name = 'ends in backslash\')", FAILS},
      // Outside quotes only ASCII tokens and white space are allowed.
      {PG, "name = caf\u00e9", FAILS},
      {PG, "n\u00e4me = 'x'", FAILS},
      {PG, "name\u00a0=\u2003'x'", R"("name" = ($1::text)::text)", {"x"}},
  });
}

TEST(TableFilter, ValuesNeverReachTheSqlText) {
  const std::vector<std::string> hostile = {
      "'; DROP TABLE items; --",
      "x' OR '1'='1",
      "$1",
      "?",
      "@P1",
      "\")::text; SELECT 1 --",
      "]; DROP TABLE t; --",
      "`; DROP TABLE t; --",
      std::string("nul\0inside", 10),
  };
  for (const std::string& value : hostile) {
    std::string quoted = "'";
    for (char c : value) {
      if (c == '\'' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('\'');
    SCOPED_TRACE(value);
    auto equal = compile_filter_dialect("name = " + quoted, postgres_columns(), PG);
    ASSERT_TRUE(equal.ok());
    EXPECT_EQ(equal->sql, R"("name" = ($1::text)::text)");
    EXPECT_EQ(equal->params, std::vector<std::string>{value});

    auto like = compile_filter_dialect("name like " + quoted, mysql_columns(), MY);
    ASSERT_TRUE(like.ok());
    EXPECT_EQ(like->sql, "CAST(`name` AS CHAR) LIKE ?");
    EXPECT_EQ(like->params, std::vector<std::string>{value});

    auto listed = compile_filter_dialect("code in (" + quoted + ", " + quoted + ")", sqlserver_columns(), MS);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->sql, "CONVERT(NVARCHAR(MAX), [code]) IN (@P1, @P2)");
    EXPECT_EQ(listed->params, (std::vector<std::string>{value, value}));
  }
}

TEST(TableFilter, ContainsEscapesWildcardsPerDialect) {
  run_cases({
      {PG, "name ~ '50%'", R"("name"::text ILIKE $1 ESCAPE '\')", {"%50\\%%"}},
      {PG, "name ~ 'a_b\\\\c'", R"("name"::text ILIKE $1 ESCAPE '\')", {"%a\\_b\\\\c%"}},
      {PG, "name ~ '[x]'", R"("name"::text ILIKE $1 ESCAPE '\')", {"%[x]%"}},
      {PG, "id ~ 12", R"("id"::text ILIKE $1 ESCAPE '\')", {"%12%"}},
      {PG, "name ~ ''", R"("name"::text ILIKE $1 ESCAPE '\')", {"%%"}},
      {PG, "name !~ 'x'", R"(("name" IS NULL OR NOT ("name"::text ILIKE $1 ESCAPE '\')))", {"%x%"}},
      {PG, "name ~ true", FAILS},
      {PG, "name ~ null", FAILS},
      {PG, "name ~ word", FAILS},
      {MY, "name ~ '50%'", R"(LOWER(CAST(`name` AS CHAR)) LIKE LOWER(?) ESCAPE CHAR(92))", {"%50\\%%"}},
      {MY, "id !~ '[x]'", R"((`id` IS NULL OR NOT (LOWER(CAST(`id` AS CHAR)) LIKE LOWER(?) ESCAPE CHAR(92))))",
       {"%[x]%"}},
      {LITE, "name ~ 'a_b'", R"(CAST("name" AS TEXT) LIKE ? ESCAPE '\')", {"%a\\_b%"}},
      {LITE, "id ~ '[x]'", R"(CAST("id" AS TEXT) LIKE ? ESCAPE '\')", {"%[x]%"}},
      {MS, "code ~ '[x]'", R"(LOWER(CONVERT(NVARCHAR(MAX), [code])) LIKE LOWER(@P1) ESCAPE '\')", {"%\\[x]%"}},
      // SQL Server always compares the text form, whatever the type.
      {MS, "id ~ 5", R"(LOWER(CONVERT(NVARCHAR(MAX), [id])) LIKE LOWER(@P1) ESCAPE '\')", {"%5%"}},
      {MS, "data ~ '0x01'",
       R"(LOWER(CONVERT(NVARCHAR(MAX), CAST([data] AS VARBINARY(MAX)), 1)) LIKE LOWER(@P1) ESCAPE '\')",
       {"%0x01%"}},
      {MS, "name !~ '%'",
       R"(([name] IS NULL OR NOT (LOWER(CONVERT(NVARCHAR(MAX), [name])) LIKE LOWER(@P1) ESCAPE '\')))",
       {"%\\%%"}},
  });
}

TEST(TableFilter, LikePatternsKeepTheUsersWildcards) {
  run_cases({
      {PG, "name like 'a%_'", R"("name"::text LIKE $1)", {"a%_"}},
      {PG, "name LIKE 'a%'", R"("name"::text LIKE $1)", {"a%"}},
      {PG, "name ILike 'A%'", R"("name"::text ILIKE $1)", {"A%"}},
      {PG, "id like 1", R"("id"::text LIKE $1)", {"1"}},
      {PG, "name like true", FAILS},
      {PG, "name like", FAILS},
      {MY, "name like 'a%'", "CAST(`name` AS CHAR) LIKE ?", {"a%"}},
      {MY, "name ilike 'a%'", "LOWER(CAST(`name` AS CHAR)) LIKE LOWER(?)", {"a%"}},
      {LITE, "name like 'a%'", R"(CAST("name" AS TEXT) LIKE ? ESCAPE '\')", {"a%"}},
      {LITE, "name ilike 'a%'", R"(CAST("name" AS TEXT) LIKE ? ESCAPE '\')", {"a%"}},
      {MS, "name like 'a%'", R"(CONVERT(NVARCHAR(MAX), [name]) LIKE @P1 ESCAPE '\')", {"a%"}},
      {MS, "name ilike 'a%'", R"(LOWER(CONVERT(NVARCHAR(MAX), [name])) LIKE LOWER(@P1) ESCAPE '\')", {"a%"}},
  });
}

TEST(TableFilter, ValueLists) {
  run_cases({
      {PG, "city IN ('a', 2, false)", R"("city" IN (($1::text)::text, ($2::text)::text, ($3::text)::text))",
       {"a", "2", "false"}},
      {PG, "id in (1)", R"("id" IN (($1::text)::integer))", {"1"}},
      {PG, "city in ()", FAILS},
      {PG, "city in ('a',)", FAILS},
      {PG, "city in ('a', null)", FAILS},
      {PG, "city in ('a' 'b')", FAILS},
      {PG, "city in ('a'", FAILS},
      {PG, "city in 'a'", FAILS},
      {PG, "city in (a)", FAILS},
      {PG, "city in ((1))", FAILS},
      {MY, "active in (true, false)", "`active` IN (?, ?)", {"1", "0"}},
      // A float is compared as text under IN, like under "=".
      {MY, "price in (1.5)", "CAST(`price` AS CHAR) IN (?)", {"1.5"}},
      {LITE, "flag in (true)", R"("flag" IN (?))", {"1"}},
      {MS, "id in (1, 2)", "[id] IN (@P1, @P2)", {"1", "2"}},
  });
}

TEST(TableFilter, NegationAndTheWordNot) {
  run_cases({
      {PG, "!a = 1", R"((NOT "a" = ($1::text)::integer))", {"1"}},
      {PG, "not a = 1", R"((NOT "a" = ($1::text)::integer))", {"1"}},
      {PG, "NOT a = 1", R"((NOT "a" = ($1::text)::integer))", {"1"}},
      {PG, "!!a = 1", R"((NOT (NOT "a" = ($1::text)::integer)))", {"1"}},
      {PG, "!(a = 1 || b = 2)", R"((NOT ("a" = ($1::text)::integer OR "b" = ($2::text)::integer)))", {"1", "2"}},
      // "not" names a column when a comparison follows it ...
      {PG, "not = 1", R"("not" = ($1::text)::integer)", {"1"}},
      {PG, "not ~ 1", R"("not"::text ILIKE $1 ESCAPE '\')", {"%1%"}},
      {PG, "not in (1, 2)", R"("not" IN (($1::text)::integer, ($2::text)::integer))", {"1", "2"}},
      {PG, "not like '1%'", R"("not"::text LIKE $1)", {"1%"}},
      // ... and negates when "in"/"like" is itself followed by a comparison.
      {PG, "not like = 5", R"((NOT "like" = ($1::text)::integer))", {"5"}},
      {PG, "not in = 5", R"((NOT "in" = ($1::text)::integer))", {"5"}},
      {PG, "not not = 5", R"((NOT "not" = ($1::text)::integer))", {"5"}},
      {PG, "'not' = 1", R"("not" = ($1::text)::integer)", {"1"}},
      {PG, "not", FAILS},
      {PG, "!", FAILS},
      {PG, "not (a = 1)", R"((NOT "a" = ($1::text)::integer))", {"1"}},
  });
}

TEST(TableFilter, AndOrChainsAndPrecedence) {
  run_cases({
      {PG, "a = 1 or b = 2 and c = 3",
       R"(("a" = ($1::text)::integer OR ("b" = ($2::text)::integer AND "c" = ($3::text)::integer)))",
       {"1", "2", "3"}},
      {PG, "a = 1 && b = 2 && c = 3",
       R"((("a" = ($1::text)::integer AND "b" = ($2::text)::integer) AND "c" = ($3::text)::integer))",
       {"1", "2", "3"}},
      {PG, "(a = 1 OR b = 2) AND c = 3",
       R"((("a" = ($1::text)::integer OR "b" = ($2::text)::integer) AND "c" = ($3::text)::integer))",
       {"1", "2", "3"}},
      {PG, "a = 1 || b = 2", R"(("a" = ($1::text)::integer OR "b" = ($2::text)::integer))", {"1", "2"}},
      {PG, "((a = 1))", R"("a" = ($1::text)::integer)", {"1"}},
      {MS, "id = 1 or id = 2 or id = 3", "(([id] = @P1 OR [id] = @P2) OR [id] = @P3)", {"1", "2", "3"}},
      {LITE, "id = 1 and name = 'x'", R"(("id" = ? AND CAST("name" AS TEXT) = ?))", {"1", "x"}},
      {PG, "a = 1 b = 2", FAILS},
      {PG, "a = 1 and", FAILS},
      {PG, "and a = 1", FAILS},
      {PG, "a = 1 or or b = 2", FAILS},
      {PG, "a = 1)", FAILS},
      {PG, "(a = 1", FAILS},
      {PG, "()", FAILS},
      {PG, "a = 1 & b = 2", FAILS},
      {PG, "a = 1 | b = 2", FAILS},
      {PG, "a = 1; DROP TABLE items", FAILS},
      {PG, "a = 1 -- comment", FAILS},
      {PG, "a = 1,", FAILS},
  });
}

TEST(TableFilter, ColumnSideFollowsTheDeclaredType) {
  run_cases({
      // MySQL: numbers and dates compare directly; float only when ordering.
      {MY, "id = 1", "`id` = ?", {"1"}},
      {MY, "amount > 1", "`amount` > ?", {"1"}},
      {MY, "born >= '2020-01-01'", "`born` >= ?", {"2020-01-01"}},
      {MY, "price = 1.5", "CAST(`price` AS CHAR) = ?", {"1.5"}},
      {MY, "price > 1.5", "`price` > ?", {"1.5"}},
      {MY, "name = 'x'", "CAST(`name` AS CHAR) = ?", {"x"}},
      {MY, "doc != '{}'", "CAST(`doc` AS CHAR) != ?", {"{}"}},
      {MY, "flags = true", "CAST(`flags` AS CHAR) = ?", {"1"}},
      {MY, "active = false", "`active` = ?", {"0"}},
      // SQLite: text-like, untyped and ANY columns go through CAST AS TEXT.
      {LITE, "id = 1", R"("id" = ?)", {"1"}},
      {LITE, "name = 'x'", R"(CAST("name" AS TEXT) = ?)", {"x"}},
      {LITE, "untyped > 1", R"(CAST("untyped" AS TEXT) > ?)", {"1"}},
      {LITE, "anything = 1", R"(CAST("anything" AS TEXT) = ?)", {"1"}},
      {LITE, "blobby = 'x'", R"(CAST("blobby" AS TEXT) = ?)", {"x"}},
      {LITE, "memo = 'x'", R"(CAST("memo" AS TEXT) = ?)", {"x"}},
      {LITE, "score < 2", R"("score" < ?)", {"2"}},
      {LITE, "flag = true", R"("flag" = ?)", {"1"}},
      // SQL Server: native types directly, the rest through the text form.
      {MS, "id = 1", "[id] = @P1", {"1"}},
      {MS, "guid = 'x'", "[guid] = @P1", {"x"}},
      {MS, "price > 1", "[price] > @P1", {"1"}},
      {MS, "active = true", "[active] = @P1", {"1"}},
      {MS, "name = 'x'", "CONVERT(NVARCHAR(MAX), [name]) = @P1", {"x"}},
      {MS, "note = '<a/>'", "CONVERT(NVARCHAR(MAX), [note]) = @P1", {"<a/>"}},
      {MS, "data = '0x01'", "CONVERT(NVARCHAR(MAX), CAST([data] AS VARBINARY(MAX)), 1) = @P1", {"0x01"}},
      {MS, "stamp != '0x00'", "CONVERT(NVARCHAR(MAX), CAST([stamp] AS VARBINARY(MAX)), 1) != @P1", {"0x00"}},
  });
}

TEST(TableFilter, NestingStopsAtSixtyFourLevels) {
  auto nested = [](int depth) {
    std::string text(static_cast<std::size_t>(depth), '(');
    text += "a = 1";
    text.append(static_cast<std::size_t>(depth), ')');
    return text;
  };
  auto banged = [](int depth) {
    std::string text(static_cast<std::size_t>(depth), '!');
    text += "a = 1";
    return text;
  };
  auto nots = [](int depth) {
    std::string text;
    for (int idx = 0; idx < depth; ++idx) text += "not ";
    return text + "a = 1";
  };
  EXPECT_TRUE(compile_filter_dialect(nested(64), postgres_columns(), PG).ok());
  EXPECT_FALSE(compile_filter_dialect(nested(65), postgres_columns(), PG).ok());
  EXPECT_TRUE(compile_filter_dialect(banged(64), postgres_columns(), PG).ok());
  EXPECT_FALSE(compile_filter_dialect(banged(65), postgres_columns(), PG).ok());
  EXPECT_TRUE(compile_filter_dialect(nots(64), postgres_columns(), PG).ok());
  EXPECT_FALSE(compile_filter_dialect(nots(65), postgres_columns(), PG).ok());
  // Parentheses and negation share one depth.
  EXPECT_TRUE(compile_filter_dialect(std::string(32, '(') + banged(32) + std::string(32, ')'), postgres_columns(), PG)
                  .ok());
  EXPECT_FALSE(compile_filter_dialect(std::string(32, '(') + banged(33) + std::string(32, ')'), postgres_columns(), PG)
                   .ok());
  // Siblings do not add up: depth is released after each group.
  std::string siblings;
  for (int idx = 0; idx < 200; ++idx) siblings += (idx ? " or " : "") + nested(60);
  EXPECT_TRUE(compile_filter_dialect(siblings, postgres_columns(), PG).ok());
  // A nesting far beyond the limit fails at once instead of exhausting the stack.
  EXPECT_FALSE(compile_filter_dialect(nested(1'000'000), postgres_columns(), PG).ok());
  EXPECT_FALSE(compile_filter_dialect(banged(1'000'000), postgres_columns(), PG).ok());
}

// Hostile sizes must stay linear; each case below would take minutes if any
// step were quadratic, and the test would then run into ctest's time-out
// (no wall-clock bound here: this machine is shared and its speed varies).
TEST(TableFilter, HugeInputsCompileInLinearTime) {

  std::string long_or;
  const int terms = 200'000;
  long_or.reserve(static_cast<std::size_t>(terms) * 12);
  for (int idx = 0; idx < terms; ++idx) long_or += (idx ? " or a = " : "a = ") + std::to_string(idx);
  auto chain = compile_filter_dialect(long_or, postgres_columns(), PG);
  ASSERT_TRUE(chain.ok());
  EXPECT_EQ(chain->params.size(), static_cast<std::size_t>(terms));
  EXPECT_EQ(chain->params.back(), std::to_string(terms - 1));
  EXPECT_TRUE(chain->sql.ends_with(" OR \"a\" = ($200000::text)::integer)"));

  std::string long_in = "id in (";
  for (int idx = 0; idx < terms; ++idx) long_in += (idx ? ", " : "") + std::to_string(idx);
  long_in += ")";
  auto list = compile_filter_dialect(long_in, sqlserver_columns(), MS);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->params.size(), static_cast<std::size_t>(terms));
  EXPECT_EQ(list->sql.substr(list->sql.size() - 9), "@P200000)");

  const std::string megabyte(1 << 20, 'x');
  auto big_value = compile_filter_dialect("name ~ '" + megabyte + "'", mysql_columns(), MY);
  ASSERT_TRUE(big_value.ok());
  EXPECT_EQ(big_value->params.front().size(), megabyte.size() + 2);
  EXPECT_FALSE(compile_filter_dialect("name = '" + megabyte, postgres_columns(), PG).ok());
  EXPECT_FALSE(compile_filter_dialect(megabyte + " = 1", postgres_columns(), PG).ok());
  EXPECT_FALSE(compile_filter_dialect("a = " + std::string(1 << 20, '1') + " a", postgres_columns(), PG).ok());
  // Half a million empty texts in a row: tokenized, then refused.
  EXPECT_FALSE(compile_filter_dialect(std::string(1 << 20, '\''), postgres_columns(), PG).ok());
  EXPECT_TRUE(compile_filter_dialect(std::string(1 << 20, ' '), postgres_columns(), PG).ok());
}

TEST(TableFilter, StrayBytesFailCleanly) {
  run_cases({
      {PG, std::string("a = 1\0", 6), FAILS},
      {PG, std::string("\0", 1), FAILS},
      {PG, std::string("name = '\0'", 10), R"("name" = ($1::text)::text)", {std::string("\0", 1)}},
      {PG, "name = '\xff\xfe'", R"("name" = ($1::text)::text)", {"\xff\xfe"}},
      {PG, "a = 1 \xff", FAILS},
      {PG, "a = 1 \xc2", FAILS},
      {PG, "a = 1 \xc0\xa0", FAILS},  // an overlong form is not white space
      {PG, "a = 1 \xe2\x80", FAILS},
      {PG, "a = 1 ; ", FAILS},
      {PG, "a = 1 #", FAILS},
      {PG, "a = $1", FAILS},
      {PG, "a = @P1", FAILS},
      {PG, "a = ?", FAILS},
  });
}

// Random byte strings drawn from the language's own alphabet: compiling must
// never crash, and any success must keep the placeholders and values in step.
TEST(TableFilter, RandomInputNeverBreaksTheCompiler) {
  const std::vector<std::string> pieces = {
      "a", "b", "name", "not", "in", "like", "ilike", "and", "or", "true", "null", "1", "-2", "3.5", "'x'",
      "\"y\"", "'", "\"", "\\", "=", "==", "!=", "!", "~", "!~", ">", ">=", "<", "<=", "&&", "||", "&",
      "|", "(", ")", ",", " ", "\t", "\xc2\xa0", "\xe2\x80", std::string(1, '\0'), ";", "-", "é", "$", "%", "_", "[",
  };
  std::mt19937 random(20261217);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  const FilterDialect dialects[] = {PG, MY, LITE, MS};
  int compiled = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    for (int count = length(random); count > 0; --count) text += pieces[pick(random)];
    FilterDialect dialect = dialects[round % 4];
    auto result = compile_filter_dialect(text, columns_for(dialect), dialect);
    if (!result.ok()) continue;
    ++compiled;
    std::size_t markers = 0;
    const std::string& sql = result->sql;
    for (std::size_t pos = 0; pos < sql.size(); ++pos) {
      if (dialect == PG && sql[pos] == '$') ++markers;
      if ((dialect == MY || dialect == LITE) && sql[pos] == '?') ++markers;
      if (dialect == MS && sql.compare(pos, 2, "@P") == 0) ++markers;
    }
    EXPECT_EQ(markers, result->params.size()) << text;
  }
  EXPECT_GT(compiled, 0);
}

// The SQLite fragments run on SQLite itself, values bound as text.
TEST(TableFilter, CompiledFiltersRunOnSqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const char* setup =
      "CREATE TABLE probe (id INTEGER, name VARCHAR(20), price REAL, untyped, flag BOOLEAN);"
      "INSERT INTO probe VALUES (1, 'Apple 50%', 10.5, 'x', 1), (2, 'banana_split', 20, 5, 0),"
      "(3, NULL, NULL, NULL, NULL), (4, 'back\\slash [x]', 5, 'y', 1);";
  ASSERT_EQ(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), SQLITE_OK);
  const Columns columns = {
      {"id", "INTEGER"}, {"name", "VARCHAR(20)"}, {"price", "REAL"}, {"untyped", ""}, {"flag", "BOOLEAN"},
  };
  auto count = [&](const std::string& filter) -> std::string {
    auto compiled = compile_filter_dialect(filter, columns, LITE);
    if (!compiled.ok()) return "does not compile";
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT count(*) FROM probe WHERE (" + compiled->sql + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return "bad SQL: " + sql;
    for (std::size_t idx = 0; idx < compiled->params.size(); ++idx) {
      const std::string& value = compiled->params[idx];
      sqlite3_bind_text(statement, static_cast<int>(idx + 1), value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT);
    }
    std::string result = sqlite3_step(statement) == SQLITE_ROW ? std::to_string(sqlite3_column_int(statement, 0))
                                                               : "step failed";
    sqlite3_finalize(statement);
    return result;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "4"},
      {"price > 10", "2"},
      {"id = '2'", "1"},
      {"name ~ '50%'", "1"},
      {"name ~ 'APPLE'", "1"},
      {"name ~ '_'", "1"},
      {R"(name ~ '\\')", "1"},
      {"name !~ 'a'", "1"},
      {"flag = true", "2"},
      {"untyped = 5", "1"},
      {"name like 'b%'", "2"},
      {"id in (1, 2)", "2"},
      {"name = null", "1"},
      {"not (id = 1 or id = 2) and id != 3", "1"},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(count(filter), expected) << filter;
  sqlite3_close(db);
}

TEST(TableFilter, FilterColumnsFromPostgresRows) {
  auto columns = filter_columns_from_rows({{"id", "integer"}, {"name", "text", "extra"}});
  ASSERT_TRUE(columns.ok());
  EXPECT_EQ(*columns, (Columns{{"id", "integer"}, {"name", "text"}}));
  EXPECT_TRUE(filter_columns_from_rows({})->empty());

  const std::vector<std::vector<connections::PostgresRow>> unreadable = {
      {{"id", std::nullopt}},
      {{std::nullopt, "integer"}},
      {{"id"}},
      {{"id", "integer"}, {}},
  };
  for (const auto& rows : unreadable) {
    auto failed = filter_columns_from_rows(rows);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code(), CommandErrorCode::table_preview_failed);
    EXPECT_EQ(failed.error().message(), "Orvane could not load data from this table.");
  }
}

}  // namespace
}  // namespace orvane::table_filter
