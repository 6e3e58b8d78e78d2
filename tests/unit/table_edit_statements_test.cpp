// The SQL of grid edits for PostgreSQL, MySQL/MariaDB and SQLite: exact
// statement texts and parameter orders, quoting of hostile names, refusals
// of malformed changes, the mapping of server refusals, and the MySQL
// column-type readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mysql/edit_statements.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/statement.hpp"
#include "core/table_edits/edit_statements.hpp"

namespace orvane::table_edits {
namespace {

using namespace std::string_literals;
using contracts::TableEditValue;
using Params = std::vector<std::optional<std::string>>;

const CommandError kInvalid{CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."};

contracts::TableRowIdentity key(std::vector<std::string> columns, std::vector<std::string> values) {
  return {contracts::TableRowIdentityKind::primary_key, std::nullopt, std::move(columns), std::move(values)};
}

contracts::TableEditCellChange change(std::string column, TableEditValue original, TableEditValue proposed) {
  return {std::move(column), std::move(original), std::move(proposed)};
}

TableEditValue text(std::string value) { return TableEditValue::text(std::move(value)); }
const TableEditValue kNull = TableEditValue::null();

// --- PostgreSQL ------------------------------------------------------------------

const PostgresColumnTypes kTypes{{"id", "integer"}, {"name", "text"}, {"doc", " JSON "}, {"bin", "jsonb"},
                                 {"region", "character varying(8)"}, {"say\"what", "text"}};

TEST(PostgresEditStatements, UpdateSetsThenNamesThenGuards) {
  auto built = build_postgres_update("public", "items",
                                     {key({"id"}, {"7"}), {change("name", text("a"), text("b"))}},
                                     {{"id", "integer"}, {"name", "text"}});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            R"(UPDATE "public"."items" SET "name" = ($1::text)::text WHERE "id" = ($2::text)::integer AND )"
            R"("name" IS NOT DISTINCT FROM ($3::text)::text)");
  EXPECT_EQ(built->params, (Params{"b", "7", "a"}));
}

TEST(PostgresEditStatements, UpdateGuardsByColumnType) {
  // Two changes, two key columns: SET $1 $2, keys $3 $4, guards $5 $6.
  auto built = build_postgres_update(
      "s", "t",
      {key({"id", "region"}, {"1", "eu"}), {change("doc", text("{}"), text("[1]")), change("bin", kNull, text("2"))}},
      kTypes);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            R"(UPDATE "s"."t" SET "doc" = ($1::text):: JSON , "bin" = ($2::text)::jsonb )"
            R"(WHERE "id" = ($3::text)::integer AND "region" = ($4::text)::character varying(8) )"
            R"(AND "doc"::jsonb IS NOT DISTINCT FROM ($5::text)::jsonb )"
            R"(AND "bin" IS NOT DISTINCT FROM ($6::text)::jsonb)");
  EXPECT_EQ(built->params, (Params{"[1]", "2", "1", "eu", "{}", std::nullopt}));

  // Columns without a type get untyped placeholders, also with an empty map.
  auto untyped = build_postgres_update("s", "t", {key({"id"}, {"1"}), {change("x", text("o"), kNull)}}, {});
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->sql, R"(UPDATE "s"."t" SET "x" = $1 WHERE "id" = $2 AND "x" IS NOT DISTINCT FROM $3)");
  EXPECT_EQ(untyped->params, (Params{std::nullopt, "1", "o"}));
}

TEST(PostgresEditStatements, UpdateRefusesMalformedChanges) {
  struct Case {
    const char* what;
    contracts::TableEditRowChange row;
  };
  const Case cases[] = {
      {"no identity", {key({}, {}), {change("name", kNull, kNull)}}},
      {"two key columns, one value", {key({"id", "region"}, {"1"}), {change("name", kNull, kNull)}}},
      {"more values than key columns", {key({"id"}, {"1", "2"}), {change("name", kNull, kNull)}}},
      {"no changes", {key({"id"}, {"1"}), {}}},
      {"changes a key column", {key({"id"}, {"1"}), {change("name", kNull, kNull), change("id", kNull, kNull)}}},
      {"blank key column", {key({" "}, {"1"}), {change("name", kNull, kNull)}}},
      {"blank changed column", {key({"id"}, {"1"}), {change("\t", kNull, kNull)}}},
      {"NUL in changed column", {key({"id"}, {"1"}), {change("na\0me"s, kNull, kNull)}}},
  };
  for (const auto& c : cases) {
    auto built = build_postgres_update("s", "t", c.row, kTypes);
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error(), kInvalid) << c.what;
  }
  // Repeating a changed column is left to the server.
  EXPECT_TRUE(build_postgres_update(
      "s", "t", {key({"id"}, {"1"}), {change("name", kNull, kNull), change("name", kNull, kNull)}}, kTypes));
}

TEST(PostgresEditStatements, InsertCastsEveryValueToItsColumnType) {
  contracts::TableEditInsert insert{{{"name", text("n")}, {"id", kNull}, {"say\"what", text("q")}}};
  auto built = build_postgres_insert("pub\"lic", "it\"ems", insert, kTypes);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            R"(INSERT INTO "pub""lic"."it""ems" ("name", "id", "say""what") )"
            R"(VALUES (($1::text)::text, ($2::text)::integer, ($3::text)::text))");
  EXPECT_EQ(built->params, (Params{"n", std::nullopt, "q"}));

  auto defaults = build_postgres_insert("s", "t", {}, {});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->sql, R"(INSERT INTO "s"."t" DEFAULT VALUES)");
  EXPECT_TRUE(defaults->params.empty());

  auto unknown = build_postgres_insert("s", "t", {{{"name", text("n")}, {"nope", text("x")}}}, kTypes);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kInvalid);
  EXPECT_FALSE(build_postgres_insert("s", "t", {{{"name", text("n")}}}, {}));
  // Names match exactly: no case folding, no trimming.
  EXPECT_FALSE(build_postgres_insert("s", "t", {{{"Name", text("n")}}}, kTypes));
  EXPECT_FALSE(build_postgres_insert("s", "t", {{{"name ", text("n")}}}, kTypes));
}

TEST(PostgresEditStatements, DeleteComparesGuardsAsText) {
  contracts::TableEditDelete removal;
  removal.identity = key({"id", "region"}, {"7", "eu"});
  removal.original = {{"name", kNull}, {"doc", text("{\"a\": 1}")}};
  auto built = build_postgres_delete("s", "t", removal, kTypes);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            R"(DELETE FROM "s"."t" WHERE "id" = ($1::text)::integer AND "region" = ($2::text)::character varying(8) )"
            R"(AND "name"::text IS NOT DISTINCT FROM $3::text AND "doc"::text IS NOT DISTINCT FROM $4::text)");
  EXPECT_EQ(built->params, (Params{"7", "eu", std::nullopt, "{\"a\": 1}"}));

  removal.original.clear();
  auto keys_only = build_postgres_delete("s", "t", removal, kTypes);
  ASSERT_TRUE(keys_only);
  EXPECT_EQ(keys_only->sql,
            R"(DELETE FROM "s"."t" WHERE "id" = ($1::text)::integer AND "region" = ($2::text)::character varying(8))");
  EXPECT_EQ(keys_only->params, (Params{"7", "eu"}));

  // Unlike an update, a delete needs the type of every column it names.
  contracts::TableEditDelete untyped_key;
  untyped_key.identity = key({"x"}, {"1"});
  EXPECT_EQ(build_postgres_delete("s", "t", untyped_key, kTypes).error(), kInvalid);
  contracts::TableEditDelete untyped_guard;
  untyped_guard.identity = key({"id"}, {"1"});
  untyped_guard.original = {{"x", kNull}};
  EXPECT_EQ(build_postgres_delete("s", "t", untyped_guard, kTypes).error(), kInvalid);
  EXPECT_FALSE(build_postgres_delete("s", "t", untyped_guard, {}));
  // A delete that would name no row is never written.
  EXPECT_FALSE(build_postgres_delete("s", "t", {}, kTypes));
  contracts::TableEditDelete uneven;
  uneven.identity = key({"id", "region"}, {"1"});
  EXPECT_FALSE(build_postgres_delete("s", "t", uneven, kTypes));
}

TEST(PostgresEditStatements, HostileNamesStayInsideTheirQuotes) {
  const std::string hostile = "x\" = 1; DROP TABLE t; --";
  auto built = build_postgres_update(hostile, hostile, {key({hostile}, {"1"}), {change("name", kNull, text("v"))}},
                                     {{hostile, "integer"}, {"name", "text"}});
  ASSERT_TRUE(built);
  const std::string quoted = R"("x"" = 1; DROP TABLE t; --")";
  EXPECT_EQ(built->sql, "UPDATE " + quoted + "." + quoted + R"( SET "name" = ($1::text)::text WHERE )" + quoted +
                            R"( = ($2::text)::integer AND "name" IS NOT DISTINCT FROM ($3::text)::text)");
  // Values never reach the text.
  auto valued = build_postgres_insert("s", "t", {{{"name", text("'); DROP TABLE t; --")}}}, kTypes);
  ASSERT_TRUE(valued);
  EXPECT_EQ(valued->sql.find("DROP"), std::string::npos);
  EXPECT_EQ(valued->params, (Params{"'); DROP TABLE t; --"}));
}

TEST(PostgresEditRejection, AddsTheServerTextOnlyForServerErrors) {
  postgres_wire::DriverError server;
  server.server = postgres_wire::ServerMessage{};
  server.server->code = "23505";
  server.server->message = "  duplicate key value violates unique constraint \"items_pkey\"  ";
  server.protocol = postgres_wire::WireError::server_error;
  EXPECT_EQ(postgres_edit_rejection(server),
            (CommandError{CommandErrorCode::table_edit_constraint_failed,
                          "The database rejected one or more table edits. Duplicate key value violates unique "
                          "constraint \"items_pkey\"."}));

  // At most 300 characters of the server's text, first letter capitalised.
  server.server->message = std::string(400, 'x');
  EXPECT_EQ(postgres_edit_rejection(server).message(),
            "The database rejected one or more table edits. X" + std::string(299, 'x') + ".");

  server.server->message = "   ";
  EXPECT_EQ(postgres_edit_rejection(server).message(), "The database rejected one or more table edits.");

  postgres_wire::DriverError lost;
  lost.closed = true;
  lost.protocol = postgres_wire::WireError::connection_closed;
  lost.text = "the connection closed";
  EXPECT_EQ(postgres_edit_rejection(lost), (CommandError{CommandErrorCode::table_edit_constraint_failed,
                                                         "The database rejected one or more table edits."}));
}

// --- SQLite ------------------------------------------------------------------------

TEST(SqliteEditPieces, InsertColumnsMustBeTableColumns) {
  const std::vector<std::string> columns{"id", "na\"me", "note"};
  auto built = build_sqlite_insert("my\"table", {{"na\"me", text("x")}, {"id", kNull}}, columns);
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, R"(INSERT INTO "my""table" ("na""me", "id") VALUES (?, ?))");
  EXPECT_EQ(build_sqlite_insert("t", {}, {}).value(), R"(INSERT INTO "t" DEFAULT VALUES)");

  for (const auto& bad : std::vector<std::vector<contracts::TableEditInsertValue>>{
           {{"missing", kNull}}, {{"id", kNull}, {"ID", kNull}}, {{" ", kNull}}, {{"id\0"s, kNull}}}) {
    auto refused = build_sqlite_insert("t", bad, columns);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInvalid);
  }
  EXPECT_FALSE(sqlite_insert_columns({{"id", kNull}}, {}));
  EXPECT_EQ(sqlite_insert_columns({{"note", kNull}, {"id", kNull}}, columns).value(),
            (std::vector<std::string>{R"("note")", R"("id")"}));
}

TEST(SqliteEditPieces, UpdateAssignmentsQuoteEachColumn) {
  EXPECT_EQ(sqlite_update_assignments({change("a", kNull, kNull), change("b\"c", kNull, kNull)}),
            (std::vector<std::string>{R"("a" = ?)", R"("b""c" = ?)"}));
  EXPECT_TRUE(sqlite_update_assignments({}).empty());
}

TEST(SqliteEditPieces, StatementsRunOnARealDatabaseWithHostileNames) {
  auto db = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(db);
  const std::string table = "my \"t\"; DROP TABLE x; --";
  ASSERT_TRUE(db->exec(R"(CREATE TABLE "my ""t""; DROP TABLE x; --" (id INTEGER PRIMARY KEY, "na""me" TEXT DEFAULT 'd'))"));
  const std::vector<std::string> columns{"id", "na\"me"};

  auto run = [&](const std::string& sql, const std::vector<std::optional<std::string>>& values) {
    auto statement = db->prepare(sql);
    ASSERT_TRUE(statement) << sql;
    for (std::size_t value_idx = 0; value_idx < values.size(); ++value_idx) {
      ASSERT_TRUE(statement->bind(static_cast<int>(value_idx + 1), values[value_idx]));
    }
    ASSERT_TRUE(statement->run()) << sql;
  };
  run(build_sqlite_insert(table, {{"id", text("1")}, {"na\"me", text("'); DROP TABLE x; --")}}, columns).value(),
      {"1", "'); DROP TABLE x; --"});
  run(build_sqlite_insert(table, {}, columns).value(), {});
  const auto assignments = sqlite_update_assignments({change("na\"me", kNull, text("z"))});
  run("UPDATE \"my \"\"t\"\"; DROP TABLE x; --\" SET " + assignments.at(0) + " WHERE \"id\" = ?", {"z", "2"});

  auto read = db->prepare(R"(SELECT group_concat(id || '=' || "na""me", ',') FROM "my ""t""; DROP TABLE x; --")");
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->step().value());
  EXPECT_EQ(read->column_text(0), std::optional<std::string>("1='); DROP TABLE x; --,2=z"));
}

// --- MySQL and MariaDB --------------------------------------------------------------

const MysqlColumns kMysqlColumns{{"id", "int"}, {"flag", "bit(1)"}, {"mask", " BIT "}, {"small", "tinyint"},
                                 {"na`me", "varchar"}, {"price", "float"}};

TEST(MysqlEditStatements, InsertCastsBitValuesToNumbers) {
  auto built = mysql::build_mysql_insert(
      "sh`op", "it`ems", {{{"flag", text("1")}, {"small", text("1")}, {"na`me", kNull}, {"mask", text("1")}}},
      kMysqlColumns);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            "INSERT INTO `sh``op`.`it``ems` (`flag`, `small`, `na``me`, `mask`) "
            "VALUES (CAST(? AS UNSIGNED), ?, ?, CAST(? AS UNSIGNED))");
  EXPECT_EQ(built->params, (Params{"1", "1", std::nullopt, "1"}));

  auto defaults = mysql::build_mysql_insert("s", "t", {}, {});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->sql, "INSERT INTO `s`.`t` () VALUES ()");
  EXPECT_TRUE(defaults->params.empty());

  for (const auto& bad : std::vector<std::vector<contracts::TableEditInsertValue>>{
           {{"nope", kNull}}, {{"ID", kNull}}, {{"", kNull}}, {{"id\0"s, kNull}}}) {
    auto refused = mysql::build_mysql_insert("s", "t", {bad}, kMysqlColumns);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kInvalid);
  }
  EXPECT_FALSE(mysql::build_mysql_insert("s", "t", {{{"id", kNull}}}, {}));
  EXPECT_EQ(mysql_insert_values({{"flag", kNull}, {"id", kNull}}, kMysqlColumns).value(),
            (std::vector<std::pair<std::string, std::string>>{{"`flag`", "CAST(? AS UNSIGNED)"}, {"`id`", "?"}}));
}

TEST(MysqlEditStatements, UpdateNamesTheRowAndGuardsTheLoadedText) {
  auto built = mysql::build_mysql_update(
      "s", "t",
      {key({"id", "na`me"}, {"7", "x"}),
       {change("price", text("1.1"), text("2.5")), change("flag", text("0"), text("1")),
        change("other", kNull, text("z"))}},
      kMysqlColumns);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            "UPDATE `s`.`t` SET `price` = ?, `flag` = CAST(? AS UNSIGNED), `other` = ? "
            "WHERE `id` = CAST(? AS SIGNED) AND `na``me` = ? "
            "AND CAST(`price` AS CHAR) <=> ? AND `flag` <=> CAST(? AS UNSIGNED) AND CAST(`other` AS CHAR) <=> ?");
  EXPECT_EQ(built->params, (Params{"2.5", "1", "z", "7", "x", "1.1", "0", std::nullopt}));

  struct Case {
    const char* what;
    contracts::TableEditRowChange row;
  };
  const Case cases[] = {
      {"no identity", {key({}, {}), {change("small", kNull, kNull)}}},
      {"uneven identity", {key({"id", "small"}, {"1"}), {change("price", kNull, kNull)}}},
      {"no changes", {key({"id"}, {"1"}), {}}},
      {"changes a key column", {key({"id"}, {"1"}), {change("id", kNull, kNull)}}},
      {"NUL in key column", {key({"i\0d"s}, {"1"}), {change("small", kNull, kNull)}}},
      {"blank changed column", {key({"id"}, {"1"}), {change("  ", kNull, kNull)}}},
  };
  for (const auto& c : cases) {
    auto refused = mysql::build_mysql_update("s", "t", c.row, kMysqlColumns);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), kInvalid) << c.what;
  }
}

TEST(MysqlEditStatements, DeleteNamesTheRowAndGuardsItsOriginalValues) {
  contracts::TableEditDelete removal;
  removal.identity = key({"flag", "id"}, {"1", "9"});
  removal.original = {{"price", text("1.1")}, {"mask", kNull}};
  auto built = mysql::build_mysql_delete("s", "t", removal, kMysqlColumns);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            "DELETE FROM `s`.`t` WHERE `flag` = CAST(? AS UNSIGNED) AND `id` = CAST(? AS SIGNED) "
            "AND CAST(`price` AS CHAR) <=> ? AND `mask` <=> CAST(? AS UNSIGNED)");
  EXPECT_EQ(built->params, (Params{"1", "9", "1.1", std::nullopt}));

  struct Case {
    const char* what;
    contracts::TableRowIdentity identity;
    std::vector<contracts::TableEditCellValue> original;
  };
  const Case cases[] = {
      {"no identity", key({}, {}), {}},
      {"uneven identity", key({"id"}, {}), {}},
      {"key column not in the table", key({"nope"}, {"1"}), {}},
      {"guard column not in the table", key({"id"}, {"1"}), {{"nope", kNull}}},
      {"blank guard column", key({"id"}, {"1"}), {{" ", kNull}}},
  };
  for (const auto& c : cases) {
    contracts::TableEditDelete bad;
    bad.identity = c.identity;
    bad.original = c.original;
    auto refused = mysql::build_mysql_delete("s", "t", bad, kMysqlColumns);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), kInvalid) << c.what;
  }
}

// Numeric keys compare in their own type family, never as doubles (which
// cannot tell 9007199254740992 from 9007199254740993). The type texts are
// the server's full column types.
TEST(MysqlEditStatements, NumericKeysAreComparedInTheirOwnTypeFamily) {
  struct Case {
    const char* type;
    const char* predicate;
  };
  const Case cases[] = {
      {"bigint(20)", "`k` = CAST(? AS SIGNED)"},
      {"BIGINT(20) UNSIGNED", "`k` = CAST(? AS UNSIGNED)"},
      {"int unsigned zerofill", "`k` = CAST(? AS UNSIGNED)"},
      {"tinyint(1)", "`k` = CAST(? AS SIGNED)"},
      {"mediumint", "`k` = CAST(? AS SIGNED)"},
      {"decimal(20,0)", "`k` = CAST(? AS DECIMAL(20,0))"},
      {"decimal(10, 2) unsigned", "`k` = CAST(? AS DECIMAL(10,2))"},
      {"decimal(65,38)", "`k` = CAST(? AS DECIMAL(65,38))"},
      {"bit(8)", "`k` = CAST(? AS UNSIGNED)"},
      // Unknown size or no number: compared as given.
      {"decimal", "`k` = ?"},
      {"decimal(66,0)", "`k` = ?"},
      {"decimal(5,6)", "`k` = ?"},
      {"decimal(5;0)", "`k` = ?"},
      {"varchar", "`k` = ?"},
      {"double", "`k` = ?"},
      {"pointint", "`k` = ?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const MysqlColumns columns{{"K", c.type}, {"v", "varchar"}};
    contracts::TableEditDelete removal;
    removal.identity = key({"K"}, {"9007199254740993"});
    auto removed = mysql::build_mysql_delete("s", "t", removal, columns);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->sql, "DELETE FROM `s`.`t` WHERE `K` = " + std::string(c.predicate).substr(6));
    // Updates find the key's type whatever the letter case of its name.
    auto updated = mysql::build_mysql_update("s", "t", {key({"k"}, {"9007199254740993"}), {change("v", kNull, text("x"))}},
                                             columns);
    ASSERT_TRUE(updated);
    EXPECT_NE(updated->sql.find(std::string("WHERE ") + c.predicate + " AND "), std::string::npos) << updated->sql;
  }
}

TEST(MysqlEditStatements, BacktickedNamesCannotEndTheirQuotes) {
  EXPECT_EQ(mysql::quote_identifier("a`; DROP TABLE t; --"), "`a``; DROP TABLE t; --`");
  EXPECT_EQ(mysql::quote_identifier("``"), "``````");
  EXPECT_EQ(mysql::quote_identifier(""), "``");
  EXPECT_EQ(mysql::quote_identifier("\"x\""), "`\"x\"`");
  // A NUL stays inside the quotes, as the server will refuse such a name.
  EXPECT_EQ(mysql::quote_identifier("a\0`b"s), "`a\0``b`"s);
}

TEST(MysqlEditRejection, AddsTheServerTextOnlyForServerErrors) {
  mysql::DriverError duplicate{mysql::DriverError::Server{1062, "duplicate entry '1' for key 'PRIMARY'"}, {}};
  EXPECT_EQ(mysql::mysql_edit_rejection(duplicate),
            (CommandError{CommandErrorCode::table_edit_constraint_failed,
                          "The database rejected one or more table edits. Duplicate entry '1' for key 'PRIMARY'."}));
  mysql::DriverError lost{std::nullopt, "the connection was lost"};
  EXPECT_EQ(mysql::mysql_edit_rejection(lost), (CommandError{CommandErrorCode::table_edit_constraint_failed,
                                                             "The database rejected one or more table edits."}));
}

TEST(MysqlColumnTypes, BitTypes) {
  struct Case {
    std::optional<std::string_view> type;
    bool bit;
  };
  const Case cases[] = {
      {"bit", true},        {"bit(1)", true},     {" BIT(64) ", true}, {"Bit", true},     {"bit(", true},
      {"tinyint(1)", false}, {"bits", false},     {"varbit", false},   {"", false},       {std::nullopt, false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql::mysql_is_bit(c.type), c.bit) << c.type.value_or("(none)");
}

TEST(MysqlColumnTypes, EnumValues) {
  using Values = std::vector<std::string>;
  struct Case {
    std::string_view type;
    Values values;
  };
  const Case cases[] = {
      {"enum('a','b')", {"a", "b"}},
      {"ENUM( 'x' , 'y z' )", {"x", "y z"}},
      {"enum('it''s','a\\\\b','c\\'d')", {"it's", "a\\b", "c'd"}},
      {"enum('','(,)')", {"", "(,)"}},
      {"enum('\xC3\xA9t\xC3\xA9')", {"\xC3\xA9t\xC3\xA9"}},
      {"enum()", {}},
      {"set('a','b')", {}},
      {"enum('a','b'", {}},
      {"varchar(5)", {}},
      {"", {}},
      {"enum(", {}},
      // A value whose quote never closes is dropped.
      {"enum('a','b)", {"a"}},
      {"enum('a\\)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql::mysql_enum_values(c.type), c.values) << c.type;
}

}  // namespace
}  // namespace orvane::table_edits
