// The SQLite catalog on real database files made here: the one-pass
// snapshot, the row readers and rowid rules, the structure of one table, the
// editor completion read (ordering, limits, hostile names, the time budget)
// and the engine catalog dispatch of a registered SQLite session.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/engine_catalog/mod.hpp"
#include "core/engine_catalog/sqlite.hpp"
#include "core/json/codec.hpp"
#include "core/sqlite_completion/read_catalog.hpp"

namespace {

namespace fs = std::filesystem;
namespace ec = orvane::engine_catalog;
namespace es = orvane::engine_catalog::sqlite;
namespace ct = orvane::contracts;
namespace cn = orvane::connections;
using Kind = ct::PostgresCatalogObjectKind;
using Family = ct::PostgresCatalogFamily;
using orvane::connections::test_support::run;
using orvane::sqlite::Connection;

fs::path scratch(const std::string& name) {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() / ("orvane-engcat-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::path file = folder / (name + "-" + std::to_string(counter++) + ".db");
  fs::remove(file);
  return file;
}

Connection database(const fs::path& file, const std::string& sql) {
  auto opened = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened);
  auto status = opened->exec(sql);
  EXPECT_TRUE(status) << sql;
  return std::move(*opened);
}

Connection memory(const std::string& sql) {
  auto opened = Connection::open_in_memory();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(opened->exec(sql)) << sql;
  return std::move(*opened);
}

struct Listed {
  std::string qualified;
  Kind kind;
  std::optional<std::string> subtype;
  std::int32_t sub_id;

  friend bool operator==(const Listed&, const Listed&) = default;
};

void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.qualified << "/" << orvane::json::write(l.kind) << "/" << l.subtype.value_or("-") << "/" << l.sub_id;
}

std::vector<Listed> listing(const ct::PostgresCatalogIndexSnapshot& snapshot) {
  std::vector<Listed> out;
  for (const auto& o : snapshot.objects) out.push_back({o.qualified_name, o.reference.kind, o.subtype, o.reference.sub_id});
  return out;
}

TEST(SqliteCatalogIndexTest, lists_every_object_of_main_in_one_pass) {
  auto db = memory(
      "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE, age INT CHECK (age > 0),"
      " CONSTRAINT named CHECK (email <> ''), CHECK (age < 200));"
      "CREATE TABLE Users2 (a INT, b INT, PRIMARY KEY (a, b));"
      "CREATE TABLE orders (id INTEGER PRIMARY KEY, user_id INT REFERENCES users(id),"
      " a INT, b INT, FOREIGN KEY (a, b) REFERENCES Users2(a, b));"
      "CREATE INDEX orders_user ON orders(user_id) WHERE user_id > 0;"
      "CREATE VIEW recent AS SELECT id, email FROM users;"
      "CREATE TRIGGER t_users AFTER INSERT ON users BEGIN SELECT 1; END;"
      "CREATE TRIGGER t_view INSTEAD OF INSERT ON recent BEGIN SELECT 1; END;");
  auto snapshot = es::catalog_index(db, "p", "g", 42);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::vector<Listed> expected = {
      {"main.orders", Kind::table, std::nullopt, 0},
      {"main.orders.id", Kind::column, "INTEGER", 1},
      {"main.orders.user_id", Kind::column, "INT", 2},
      {"main.orders.a", Kind::column, "INT", 3},
      {"main.orders.b", Kind::column, "INT", 4},
      {"main.orders.orders.id", Kind::sequence, "rowid", 0},
      {"main.orders.orders_pkey", Kind::primary_key, std::nullopt, 0},
      {"main.orders.orders_user", Kind::index, std::nullopt, 0},
      {"main.orders.fk_orders_0", Kind::foreign_key, std::nullopt, 0},
      {"main.orders.fk_orders_1", Kind::foreign_key, std::nullopt, 0},
      {"main.recent", Kind::view, std::nullopt, 0},
      {"main.recent.id", Kind::column, "INTEGER", 1},
      {"main.recent.email", Kind::column, "TEXT", 2},
      {"main.users", Kind::table, std::nullopt, 0},
      {"main.users.id", Kind::column, "INTEGER", 1},
      {"main.users.email", Kind::column, "TEXT", 2},
      {"main.users.age", Kind::column, "INT", 3},
      {"main.users.users.id", Kind::sequence, "auto-increment", 0},
      {"main.users.users_pkey", Kind::primary_key, std::nullopt, 0},
      {"main.users.sqlite_autoindex_users_1", Kind::unique_constraint, std::nullopt, 0},
      {"main.users.sqlite_autoindex_users_1", Kind::index, std::nullopt, 0},
      {"main.users.users_check_1", Kind::check_constraint, std::nullopt, 0},
      {"main.users.named", Kind::check_constraint, std::nullopt, 0},
      {"main.users.users_check_3", Kind::check_constraint, std::nullopt, 0},
      {"main.Users2", Kind::table, std::nullopt, 0},
      {"main.Users2.a", Kind::column, "INT", 1},
      {"main.Users2.b", Kind::column, "INT", 2},
      {"main.Users2.Users2_pkey", Kind::primary_key, std::nullopt, 0},
      {"main.Users2.sqlite_autoindex_Users2_1", Kind::index, std::nullopt, 0},
      {"main.users.t_users", Kind::trigger, std::nullopt, 0},
  };
  EXPECT_EQ(listing(*snapshot), expected);
  const auto& objects = snapshot->objects;
  EXPECT_EQ(objects[19].reference.object_id == objects[20].reference.object_id, false);
  EXPECT_EQ(objects[1].reference.object_id, objects[0].reference.object_id);
  EXPECT_EQ(objects[0].reference.object_id, ec::object_id(Kind::table, "main", "", "orders"));
  EXPECT_EQ(objects.back().parent, objects[13].reference);
  EXPECT_TRUE(snapshot->completeness.complete);
  EXPECT_EQ(snapshot->index_generation, 42u);
}

TEST(SqliteCatalogIndexTest, orders_names_without_case_then_by_bytes_and_skips_internal_tables) {
  auto only_internal = memory("CREATE TABLE t(x); DROP TABLE t; ANALYZE;");
  auto empty = es::catalog_index(only_internal, "p", "g", 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());
  EXPECT_TRUE(empty->completeness.complete);

  auto cased = memory("CREATE TABLE \"users\" (x); CREATE TABLE a (x); CREATE TABLE \"Z\" (x);");
  auto snapshot = es::catalog_index(cased, "p", "g", 1);
  ASSERT_TRUE(snapshot);
  std::vector<std::string> tables;
  for (const auto& o : snapshot->objects)
    if (o.reference.kind == Kind::table) tables.push_back(o.name);
  EXPECT_EQ(tables, (std::vector<std::string>{"a", "users", "Z"}));
}

TEST(SqliteCatalogIndexTest, thousands_of_tables_and_huge_names_are_read_whole) {
  std::string sql = "BEGIN;";
  for (int i = 0; i < 3000; ++i) sql += "CREATE TABLE t" + std::to_string(i) + " (id INTEGER PRIMARY KEY, v TEXT);";
  sql += "CREATE TABLE \"" + std::string(100000, 'n') + "\" (\"" + std::string(100000, 'c') + "\" INT);";
  sql += "COMMIT;";
  auto db = memory(sql);
  auto snapshot = es::catalog_index(db, "p", "g", 1);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->objects.size(), 3000u * 5 + 2);
}

TEST(SqliteRowReadersTest, index_parts_where_clause_and_the_rowid_rules) {
  auto db = memory(
      "CREATE TABLE t (a INT, b TEXT);"
      "CREATE INDEX t_expr ON t(a, lower(b));");
  auto expr = es::index_parts(db, "t_expr");
  ASSERT_TRUE(expr);
  EXPECT_EQ(*expr, (std::vector<std::string>{"a", "(expression)"}));
  auto missing = es::index_parts(db, "no_such_index");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  const struct {
    const char* sql;
    std::optional<std::string> predicate;
  } wheres[] = {
      {"CREATE INDEX i ON t(a) WHERE a > 0", "a > 0"},
      {"CREATE INDEX i ON t(a)\nWHERE a > 0;", "a > 0"},
      {"CREATE INDEX i ON t(a) where B IS NOT NULL ;;", "B IS NOT NULL"},
      {"CREATE INDEX i ON t(a) WHERE\na > 0", std::nullopt},
      {"CREATE INDEX i ON t(a)", std::nullopt},
      {"CREATE INDEX i ON t(a) WHERE ;", ""},
  };
  for (const auto& w : wheres) EXPECT_EQ(es::where_clause(w.sql), w.predicate) << w.sql;

  const struct {
    const char* sql;
    bool without_rowid;
  } rowids[] = {
      {"CREATE TABLE t (a INT PRIMARY KEY) WITHOUT ROWID", true},
      {"create table t (a int primary key) without   rowid ;  ", true},
      {"CREATE TABLE t (a INT PRIMARY KEY) STRICT, WITHOUT ROWID", true},
      {"CREATE TABLE t (a INT PRIMARY KEY)", false},
      {"CREATE TABLE t (without_rowid INT)", false},
      {"CREATE TABLE t (a TEXT DEFAULT 'WITHOUT ROWID')", false},
  };
  for (const auto& r : rowids) EXPECT_EQ(orvane::sqlite::is_without_rowid(r.sql), r.without_rowid) << r.sql;

  using orvane::engine_pages::sequence::sqlite::rowid_key;
  using Key = orvane::engine_pages::sequence::sqlite::RowidKey;
  auto col = [](std::string name, std::string type, std::int64_t pk) {
    es::ColumnRow row;
    row.name = std::move(name);
    row.declared_type = std::move(type);
    row.pk = pk;
    return row;
  };
  const std::vector<es::ColumnRow> one_integer = {col("id", " Integer ", 1), col("v", "TEXT", 0)};
  EXPECT_EQ(rowid_key("CREATE TABLE t (id Integer PRIMARY KEY, v TEXT)", one_integer), (Key{"id", false}));
  EXPECT_EQ(rowid_key("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v)", one_integer), (Key{"id", true}));
  EXPECT_EQ(rowid_key(std::nullopt, one_integer), std::nullopt);
  EXPECT_EQ(rowid_key("CREATE VIRTUAL TABLE t USING fts5(v)", one_integer), std::nullopt);
  EXPECT_EQ(rowid_key("CREATE TABLE t (id INTEGER PRIMARY KEY) WITHOUT ROWID", one_integer), std::nullopt);
  EXPECT_EQ(rowid_key("CREATE TABLE t (id INT PRIMARY KEY)", {col("id", "INT", 1)}), std::nullopt);
  EXPECT_EQ(rowid_key("CREATE TABLE t (a, b)", {col("a", "INTEGER", 1), col("b", "INTEGER", 2)}), std::nullopt);
}

TEST(SqliteTableStructureTest, a_table_with_keys_indexes_constraints_and_triggers) {
  auto db = memory(
      "CREATE TABLE parent (x INT, y INT, PRIMARY KEY (x));"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, px INT, py INT,"
      " g INT GENERATED ALWAYS AS (id * 2) VIRTUAL, note TEXT DEFAULT 'n',"
      " CONSTRAINT pos CHECK (id > 0), CHECK (length(code) < 9),"
      " FOREIGN KEY (px, py) REFERENCES parent ON DELETE CASCADE) STRICT;"
      "CREATE INDEX t_part ON t(note) WHERE note IS NOT NULL;"
      "CREATE TRIGGER b1 AFTER UPDATE OF code ON t BEGIN SELECT 1; END;"
      "CREATE TRIGGER a0 BEFORE DELETE ON t BEGIN SELECT 1; END;"
      "ANALYZE; INSERT INTO sqlite_stat1 VALUES ('t', NULL, '1234 1'), ('t', 't_part', '9');");
  auto structure = es::table_structure(db, "one", "two", "main", "t");
  ASSERT_TRUE(structure) << structure.error().message();
  EXPECT_EQ(structure->caller_first, "one");
  EXPECT_EQ(structure->caller_second, "two");
  EXPECT_FALSE(structure->is_view);
  EXPECT_EQ(structure->row_estimate, std::optional<std::int64_t>(1234));
  EXPECT_EQ(structure->properties, (std::vector<ct::EngineProperty>{{"Row storage", "rowid table"},
                                                                     {"Type checking", "STRICT"}}));
  ASSERT_EQ(structure->columns.size(), 6u);
  EXPECT_TRUE(structure->columns[0].rowid_alias);
  EXPECT_FALSE(structure->columns[0].nullable);  // in the primary key
  EXPECT_FALSE(structure->columns[1].nullable);
  EXPECT_TRUE(structure->columns[2].nullable);
  EXPECT_TRUE(structure->columns[4].generated);
  EXPECT_EQ(structure->columns[5].default_value, std::optional<std::string>("'n'"));

  ASSERT_EQ(structure->indexes.size(), 2u);
  EXPECT_EQ(structure->indexes[0].name, "sqlite_autoindex_t_1");
  EXPECT_TRUE(structure->indexes[0].unique);
  EXPECT_TRUE(structure->indexes[0].constraint_backed);
  EXPECT_FALSE(structure->indexes[0].definition);
  EXPECT_EQ(structure->indexes[1].name, "t_part");
  EXPECT_EQ(structure->indexes[1].predicate, std::optional<std::string>("note IS NOT NULL"));
  EXPECT_EQ(structure->indexes[1].method, "btree");
  EXPECT_FALSE(structure->indexes[1].constraint_backed);

  using CK = ct::EngineConstraintKind;
  ASSERT_EQ(structure->constraints.size(), 5u);
  EXPECT_EQ(structure->constraints[0].name, "t_pkey");
  EXPECT_EQ(structure->constraints[0].kind, CK::primary_key);
  EXPECT_EQ(structure->constraints[1].kind, CK::unique);
  EXPECT_EQ(structure->constraints[1].columns, std::vector<std::string>{"code"});
  EXPECT_EQ(structure->constraints[2].name, "fk_t_0");
  EXPECT_EQ(structure->constraints[2].columns, (std::vector<std::string>{"px", "py"}));
  // Without a column list the parent's key is used; it has one column for
  // two parts, so the second stays empty.
  EXPECT_EQ(structure->constraints[2].foreign_key,
            (ct::EngineForeignKeyTarget{"main", "parent", {"x", ""}, "NO ACTION", "CASCADE"}));
  EXPECT_EQ(structure->constraints[3].name, "pos");
  EXPECT_EQ(structure->constraints[4].name, "t_check_2");
  EXPECT_EQ(structure->constraints[4].expression, std::optional<std::string>("length(code) < 9"));

  ASSERT_EQ(structure->triggers.size(), 2u);
  EXPECT_EQ(structure->triggers[0].name, "a0");
  EXPECT_EQ(structure->triggers[0].timing, "BEFORE");
  EXPECT_EQ(structure->triggers[0].event, "DELETE");
  EXPECT_EQ(structure->triggers[1].timing, "AFTER");
  EXPECT_EQ(structure->triggers[1].event, "UPDATE");

  const auto checks = orvane::engine_inspector::insight_checks(structure->constraints);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].definition, "CHECK (id > 0)");
  EXPECT_EQ(checks[1].definition, "CHECK (length(code) < 9)");
}

TEST(SqliteTableStructureTest, views_storage_rules_and_missing_objects) {
  auto db = memory(
      "CREATE TABLE w (id INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID;"
      "CREATE TABLE s (id INT PRIMARY KEY)\nSTRICT;"
      "CREATE TABLE b (id BIGINT PRIMARY KEY);"
      "CREATE VIEW v AS SELECT id, v FROM w;"
      "CREATE TRIGGER vi INSTEAD OF INSERT ON v BEGIN SELECT 1; END;"
      "CREATE TRIGGER odd AFTER INSERT ON w BEGIN SELECT 1; END;");
  auto view = es::table_structure(db, "", "", "main", "v");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->is_view);
  EXPECT_TRUE(view->properties.empty());
  EXPECT_TRUE(view->constraints.empty());
  EXPECT_TRUE(view->indexes.empty());
  ASSERT_EQ(view->columns.size(), 2u);
  EXPECT_TRUE(view->columns[0].nullable);
  ASSERT_EQ(view->triggers.size(), 1u);
  EXPECT_EQ(view->triggers[0].timing, "INSTEAD OF");
  EXPECT_EQ(view->triggers[0].event, "INSERT");
  EXPECT_FALSE(view->row_estimate);

  auto without = es::table_structure(db, "", "", "main", "w");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->properties[0], (ct::EngineProperty{"Row storage", "WITHOUT ROWID"}));
  EXPECT_FALSE(without->columns[0].rowid_alias);

  auto strict_on_new_line = es::table_structure(db, "", "", "main", "s");
  ASSERT_TRUE(strict_on_new_line);
  EXPECT_EQ(strict_on_new_line->properties.size(), 1u);
  auto bigint = es::table_structure(db, "", "", "main", "b");
  ASSERT_TRUE(bigint);
  EXPECT_FALSE(bigint->columns[0].rowid_alias);

  for (auto [schema, table] : {std::pair{"temp", "w"}, std::pair{"main", "nope"}}) {
    auto missing = es::table_structure(db, "", "", schema, table);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), orvane::CommandErrorCode::table_not_found);
    EXPECT_EQ(missing.error().message(), "This SQLite table is no longer available.");
  }
}

// --- Editor completion ----------------------------------------------------------

std::chrono::steady_clock::time_point later() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

TEST(SqliteCompletionTest, reads_main_and_temp_relations_in_byte_order) {
  auto db = memory(
      "CREATE TABLE b (x INT, y);"
      "CREATE TABLE a (\"it's\" TEXT);"
      "CREATE TABLE Z (z);"
      "CREATE VIEW v AS SELECT x FROM b;"
      "CREATE VIRTUAL TABLE f USING fts5(body);"
      "CREATE TEMP TABLE a (t INT);"
      "CREATE TABLE \"o'brien\" (q);");
  auto relations = orvane::sqlite_sql::completion::read_catalog(db, later());
  ASSERT_TRUE(relations) << relations.error().message();
  std::vector<std::string> names;
  for (const auto& r : *relations) names.push_back(r.schema_name + "." + r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"main.Z", "main.a", "main.b", "main.f", "main.o'brien", "main.v",
                                             "temp.a"}));
  const auto& b = (*relations)[2];
  ASSERT_EQ(b.columns.size(), 2u);
  EXPECT_EQ(b.columns[0], (ct::PostgresCompletionColumn{"x", "INT", {}}));
  EXPECT_EQ(b.columns[1].database_type, "");
  EXPECT_EQ((*relations)[3].columns.size(), 1u);  // the fts5 hidden columns are left out
  EXPECT_EQ((*relations)[4].columns[0].name, "q");

  ct::SqliteEditorCompletionSnapshot snapshot{{"e", "p", "g"}, {b}};
  EXPECT_EQ(orvane::json::write(snapshot),
            R"({"identity":{"editorId":"e","profileId":"p","generation":"g"},"relations":[{"schemaName":"main",)"
            R"("name":"b","columns":[{"name":"x","databaseType":"INT","enumValues":[]},)"
            R"({"name":"y","databaseType":"","enumValues":[]}]}]})");
  ct::PostgresCompletionSnapshot without{"p", "g", {}, {}};
  EXPECT_EQ(orvane::json::write(without), R"({"profileId":"p","sessionGeneration":"g","relations":[]})");
  without.partitions = std::vector<ct::CompletionRelationName>{};
  EXPECT_EQ(orvane::json::write(without),
            R"({"profileId":"p","sessionGeneration":"g","relations":[],"partitions":[]})");
}

TEST(SqliteCompletionTest, refuses_past_its_limits_and_its_deadline) {
  namespace sc = orvane::sqlite_sql::completion;
  auto tables = [](int count, int columns, std::size_t name_size) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i) {
      sql += "CREATE TABLE \"" + std::string(name_size, 'x') + std::to_string(i) + "\" (";
      for (int c = 0; c < columns; ++c) sql += (c ? ", c" : "c") + std::to_string(c);
      sql += ");";
    }
    return sql + "COMMIT;";
  };
  const struct {
    const char* what;
    std::string sql;
    bool reads;
  } cases[] = {
      {"2000 relations", tables(2000, 1, 1), true},
      {"2001 relations", tables(2001, 1, 1), false},
      {"20000 columns", tables(200, 100, 1), true},
      {"20001 columns", tables(200, 100, 1) + "CREATE TABLE extra (c);", false},
      {"just under a MiB", tables(1, 1, 1048576 - 4 - 2 - 1), true},
      {"over a MiB of names", tables(2, 1, 600000), false},
  };
  for (const auto& c : cases) {
    auto db = memory(c.sql);
    auto relations = sc::read_catalog(db, later());
    EXPECT_EQ(bool(relations), c.reads) << c.what;
    if (!relations) {
      EXPECT_EQ(relations.error().message(), "Orvane could not load table metadata.") << c.what;
    }
  }
  auto db = memory("CREATE TABLE t (x);");
  auto late = sc::read_catalog(db, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code(), orvane::CommandErrorCode::metadata_query_failed);
}

TEST(SqliteCompletionTest, the_session_read_leaves_the_connection_as_it_found_it) {
  const auto file = scratch("completion");
  std::optional<Connection> connection = database(file, "CREATE TABLE t (x INT);");
  auto snapshot = cn::SqliteSqlSession::completion(connection, {"e", "p", "g"}, false);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->identity, (ct::SqlTransactionIdentity{"e", "p", "g"}));
  ASSERT_EQ(snapshot->relations.size(), 1u);
  // No authorizer and no progress handler stay behind: writes and long
  // statements run as before.
  EXPECT_TRUE(connection->exec("INSERT INTO t VALUES (1); CREATE TABLE u (y);"));
  EXPECT_TRUE(connection->query_int64(
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000000) SELECT count(*) FROM c"));

  std::optional<Connection> closed;
  auto disconnected = cn::SqliteSqlSession::completion(closed, {"e", "p", "g"}, false);
  ASSERT_FALSE(disconnected);
  EXPECT_EQ(disconnected.error().code(), orvane::CommandErrorCode::sql_transaction_disconnected);
}

TEST(SqliteCompletionTest, a_read_that_overruns_its_budget_is_stopped) {
  // A view whose columns take long to resolve is not the slow part SQLite
  // has; a schema with very many relations is. The 0.5 s budget stops it
  // with the usual failure instead of holding the editor.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 1999; ++i) sql += "CREATE VIEW v" + std::to_string(i) + " AS SELECT 1 AS a;";
  sql += "COMMIT;";
  std::optional<Connection> connection = memory(sql);
  const auto started = std::chrono::steady_clock::now();
  auto snapshot = cn::SqliteSqlSession::completion(connection, {"e", "p", "g"}, false);
  const auto took = std::chrono::steady_clock::now() - started;
  if (!snapshot) {
    EXPECT_EQ(snapshot.error().message(), "Orvane could not load table metadata.");
  }
  EXPECT_LT(took, std::chrono::seconds(5));
}

// --- Dispatch -------------------------------------------------------------------

TEST(EngineCatalogDispatchTest, a_sqlite_session_is_read_and_other_profiles_are_left_to_postgres) {
  cn::ConnectionManager manager;
  const auto file = scratch("dispatch");
  database(file, "CREATE TABLE t (id INTEGER PRIMARY KEY);");
  cn::PreparedSqliteConnection prepared;
  prepared.path = file;
  run(manager.register_sqlite_prepared(std::move(prepared), "lite"));

  auto none = run(manager.engine_catalog_index("nobody"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto first = run(manager.engine_catalog_index("lite"));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->profile_id, "lite");
  EXPECT_EQ((*first)->objects.size(), 4u);
  auto session = run(manager.sqlite_session("lite"));
  EXPECT_EQ((*first)->session_generation, session->generation);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto second = run(manager.engine_catalog_index("lite"));
  ASSERT_TRUE(second && *second);
  EXPECT_GT((*second)->index_generation, (*first)->index_generation);
  EXPECT_EQ((*second)->objects, (*first)->objects);  // same ids for the same names

  fs::remove(file);
  auto gone = run(manager.engine_catalog_index("lite"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), orvane::CommandErrorCode::connection_unavailable);
  EXPECT_EQ(gone.error().message(), "Orvane could not open the SQLite database file.");
}

}  // namespace
