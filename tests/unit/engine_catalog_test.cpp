// The engine catalog: name-derived object ids, the catalog builder, the
// CHECK clause reader, the MySQL/MariaDB snapshot over a scripted driver
// connection (the driver itself is not built yet) with its row readers, the
// catalog time limit and the index generation clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/engine_catalog/mod.hpp"
#include "core/engine_catalog/mysql.hpp"
#include "core/runtime/timer.hpp"
#include "core/json/codec.hpp"

namespace {

namespace ec = orvane::engine_catalog;
namespace my = orvane::engine_catalog::mysql;
namespace ct = orvane::contracts;
using Kind = ct::PostgresCatalogObjectKind;
using Family = ct::PostgresCatalogFamily;
using orvane::connections::test_support::run;

TEST(EngineObjectIdTest, worked_values_and_what_enters_the_hash) {
  EXPECT_EQ(ec::object_id(Kind::table, "main", "", "users"), 1672264207087574);
  EXPECT_EQ(ec::object_id(Kind::index, "main", "users", "users_email_idx"), 4355394065868137);
  EXPECT_EQ(ec::object_id(Kind::schema, "", "", "master"), 3305043276475239);
  // Same namespace, same names: same id; another namespace: another id.
  EXPECT_EQ(ec::object_id(Kind::unique_constraint, "main", "t", "k"), ec::object_id(Kind::primary_key, "main", "t", "k"));
  EXPECT_EQ(ec::object_id(Kind::view, "main", "", "x"), ec::object_id(Kind::table, "main", "", "x"));
  EXPECT_NE(ec::object_id(Kind::index, "main", "", "x"), ec::object_id(Kind::table, "main", "", "x"));
  EXPECT_NE(ec::object_id(Kind::table, "main", "", "Users"), ec::object_id(Kind::table, "main", "", "users"));
  // The zero separators keep the parts apart.
  EXPECT_NE(ec::object_id(Kind::table, "ab", "", "c"), ec::object_id(Kind::table, "a", "", "bc"));
  EXPECT_NE(ec::object_id(Kind::trigger, "main", "t", "x"), ec::object_id(Kind::trigger, "main", "", "tx"));
  // The id always fits 52 bits and is positive.
  for (const char* name : {"", "a", "\xff\xfe", "very long name of some object"}) {
    const auto id = ec::object_id(Kind::function, "s", "", name);
    EXPECT_GT(id, 0);
    EXPECT_LT(id, std::int64_t(1) << 52);
  }
}

TEST(CatalogBuilderTest, identities_carry_references_names_and_texts_as_given) {
  ec::CatalogBuilder builder("profile", "gen-1");
  ec::CatalogEntry table;
  table.schema = "main";
  table.name = "users";
  table.comment = "";  // empty: no comment
  const auto users = builder.add(table);
  EXPECT_EQ(users.profile_id, "profile");
  EXPECT_EQ(users.session_generation, "gen-1");
  EXPECT_EQ(users.object_id, 1672264207087574);
  EXPECT_EQ(users.sub_id, 0);

  builder.add_column(users, "users", "main", "email", 3, "");
  ec::CatalogEntry index;
  index.schema = "main";
  index.name = "users_email_idx";
  index.parent.emplace(&users, "users");
  index.family = Family::indexes;
  index.kind = Kind::index;
  index.comment = "a note";
  index.subtype = "btree";
  const auto idx = builder.add(index);
  const auto db = builder.add_database_level(Kind::schema, Family::tables, "master", std::nullopt, "online");

  // describe replaces the descriptor of the exact reference only.
  builder.describe(idx, "CREATE INDEX ...");
  auto never_added = idx;
  never_added.session_generation = "gen-2";
  builder.describe(never_added, "nothing");
  builder.unavailable("main", Family::triggers, "first");
  builder.unavailable("main", Family::indexes, "second");

  const auto snapshot = std::move(builder).snapshot(77);
  ASSERT_EQ(snapshot.objects.size(), 4u);
  const auto& t = snapshot.objects[0];
  EXPECT_EQ(t.qualified_name, "main.users");
  EXPECT_FALSE(t.comment);
  EXPECT_FALSE(t.descriptor);
  EXPECT_FALSE(t.parent);
  EXPECT_EQ(t.schema_name, std::optional<std::string>("main"));

  const auto& column = snapshot.objects[1];
  EXPECT_EQ(column.reference.object_id, users.object_id);
  EXPECT_EQ(column.reference.sub_id, 3);
  EXPECT_EQ(column.reference.kind, Kind::column);
  EXPECT_EQ(column.qualified_name, "main.users.email");
  EXPECT_EQ(column.subtype, std::optional<std::string>(""));  // kept even when empty
  EXPECT_EQ(column.family, Family::columns);
  EXPECT_EQ(column.parent, users);
  EXPECT_EQ(column.descriptor, std::optional<std::string>("users"));

  const auto& i = snapshot.objects[2];
  EXPECT_EQ(i.reference.object_id, 4355394065868137);
  EXPECT_EQ(i.qualified_name, "main.users.users_email_idx");
  EXPECT_EQ(i.descriptor, std::optional<std::string>("CREATE INDEX ..."));
  EXPECT_EQ(i.comment, std::optional<std::string>("a note"));
  EXPECT_EQ(i.subtype, std::optional<std::string>("btree"));

  const auto& d = snapshot.objects[3];
  EXPECT_EQ(d.reference, db);
  EXPECT_EQ(d.reference.object_id, 3305043276475239);
  EXPECT_EQ(d.qualified_name, "master");
  EXPECT_FALSE(d.schema_name);
  EXPECT_EQ(d.descriptor, std::optional<std::string>("online"));

  EXPECT_EQ(snapshot.index_generation, 77u);
  EXPECT_TRUE(snapshot.completeness.complete);
  EXPECT_TRUE(snapshot.completeness.pending_families.empty());
  ASSERT_EQ(snapshot.completeness.unavailable.size(), 2u);
  EXPECT_EQ(snapshot.completeness.unavailable[0].message, "first");
  EXPECT_EQ(snapshot.completeness.unavailable[1].family, Family::indexes);
  // Whole seconds, not milliseconds.
  EXPECT_GE(snapshot.loaded_at.size(), 10u);
  EXPECT_LE(snapshot.loaded_at.size(), 11u);
}

TEST(CheckClausesTest, finds_clauses_with_their_names_and_passes_over_quoted_text) {
  using Clauses = std::vector<ec::CheckClause>;
  auto unnamed = [](std::string e) { return ec::CheckClause{std::nullopt, std::move(e)}; };
  auto named = [](std::string n, std::string e) { return ec::CheckClause{std::move(n), std::move(e)}; };
  const struct {
    const char* sql;
    Clauses expected;
  } cases[] = {
      {"CREATE TABLE t (a INT CHECK (a > 0), b TEXT CONSTRAINT b_len CHECK (length(b) < 10), "
       "CONSTRAINT \"pos\" CHECK(a>=0))",
       {unnamed("a > 0"), named("b_len", "length(b) < 10"), named("pos", "a>=0")}},
      {"", {}},
      {"CREATE TABLE t (a INT)", {}},
      // A literal holding check and a parenthesis or a comma neither opens a
      // clause nor clears the words before it.
      {"CREATE TABLE t (a INT CONSTRAINT c DEFAULT 'check (x), y' CHECK (a < 5))", {unnamed("a < 5")}},
      {"CREATE TABLE t (a INT, CONSTRAINT c 'x, (' CHECK (a < 5))", {named("c", "a < 5")}},
      {"CREATE TABLE t (a INT /* CHECK (a > 1) */, -- CHECK (a > 2)\n b INT CHECK (b))", {unnamed("b")}},
      {"CREATE TABLE t (a INT CHECK ( (a + (1)) > 0 ))", {unnamed("(a + (1)) > 0")}},
      {"CREATE TABLE t (a INT CONSTRAINT \"we\"\"ird\" CHECK (a))", {named("we\"ird", "a")}},
      // The bracketed name ends at the first "]": "y" is the word before CHECK.
      {"CREATE TABLE t (a INT CONSTRAINT [x]]y] CHECK (a))", {unnamed("a")}},
      {"CREATE TABLE t (a INT CONSTRAINT [x y] CHECK (a))", {named("x y", "a")}},
      {"CREATE TABLE t (a INT CONSTRAINT `b``q` check(a <> ')'))", {named("b`q", "a <> ')'")}},
      {"CREATE TABLE t (a INT \"check\" (a))", {}},  // a quoted check opens nothing
      {"CREATE TABLE t (a INT CHECK (a > 0)", {unnamed("a > 0")}},
      {"CREATE TABLE t (a INT CHECK (a > 0", {unnamed("a > 0")}},  // unterminated: to the end
      {"CREATE TABLE t (a INT CONSTRAINT n CHECK (a), b INT CHECK (b))", {named("n", "a"), unnamed("b")}},
  };
  for (const auto& c : cases) EXPECT_EQ(ec::check_clauses(c.sql), c.expected) << c.sql;
}

TEST(CheckClausesTest, a_huge_text_is_scanned_once) {
  std::string sql = "CREATE TABLE t (";
  for (int i = 0; i < 20000; ++i) sql += "c" + std::to_string(i) + " INT CHECK (c" + std::to_string(i) + " > 0), ";
  sql += "x INT)";
  EXPECT_EQ(ec::check_clauses(sql).size(), 20000u);
  EXPECT_TRUE(ec::check_clauses(std::string(1 << 20, '(')).empty());
  EXPECT_TRUE(ec::check_clauses(std::string(1 << 20, '\'')).empty());
}

TEST(EngineCatalogLimitsTest, time_limit_and_index_generation) {
  EXPECT_EQ(ec::catalog_time_limit(0), std::chrono::seconds(15));
  EXPECT_EQ(ec::catalog_time_limit(1), std::chrono::seconds(15));
  EXPECT_EQ(ec::catalog_time_limit(3), std::chrono::seconds(45));
  EXPECT_EQ(ec::catalog_time_limit(4), std::chrono::seconds(60));
  EXPECT_EQ(ec::catalog_time_limit(10), std::chrono::seconds(60));
  using namespace std::chrono;
  EXPECT_EQ(ec::index_generation_at(system_clock::time_point(seconds(2) + nanoseconds(345'999'999))), 2345u);
  EXPECT_EQ(ec::index_generation_at(system_clock::time_point(-seconds(5))), 0u);
  const auto a = ec::index_generation_at(system_clock::now());
  EXPECT_GT(a, 1'600'000'000'000u);
}

// --- MySQL/MariaDB ------------------------------------------------------------

my::Row row(std::vector<std::pair<std::string, my::Value>> columns) { return my::Row{std::move(columns)}; }
my::Value s(const char* text) { return my::Value(std::string(text)); }
const my::Value null_value{};

// Answers each statement by the first words of its text, as the server
// would; a missing answer is a driver error.
class ScriptedMysql final : public my::CatalogConnection {
 public:
  std::map<std::string, std::vector<my::Row>> answers;  // key: a distinctive part of the SQL
  std::vector<std::string> sent;
  std::vector<my::Params> params;

  orvane::runtime::Task<orvane::Result<std::vector<my::Row>, std::string>> query(std::string sql) override {
    co_return answer(std::move(sql));
  }
  orvane::runtime::Task<orvane::Result<std::vector<my::Row>, std::string>> execute(std::string sql,
                                                                                    my::Params p) override {
    params.push_back(std::move(p));
    co_return answer(std::move(sql));
  }

 private:
  orvane::Result<std::vector<my::Row>, std::string> answer(std::string sql) {
    sent.push_back(sql);
    for (const auto& [key, rows] : answers)
      if (sql.find(key) != std::string::npos) return rows;
    return orvane::fail(std::string("Table doesn't exist"));
  }
};

constexpr const char* kTables = "information_schema.TABLES";
constexpr const char* kPartitions = "information_schema.PARTITIONS";
constexpr const char* kColumns = "COLUMN_TYPE";
constexpr const char* kCounters = "auto_increment";
constexpr const char* kIndexes = "information_schema.STATISTICS";
constexpr const char* kConstraints = "information_schema.TABLE_CONSTRAINTS";
constexpr const char* kTriggers = "information_schema.TRIGGERS";
constexpr const char* kRoutines = "information_schema.ROUTINES";

ScriptedMysql shop() {
  ScriptedMysql db;
  db.answers["SELECT DATABASE()"] = {row({{"DATABASE()", s("shop")}})};
  db.answers[kTables] = {
      row({{"TABLE_NAME", s("events")}, {"TABLE_TYPE", s("BASE TABLE")}, {"TABLE_COMMENT", s("")}}),
      row({{"TABLE_NAME", s("orders")}, {"TABLE_TYPE", s("BASE TABLE")}, {"TABLE_COMMENT", s("all orders")}}),
      row({{"TABLE_NAME", s("recent")}, {"TABLE_TYPE", s("VIEW")}, {"TABLE_COMMENT", s("VIEW")}}),
      row({{"TABLE_NAME", s("seq")}, {"TABLE_TYPE", s("SEQUENCE")}, {"TABLE_COMMENT", s("")}}),
  };
  db.answers[kPartitions] = {
      row({{"TABLE_NAME", s("events")}, {"PARTITION_NAME", s("p2023")}, {"PARTITION_DESCRIPTION", s("2024")}}),
      row({{"TABLE_NAME", s("events")}, {"PARTITION_NAME", s("pmax")}, {"PARTITION_DESCRIPTION", null_value}}),
      row({{"TABLE_NAME", s("ghost")}, {"PARTITION_NAME", s("p0")}, {"PARTITION_DESCRIPTION", s("1")}}),
      row({{"TABLE_NAME", null_value}, {"PARTITION_NAME", s("p1")}, {"PARTITION_DESCRIPTION", s("1")}}),
  };
  db.answers[kColumns] = {
      row({{"TABLE_NAME", s("orders")}, {"COLUMN_NAME", s("id")}, {"ORDINAL_POSITION", my::Value(std::uint64_t(1))},
           {"COLUMN_TYPE", s("int(11)")}}),
      row({{"TABLE_NAME", s("orders")}, {"COLUMN_NAME", s("note")}, {"ORDINAL_POSITION", s(" 2 ")},
           {"COLUMN_TYPE", null_value}}),
      row({{"TABLE_NAME", s("recent")}, {"COLUMN_NAME", s("id")}, {"ORDINAL_POSITION", my::Value(std::int64_t(1))},
           {"COLUMN_TYPE", s("int")}}),
      row({{"TABLE_NAME", s("seq")}, {"COLUMN_NAME", s("next_value")},
           {"ORDINAL_POSITION", my::Value(std::int64_t(1))}, {"COLUMN_TYPE", s("bigint")}}),
      row({{"TABLE_NAME", s("gone")}, {"COLUMN_NAME", null_value}, {"ORDINAL_POSITION", my::Value(std::int64_t(1))},
           {"COLUMN_TYPE", s("int")}}),
  };
  db.answers[kCounters] = {row({{"TABLE_NAME", s("orders")}, {"COLUMN_NAME", s("id")}}),
                           row({{"TABLE_NAME", s("recent")}, {"COLUMN_NAME", s("id")}})};
  db.answers[kIndexes] = {row({{"TABLE_NAME", s("orders")}, {"NAME", s("PRIMARY")}, {"KIND", s("INDEX")}}),
                          row({{"TABLE_NAME", s("recent")}, {"NAME", s("x")}, {"KIND", s("INDEX")}})};
  db.answers[kConstraints] = {
      row({{"TABLE_NAME", s("orders")}, {"NAME", s("PRIMARY")}, {"KIND", s("PRIMARY KEY")}}),
      row({{"TABLE_NAME", s("orders")}, {"NAME", s("fk_user")}, {"KIND", s("FOREIGN KEY")}}),
      row({{"TABLE_NAME", s("orders")}, {"NAME", s("future")}, {"KIND", s("TEMPORAL")}}),
      row({{"TABLE_NAME", s("orders")}, {"NAME", null_value}, {"KIND", null_value}}),
  };
  db.answers[kTriggers] = {row({{"TABLE_NAME", s("orders")}, {"NAME", s("audit")}, {"KIND", s("TRIGGER")}})};
  db.answers[kRoutines] = {
      row({{"ROUTINE_NAME", s("total")}, {"ROUTINE_TYPE", s("FUNCTION")}, {"ROUTINE_COMMENT", s("sums")}}),
      row({{"ROUTINE_NAME", s("cleanup")}, {"ROUTINE_TYPE", s("PROCEDURE")}, {"ROUTINE_COMMENT", s("")}}),
      row({{"ROUTINE_NAME", null_value}, {"ROUTINE_TYPE", s("EVENT")}, {"ROUTINE_COMMENT", s("")}}),
  };
  return db;
}

struct Found {
  std::string qualified;
  Kind kind;
  Family family;
  std::optional<std::string> subtype;
};

std::vector<Found> listing(const ct::PostgresCatalogIndexSnapshot& snapshot) {
  std::vector<Found> out;
  for (const auto& o : snapshot.objects) out.push_back({o.qualified_name, o.reference.kind, *o.family, o.subtype});
  return out;
}

TEST(MysqlCatalogIndexTest, reads_every_section_of_the_current_database) {
  auto db = shop();
  auto result = run(my::catalog_index(db, "p", "g", 9));
  ASSERT_TRUE(result) << result.error().message();
  const auto found = listing(*result);
  const std::vector<std::pair<std::string, Kind>> expected = {
      {"shop.events", Kind::partitioned_table},
      {"shop.orders", Kind::table},
      {"shop.recent", Kind::view},
      {"shop.seq", Kind::sequence},
      {"shop.events.p2023", Kind::partition},
      {"shop.events.pmax", Kind::partition},
      {"shop.orders.id", Kind::column},
      {"shop.orders.note", Kind::column},
      {"shop.recent.id", Kind::column},
      {"shop.orders.orders.id", Kind::sequence},
      {"shop.orders.PRIMARY", Kind::index},
      {"shop.orders.PRIMARY", Kind::primary_key},
      {"shop.orders.fk_user", Kind::foreign_key},
      {"shop.orders.audit", Kind::trigger},
      {"shop.total", Kind::function},
      {"shop.cleanup", Kind::procedure},
  };
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].qualified, expected[i].first) << i;
    EXPECT_EQ(found[i].kind, expected[i].second) << i;
  }
  const auto& objects = result->objects;
  EXPECT_EQ(objects[1].comment, std::optional<std::string>("all orders"));
  EXPECT_FALSE(objects[0].comment);  // empty comment
  EXPECT_EQ(objects[4].subtype, std::optional<std::string>("2024"));
  EXPECT_FALSE(objects[5].subtype);
  EXPECT_EQ(objects[7].reference.sub_id, 2);  // the ordinal read from text
  EXPECT_EQ(objects[7].subtype, std::optional<std::string>(""));
  EXPECT_EQ(objects[9].subtype, std::optional<std::string>("auto-increment"));
  EXPECT_EQ(objects[9].name, "orders.id");
  EXPECT_NE(objects[10].reference.object_id, objects[11].reference.object_id);
  EXPECT_EQ(objects[10].family, Family::indexes);
  EXPECT_EQ(objects[11].family, Family::constraints);
  EXPECT_EQ(objects[14].comment, std::optional<std::string>("sums"));
  EXPECT_TRUE(result->completeness.complete);
  EXPECT_TRUE(result->completeness.unavailable.empty());
  EXPECT_EQ(result->index_generation, 9u);
  // Every query after the first is bound to the schema alone.
  ASSERT_EQ(db.params.size(), 8u);
  for (const auto& p : db.params) EXPECT_EQ(p, my::schema_param("shop"));
}

TEST(MysqlCatalogIndexTest, optional_sections_degrade_to_slices_and_essential_ones_fail_the_read) {
  {
    auto db = shop();
    db.answers.erase(kPartitions);
    db.answers.erase(kIndexes);
    db.answers.erase(kCounters);
    db.answers.erase(kRoutines);
    auto result = run(my::catalog_index(db, "p", "g", 1));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->objects[0].reference.kind, Kind::table);  // no partitions known
    const auto& slices = result->completeness.unavailable;
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[0], (ct::PostgresCatalogUnavailableSlice{"shop", Family::partitions,
                                                              "Orvane could not read partitions."}));
    EXPECT_EQ(slices[1], (ct::PostgresCatalogUnavailableSlice{"shop", Family::indexes,
                                                              "Orvane could not read these objects."}));
    EXPECT_EQ(slices[2], (ct::PostgresCatalogUnavailableSlice{"shop", Family::functions,
                                                              "Orvane could not read stored routines."}));
    bool constraints = false, triggers = false, counters = false;
    for (const auto& o : result->objects) {
      constraints = constraints || o.reference.kind == Kind::foreign_key;
      triggers = triggers || o.reference.kind == Kind::trigger;
      counters = counters || o.subtype == std::optional<std::string>("auto-increment");
    }
    EXPECT_TRUE(constraints);
    EXPECT_TRUE(triggers);
    EXPECT_FALSE(counters);
  }
  const std::vector<std::function<void(ScriptedMysql&)>> breaks = {
      [](ScriptedMysql& db) { db.answers.erase("SELECT DATABASE()"); },
      [](ScriptedMysql& db) { db.answers.erase(kTables); },
      [](ScriptedMysql& db) { db.answers.erase(kColumns); },
      [](ScriptedMysql& db) { db.answers[kTables].push_back(row({{"TABLE_NAME", null_value}})); },
      [](ScriptedMysql& db) {
        db.answers[kColumns].push_back(row({{"TABLE_NAME", s("orders")}, {"COLUMN_NAME", null_value}}));
      },
      [](ScriptedMysql& db) { db.answers[kCounters].push_back(row({{"TABLE_NAME", null_value}})); },
      [](ScriptedMysql& db) {
        db.answers[kTriggers].push_back(row({{"TABLE_NAME", s("orders")}, {"KIND", s("TRIGGER")}}));
      },
      [](ScriptedMysql& db) {
        db.answers[kRoutines].push_back(row({{"ROUTINE_NAME", null_value}, {"ROUTINE_TYPE", s("FUNCTION")}}));
      },
  };
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    auto db = shop();
    breaks[i](db);
    auto result = run(my::catalog_index(db, "p", "g", 1));
    ASSERT_FALSE(result) << i;
    EXPECT_EQ(result.error().code(), orvane::CommandErrorCode::metadata_query_failed);
    EXPECT_EQ(result.error().message(), "Orvane could not load table metadata.");
  }
}

TEST(MysqlCatalogIndexTest, no_current_database_gives_an_empty_complete_snapshot) {
  for (auto answer : {std::vector<my::Row>{}, std::vector<my::Row>{row({{"DATABASE()", null_value}})}}) {
    ScriptedMysql db;
    db.answers["SELECT DATABASE()"] = answer;
    auto result = run(my::catalog_index(db, "p", "g", 1));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->objects.empty());
    EXPECT_TRUE(result->completeness.complete);
    EXPECT_TRUE(result->completeness.unavailable.empty());
    EXPECT_EQ(db.sent.size(), 1u);
  }
}

TEST(MysqlRowReadersTest, text_number_quote_and_key_parts) {
  const my::Row r = row({
      {"bytes", s("h\xffi")},
      {"neg", my::Value(std::int64_t(-5))},
      {"big", my::Value(std::uint64_t(18446744073709551615ull))},
      {"one", my::Value(1.0)},
      {"tenth", my::Value(0.1)},
      {"large", my::Value(1e21)},
      {"small", my::Value(1.5f)},
      {"when", my::Value(my::DateTime{2024, 3, 5, 7, 8, 9, 123456})},
      {"day", my::Value(my::DateTime{2024, 3, 5, 0, 0, 0, 0})},
      {"early", my::Value(my::DateTime{33, 1, 2, 0, 0, 0, 0})},
      {"time", my::Value(my::Duration{false, 0, 1, 2, 3, 0})},
      {"null", null_value},
  });
  const struct {
    const char* column;
    std::optional<std::string> expected;
  } texts[] = {
      {"bytes", "h\xef\xbf\xbdi"}, {"neg", "-5"}, {"big", "18446744073709551615"},
      {"one", "1"}, {"tenth", "0.1"}, {"large", "1000000000000000000000"}, {"small", "1.5"},
      {"when", "2024-03-05 07:08:09"}, {"day", "2024-03-05 00:00:00"}, {"early", "0033-01-02 00:00:00"},
      {"time", std::nullopt}, {"null", std::nullopt}, {"absent", std::nullopt},
  };
  for (const auto& c : texts) EXPECT_EQ(my::text(r, c.column), c.expected) << c.column;

  auto num = [](my::Value v) { return my::number(row({{"v", std::move(v)}}), "v"); };
  const struct {
    my::Value value;
    std::optional<std::int64_t> expected;
  } numbers[] = {
      {s(" 42 "), 42}, {s("+7"), 7}, {s("-7"), -7}, {s("+"), std::nullopt}, {s("-"), std::nullopt},
      {s(""), std::nullopt}, {s("4 2"), std::nullopt}, {s("9223372036854775808"), std::nullopt},
      {s("9223372036854775807"), INT64_MAX}, {s("+-1"), std::nullopt}, {s("1.0"), std::nullopt},
      {my::Value(std::uint64_t(18446744073709551615ull)), std::nullopt},
      {my::Value(std::uint64_t(9223372036854775807ull)), INT64_MAX}, {my::Value(std::int64_t(-3)), -3},
      {my::Value(2.0), std::nullopt}, {null_value, std::nullopt},
      {my::Value(my::DateTime{2024, 1, 1, 0, 0, 0, 0}), std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(numbers); ++i) EXPECT_EQ(num(numbers[i].value), numbers[i].expected) << i;
  EXPECT_FALSE(my::number(r, "absent"));

  EXPECT_EQ(my::quote("a`b"), "`a``b`");
  EXPECT_EQ(my::quote(""), "``");
  EXPECT_EQ(my::unquote_key_part("`a``b`"), "a`b");
  EXPECT_EQ(my::unquote_key_part("`a`(10)"), "a(10)");
  EXPECT_EQ(my::table_params("s", "t"), (my::Params{s("s"), s("t")}));

  const std::vector<my::Row> keys = {
      row({{"CONSTRAINT_NAME", s("fk")}, {"COLUMN_NAME", s("a")}, {"REFERENCED_COLUMN_NAME", s("x")}}),
      row({{"CONSTRAINT_NAME", s("FK")}, {"COLUMN_NAME", s("b")}, {"REFERENCED_COLUMN_NAME", s("y")}}),
      row({{"CONSTRAINT_NAME", s("fk")}, {"COLUMN_NAME", null_value}, {"REFERENCED_COLUMN_NAME", s("z")}}),
      row({{"CONSTRAINT_NAME", s("fk")}, {"COLUMN_NAME", s("c")}, {"REFERENCED_COLUMN_NAME", null_value}}),
  };
  EXPECT_EQ(my::constraint_key_columns(keys, "fk"), (my::ConstraintKeyColumns{{"a", "c"}, {"x", "z"}}));
}

TEST(MysqlRowReadersTest, driver_errors_are_not_passed_on) {
  ScriptedMysql db;
  auto result = run(my::rows(db, "SELECT secret", my::schema_param("s")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Orvane could not load table metadata.");
}

// The MySQL/MariaDB driver is not built yet: its connection is stood in for
// by one that answers like the scripted catalog and can be made to stall.
class ScriptedDriver final : public orvane::connections::DriverConnection, public my::CatalogConnection {
 public:
  ScriptedMysql script = shop();
  std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
  bool stall = false;

  orvane::runtime::Task<orvane::Result<std::vector<my::Row>, std::string>> query(std::string sql) override {
    ++*reads;
    if (stall) co_await orvane::runtime::sleep_for(std::chrono::minutes(5));
    auto asking = script.query(std::move(sql));
    co_return co_await std::move(asking);
  }
  orvane::runtime::Task<orvane::Result<std::vector<my::Row>, std::string>> execute(std::string sql,
                                                                                    my::Params p) override {
    auto asking = script.execute(std::move(sql), std::move(p));
    co_return co_await std::move(asking);
  }
};

TEST(EngineCatalogDispatchTest, mysql_sessions_are_read_through_their_driver_and_refused_once_closed) {
  namespace cn = orvane::connections;
  cn::ConnectionManager manager;
  auto driver = std::make_shared<ScriptedDriver>();
  cn::PreparedMysqlConnection prepared;
  prepared.connection = driver;
  run(manager.register_mysql_prepared(std::move(prepared), "my"));
  auto session = run(manager.mysql_session("my"));
  ASSERT_TRUE(session);

  auto snapshot = run(manager.engine_catalog_index("my"));
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_TRUE(*snapshot);
  EXPECT_EQ((*snapshot)->profile_id, "my");
  EXPECT_EQ((*snapshot)->session_generation, session->generation);
  EXPECT_EQ((*snapshot)->objects.size(), 16u);
  EXPECT_GT((*snapshot)->index_generation, 1'600'000'000'000u);
  EXPECT_EQ(*driver->reads, 1);

  // A driver connection that cannot read catalogs fails the read.
  cn::PreparedMysqlConnection plain;
  plain.connection = std::make_shared<cn::DriverConnection>();
  run(manager.register_mysql_prepared(std::move(plain), "plain"));
  auto refused = run(manager.engine_catalog_index("plain"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Orvane could not load table metadata.");

  // A closed session is dropped by the lookup: the profile has no session of
  // these engines any more.
  session->closed.store(true);
  auto none = run(manager.engine_catalog_index("my"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(EngineCatalogDispatchTest, a_mysql_read_past_the_time_limit_gives_up_the_session) {
  namespace cn = orvane::connections;
  cn::ConnectionManager manager;
  auto driver = std::make_shared<ScriptedDriver>();
  driver->stall = true;
  cn::PreparedMysqlConnection prepared;
  prepared.connection = driver;
  run(manager.register_mysql_prepared(std::move(prepared), "my"));
  auto session = run(manager.mysql_session("my"));
  ASSERT_TRUE(session);
  const auto started = std::chrono::steady_clock::now();
  auto refused = run(manager.engine_catalog_index("my"), std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), orvane::CommandErrorCode::metadata_query_failed);
  EXPECT_EQ(refused.error().message(), "Orvane could not load table metadata.");
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_TRUE(session->closed.load());
  // The catalog lock and the connection are free again.
  EXPECT_FALSE(session->page_lock.is_locked());
  EXPECT_FALSE(session->connection_lock.is_locked());
}

}  // namespace
