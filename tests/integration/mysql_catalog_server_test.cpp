// The MySQL/MariaDB catalog reads on the real MariaDB test server, through
// the driver's connection class over mysql::Client in this process: a
// table preview with its keys, unique indexes, foreign keys, JSON check,
// BIT and binary cells, a keyless table and a view; exact and filtered
// counts; grid edits that commit, conflict, refuse a row not named by a key,
// and on MyISAM keep the first change of a stale batch; the schema diagram
// of a schema with a system-versioned table; the engine catalog index.
// Skipped when the ORVANE_TEST_MARIADB_* variables are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/table_edits.hpp"
#include "core/engine_catalog/mysql.hpp"
#include "core/json/codec.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/mysql/catalog_connection.hpp"
#include "core/mysql/client.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/mysql/grid_edits.hpp"
#include "core/mysql/schema_diagram.hpp"
#include "core/mysql/table_reads.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "drive_support.hpp"

namespace {

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace my = orvane::mysql;
namespace sd = orvane::schema_diagram;
namespace rt = orvane::runtime;
using orvane::CommandErrorCode;
using namespace std::chrono_literals;

using orvane::testing::environment_value;
using orvane::testing::mariadb_address_set;

class MysqlCatalogServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVANE_REQUIRE_MARIADB(mariadb_address_set());
    database_ = "orvane_mycatalog_" + std::to_string(getpid());
    my::ClientOptions options;
    options.host_name = *environment_value("ORVANE_TEST_MARIADB_HOST");
    options.address = *environment_value("ORVANE_TEST_MARIADB_HOST");
    options.port = static_cast<std::uint16_t>(std::stoi(*environment_value("ORVANE_TEST_MARIADB_PORT")));
    options.user = environment_value("ORVANE_TEST_MARIADB_USER").value_or("root");
    auto connected = block(my::Client::connect(std::move(options)));
    ASSERT_TRUE(connected.ok()) << connected.error().code;
    client_ = std::move(*connected);
    exec("DROP DATABASE IF EXISTS `" + database_ + "`");
    exec("CREATE DATABASE `" + database_ + "`");
    exec("USE `" + database_ + "`");
    made_ = true;
    exec("CREATE TABLE owners (id INT PRIMARY KEY, name VARCHAR(20))");
    exec("INSERT INTO owners VALUES (1, 'ann'), (2, 'bob')");
    exec("CREATE TABLE items (id INT PRIMARY KEY, owner_id INT, code VARCHAR(10) NOT NULL, note VARCHAR(40), "
         "price DOUBLE, flags BIT(3), raw VARBINARY(8), doc JSON, size ENUM('s','m','it''s'), "
         "total INT AS (id * 2) VIRTUAL, UNIQUE KEY by_code (code), UNIQUE KEY by_prefix (note(10)), "
         "CONSTRAINT fk_owner FOREIGN KEY (owner_id) REFERENCES owners (id)) ENGINE=InnoDB");
    exec("INSERT INTO items (id, owner_id, code, note, price, flags, raw, doc, size) SELECT seq, 1 + seq % 2, "
         "CONCAT('c', seq), CONCAT('note ', seq), seq / 10, seq % 8, 'abc', '{}', 's' FROM seq_1_to_40");
    exec("CREATE TABLE loose (a INT, b VARCHAR(5))");
    exec("INSERT INTO loose VALUES (2, 'x'), (1, 'y')");
    exec("CREATE TABLE legacy (id INT PRIMARY KEY, n INT) ENGINE=MyISAM");
    exec("INSERT INTO legacy VALUES (1, 1), (2, 2), (3, 3)");
    exec("CREATE TABLE history (v INT PRIMARY KEY) WITH SYSTEM VERSIONING");
    exec("CREATE VIEW cheap AS SELECT id, price FROM items WHERE price < 1");
    driver_ = std::make_shared<my::MariadbConnection>(client_, "mariadb");
  }
  void TearDown() override {
    if (made_ && client_) exec("DROP DATABASE IF EXISTS `" + database_ + "`");
  }

  template <class T>
  T block(rt::Task<T> task) {
    return rt::Runtime::shared().block_on(std::move(task));
  }
  void exec(const std::string& sql) {
    auto done = block(client_->execute(sql));
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().server_message;
  }

  orvane::Result<ct::PostgresTablePreview> preview(cn::TablePreviewRequest request) {
    request.profile_id = "p";
    return block(my::load_table_preview(driver_, 12000, cn::MysqlFlavour::mariadb, std::move(request), "gen"));
  }
  cn::TablePreviewRequest request_for(const std::string& table) {
    cn::TablePreviewRequest request;
    request.schema_name = database_;
    request.table_name = table;
    return request;
  }

  cn::TableEditResult apply(const std::string& table, const std::string& rows_json) {
    const std::string text = R"({"paneId":"p1","profileId":"p","schemaName":")" + database_ + R"(","tableName":")" +
                             table + R"(","sessionGeneration":"gen",)" + rows_json + "}";
    auto changes = orvane::json::read_text<ct::TableEditChangeSet>(text);
    EXPECT_TRUE(changes.ok()) << changes.error();
    orvane::capture_grid::Capture::Slot capture;
    return block(my::apply_table_edits(*driver_, cn::MysqlFlavour::mariadb, *changes, capture));
  }
  std::vector<std::string> column_of(const std::string& sql) {
    auto rows = block(client_->query_rows(sql));
    std::vector<std::string> out;
    if (!rows.ok()) return {"failed"};
    for (const auto& row : *rows) out.push_back(row.empty() || !row[0] ? "NULL" : *row[0]);
    return out;
  }

  std::string database_;
  bool made_ = false;
  std::shared_ptr<my::Client> client_;
  std::shared_ptr<my::MariadbConnection> driver_;
};

std::string update(const std::string& id, const std::string& column, const std::string& before,
                   const std::string& after, const std::string& key = "id") {
  return R"({"identity":{"kind":"primaryKey","name":null,"columns":[")" + key + R"("],"values":[")" + id +
         R"("]},"changes":[{"column":")" + column + R"(","original":{"kind":"text","value":")" + before +
         R"("},"proposed":{"kind":"text","value":")" + after + R"("}}]})";
}

TEST_F(MysqlCatalogServer, PreviewReadsColumnsKeysAndCellsOfAKeyedTable) {
  auto request = request_for("items");
  request.page_size = 10;  // read as 25
  request.sorts = {{"code", ct::PostgresPreviewSortDirection::desc}};
  auto page = preview(request);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->page_size, 25u);
  EXPECT_EQ(page->rows.size(), 25u);
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->ordered_by, std::vector<std::string>{"id"});
  EXPECT_TRUE(page->estimated_row_count.has_value());
  EXPECT_TRUE(page->editability.enabled);
  ASSERT_EQ(page->columns.size(), 10u);
  const auto& columns = page->columns;
  EXPECT_EQ(columns[0].primary_key_position, 1u);
  ASSERT_TRUE(columns[1].foreign_key.has_value());
  EXPECT_EQ(columns[1].foreign_key->table_name, "owners");
  EXPECT_EQ(columns[2].unique_indexes, (std::vector<ct::PostgresPreviewIndex>{{"by_code", 1}}));
  EXPECT_TRUE(columns[3].unique_indexes.empty()) << "a prefix key names no row";
  EXPECT_EQ(columns[5].database_type, "bit(3)");
  EXPECT_EQ(columns[6].display_kind, ct::PostgresPreviewDisplayKind::binary);
  EXPECT_EQ(columns[7].display_kind, ct::PostgresPreviewDisplayKind::json) << "MariaDB's JSON is longtext";
  EXPECT_EQ(columns[8].enum_values, (std::vector<std::string>{"s", "m", "it's"}));
  EXPECT_FALSE(columns[9].edit.editable) << "generated";
  // "c9" sorts first in descending text order.
  const auto& first = page->rows[0];
  EXPECT_EQ(first.cells[0], std::optional<std::string>("9"));
  EXPECT_EQ(first.cells[4], std::optional<std::string>("0.9"));
  EXPECT_EQ(first.cells[5], std::optional<std::string>("1"));
  EXPECT_EQ(first.cells[6], std::optional<std::string>("<binary \u00b7 3 bytes>"));
  ASSERT_TRUE(first.identity.has_value());
  EXPECT_EQ(first.identity->values, std::vector<std::string>{"9"});

  // The second page has no estimate; a filter binds its values.
  request.offset = 25;
  request.sorts = {};
  request.filter_text = "price > 1";
  auto second = preview(request);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->estimated_row_count, std::nullopt);
  EXPECT_FALSE(second->has_more);
}

TEST_F(MysqlCatalogServer, KeylessTablesViewsAndMissingTables) {
  auto loose = preview(request_for("loose"));
  ASSERT_TRUE(loose.ok()) << loose.error().message();
  EXPECT_FALSE(loose->unstable_order) << "two rows: ordered by every column";
  ASSERT_EQ(loose->rows.size(), 2u);
  EXPECT_EQ(loose->rows[0].cells[0], std::optional<std::string>("1"));
  EXPECT_FALSE(loose->editability.enabled);

  auto view = preview(request_for("cheap"));
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_TRUE(view->unstable_order);
  EXPECT_FALSE(view->editability.enabled);

  auto gone = preview(request_for("nothing_here"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::table_not_found);
  auto elsewhere = request_for("items");
  elsewhere.schema_name = "mysql";
  auto other = preview(elsewhere);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code(), CommandErrorCode::table_not_found);
  // The connection is still usable after the failures.
  EXPECT_TRUE(preview(request_for("owners")).ok());
}

TEST_F(MysqlCatalogServer, CountsAreExactAndFiltered) {
  auto all = block(my::count_table_rows(driver_, 3000, true, database_, "items", ""));
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(*all, std::optional<std::int64_t>(40));
  auto some = block(my::count_table_rows(driver_, 3000, true, "", "items", "price > 3"));
  ASSERT_TRUE(some.ok()) << some.error().message();
  EXPECT_EQ(*some, std::optional<std::int64_t>(10));
  auto gone = block(my::count_table_rows(driver_, 3000, true, "", "nothing_here", ""));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::table_not_found);
}

TEST_F(MysqlCatalogServer, GridEditsCommitConflictAndKeepTheFirstMyisamChange) {
  auto committed = apply("items", R"("rows":[)" + update("7", "note", "note 7", "renamed") + "]");
  ASSERT_TRUE(committed.ok()) << committed.error().message;
  EXPECT_EQ(committed->rows_affected, 1u);
  EXPECT_EQ(column_of("SELECT note FROM items WHERE id = 7"), std::vector<std::string>{"renamed"});
  // An unchanged value still matches its row (found rows).
  auto same = apply("items", R"("rows":[)" + update("8", "note", "note 8", "note 8") + "]");
  EXPECT_TRUE(same.ok()) << same.error().message;

  auto stale = apply("items", R"("rows":[)" + update("7", "note", "note 7", "again") + "]");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().code, CommandErrorCode::table_edit_conflict);

  // A row named by a column that is no key is refused before any write.
  auto unkeyed = apply("items", R"("rows":[)" + update("1", "note", "note 1", "x", "owner_id") + "]");
  ASSERT_FALSE(unkeyed.ok());
  EXPECT_EQ(unkeyed.error().code, CommandErrorCode::table_edit_invalid_value);
  EXPECT_EQ(column_of("SELECT note FROM items WHERE id = 1"), std::vector<std::string>{"note 1"});
  // A unique key names a row as well as the primary key.
  auto by_code = apply("items", R"("rows":[)" + update("c2", "note", "note 2", "by code", "code") + "]");
  EXPECT_TRUE(by_code.ok()) << by_code.error().message;

  // BIT values are numbers; one outside the width is refused.
  auto bits = apply("items", R"("rows":[)" + update("3", "flags", "3", "7") + "]");
  ASSERT_TRUE(bits.ok()) << bits.error().message;
  EXPECT_EQ(column_of("SELECT flags + 0 FROM items WHERE id = 3"), std::vector<std::string>{"7"});
  auto wide = apply("items", R"("rows":[)" + update("3", "flags", "7", "8") + "]");
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().code, CommandErrorCode::table_edit_invalid_value);

  // MyISAM: the first update stays, the stale second matches nothing.
  auto kept = apply("legacy", R"("rows":[)" + update("1", "n", "1", "10") + "," + update("2", "n", "999", "20") + "]");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().code, CommandErrorCode::table_edit_conflict);
  EXPECT_EQ(kept.error().kept_changes, 1u);
  EXPECT_TRUE(kept.error().message.ends_with("One change in this batch stayed saved: MyISAM tables can't roll back. "
                                             "Refresh the table before applying again."))
      << kept.error().message;
  EXPECT_EQ(column_of("SELECT n FROM legacy ORDER BY id"), (std::vector<std::string>{"10", "2", "3"}));
}

TEST_F(MysqlCatalogServer, SchemaDiagramReadsEveryTableIncludingSystemVersionedOnes) {
  std::vector<sd::DiagramLoadStep> steps;
  auto graph = block(my::load_mysql_schema_diagram(driver_, {"w", "p", database_, "gen"}, database_,
                                                   [&](const sd::DiagramLoadStep& step) { steps.push_back(step); }));
  ASSERT_TRUE(graph.ok()) << graph.error().message();
  std::vector<std::string> names;
  for (const auto& table : graph->tables) names.push_back(table.table.name);
  EXPECT_EQ(names, (std::vector<std::string>{"cheap", "history", "items", "legacy", "loose", "owners"}));
  EXPECT_EQ(graph->tables[0].table.kind, sd::DiagramTableKind::view);
  EXPECT_EQ(graph->tables[1].table.kind, sd::DiagramTableKind::table);
  ASSERT_EQ(graph->foreign_keys.size(), 1u);
  ASSERT_EQ(graph->foreign_keys[0].source_columns.size(), 1u);  // owner_id
  EXPECT_EQ(steps.size(), 4u);

  auto other = block(my::load_mysql_schema_diagram(driver_, {}, "mysql", nullptr));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code(), CommandErrorCode::diagram_schema_not_found);
}

TEST_F(MysqlCatalogServer, CatalogIndexReadsThroughTheClient) {
  my::ClientCatalogConnection connection(client_);
  auto snapshot = block(orvane::engine_catalog::mysql::catalog_index(connection, "p", "gen", 1));
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  bool found = false;
  for (const auto& object : snapshot->objects) found = found || object.name == "items";
  EXPECT_TRUE(found);
}

// A client left broken by an abandoned read is not lent again, neither to
// the catalog pages nor to the other reads: the session is given up so that
// its users reconnect.
TEST_F(MysqlCatalogServer, ABrokenClientIsNeitherLentToPagesNorToReads) {
  my::ClientOptions options;
  options.host_name = *environment_value("ORVANE_TEST_MARIADB_HOST");
  options.address = *environment_value("ORVANE_TEST_MARIADB_HOST");
  options.port = static_cast<std::uint16_t>(std::stoi(*environment_value("ORVANE_TEST_MARIADB_PORT")));
  options.user = environment_value("ORVANE_TEST_MARIADB_USER").value_or("root");
  options.database = database_;
  auto connected = block(my::Client::connect(std::move(options)));
  ASSERT_TRUE(connected.ok()) << connected.error().code;
  std::shared_ptr<my::Client> client = std::move(*connected);
  auto session = std::make_shared<cn::LiveMysqlSession>(
      "gen", std::make_shared<my::MariadbConnection>(client, "mariadb"), false, true);

  {
    SCOPED_TRACE("a healthy client is lent");
    auto page = block(session->page_connection());
    ASSERT_TRUE(page.ok()) << page.error().message();
  }
  {
    auto sleeping = client->query_rows("SELECT SLEEP(5)");
    auto limited = rt::with_time_limit(std::move(sleeping), 100ms);
    auto answered = block(std::move(limited));
    ASSERT_FALSE(answered.has_value());
    ASSERT_TRUE(client->broken());
  }
  auto page = block(session->page_connection());
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().code(), CommandErrorCode::connection_session_not_found);
  auto usable = block(session->usable_conn());
  ASSERT_FALSE(usable.ok());
  EXPECT_EQ(usable.error().code(), CommandErrorCode::connection_session_not_found);
  EXPECT_TRUE(session->closed.load());
}

}  // namespace

TEST_F(MysqlCatalogServer, ContainsFiltersRunUnderNoBackslashEscapes) {
  // The server's sql_mode is the user's: under NO_BACKSLASH_ESCAPES a "~"
  // filter still runs, and its wildcards in the value stay literal.
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    exec(std::string("SET SESSION sql_mode = '") + mode + "'");
    auto some = block(my::count_table_rows(driver_, 3000, true, database_, "items", "code ~ 'C1'"));
    ASSERT_TRUE(some.ok()) << mode << ": " << some.error().message();
    EXPECT_EQ(*some, std::optional<std::int64_t>(11)) << mode;  // c1, c10 .. c19
    auto none = block(my::count_table_rows(driver_, 3000, true, database_, "items", "note ~ '1%'"));
    ASSERT_TRUE(none.ok()) << mode << ": " << none.error().message();
    EXPECT_EQ(*none, std::optional<std::int64_t>(0)) << mode;
  }
}
