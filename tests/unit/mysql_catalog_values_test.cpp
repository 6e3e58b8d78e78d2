// The pure parts of the MySQL/MariaDB catalog reads and grid edits: the
// page statement, order keys, unique-index marks, MariaDB JSON columns,
// column kinds and value lists, value text, BIT write values and the key
// check of a change set; and the schema diagram read over a scripted
// driver (the MySQL driver is not part of this build yet).
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/mysql/catalog_values.hpp"
#include "core/mysql/edit_statements.hpp"
#include "core/mysql/grid_edits.hpp"
#include "core/mysql/schema_diagram.hpp"

namespace {

namespace ct = orvane::contracts;
namespace cn = orvane::connections;
namespace my = orvane::mysql;
namespace sd = orvane::schema_diagram;
using orvane::CommandErrorCode;
using Kind = ct::PostgresPreviewDisplayKind;
using Sort = ct::PostgresPreviewSort;
using Dir = ct::PostgresPreviewSortDirection;

ct::PostgresPreviewColumn column(std::string name, std::string type = "int", Kind kind = Kind::text) {
  ct::PostgresPreviewColumn out;
  out.name = std::move(name);
  out.database_type = std::move(type);
  out.display_kind = kind;
  return out;
}

TEST(MysqlPreviewQuery, SelectListOrderLimitAndQuoting) {
  const std::vector<ct::PostgresPreviewColumn> columns{column("a"), column("b", "bit(8)"),
                                                       column("blob`x", "blob", Kind::binary)};
  auto sql = my::build_preview_query("sh`op", "it`ems", columns, {{"b", Dir::desc}}, {"a", "b"}, "1 = 1", 50, 100);
  ASSERT_TRUE(sql) << sql.error().message();
  EXPECT_EQ(*sql,
            "SELECT CAST(`a` AS CHAR), CAST(`b` + 0 AS CHAR), \nCASE WHEN `blob``x` IS NULL THEN NULL ELSE "
            "CONCAT('<binary \u00b7 ', LENGTH(`blob``x`), ' bytes>') END FROM `sh``op`.`it``ems` WHERE (1 = 1)\n "
            "ORDER BY `b` DESC, `a` ASC LIMIT 51 OFFSET 100");

  // No sort and no keys: no ORDER BY; an empty schema is the current one.
  EXPECT_EQ(my::build_preview_query("", "t", {column("a")}, {}, {}, "x = ?", 25, 0).value(),
            "SELECT CAST(`a` AS CHAR) FROM DATABASE().`t` WHERE (x = ?) LIMIT 26 OFFSET 0");
  // No columns select NULL; the largest page size does not wrap.
  EXPECT_EQ(my::build_preview_query("s", "t", {}, {}, {}, "1", std::numeric_limits<std::uint32_t>::max(), 0).value(),
            "SELECT NULL FROM `s`.`t` WHERE (1) LIMIT 4294967295 OFFSET 0");

  for (const auto& [sorts, cols] : std::vector<std::pair<std::vector<Sort>, std::vector<ct::PostgresPreviewColumn>>>{
           {{{"nope", Dir::asc}}, {column("a")}}, {{{"a", Dir::asc}}, {}}, {{{"A", Dir::asc}}, {column("a")}}}) {
    auto refused = my::build_preview_query("s", "t", cols, sorts, {}, "1", 25, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), CommandErrorCode::table_preview_failed);
    EXPECT_EQ(refused.error().message(), "Orvane could not load data from this table.");
  }
}

TEST(MysqlPreviewQuery, OrderKeysArePrimaryKeyElseAllColumnsWhenAllowed) {
  const std::vector<ct::PostgresPreviewColumn> columns{column("a"), column("b")};
  EXPECT_EQ(my::mysql_order_keys({"b"}, columns, true), std::vector<std::string>{"b"});
  EXPECT_EQ(my::mysql_order_keys({}, columns, true), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(my::mysql_order_keys({}, columns, false).empty());
}

TEST(MysqlPreviewColumns, UniqueIndexesSkipPrefixAndExpressionKeys) {
  std::vector<ct::PostgresPreviewColumn> columns{column("a"), column("b"), column("c")};
  my::mark_unique_indexes(columns, {
                                       {"ab", std::string("a"), 1, false},
                                       {"ab", std::string("b"), 2, false},
                                       {"a_b10", std::string("a"), 1, false},
                                       {"a_b10", std::string("b"), 2, true},
                                       {"expr", std::nullopt, 1, false},
                                       {"expr", std::string("c"), 2, false},
                                       {"gone", std::string("zz"), 1, false},
                                   });
  EXPECT_EQ(columns[0].unique_indexes, (std::vector<ct::PostgresPreviewIndex>{{"ab", 1}}));
  EXPECT_EQ(columns[1].unique_indexes, (std::vector<ct::PostgresPreviewIndex>{{"ab", 2}}));
  EXPECT_TRUE(columns[2].unique_indexes.empty());
}

TEST(MysqlPreviewColumns, MariadbJsonColumnsFromTheirChecks) {
  const std::vector<my::CheckConstraint> checks{
      {"doc", "json_valid(`doc`)"},      {"padded", "  json_valid(`padded`) "}, {"odd", "json_valid(`a``b`)"},
      {"lone", "json_valid(`a`b`)"},     {"upper", "JSON_VALID(`u`)"},          {"other", "`x` > 0"},
      {"both", "json_valid(`p`) and 1"},
  };
  EXPECT_EQ(my::mariadb_json_columns(checks), (std::vector<std::string>{"doc", "padded", "a`b"}));
}

TEST(MysqlPreviewColumns, DisplayKindsByDataType) {
  const std::pair<const char*, Kind> cases[] = {
      {"int", Kind::numeric},     {"BIGINT", Kind::numeric},     {"bit", Kind::numeric},
      {"decimal", Kind::numeric}, {"json", Kind::json},          {"datetime", Kind::temporal},
      {"YEAR", Kind::temporal},   {"longblob", Kind::binary},    {"varbinary", Kind::binary},
      {"varchar", Kind::text},    {"enum", Kind::text},          {"geometry", Kind::text},
      {"tinyint", Kind::numeric}, {"int unsigned", Kind::text},  {"boolean", Kind::text},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(my::mysql_display_kind(type), kind) << type;
}

TEST(MysqlPreviewColumns, TypeOptionsAreReadStrictly) {
  using Values = std::optional<std::vector<std::string>>;
  const std::tuple<const char*, const char*, Values> cases[] = {
      {"ENUM('x','it''s','\\b')", "enum", Values({"x", "it's", "b"})},
      {" enum( 'a' ,\t'b'\n) ", "enum", Values({"a", "b"})},
      {"enum()", "enum", Values(std::vector<std::string>{})},
      {"set('r','w')", "set", Values({"r", "w"})},
      {"set('r','w')", "enum", std::nullopt},
      {"enum('caf\xc3\xa9')", "enum", std::nullopt},
      {"enum('a' 'b')", "enum", std::nullopt},
      {"enum('a',)", "enum", std::nullopt},
      {"enum('open", "enum", std::nullopt},
      {"enum('open)", "enum", std::nullopt},
      {"varchar(5)", "enum", std::nullopt},
  };
  for (const auto& [type, keyword, values] : cases) {
    EXPECT_EQ(my::mysql_type_options(type, keyword), values) << type;
  }
  // The completion's reader keeps what the strict one refuses.
  EXPECT_EQ(my::mysql_enum_values("enum('caf\xc3\xa9')"), std::vector<std::string>{"caf\xc3\xa9"});
}

TEST(MysqlPreviewColumns, ExtraMarksIdentityAndGeneratedColumns) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"auto_increment", true, false},
      {"AUTO_INCREMENT", true, false},
      {"VIRTUAL GENERATED", false, true},
      {"stored generated", false, true},
      {"DEFAULT_GENERATED", false, false},
      {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", false, false},
      {"", false, false},
  };
  for (const auto& [extra, identity, generated] : cases) {
    EXPECT_EQ(my::mysql_column_auto_increment(extra), identity) << extra;
    EXPECT_EQ(my::mysql_column_generated(extra), generated) << extra;
  }
}

TEST(MysqlValueText, EachKindOfValue) {
  EXPECT_EQ(my::mysql_value_as_text(std::string("ok")), "ok");
  EXPECT_EQ(my::mysql_value_as_text(std::string("a\xff")), "a\xef\xbf\xbd");
  EXPECT_EQ(my::mysql_value_as_text(std::int64_t{-42}), "-42");
  EXPECT_EQ(my::mysql_value_as_text(std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(my::mysql_value_as_text(0.1), "0.1");
  EXPECT_EQ(my::mysql_value_as_text(1.1f), "1.1");
  EXPECT_EQ(my::mysql_value_as_text(my::MysqlDateTime{2024, 2, 9, 7, 5, 3}), "2024-02-09 07:05:03");
  EXPECT_EQ(my::mysql_value_as_text(my::MysqlTime{true, 1, 2, 0, 0}), "-1 02:00:00");
  EXPECT_EQ(my::mysql_value_as_text(my::MysqlTime{false, 0, 23, 59, 9}), "0 23:59:09");
}

TEST(MysqlWriteValue, BitValuesAreWholeNumbersInTheirWidth) {
  const std::tuple<const char*, const char*, const char*> accepted[] = {
      {"bit(3)", "7", "7"},
      {"BIT( +64 )", "18446744073709551615", "18446744073709551615"},
      {"bit", " 1 ", "1"},
      {"bit(65)", "1", "1"},  // outside 1..64: width 1
  };
  for (const auto& [type, value, written] : accepted) {
    auto result = my::mysql_write_value(std::string_view(type), std::string(value));
    ASSERT_TRUE(result) << type << " " << value;
    EXPECT_EQ(*result, std::optional<std::string>(written));
  }
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"bit(3)", "8", "A BIT(3) value is a whole number from 0 to 7, and \"8\" is not."},
      {"bit(8)", "+5", "A BIT(8) value is a whole number from 0 to 255, and \"+5\" is not."},
      {"bit(8)", "abc", "A BIT(8) value is a whole number from 0 to 255, and \"abc\" is not."},
      {"bit(64)", "18446744073709551616",
       "A BIT(64) value is a whole number from 0 to 18446744073709551615, and \"18446744073709551616\" is not."},
      {"bit(2)", "", "A BIT(2) value is a whole number from 0 to 3, and \"\" is not."},
  };
  for (const auto& [type, value, sentence] : refused) {
    auto result = my::mysql_write_value(std::string_view(type), std::string(value));
    ASSERT_FALSE(result) << type << " " << value;
    EXPECT_EQ(result.error().code(), CommandErrorCode::table_edit_invalid_value);
    EXPECT_EQ(result.error().message(), std::string("One or more table edits are invalid. ") + sentence);
  }
  // The sentence quotes at most 40 characters of the value.
  auto long_value = my::mysql_write_value(std::string_view("bit(1)"), std::string(60, '9'));
  ASSERT_FALSE(long_value);
  EXPECT_NE(long_value.error().message().find("\"" + std::string(40, '9') + "\" is not."), std::string::npos);
  // NULL and other columns pass as they are.
  EXPECT_EQ(my::mysql_write_value(std::string_view("bit(1)"), std::nullopt).value(), std::nullopt);
  EXPECT_EQ(my::mysql_write_value(std::string_view("varchar"), std::string(" x ")).value(),
            std::optional<std::string>(" x "));
  EXPECT_EQ(my::mysql_write_value(std::nullopt, std::string("+5")).value(), std::optional<std::string>("+5"));
}

TEST(MysqlWriteValue, UpdatesAndInsertsCheckBitValuesAndFindUpdateTypesInAnyCase) {
  const my::MysqlColumns columns{{"id", "int"}, {"Flags", "bit(3)"}};
  ct::TableEditRowChange row;
  row.identity.columns = {"id"};
  row.identity.values = {"1"};
  ct::TableEditCellChange change;
  change.column = "FLAGS";
  change.original = ct::TableEditValue::text("1");
  change.proposed = ct::TableEditValue::text("9");
  row.changes = {change};
  auto refused = my::build_mysql_update("s", "t", row, columns);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("BIT(3)"), std::string::npos);
  row.changes[0].proposed = ct::TableEditValue::text("6");
  auto built = my::build_mysql_update("s", "t", row, columns);
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_NE(built->sql.find("`FLAGS` = CAST(? AS UNSIGNED)"), std::string::npos) << built->sql;

  ct::TableEditInsert insert;
  insert.values = {{"Flags", ct::TableEditValue::text("8")}};
  EXPECT_FALSE(my::build_mysql_insert("s", "t", insert, columns));
}

TEST(MysqlEditKeys, OnlyWholeUniqueKeysNameARow) {
  using Row = my::EditRow;
  auto row = [](const char* index, const char* column, const char* prefix) {
    return Row{std::string(index), column ? std::optional<std::string>(column) : std::nullopt,
               prefix ? std::optional<std::string>(prefix) : std::nullopt};
  };
  const auto keys = my::whole_column_keys({row("PRIMARY", "id", nullptr), row("ab", "a", nullptr),
                                           row("ab", "b", nullptr), row("pre", "c", "10"), row("fn", nullptr, nullptr),
                                           row("fn", "d", nullptr)});
  EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"id"}, {"a", "b"}}));
  EXPECT_TRUE(my::names_a_key({"id"}, keys));
  EXPECT_TRUE(my::names_a_key({"B", "a"}, keys));
  EXPECT_FALSE(my::names_a_key({"a"}, keys)) << "part of a key";
  EXPECT_FALSE(my::names_a_key({"id", "a"}, keys)) << "more than a key";
  EXPECT_FALSE(my::names_a_key({"c"}, keys)) << "prefix key";
  EXPECT_FALSE(my::names_a_key({"d"}, keys)) << "key with an expression";
  EXPECT_FALSE(my::names_a_key({"a", "a", "b"}, keys));
  EXPECT_FALSE(my::names_a_key({}, keys));
}

TEST(MysqlForeignKeyTexts, MatchAndActionsInAnyCase) {
  EXPECT_EQ(my::mysql_foreign_key_match("NONE").value(), sd::DiagramForeignKeyMatch::simple);
  EXPECT_EQ(my::mysql_foreign_key_match("simple").value(), sd::DiagramForeignKeyMatch::simple);
  EXPECT_EQ(my::mysql_foreign_key_match("Full").value(), sd::DiagramForeignKeyMatch::full);
  EXPECT_EQ(my::mysql_foreign_key_match("PARTIAL").value(), sd::DiagramForeignKeyMatch::partial);
  EXPECT_FALSE(my::mysql_foreign_key_match(""));
  EXPECT_EQ(my::mysql_foreign_key_action("set null").value(), sd::DiagramForeignKeyAction::set_null);
  EXPECT_EQ(my::mysql_foreign_key_action("NO ACTION").value(), sd::DiagramForeignKeyAction::no_action);
  EXPECT_EQ(my::mysql_foreign_key_action("Cascade").value(), sd::DiagramForeignKeyAction::cascade);
  EXPECT_EQ(my::mysql_foreign_key_action("RESTRICT").value(), sd::DiagramForeignKeyAction::restrict);
  EXPECT_EQ(my::mysql_foreign_key_action("SET DEFAULT").value(), sd::DiagramForeignKeyAction::set_default);
  auto unknown = my::mysql_foreign_key_action("SET  NULL");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), CommandErrorCode::diagram_metadata_failed);
}

// --- The diagram read over a scripted driver -------------------------------------

using Rows = std::vector<cn::MysqlTextRow>;

cn::MysqlTextRow cells(std::vector<const char*> values) {
  cn::MysqlTextRow out;
  for (const char* value : values) out.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  return out;
}

class DiagramDriver final : public cn::DriverConnection {
 public:
  std::vector<orvane::Result<Rows, cn::DriverReadError>> answers;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;

  orvane::runtime::Task<orvane::Result<Rows, cn::DriverReadError>> mysql_text_rows(std::string sql,
                                                                           std::vector<std::string> params) override {
    calls.emplace_back(std::move(sql), std::move(params));
    if (calls.size() > answers.size()) co_return orvane::fail(cn::DriverReadError{});
    co_return answers[calls.size() - 1];
  }
};

// shop: customers (id PK), orders (id PK, customer_id FK, note), history (a
// system-versioned table), recent (a view).
std::shared_ptr<DiagramDriver> shop_diagram() {
  auto driver = std::make_shared<DiagramDriver>();
  driver->answers = {
      Rows{cells({"shop"})},
      Rows{cells({"shop", "customers", "BASE TABLE", "10", "people"}), cells({"shop", "history", "SYSTEM VERSIONED", "3", ""}),
           cells({"shop", "orders", "BASE TABLE", "20", ""}), cells({"shop", "recent", "VIEW", nullptr, "VIEW"})},
      Rows{cells({"shop", "customers", "id", "1", "int(11)", "NO", nullptr, "", "auto_increment"}),
           cells({"shop", "history", "v", "1", "int(11)", "YES", nullptr, "", ""}),
           cells({"shop", "orders", "id", "1", "int(11)", "NO", nullptr, "", "auto_increment"}),
           cells({"shop", "orders", "customer_id", "2", "int(11)", "yes", "0", "who", ""}),
           cells({"shop", "orders", "note", "3", "varchar(20)", "YES", nullptr, "", "VIRTUAL GENERATED"}),
           cells({"shop", "recent", "id", "1", "int(11)", "NO", nullptr, "", ""})},
      Rows{cells({"shop", "customers", "PRIMARY", "PRIMARY KEY", "id", "1"}),
           cells({"shop", "history", "PRIMARY", "PRIMARY KEY", "v", "1"}),
           cells({"shop", "history", "PRIMARY", "PRIMARY KEY", "row_end", "2"}),
           cells({"shop", "orders", "PRIMARY", "PRIMARY KEY", "id", "1"}),
           cells({"shop", "orders", "u", "UNIQUE", "customer_id", "1"}),
           cells({"shop", "orders", "u", "UNIQUE", "note", "2"})},
      Rows{cells({"shop", "orders", "fk_customer", "customer_id", "shop", "customers", "id", "1", "NONE", "CASCADE",
                  "SET NULL"})},
      Rows{cells({"shop", "customers", "PRIMARY", "0", "BTREE", "1", "id"}),
           cells({"shop", "orders", "ix", "1", "BTREE", "1", nullptr}),
           cells({"shop", "orders", "ix", "1", "BTREE", "2", "note"}),
           cells({"shop", "sequence_thing", "x", "1", "BTREE", "1", "x"})},
  };
  return driver;
}

TEST(MysqlSchemaDiagram, ReadsTablesColumnsKeysLinksAndIndexesWithItsSteps) {
  auto driver = shop_diagram();
  std::vector<sd::DiagramLoadStep> steps;
  auto read = cn::test_support::run(my::load_mysql_schema_diagram(
      driver, {"w", "p", "shop", "g"}, "shop", [&](const sd::DiagramLoadStep& step) { steps.push_back(step); }));
  ASSERT_TRUE(read.ok()) << read.error().message();
  const auto& graph = *read;
  EXPECT_EQ(graph.context.at("profileId"), "p");
  ASSERT_EQ(graph.tables.size(), 4u);
  EXPECT_EQ(graph.tables[0].table.comment, std::optional<std::string>("people"));
  EXPECT_EQ(graph.tables[1].table.kind, sd::DiagramTableKind::table) << "system-versioned";
  EXPECT_EQ(graph.tables[1].table.comment, std::nullopt);
  ASSERT_EQ(graph.tables[1].keys.size(), 1u);
  EXPECT_EQ(graph.tables[1].keys[0].column_positions, std::vector<std::int16_t>{1}) << "hidden row_end left out";
  EXPECT_EQ(graph.tables[3].table.kind, sd::DiagramTableKind::view);
  EXPECT_EQ(graph.tables[3].table.comment, std::nullopt);
  EXPECT_EQ(graph.tables[3].table.estimated_rows, std::nullopt);
  const auto& orders = graph.tables[2];
  EXPECT_EQ(orders.table.id, 3);
  const auto& columns = orders.table.columns;
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].identity, sd::DiagramColumnIdentity::by_default);
  EXPECT_FALSE(columns[1].nullable) << "only upper-case YES";
  EXPECT_EQ(columns[1].comment, std::optional<std::string>("who"));
  EXPECT_TRUE(columns[2].generated);
  ASSERT_EQ(orders.keys.size(), 2u);
  EXPECT_EQ(orders.keys[1].column_positions, (std::vector<std::int16_t>{2, 3}));
  ASSERT_EQ(orders.indexes.size(), 1u);
  EXPECT_EQ(orders.indexes[0].index.column_positions, (std::vector<std::int16_t>{0, 3}));
  EXPECT_EQ(orders.indexes[0].index.method, "btree");
  EXPECT_FALSE(orders.indexes[0].index.unique);
  EXPECT_TRUE(graph.tables[0].indexes[0].index.primary);
  EXPECT_TRUE(graph.tables[0].indexes[0].index.constraint_backed);
  ASSERT_EQ(graph.foreign_keys.size(), 1u);
  EXPECT_EQ(graph.foreign_keys[0].match_type, sd::DiagramForeignKeyMatch::simple);
  EXPECT_EQ(graph.foreign_keys[0].on_delete, sd::DiagramForeignKeyAction::set_null);

  ASSERT_EQ(steps.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<sd::ConnectedStep>(steps[0]));
  EXPECT_EQ(std::get<sd::TablesStep>(steps[1]).tables.size(), 4u);
  EXPECT_EQ(std::get<sd::ColumnsStep>(steps[2]).count, 6u);
  EXPECT_EQ(std::get<sd::RelationshipsStep>(steps[3]).pairs,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 0}}));
  ASSERT_EQ(driver->calls.size(), 6u);
  EXPECT_EQ(driver->calls[4].second, (std::vector<std::string>{"shop", "shop"}));
}

TEST(MysqlSchemaDiagram, FailuresEndTheWholeRead) {
  // Another current database, by case only or none: nothing else is read.
  for (const char* current : {"SHOP", static_cast<const char*>(nullptr)}) {
    auto driver = shop_diagram();
    driver->answers[0] = Rows{cells({current})};
    auto read = cn::test_support::run(my::load_mysql_schema_diagram(driver, {}, "shop", nullptr));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code(), CommandErrorCode::diagram_schema_not_found);
    EXPECT_EQ(read.error().message(), "This schema is no longer available.");
    EXPECT_EQ(driver->calls.size(), 1u);
  }
  struct Case {
    const char* what;
    std::size_t statement;
    cn::MysqlTextRow row;
  };
  const Case cases[] = {
      {"an unknown table type", 1, cells({"shop", "t", "SEQUENCE", nullptr, ""})},
      {"a column of an unlisted table", 2, cells({"shop", "nowhere", "x", "1", "int", "YES", nullptr, "", ""})},
      {"a column position past 32767", 2, cells({"shop", "orders", "x", "32768", "int", "YES", nullptr, "", ""})},
      {"a NULL where text is due", 2, cells({"shop", "orders", "x", "4", "int", nullptr, nullptr, "", ""})},
      {"a key on an unknown column", 3, cells({"shop", "orders", "k", "UNIQUE", "nope", "1"})},
      {"an unknown key type", 3, cells({"shop", "orders", "k", "CHECK", "id", "1"})},
      {"an unknown match", 4, cells({"shop", "orders", "f", "note", "shop", "customers", "id", "1", "", "CASCADE",
                                      "CASCADE"})},
      {"an index on an unknown column", 5, cells({"shop", "orders", "i", "1", "BTREE", "1", "nope"})},
  };
  for (const auto& c : cases) {
    auto driver = shop_diagram();
    auto& rows = *driver->answers[c.statement];
    rows.push_back(c.row);
    auto read = cn::test_support::run(my::load_mysql_schema_diagram(driver, {}, "shop", nullptr));
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error().code(), CommandErrorCode::diagram_metadata_failed) << c.what;
    EXPECT_EQ(read.error().message(), "Orvane could not load ER diagram metadata from the database.");
  }
  auto driver = shop_diagram();
  driver->answers[5] = orvane::fail(cn::DriverReadError{1142});
  auto read = cn::test_support::run(my::load_mysql_schema_diagram(driver, {}, "shop", nullptr));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code(), CommandErrorCode::diagram_metadata_failed);
}

}  // namespace
