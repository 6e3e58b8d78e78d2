// Parameter binding per engine: PostgreSQL settings and typed reads (over a
// scripted client: what is prepared, what is sent, and that values travel
// only as query parameters), the type texts, the MySQL rule, SQLite values
// against real prepared statements, and the SQL Server query.
#include <gtest/gtest.h>

#include "core/sql_parameters/binding.hpp"
#include "core/sql_statements/postgres_type_name.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/statement.hpp"
#include "fake_postgres.hpp"
#include "runtime_test_support.hpp"

namespace orvane::sql_parameters {
namespace {

namespace rts = runtime::test_support;
using connections::PostgresParam;
using connections::PostgresType;
using connections::test_support::FakePostgresClient;

const PostgresType kInt4{23, "pg_catalog", "int4"};
const PostgresType kText{25, "pg_catalog", "text"};
const PostgresType kUnknown{705, "pg_catalog", "unknown"};

PreparedSqlInternalStatement prepared(std::string text, std::vector<std::pair<std::string, PlaceholderValue>> values,
                                      ParameterDialect dialect = ParameterDialect::postgres) {
  std::vector<PreparedSqlInternalStatement> statements(1);
  statements[0].statement_id = "id-1";
  statements[0].reason = "Read-only statement detected.";
  statements[0].start_offset = 3;
  statements[0].end_offset = 30;
  statements[0].safety = SqlSafetyLevel::read_only;
  statements[0].text = std::move(text);
  attach_placeholders(statements, statements[0].text, dialect);
  for (Placeholder& placeholder : statements[0].placeholders)
    for (const auto& [key, value] : values)
      if (placeholder.key == key) placeholder.value = value;
  return statements[0];
}

std::shared_ptr<FakePostgresClient> client_inferring(std::vector<PostgresType> types) {
  auto client = std::make_shared<FakePostgresClient>();
  client->types_handler = [types](const std::string&) -> Result<std::vector<PostgresType>> { return types; };
  client->handler = [](const std::string&, const std::vector<PostgresParam>&) -> Result<std::vector<connections::PostgresRow>> {
    return std::vector<connections::PostgresRow>{};
  };
  return client;
}

Result<PreparedSqlInternalStatement> bind(std::shared_ptr<FakePostgresClient> client, PreparedSqlInternalStatement statement) {
  auto future = rts::start(bind_postgres(std::move(client), std::move(statement)));
  return rts::outcome(future);
}

TEST(PostgresBinding, StoresValuesAsSettingsAndReadsThemWithTheInferredType) {
  auto client = client_inferring({kInt4, kText});
  auto statement = prepared("SELECT * FROM t WHERE id = :id AND name IS DISTINCT FROM :name",
                            {{":id", std::int64_t{7}}, {":name", NullValue{}}});
  auto bound = bind(client, statement);
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  EXPECT_EQ(client->prepared, (std::vector<std::string>{"SELECT * FROM t WHERE id = $1 AND name IS DISTINCT FROM $2"}));
  ASSERT_EQ(client->queries.size(), 1u);
  EXPECT_EQ(client->queries[0], "SELECT set_config($1, $2, false)");
  EXPECT_EQ(client->query_params[0], (std::vector<PostgresParam>{std::string("orvane.param_1"), std::string("7")}));
  EXPECT_EQ(bound->text,
            "SELECT * FROM t WHERE id = (pg_catalog.current_setting('orvane.param_1')::\"pg_catalog\".\"int4\") AND "
            "name IS DISTINCT FROM (NULL::\"pg_catalog\".\"text\")");
  EXPECT_TRUE(bound->placeholders.empty());
  EXPECT_EQ(bound->statement_id, "id-1");
  EXPECT_EQ(bound->start_offset, 3u);
  EXPECT_EQ(bound->end_offset, 30u);
  EXPECT_EQ(bound->safety, SqlSafetyLevel::read_only);
}

TEST(PostgresBinding, ValuesNeverEnterTheStatementText) {
  auto client = client_inferring({kText, kText, kText});
  const std::string hostile = "'); DROP TABLE t; --";
  auto statement = prepared("SELECT $2, $1, $2, $3",
                            {{"$1", std::string(hostile)}, {"$2", NumberText{"1.5e3"}}, {"$3", std::string("x")}});
  auto bound = bind(client, statement);
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(bound->text.find("DROP"), std::string::npos);
  EXPECT_EQ(client->queries[0], "SELECT set_config($1, $2, false), set_config($3, $4, false), set_config($5, $6, false)");
  EXPECT_EQ(client->query_params[0],
            (std::vector<PostgresParam>{std::string("orvane.param_1"), std::string("1.5e3"),
                                        std::string("orvane.param_2"), hostile, std::string("orvane.param_3"),
                                        std::string("x")}));
  // The same key twice: one setting, the same read at both places.
  const std::string first = "(pg_catalog.current_setting('orvane.param_1')::\"pg_catalog\".\"text\")";
  const std::string second = "(pg_catalog.current_setting('orvane.param_2')::\"pg_catalog\".\"text\")";
  const std::string third = "(pg_catalog.current_setting('orvane.param_3')::\"pg_catalog\".\"text\")";
  EXPECT_EQ(bound->text, "SELECT " + first + ", " + second + ", " + first + ", " + third);
}

TEST(PostgresBinding, NullOnlyStatementsSendNoSettingsAndUntypedParametersReadAsText) {
  auto client = client_inferring({kUnknown});
  auto bound = bind(client, prepared("SELECT $1, $2", {{"$1", NullValue{}}, {"$2", NullValue{}}}));
  ASSERT_TRUE(bound.ok());
  EXPECT_TRUE(client->queries.empty());
  // The server reported one type for two parameters: the second is text too.
  EXPECT_EQ(bound->text, "SELECT (NULL::pg_catalog.text), (NULL::pg_catalog.text)");
}

TEST(PostgresBinding, FailuresOfThePrepareOrTheSettingsQueryRewriteNothing) {
  auto refusing = std::make_shared<FakePostgresClient>();
  refusing->types_handler = [](const std::string&) -> Result<std::vector<PostgresType>> {
    return fail(CommandError(CommandErrorCode::sql_execution_failed, "syntax error"));
  };
  auto bound = bind(refusing, prepared("SELECT :a", {{":a", std::string("x")}}));
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message(), "syntax error");
  EXPECT_TRUE(refusing->queries.empty());

  auto failing = client_inferring({kText});
  failing->handler = [](const std::string&, const std::vector<PostgresParam>&) -> Result<std::vector<connections::PostgresRow>> {
    return fail(CommandError(CommandErrorCode::sql_execution_failed, "current transaction is aborted"));
  };
  bound = bind(failing, prepared("SELECT :a", {{":a", std::string("x")}}));
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().message(), "current transaction is aborted");
}

TEST(PostgresBinding, TypeTexts) {
  struct Case {
    PostgresType type;
    std::string cast;
    std::string label;
  };
  const std::vector<Case> cases = {
      {kInt4, "\"pg_catalog\".\"int4\"", "integer"},
      {kUnknown, "pg_catalog.text", "unknown"},
      {{1007, "pg_catalog", "_int4"}, "\"pg_catalog\".\"_int4\"", "integer[]"},
      {{1042, "pg_catalog", "bpchar"}, "\"pg_catalog\".\"bpchar\"", "character"},
      {{701, "pg_catalog", "float8"}, "\"pg_catalog\".\"float8\"", "double precision"},
      {{700, "pg_catalog", "float4"}, "\"pg_catalog\".\"float4\"", "real"},
      {{21, "pg_catalog", "int2"}, "\"pg_catalog\".\"int2\"", "smallint"},
      {{20, "pg_catalog", "int8"}, "\"pg_catalog\".\"int8\"", "bigint"},
      {{16, "pg_catalog", "bool"}, "\"pg_catalog\".\"bool\"", "boolean"},
      {{1700, "pg_catalog", "numeric"}, "\"pg_catalog\".\"numeric\"", "numeric"},
      {{1043, "pg_catalog", "varchar"}, "\"pg_catalog\".\"varchar\"", "varchar"},
      {{1184, "pg_catalog", "timestamptz"}, "\"pg_catalog\".\"timestamptz\"", "timestamptz"},
      {{90001, "my schema", "odd\"type"}, "\"my schema\".\"odd\"\"type\"", "odd\"type"},
      {{90002, "public", "_mood"}, "\"public\".\"_mood\"", "mood[]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.type.name);
    EXPECT_EQ(postgres_cast(test.type), test.cast);
    EXPECT_EQ(postgres_type_label(test.type), test.label);
  }
}

TEST(MysqlBinding, EveryPlaceholderBecomesAQuestionMark) {
  auto statement = prepared("SELECT ?, :a, '?' FROM t WHERE b = ?", {}, ParameterDialect::mysql);
  EXPECT_EQ(replace_placeholders(statement.text, statement.placeholders, mysql_placeholder),
            "SELECT ?, ?, '?' FROM t WHERE b = ?");
}

TEST(SqliteBinding, ListsValuesInTheStatementsParameterOrder) {
  auto connection = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  auto statement = prepared("SELECT ?, :a, ?", {{"?1", std::int64_t{1}}, {":a", NumberText{"1.5"}}, {"?2", NullValue{}}},
                            ParameterDialect::sqlite);
  auto sqlite_statement = connection->prepare(statement.text);
  ASSERT_TRUE(sqlite_statement.ok());
  auto values = sqlite_values(*sqlite_statement, statement.placeholders);
  ASSERT_TRUE(values.ok()) << values.error();
  EXPECT_EQ(*values, (std::vector<SqliteValue>{std::int64_t{1}, 1.5, SqliteNull{}}));

  // Number text that is not a finite double stays text.
  auto big = prepared("SELECT :n, :t", {{":n", NumberText{"1e999"}}, {":t", std::string("x")}}, ParameterDialect::sqlite);
  auto big_statement = connection->prepare(big.text);
  ASSERT_TRUE(big_statement.ok());
  values = sqlite_values(*big_statement, big.placeholders);
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, (std::vector<SqliteValue>{std::string("1e999"), std::string("x")}));
}

TEST(SqliteBinding, RefusesParameterFormsOrvaneDoesNotFillIn) {
  auto connection = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection.ok());
  struct Case {
    std::string text;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"SELECT ?1, :a", "?1"},
      {"SELECT @x, :a", "@x"},
      {"SELECT $x, :a", "$x"},
      {"SELECT :a, :b", ":b"},  // no value for :b
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    auto statement = prepared(test.text, {{":a", std::string("v")}}, ParameterDialect::sqlite);
    auto sqlite_statement = connection->prepare(test.text);
    ASSERT_TRUE(sqlite_statement.ok());
    auto values = sqlite_values(*sqlite_statement, statement.placeholders);
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error(), "Parameter " + test.named + " has no value. Orvane fills in :name and ? parameters.");
  }
  // A nameless parameter with no "?" placeholder left.
  auto statement = prepared("SELECT :a", {{":a", std::string("v")}}, ParameterDialect::sqlite);
  auto sqlite_statement = connection->prepare("SELECT ?, :a");
  ASSERT_TRUE(sqlite_statement.ok());
  auto values = sqlite_values(*sqlite_statement, statement.placeholders);
  ASSERT_FALSE(values.ok());
  EXPECT_EQ(values.error(), "Parameter ? has no value. Orvane fills in :name and ? parameters.");
}

TEST(SqlServerBinding, NumbersKeysAndBindsOneValuePerKey) {
  auto statement = prepared("SELECT @a, @b, @A, @c, @d",
                            {{"@a", std::int64_t{-5}}, {"@b", NumberText{"1.5"}}, {"@c", NullValue{}},
                             {"@d", std::string("N'x'")}},
                            ParameterDialect::sqlserver);
  const tds::Query query = sqlserver_query(statement);
  EXPECT_EQ(query.text, "SELECT @P1, @P2, @P1, @P3, @P4");
  EXPECT_EQ(query.values, (std::vector<tds::ColumnData>{tds::ColumnData::i64(-5), tds::ColumnData::string("1.5"),
                                                         tds::ColumnData::string(std::nullopt),
                                                         tds::ColumnData::string("N'x'")}));
}

}  // namespace
}  // namespace orvane::sql_parameters

namespace orvane {
namespace {

TEST(PostgresTypeName, NamesTypesAsSqlWritesThem) {
  struct Case {
    connections::PostgresType type;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{23, "pg_catalog", "int4"}, "integer"},
      {{18, "pg_catalog", "char"}, "\"char\""},
      {{1043, "pg_catalog", "varchar"}, "character varying"},
      {{1015, "pg_catalog", "_varchar"}, "character varying[]"},
      {{1015, "", ""}, "character varying[]"},  // known by oid alone
      {{1184, "", ""}, "timestamp with time zone"},
      {{1700, "pg_catalog", "numeric"}, "numeric"},
      {{1231, "pg_catalog", "_numeric"}, "numeric[]"},
      {{90001, "public", "mood"}, "mood"},
      {{90002, "public", "_mood"}, "mood[]"},
      {{90003, "public", "_int4"}, "int4[]"},  // a user's type that only looks built in
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.type.name);
    EXPECT_EQ(postgres_type_name(test.type), test.name);
  }
}

}  // namespace
}  // namespace orvane
