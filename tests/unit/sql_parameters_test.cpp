// SQL parameters: the per-dialect placeholder scanner (quotes, dollar
// quotes, comments, casts and slices that are not placeholders), keys and
// labels, number hints, the SQL Server DECLARE and EXEC rules, the parameter
// list, the user's values and the numbered form.
#include <gtest/gtest.h>

#include "core/sql_parameters/sql_parameters.hpp"

namespace orvane::sql_parameters {
namespace {

PreparedSqlInternalStatement statement_of(std::string text) {
  PreparedSqlInternalStatement statement;
  statement.text = std::move(text);
  return statement;
}

std::vector<PreparedSqlInternalStatement> attached(const std::vector<std::string>& texts, ParameterDialect dialect) {
  std::vector<PreparedSqlInternalStatement> statements;
  std::string whole;
  for (const std::string& text : texts) {
    statements.push_back(statement_of(text));
    whole += text + ";";
  }
  attach_placeholders(statements, whole, dialect);
  return statements;
}

// "key=label" for every placeholder of every statement, in order.
std::vector<std::string> found(const std::vector<std::string>& texts, ParameterDialect dialect) {
  std::vector<std::string> list;
  for (const auto& statement : attached(texts, dialect))
    for (const Placeholder& placeholder : statement.placeholders)
      list.push_back(placeholder.key == placeholder.label ? placeholder.key : placeholder.key + "=" + placeholder.label);
  return list;
}

using List = std::vector<std::string>;

TEST(SqlParameters, FindsPlaceholdersPerDialect) {
  struct Case {
    ParameterDialect dialect;
    std::vector<std::string> statements;
    List expected;
  };
  const auto pg = ParameterDialect::postgres;
  const auto my = ParameterDialect::mysql;
  const auto lite = ParameterDialect::sqlite;
  const auto ms = ParameterDialect::sqlserver;
  const std::vector<Case> cases = {
      {pg, {"SELECT x::text, a[1:2], a[:2], b[c:d] FROM t"}, {}},
      {pg, {"SELECT '$1', \"$1\", $$ $1 $$, $tag$ $1 ; $tag$, /* $1 /* nested */ $1 */ 1 -- $1\n, $2"}, {"$2"}},
      // In an E-string a backslash keeps the string open; in a plain one it does not.
      {pg, {"SELECT E'\\', $1"}, {}},
      {pg, {"SELECT '\\', $1"}, {"$1"}},
      {pg, {"SELECT e'\\'', $1"}, {"$1"}},
      {pg, {"SELECT name'\\', $1"}, {"$1"}},
      {pg, {"SELECT $1, $01, :name, :Name, $12"}, {"$1", "$1", ":name", ":Name", "$12"}},
      {pg, {"SELECT $99999999999"}, {"$0"}},
      {pg, {"SELECT x:y, t.:a, ::b, $a$ unterminated $1"}, {}},
      {pg, {"SELECT $ 1, $x, ?, @a, :_1"}, {":_1"}},
      {pg, {"-- set up\nCREATE FUNCTION f(int) RETURNS int AS $$ SELECT $1 $$ LANGUAGE sql"}, {}},
      {pg, {"/* c */ do $$ BEGIN PERFORM $1; END $$", "alter table t add c int default :x",
            "PREPARE p AS SELECT $1", "DEALLOCATE :x", "SELECT :y"},
       {":y"}},
      {pg, {"SELECT '$1"}, {}},
      {my, {"SELECT ?, ?", "SELECT ? FROM t WHERE a = :a"}, {"?1", "?2", "?3", ":a"}},
      {my, {"# $1 ?\nSELECT ?, '?', \"a\\\"?\", `?`, $1 -- ?"}, {"?1"}},
      {my, {"SELECT /* ? /* ? */ ?"}, {"?1"}},
      {lite, {"SELECT ?1, ?, @x, $x, :a, [?], `?`, \"?\""}, {"?1", ":a"}},
      {lite, {"SELECT ?", "SELECT ?"}, {"?1", "?2"}},
      {ms, {"DECLARE @x int = 1, @y int; SELECT @x, @y, @p"}, {"@p"}},
      {ms, {"EXEC dbo.p @a = @b, @c=@D"}, {"@b", "@d=@D"}},
      {ms, {"SELECT @@ROWCOUNT, @Id, @id, x@y, [@z], '@w'"}, {"@id=@Id", "@id"}},
      {ms, {"SELECT /* /* @a */ @b */ @c"}, {"@c"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.statements.front());
    EXPECT_EQ(found(test.statements, test.dialect), test.expected);
  }
}

TEST(SqlParameters, DeclaredVariablesComeFromTheWholeText) {
  // A DECLARE in an earlier statement of the script hides the variable in
  // later ones; a statement word ends the DECLARE.
  std::vector<PreparedSqlInternalStatement> statements = {statement_of("SELECT @x, @y, @z, @w")};
  attach_placeholders(statements,
                      "DECLARE @x int, @y TABLE (a int, @not_declared int); DECLARE @q int SELECT @z, @w",
                      ParameterDialect::sqlserver);
  std::vector<std::string> keys;
  for (const Placeholder& placeholder : statements[0].placeholders) keys.push_back(placeholder.key);
  EXPECT_EQ(keys, (List{"@z", "@w"}));
}

TEST(SqlParameters, MarksPlaceholdersWhereNumbersAreExpected) {
  struct Case {
    ParameterDialect dialect;
    std::string text;
    std::vector<bool> numeric;
    std::vector<std::optional<std::string>> casts;
  };
  const std::vector<Case> cases = {
      {ParameterDialect::postgres, "SELECT * FROM t LIMIT $1 OFFSET $2", {true, true}, {std::nullopt, std::nullopt}},
      {ParameterDialect::postgres, "SELECT * FROM t FETCH NEXT $1 ROWS ONLY", {true}, {std::nullopt}},
      {ParameterDialect::postgres, "SELECT $1::double precision, $2::varchar(10), $3::INT8, $4:: int, $5::",
       {true, false, true, false, false}, {"double", "varchar", "int8", std::nullopt, std::nullopt}},
      {ParameterDialect::sqlserver, "SELECT TOP (@n) * FROM t", {true}, {std::nullopt}},
      {ParameterDialect::sqlserver, "SELECT TOP @n * FROM t WHERE a = @a", {true, false}, {std::nullopt, std::nullopt}},
      {ParameterDialect::mysql, "SELECT * FROM t LIMIT ?, ?", {true, false}, {std::nullopt, std::nullopt}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto statements = attached({test.text}, test.dialect);
    ASSERT_EQ(statements[0].placeholders.size(), test.numeric.size());
    for (std::size_t idx = 0; idx < test.numeric.size(); ++idx) {
      EXPECT_EQ(statements[0].placeholders[idx].numeric, test.numeric[idx]) << idx;
      EXPECT_EQ(statements[0].placeholders[idx].cast, test.casts[idx]) << idx;
    }
  }
}

TEST(SqlParameters, ListsEachKeyOnceWithTheServersTypeHint) {
  auto statements = attached({"SELECT $1, $1::int, :name::numeric", "SELECT :name, $2 LIMIT :n"},
                             ParameterDialect::postgres);
  auto infos = parameter_infos(statements, {});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[0].key, "$1");
  EXPECT_EQ(infos[0].label, "$1");
  EXPECT_FALSE(infos[0].type_name.has_value());
  EXPECT_FALSE(infos[0].numeric);  // from its first occurrence
  EXPECT_EQ(infos[1].key, ":name");
  EXPECT_EQ(infos[1].type_name.value_or(""), "numeric");
  EXPECT_TRUE(infos[1].numeric);
  EXPECT_EQ(infos[2].key, "$2");
  EXPECT_EQ(infos[3].key, ":n");
  EXPECT_TRUE(infos[3].numeric);

  TypeHints hints;
  hints["$1"] = {"integer", true};
  hints[":name"] = {"text", false};
  infos = parameter_infos(statements, hints);
  EXPECT_EQ(infos[0].type_name.value_or(""), "integer");
  EXPECT_TRUE(infos[0].numeric);
  EXPECT_EQ(infos[1].type_name.value_or(""), "text");
  EXPECT_TRUE(infos[1].numeric) << "the placeholder's own flag still counts";
  EXPECT_EQ(unique_keys(statements[0].placeholders), (List{"$1", ":name"}));
}

SqlParameterValue value_of(std::string key, SqlParameterKind kind, std::optional<std::string> text) {
  return {std::move(key), kind, std::move(text)};
}

TEST(SqlParameters, AppliesTextNullAndNumberValues) {
  struct Case {
    SqlParameterValue value;
    std::optional<PlaceholderValue> expected;  // none: "needs a number"
  };
  const auto number = SqlParameterKind::number;
  const std::vector<Case> cases = {
      {value_of(":a", number, "  42 "), PlaceholderValue(std::int64_t{42})},
      {value_of(":a", number, "+7"), PlaceholderValue(std::int64_t{7})},
      {value_of(":a", number, "-9223372036854775808"), PlaceholderValue(std::numeric_limits<std::int64_t>::min())},
      {value_of(":a", number, "9223372036854775808"), PlaceholderValue(NumberText{"9223372036854775808"})},
      {value_of(":a", number, "1.5e3"), PlaceholderValue(NumberText{"1.5e3"})},
      {value_of(":a", number, "-.5"), PlaceholderValue(NumberText{"-.5"})},
      {value_of(":a", number, "1e999"), std::nullopt},
      {value_of(":a", number, "abc"), std::nullopt},
      {value_of(":a", number, "+"), std::nullopt},
      {value_of(":a", number, ""), std::nullopt},
      {value_of(":a", number, std::nullopt), std::nullopt},
      {value_of(":a", number, "1,5"), std::nullopt},
      {value_of(":a", number, "+-1"), std::nullopt},
      {value_of(":a", number, "1e5; DROP TABLE t"), std::nullopt},
      {value_of(":a", number, "0x10"), std::nullopt},
      {value_of(":a", number, "1-2"), std::nullopt},
      {value_of(":a", SqlParameterKind::text, std::nullopt), PlaceholderValue(std::string())},
      {value_of(":a", SqlParameterKind::text, " x' "), PlaceholderValue(std::string(" x' "))},
      {value_of(":a", SqlParameterKind::null, "ignored"), PlaceholderValue(NullValue{})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.value.value.value_or("<absent>"));
    auto statements = attached({"SELECT :a, :a"}, ParameterDialect::postgres);
    auto applied = apply_values(statements, {test.value});
    if (!test.expected) {
      ASSERT_FALSE(applied.ok());
      EXPECT_EQ(applied.error().code(), CommandErrorCode::sql_statement_invalid);
      EXPECT_EQ(applied.error().message(), ":a needs a number.");
      continue;
    }
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    for (const Placeholder& placeholder : statements[0].placeholders) EXPECT_EQ(placeholder.value, test.expected);
  }
}

TEST(SqlParameters, ApplyValuesNamesTheMissingParameterAndLetsTheLaterValueCount) {
  auto statements = attached({"SELECT :a", "SELECT @Id"}, ParameterDialect::sqlserver);
  auto missing = apply_values(statements, {value_of(":a", SqlParameterKind::text, "x")});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::sql_statement_invalid);
  EXPECT_EQ(missing.error().message(), "Enter a value for @Id to run this SQL.");

  auto applied = apply_values(statements, {value_of(":a", SqlParameterKind::text, "first"),
                                           value_of("@id", SqlParameterKind::null, std::nullopt),
                                           value_of(":a", SqlParameterKind::text, "second"),
                                           value_of(":unused", SqlParameterKind::number, "not a number")});
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(statements[0].placeholders[0].value, PlaceholderValue(std::string("second")));
  EXPECT_EQ(statements[1].placeholders[0].value, PlaceholderValue(NullValue{}));
}

TEST(SqlParameters, NumberedFormFollowsFirstAppearance) {
  auto statements = attached({"SELECT $2, $1, $2::int, ':x' || :x", "SELECT 1"}, ParameterDialect::postgres);
  EXPECT_EQ(numbered_sql(statements[0]), "SELECT $1, $2, $1::int, ':x' || $3");
  EXPECT_EQ(numbered_sql(statements[1]), "SELECT 1");
}

TEST(SqlParameters, ReplacementSkipsRangesOutsideTheText) {
  Placeholder inside;
  inside.start = 7;
  inside.end = 9;
  Placeholder outside;
  outside.start = 30;
  outside.end = 40;
  Placeholder overlapping;
  overlapping.start = 8;
  overlapping.end = 9;
  const auto rule = [](const Placeholder&) { return std::string("?"); };
  EXPECT_EQ(replace_placeholders("SELECT $1", {outside, overlapping, inside}, rule), "SELECT ?");
}

TEST(SqlParameters, NumericTypeNames) {
  for (const char* name : {"int", "oid", "int2", "int4", "int8", "real", "float", "money", "bigint", "float4", "float8",
                           "double", "integer", "numeric", "decimal", "smallint"})
    EXPECT_TRUE(is_numeric_type(name)) << name;
  for (const char* name : {"INT", "text", "bool", "varchar", "int4[]", "", "serial"})
    EXPECT_FALSE(is_numeric_type(name)) << name;
}

TEST(SqlParameters, ScannerSurvivesHostileText) {
  const std::vector<std::string> inputs = {
      std::string(100000, '$'), std::string(100000, ':'), std::string(50000, '/') + std::string(50000, '*'),
      "$$", "$a", "E'", "'\\", std::string("\0:a\xff\x80@b", 8), "[", "`", "--", "/*/", "?1?2?",
  };
  for (const std::string& text : inputs) {
    for (auto dialect : {ParameterDialect::postgres, ParameterDialect::mysql, ParameterDialect::sqlite,
                         ParameterDialect::sqlserver}) {
      const auto list = tokens(text, dialect);
      std::size_t previous_end = 0;
      bool ordered = true;
      for (const Token& token : list) {
        ordered = ordered && previous_end <= token.start && token.start < token.end && token.end <= text.size();
        previous_end = token.end;
      }
      EXPECT_TRUE(ordered);
      std::vector<PreparedSqlInternalStatement> statements = {statement_of(text)};
      attach_placeholders(statements, text, dialect);
      (void)numbered_sql(statements[0]);
    }
  }
}

}  // namespace
}  // namespace orvane::sql_parameters
