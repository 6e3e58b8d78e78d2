// The SQLite schema diagram read on real files: table numbering, columns,
// keys, indexes with their definitions, foreign keys (composite, without a
// column list, named in another letter case) with the deferrable flags of
// their clauses, and the failures that end the whole read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "core/connections/connection_summary.hpp"
#include "core/sample_database/sample_database.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/diagram.hpp"
#include "core/sqlite/table_reads.hpp"

namespace {

namespace fs = std::filesystem;
namespace sd = orvane::schema_diagram;
namespace sq = orvane::sqlite;
using orvane::CommandErrorCode;

class SqliteDiagram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvane-sqlite-diagram-" + orvane::connections::new_generation());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path make_file(const std::string& sql) {
    const auto path = folder_ / ("d" + std::to_string(++files_) + ".db");
    auto file = sq::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(file.ok());
    if (file.ok()) {
      auto done = file->exec(sql);
      EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error().message);
    }
    return path;
  }
  orvane::Result<sd::DiagramGraph> read(const fs::path& path, const std::string& schema = "main") {
    return sq::load_sqlite_schema_diagram(path, {"w", "p", "shop.db", "g"}, schema);
  }
  static const sd::DiagramTable* table(const sd::DiagramGraph& graph, const std::string& name) {
    for (const auto& each : graph.tables) {
      if (each.table.name == name) return &each;
    }
    return nullptr;
  }
  fs::path folder_;
  int files_ = 0;
};

constexpr const char* kShop = R"sql(
CREATE TABLE Parent (id INTEGER PRIMARY KEY, code TEXT NOT NULL, UNIQUE (code));
CREATE TABLE pair (a INT, b INT, note TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;
CREATE TABLE child (
  id integer PRIMARY KEY,
  parent_id INTEGER REFERENCES parent DEFERRABLE INITIALLY DEFERRED,
  pa INT, pb INT,
  upper_code TEXT REFERENCES PARENT(CODE) NOT DEFERRABLE INITIALLY DEFERRED,
  doubled INT GENERATED ALWAYS AS (id * 2) STORED,
  FOREIGN KEY (pa, pb) REFERENCES pair (a, b) ON DELETE CASCADE
);
CREATE UNIQUE INDEX child_pair ON child (pb, pa);
CREATE UNIQUE INDEX child_partial ON child (pa) WHERE pa > 0;
CREATE INDEX child_expr ON child (lower(upper_code));
CREATE VIEW between_them AS SELECT id FROM child;
CREATE TABLE zeta (x);
)sql";

TEST_F(SqliteDiagram, ReadsTablesViewsKeysIndexesAndForeignKeys) {
  auto graph = read(make_file(kShop));
  ASSERT_TRUE(graph.ok()) << graph.error().message();
  EXPECT_EQ(graph->context.at("sessionGeneration"), "g");
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& each : graph->tables) order.emplace_back(each.table.name, each.table.id);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"between_them", 1}, {"child", 2}, {"pair", 3}, {"Parent", 4}, {"zeta", 5}}));

  const auto* child = table(*graph, "child");
  ASSERT_TRUE(child);
  ASSERT_EQ(child->table.columns.size(), 6u);
  EXPECT_EQ(child->table.columns[0].identity, sd::DiagramColumnIdentity::by_default);
  EXPECT_FALSE(child->table.columns[0].nullable);
  EXPECT_TRUE(child->table.columns[1].nullable);
  EXPECT_TRUE(child->table.columns[5].generated);
  ASSERT_TRUE(child->definition);
  EXPECT_TRUE(child->definition->starts_with("CREATE TABLE child"));

  std::vector<std::string> keys;
  for (const auto& key : child->keys) keys.push_back(key.name + ":" + std::string(sd::to_text(key.kind)));
  EXPECT_EQ(keys, (std::vector<std::string>{"child_pkey:primary", "child_pair:unique"}));
  EXPECT_EQ(child->keys[1].column_positions, (std::vector<std::int16_t>{4, 3}));

  for (const auto& index : child->indexes) {
    if (index.index.name == "child_expr") {
      EXPECT_EQ(index.index.column_positions, std::vector<std::int16_t>{0});
      EXPECT_FALSE(index.index.constraint_backed);
      EXPECT_EQ(index.definition, "CREATE INDEX child_expr ON child (lower(upper_code))");
    }
    if (index.index.name == "child_partial") EXPECT_TRUE(index.index.partial);
  }

  const auto* pair = table(*graph, "pair");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->table.columns[0].identity, std::nullopt) << "INT, not INTEGER";
  ASSERT_EQ(pair->keys.size(), 1u) << "the WITHOUT ROWID key index adds no second key";
  EXPECT_EQ(pair->keys[0].column_positions, (std::vector<std::int16_t>{1, 2}));
  ASSERT_EQ(pair->indexes.size(), 1u);
  EXPECT_TRUE(pair->indexes[0].index.primary);
  EXPECT_EQ(pair->indexes[0].definition, std::nullopt);

  const auto* parent = table(*graph, "Parent");
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->keys.size(), 2u);
  EXPECT_EQ(parent->keys[1].name, "sqlite_autoindex_Parent_1");
  EXPECT_TRUE(parent->indexes[0].index.constraint_backed);

  const auto* view = table(*graph, "between_them");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->table.kind, sd::DiagramTableKind::view);
  EXPECT_TRUE(view->keys.empty());
  EXPECT_TRUE(view->indexes.empty());
  EXPECT_EQ(view->definition, std::nullopt);

  // Names in another letter case resolve as SQLite resolves them.
  ASSERT_EQ(graph->foreign_keys.size(), 3u);
  std::map<std::string, const sd::RawForeignKey*> by_name;
  for (const auto& key : graph->foreign_keys) by_name[key.constraint_name] = &key;
  const auto* composite = by_name.at("fk_child_0");
  EXPECT_EQ(composite->target_table_id, 3);
  EXPECT_EQ(composite->source_columns, (std::vector<std::int16_t>{3, 4}));
  EXPECT_EQ(composite->target_columns, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(composite->on_delete, sd::DiagramForeignKeyAction::cascade);
  EXPECT_EQ(composite->match_type, sd::DiagramForeignKeyMatch::simple);
  EXPECT_FALSE(composite->deferrable);
  const auto* upper = by_name.at("fk_child_1");
  EXPECT_EQ(upper->target_table_id, 4);
  EXPECT_EQ(upper->target_columns, std::vector<std::int16_t>{2});
  EXPECT_FALSE(upper->deferrable);
  EXPECT_FALSE(upper->initially_deferred) << "not deferrable: the initially-deferred flag is dropped";
  const auto* implicit = by_name.at("fk_child_2");
  EXPECT_EQ(implicit->target_table_id, 4);
  EXPECT_EQ(implicit->target_columns, std::vector<std::int16_t>{1}) << "the parent's primary key";
  EXPECT_TRUE(implicit->deferrable);
  EXPECT_TRUE(implicit->initially_deferred);

  EXPECT_EQ(sd::relationships_step({child->table, parent->table}, graph->foreign_keys).pairs,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {0, 1}}));
}

TEST_F(SqliteDiagram, FailuresEndTheWholeRead) {
  struct Case {
    const char* name;
    std::string sql;
    std::string schema;
    CommandErrorCode code;
  };
  const Case cases[] = {
      {"another schema", "CREATE TABLE t(x);", "temp", CommandErrorCode::diagram_schema_not_found},
      {"main with a blank", "CREATE TABLE t(x);", "main ", CommandErrorCode::diagram_schema_not_found},
      {"a parent without a primary key", "CREATE TABLE p(x); CREATE TABLE c(y REFERENCES p);", "main",
       CommandErrorCode::diagram_metadata_failed},
      {"a referenced column that does not exist",
       "CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(y REFERENCES p(nope));", "main",
       CommandErrorCode::diagram_metadata_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto graph = read(make_file(c.sql), c.schema);
    ASSERT_FALSE(graph.ok());
    EXPECT_EQ(graph.error().code(), c.code);
  }
  auto empty = read(make_file(""));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->tables.empty());
  auto missing = read(folder_ / "missing.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::connection_unavailable);
  EXPECT_FALSE(fs::exists(folder_ / "missing.db"));
}

TEST(SqliteForeignKeyClauses, ReadTableAndColumnClausesInTextOrder) {
  const auto clauses = sq::foreign_key_clauses(
      "CREATE TABLE \"c\" (id INTEGER, \"p id\" INT REFERENCES [Parent] (id) -- a comment, REFERENCES x\n"
      "  DEFERRABLE INITIALLY DEFERRED, a INT, b INT, CONSTRAINT fk_ab FOREIGN KEY (a, `b`) REFERENCES pair "
      "NOT DEFERRABLE, CHECK (a > 0))");
  ASSERT_EQ(clauses.size(), 2u);
  EXPECT_EQ(clauses[0], (sq::ForeignKeyClause{{"p id"}, "Parent", true, true}));
  EXPECT_EQ(clauses[1], (sq::ForeignKeyClause{{"a", "b"}, "pair", false, false}));
  EXPECT_TRUE(sq::foreign_key_clauses("CREATE TABLE t (").empty());
  EXPECT_EQ(sq::sqlite_foreign_key_match("none").value(), sd::DiagramForeignKeyMatch::simple);
  EXPECT_FALSE(sq::sqlite_foreign_key_action("").ok());
  EXPECT_EQ(sq::sqlite_foreign_key_action("set null").value(), sd::DiagramForeignKeyAction::set_null);
}

// The sample database holds every shape the reads meet (composite and
// deferrable keys, WITHOUT ROWID, no primary key, views): its diagram reads
// whole, and every table and view previews and counts.
TEST_F(SqliteDiagram, TheSampleDatabaseDiagramsPreviewsAndCountsEveryRelation) {
  const auto path = folder_ / "orvane-sample.db";
  ASSERT_TRUE(orvane::sample_database::ensure_sample_file(path).ok());
  auto graph = read(path);
  ASSERT_TRUE(graph.ok()) << graph.error().message();
  ASSERT_FALSE(graph->tables.empty());
  EXPECT_FALSE(graph->foreign_keys.empty());
  EXPECT_TRUE(std::any_of(graph->foreign_keys.begin(), graph->foreign_keys.end(),
                          [](const sd::RawForeignKey& key) { return key.deferrable; }));
  for (const auto& each : graph->tables) {
    SCOPED_TRACE(each.table.name);
    orvane::connections::TablePreviewRequest request;
    request.schema_name = "main";
    request.table_name = each.table.name;
    auto page = sq::load_table_preview(path, "g", request);
    ASSERT_TRUE(page.ok()) << page.error().message();
    const bool is_view = each.table.kind == sd::DiagramTableKind::view;
    EXPECT_EQ(page->editability.enabled, !is_view && !each.keys.empty());
    auto counted = sq::count_table_rows(path, "main", each.table.name, "", std::chrono::seconds(3));
    ASSERT_TRUE(counted.ok()) << counted.error().message();
  }
}

}  // namespace
