// The SQLite driver's reads on real files: value text and display kinds,
// row estimates, the preview's column metadata, ordering and paging, and
// the catalog's table list.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>

#include "core/connections/connection_summary.hpp"
#include "core/connections/object_tree.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/open_file.hpp"
#include "core/sqlite/table_reads.hpp"
#include "core/sqlite/values.hpp"

namespace {

namespace fs = std::filesystem;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace sq = orvane::sqlite;
using orvane::CommandErrorCode;
using Kind = ct::PostgresPreviewDisplayKind;

class SqliteDriverReads : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvane-sqlite-reads-" + cn::new_generation());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path make_file(const std::string& sql, const std::string& name = "t.db") {
    const auto path = folder_ / name;
    auto file = sq::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(file.ok());
    if (file.ok()) {
      auto done = file->exec(sql);
      EXPECT_TRUE(done.ok()) << sql << ": " << (done.ok() ? "" : done.error().message);
    }
    return path;
  }
  ct::PostgresTablePreview preview(const fs::path& path, const std::string& table,
                                   std::vector<ct::PostgresPreviewSort> sorts = {}, std::uint32_t page_size = 100) {
    cn::TablePreviewRequest request;
    request.profile_id = "p";
    request.schema_name = "main";
    request.table_name = table;
    request.sorts = std::move(sorts);
    request.page_size = page_size;
    auto page = sq::load_table_preview(path, "g", request);
    EXPECT_TRUE(page.ok()) << table << ": " << (page.ok() ? "" : page.error().message());
    return page.ok() ? std::move(page).value() : ct::PostgresTablePreview{};
  }
  const ct::PostgresPreviewColumn* column(const ct::PostgresTablePreview& page, const std::string& name) {
    for (const auto& each : page.columns) {
      if (each.name == name) return &each;
    }
    ADD_FAILURE() << "no column " << name;
    return nullptr;
  }
  fs::path folder_;
};

TEST(SqliteValueText, RealsUsePlainDecimalsInTheMiddleRangeAndExponentsOutside) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},          {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},     {2.5e30, "2.5e+30"},
      {2.5e-7, "2.5e-7"},  {0.0000005, "5e-7"},
      {0.000001, "0.000001"}, {-0.0, "-0"},
      {-1.5, "-1.5"},      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(sq::sqlite_real_text(value), text) << text;
}

TEST(SqliteValueText, DisplayKindsTakeTheFirstMatchingPart) {
  const std::pair<const char*, Kind> cases[] = {
      {"BOOLEAN", Kind::boolean}, {"json", Kind::json},       {"DATETIME", Kind::temporal},
      {"timestamp", Kind::temporal}, {"BLOB", Kind::binary},  {"INTERVAL", Kind::numeric},
      {"POINT", Kind::numeric},   {"double precision", Kind::numeric}, {"DECIMAL(10,2)", Kind::numeric},
      {"ANY", Kind::text},        {"varchar(20)", Kind::text}, {"", Kind::text},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(sq::sqlite_display_kind(type), kind) << type;
}

TEST_F(SqliteDriverReads, CellsShowIntegersRealsTextAndBlobSizes) {
  const auto path = make_file(
      "CREATE TABLE v (id INTEGER PRIMARY KEY, r REAL, t TEXT, b BLOB);"
      "INSERT INTO v VALUES (1, 2.5e30, 'caf' || char(233), x''), (2, 0.0000005, CAST(x'41ff42' AS TEXT), "
      "x'0001020304050607080910111213141516'), (3, NULL, NULL, NULL);");
  auto page = preview(path, "v");
  ASSERT_EQ(page.rows.size(), 3u);
  using Cells = std::vector<std::optional<std::string>>;
  EXPECT_EQ(page.rows[0].cells, (Cells{"1", "2.5e+30", "caf\u00e9", "<binary \u00b7 0 bytes>"}));
  EXPECT_EQ(page.rows[1].cells, (Cells{"2", "5e-7", "A\uFFFDB", "<binary \u00b7 17 bytes>"}));
  EXPECT_EQ(page.rows[2].cells, (Cells{"3", std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(SqliteDriverReads, ColumnsCarryKeysIndexesForeignKeysAndEditability) {
  const auto path = make_file(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY, code TEXT);"
      "CREATE TABLE pair (a INTEGER, b INTEGER, PRIMARY KEY (a, b));"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent, "
      "  pa INTEGER, pb INTEGER, email TEXT, nick TEXT, shout TEXT, untyped, total INT GENERATED ALWAYS AS (id * 2),"
      "  FOREIGN KEY (pa, pb) REFERENCES pair);"
      "CREATE UNIQUE INDEX child_email ON child (email);"
      "CREATE UNIQUE INDEX child_nick ON child (nick) WHERE nick IS NOT NULL;"
      "CREATE UNIQUE INDEX child_shout ON child (upper(shout));"
      "CREATE INDEX child_pair ON child (pb, pa);"
      "CREATE VIEW child_view AS SELECT id, email FROM child;"
      "CREATE TABLE loose (x TEXT, y TEXT);");
  auto page = preview(path, "child");
  const auto* id = column(page, "id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->primary_key_position, 1u);
  EXPECT_FALSE(id->nullable);
  EXPECT_FALSE(id->indexed) << "an INTEGER PRIMARY KEY has no index of its own";
  EXPECT_TRUE(id->unique_indexes.empty());
  EXPECT_TRUE(page.editability.enabled);

  const auto* parent_id = column(page, "parent_id");
  ASSERT_TRUE(parent_id && parent_id->foreign_key);
  EXPECT_EQ(parent_id->foreign_key->table_name, "parent");
  EXPECT_EQ(parent_id->foreign_key->column_name, "id") << "no column list: the parent's one key column";
  EXPECT_FALSE(column(page, "pa")->foreign_key) << "a composite parent key gives no single column";

  const auto* email = column(page, "email");
  ASSERT_EQ(email->unique_indexes.size(), 1u);
  EXPECT_EQ(email->unique_indexes[0].name, "child_email");
  EXPECT_EQ(email->unique_indexes[0].position, 1u);
  EXPECT_TRUE(email->indexed);
  EXPECT_TRUE(column(page, "nick")->unique_indexes.empty()) << "partial";
  EXPECT_TRUE(column(page, "nick")->indexed) << "still the leading column of an index";
  EXPECT_TRUE(column(page, "shout")->unique_indexes.empty()) << "expression";
  EXPECT_TRUE(column(page, "pb")->indexed);
  EXPECT_FALSE(column(page, "pa")->indexed);
  EXPECT_EQ(column(page, "untyped")->database_type, "ANY");
  EXPECT_EQ(column(page, "untyped")->display_kind, Kind::text);
  EXPECT_FALSE(column(page, "total")->edit.editable) << "generated";

  auto view = preview(path, "child_view");
  EXPECT_TRUE(view.ordered_by.empty());
  EXPECT_EQ(view.query_sql.find("ORDER BY"), std::string::npos) << view.query_sql;
  EXPECT_FALSE(view.editability.enabled);
  EXPECT_EQ(view.editability.reason, "Views are read-only here. Change rows in the tables the view reads from.");

  auto loose = preview(path, "loose");
  EXPECT_FALSE(loose.editability.enabled);
  EXPECT_EQ(loose.editability.reason, "A primary key or complete unique index is required.");
}

TEST_F(SqliteDriverReads, OrderingFollowsTheKeyTheRowidOrEveryColumn) {
  const auto path = make_file(
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE composite (a INTEGER, b INTEGER, PRIMARY KEY (b, a));"
      "CREATE TABLE plain (x TEXT);"
      "CREATE TABLE shadowed (ROWID TEXT, x TEXT);"
      "CREATE TABLE all_three (rowid TEXT, _rowid_ TEXT, oid TEXT);");
  using Sort = ct::PostgresPreviewSort;
  const auto desc = ct::PostgresPreviewSortDirection::desc;
  struct Case {
    const char* table;
    std::vector<Sort> sorts;
    const char* sql;
  };
  const Case cases[] = {
      {"t", {}, "SELECT \"id\", \"name\" FROM \"t\" WHERE (TRUE) ORDER BY \"id\" ASC LIMIT 101 OFFSET 0"},
      {"composite", {}, "SELECT \"a\", \"b\" FROM \"composite\" WHERE (TRUE) ORDER BY \"b\" ASC, \"a\" ASC LIMIT 101 OFFSET 0"},
      {"composite", {Sort{"a", desc}},
       "SELECT \"a\", \"b\" FROM \"composite\" WHERE (TRUE) ORDER BY \"a\" DESC, \"b\" ASC LIMIT 101 OFFSET 0"},
      {"plain", {}, "SELECT \"x\" FROM \"plain\" WHERE (TRUE) ORDER BY \"rowid\" ASC LIMIT 101 OFFSET 0"},
      {"shadowed", {}, "SELECT \"ROWID\", \"x\" FROM \"shadowed\" WHERE (TRUE) ORDER BY \"_rowid_\" ASC LIMIT 101 OFFSET 0"},
      {"all_three", {},
       "SELECT \"rowid\", \"_rowid_\", \"oid\" FROM \"all_three\" WHERE (TRUE) ORDER BY \"rowid\" ASC, \"_rowid_\" ASC, "
       "\"oid\" ASC LIMIT 101 OFFSET 0"},
  };
  for (const auto& c : cases) {
    auto page = preview(path, c.table, c.sorts);
    EXPECT_EQ(page.query_sql, c.sql);
    EXPECT_FALSE(page.unstable_order);
  }
  EXPECT_EQ(preview(path, "composite").ordered_by, (std::vector<std::string>{"b", "a"}));

  cn::TablePreviewRequest unknown;
  unknown.schema_name = "main";
  unknown.table_name = "t";
  unknown.sorts = {Sort{"nope", desc}};
  auto refused = sq::load_table_preview(path, "g", unknown);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::table_preview_failed);
  EXPECT_EQ(refused.error().message(), "Orvane could not load data from this SQLite table.");
}

// A page size out of bounds is held to 25..500 before the query is built, so
// a mistaken size of billions never reads the whole table into memory.
TEST_F(SqliteDriverReads, PageSizesAreHeldToTheirBounds) {
  const auto path = make_file(
      "CREATE TABLE n (id INTEGER PRIMARY KEY);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600) INSERT INTO n SELECT x FROM c;");
  auto small = preview(path, "n", {}, 1);
  EXPECT_EQ(small.page_size, 25u);
  EXPECT_EQ(small.rows.size(), 25u);
  auto huge = preview(path, "n", {}, 4'000'000'000u);
  EXPECT_EQ(huge.page_size, 500u);
  EXPECT_EQ(huge.rows.size(), 500u);
  EXPECT_TRUE(huge.has_more);
}

// A view over an endless query is interrupted when the preview's limit passes
// instead of holding the session for ever.
TEST_F(SqliteDriverReads, AnEndlessViewTimesOut) {
  const auto path = make_file(
      "CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c ORDER BY x;");
  cn::TablePreviewRequest request;
  request.schema_name = "main";
  request.table_name = "endless";
  request.page_size = 25;
  auto page = sq::load_table_preview(path, "g", request, std::chrono::milliseconds(200));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().code(), CommandErrorCode::table_preview_timed_out);
}

TEST_F(SqliteDriverReads, PagesSayWhetherMoreRowsFollow) {
  const auto path = make_file(
      "CREATE TABLE n (id INTEGER PRIMARY KEY);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 51) INSERT INTO n SELECT x FROM c;");
  auto first = preview(path, "n", {}, 50);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.rows.size(), 50u);
  EXPECT_EQ(first.page_size, 50u);
  ASSERT_TRUE(first.rows[0].identity);
  EXPECT_EQ(first.rows[0].identity->columns, std::vector<std::string>{"id"});

  cn::TablePreviewRequest filtered;
  filtered.schema_name = "main";
  filtered.table_name = "n";
  filtered.page_size = 50;
  filtered.filter_text = "id <= 50";
  auto exact = sq::load_table_preview(path, "g", filtered);
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_FALSE(exact->has_more);
  EXPECT_EQ(exact->rows.size(), 50u);

  auto widest = preview(path, "n", {}, std::numeric_limits<std::uint32_t>::max());
  EXPECT_NE(widest.query_sql.find("LIMIT 501 OFFSET 0"), std::string::npos) << widest.query_sql;
  EXPECT_EQ(widest.rows.size(), 51u);
}

TEST_F(SqliteDriverReads, CatalogLeavesOutSqlitePrefixedTablesAndSortsWithoutCase) {
  const auto path = make_file(
      "CREATE TABLE cherry (x); CREATE TABLE Banana (x); CREATE TABLE apple (x);"
      "CREATE TABLE SQLiteData (x); CREATE TABLE sqlitex (x); CREATE TABLE sqlite (x);"
      "CREATE VIEW a_view AS SELECT 1; CREATE TABLE counted (x); ANALYZE;");
  auto catalog = sq::build_catalog(path, "p", "g");
  ASSERT_TRUE(catalog.ok()) << catalog.error().message();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  std::vector<std::string> names;
  for (const auto& table : catalog->schemas[0].tables) names.push_back(table.name);
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry", "counted", "sqlite"}));
  EXPECT_EQ(catalog->session_generation, "g");
}

TEST_F(SqliteDriverReads, RowEstimatesTakeTheFirstUsableStatRow) {
  const auto path = make_file(
      "CREATE TABLE t (x); CREATE TABLE u (x); ANALYZE; DELETE FROM sqlite_stat1;"
      "INSERT INTO sqlite_stat1 VALUES ('t', NULL, '12 4'), ('t', 'i', '99 1'), ('u', NULL, 'x 1'),"
      "  ('u', 'i', '+7'), ('w', NULL, NULL), ('v', NULL, '-');");
  auto connection = sq::open_database_file(path, sq::kReadOnlyFlags);
  ASSERT_TRUE(connection.ok());
  auto estimates = sq::sqlite_stat_row_estimates(*connection);
  EXPECT_EQ(estimates, (std::unordered_map<std::string, std::int64_t>{{"t", 12}, {"u", 7}}));

  const auto empty = make_file("CREATE TABLE never_analysed (x);", "fresh.db");
  auto fresh = sq::open_database_file(empty, sq::kReadOnlyFlags);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(sq::sqlite_stat_row_estimates(*fresh).empty());
}

}  // namespace
