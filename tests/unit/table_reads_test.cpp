// Table previews and row counts below the command: the time limits and their
// scaling, the count reply, the PostgreSQL count statement, the MySQL/MariaDB
// select list, statement budget and count over a scripted driver (the
// driver is not part of this build), the SQL Server count over the same,
// the SQLite count and page on real files, and the connection manager's
// dispatch: overruns that retire a session, a session replaced while a read
// runs, and the engine order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/connections/table_row_counts.hpp"
#include "core/json/codec.hpp"
#include "core/mysql/table_reads.hpp"
#include "core/runtime/timer.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/table_reads.hpp"
#include "core/sqlserver/table_reads.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace fs = std::filesystem;
using cn::ConnectionManager;
using cn::test_support::run;
using orvane::CommandErrorCode;
using orvane::Result;
using Count = std::optional<std::int64_t>;

constexpr const char* kGone = "This table is no longer available.";
constexpr const char* kFailed = "Orvane could not load data from this table.";
constexpr const char* kRefused = "The connected user is not allowed to read this table.";
constexpr const char* kSessionGone = "This database session is no longer available.";

// Sets the process-wide multiplier for one test and puts it back.
class Multiplier {
 public:
  explicit Multiplier(std::uint32_t value) : saved_(orvane::connection_settings::TIMEOUT_MULTIPLIER.exchange(value)) {}
  ~Multiplier() { orvane::connection_settings::TIMEOUT_MULTIPLIER = saved_; }

 private:
  std::uint32_t saved_;
};

// --- Limits and the reply --------------------------------------------------------------

TEST(TableReadLimits, ScaleWithTheMultiplierClampedToOneToFour) {
  struct Case {
    std::uint32_t multiplier;
    std::chrono::seconds preview;
    std::uint64_t mysql_budget_ms;
    std::uint64_t count_budget_ms;
    std::chrono::seconds count_overall;
    std::chrono::seconds sqlserver_count;
  };
  const Case cases[] = {
      {0, 15s, 12000, 3000, 5s, 3s},  {1, 15s, 12000, 3000, 5s, 3s},   {2, 30s, 24000, 6000, 10s, 6s},
      {4, 60s, 48000, 12000, 20s, 12s}, {7, 60s, 48000, 12000, 20s, 12s}, {10, 60s, 48000, 12000, 20s, 12s},
  };
  for (const auto& c : cases) {
    Multiplier scoped(c.multiplier);
    EXPECT_EQ(cn::preview_time_limit(), c.preview) << c.multiplier;
    EXPECT_EQ(cn::mysql_preview_budget_ms(), c.mysql_budget_ms) << c.multiplier;
    EXPECT_EQ(cn::count_statement_budget_ms(), c.count_budget_ms) << c.multiplier;
    EXPECT_EQ(cn::count_overall_limit(), c.count_overall) << c.multiplier;
    EXPECT_EQ(cn::sqlserver_count_limit(), c.sqlserver_count) << c.multiplier;
  }
  // The SQLite budget is fixed.
  EXPECT_EQ(cn::kSqliteCountBudget, 3000ms);
}

TEST(TableRowCountReply, TimedOutExactlyWithoutACountAndKeysInOrder) {
  const auto started = std::chrono::steady_clock::now() - 1500ms;
  auto counted = cn::table_row_count("gen-1", Count(42), started);
  EXPECT_FALSE(counted.timed_out);
  EXPECT_GE(counted.elapsed_ms, 1500u);
  EXPECT_LT(counted.elapsed_ms, 60000u);
  EXPECT_EQ(orvane::json::write(counted).rfind(R"({"sessionGeneration":"gen-1","count":42,"timedOut":false,"elapsedMs":)", 0),
            0u)
      << orvane::json::write(counted);

  auto expired = cn::table_row_count("gen-2", std::nullopt, std::chrono::steady_clock::now());
  EXPECT_TRUE(expired.timed_out);
  EXPECT_EQ(orvane::json::write(expired).rfind(R"({"sessionGeneration":"gen-2","count":null,"timedOut":true,)", 0), 0u)
      << orvane::json::write(expired);

  // A start in the future (a clock that is not monotonic) does not wrap.
  auto future = cn::table_row_count("gen-3", Count(0), std::chrono::steady_clock::now() + 1h);
  EXPECT_EQ(future.elapsed_ms, 0u);
}

TEST(PostgresCountQuery, QuotesBothNamesAndWrapsTheFilter) {
  EXPECT_EQ(cn::build_postgres_count_query("public", "items", "TRUE"),
            R"(SELECT count(*) FROM "public"."items" WHERE (TRUE))");
  EXPECT_EQ(cn::build_postgres_count_query("my \"s\"", "t.x", "a = $1 OR b = $2"),
            R"(SELECT count(*) FROM "my ""s"""."t.x" WHERE (a = $1 OR b = $2))");
}

// --- MySQL/MariaDB statements ----------------------------------------------------------------

ct::PostgresPreviewColumn column(std::string name, std::string type,
                                 ct::PostgresPreviewDisplayKind kind = ct::PostgresPreviewDisplayKind::text) {
  ct::PostgresPreviewColumn out;
  out.name = std::move(name);
  out.database_type = std::move(type);
  out.display_kind = kind;
  return out;
}

TEST(MysqlSelectList, BinaryAsSizeNoteBitAsNumberEverythingElseAsText) {
  using Kind = ct::PostgresPreviewDisplayKind;
  struct Case {
    ct::PostgresPreviewColumn column;
    std::string expression;
  };
  const Case cases[] = {
      {column("payload", "varbinary(16)", Kind::binary),
       "\nCASE WHEN `payload` IS NULL THEN NULL ELSE CONCAT('<binary \u00b7 ', LENGTH(`payload`), ' bytes>') END"},
      // Binary wins over a BIT type (display kind is checked first).
      {column("b", "bit(8)", Kind::binary),
       "\nCASE WHEN `b` IS NULL THEN NULL ELSE CONCAT('<binary \u00b7 ', LENGTH(`b`), ' bytes>') END"},
      {column("flags", "bit(8)"), "CAST(`flags` + 0 AS CHAR)"},
      {column("one", "  BIT "), "CAST(`one` + 0 AS CHAR)"},
      {column("bitmap", "bitmap"), "CAST(`bitmap` AS CHAR)"},
      {column("odd`name", "int"), "CAST(`odd``name` AS CHAR)"},
      {column("n", "decimal(10,2)", Kind::numeric), "CAST(`n` AS CHAR)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvane::mysql::preview_select_expression(c.column), c.expression) << c.column.name;
  }
  EXPECT_EQ(orvane::mysql::preview_select_list({column("a", "int"), column("b", "bit(1)")}),
            "CAST(`a` AS CHAR), CAST(`b` + 0 AS CHAR)");
}

TEST(MysqlStatementBudget, MariadbInSecondsMysqlAsAHintInMilliseconds) {
  using orvane::connections::MysqlFlavour;
  const std::pair<std::uint64_t, const char*> seconds[] = {
      {12000, "12"}, {3000, "3"}, {12500, "12.5"}, {1, "0.001"}, {1230, "1.23"}, {0, "0"}};
  for (const auto& [ms, text] : seconds) {
    EXPECT_EQ(orvane::mysql::with_statement_budget("SELECT 1", ms, MysqlFlavour::mariadb),
              std::string("SET STATEMENT max_statement_time=") + text + " FOR SELECT 1");
  }
  EXPECT_EQ(orvane::mysql::with_statement_budget("SELECT a FROM t", 12000, MysqlFlavour::mysql),
            "SELECT /*+ MAX_EXECUTION_TIME(12000) */ a FROM t");
  EXPECT_EQ(orvane::mysql::build_mysql_count_query("shop", "or`ders", "1 = 1", 3000, true),
            "SET STATEMENT max_statement_time=3 FOR SELECT COUNT(*) FROM `shop`.`or``ders` WHERE (1 = 1)");
  EXPECT_EQ(orvane::mysql::build_mysql_count_query("shop", "orders", "x = ?", 6000, false),
            "SELECT /*+ MAX_EXECUTION_TIME(6000) */ COUNT(*) FROM `shop`.`orders` WHERE (x = ?)");
}

// --- A scripted stand-in for the MySQL/MariaDB and SQL Server drivers ------------------------

struct DriverCall {
  std::string sql;
  std::vector<std::string> params;
};

class TableDriver final : public cn::DriverConnection {
 public:
  using MysqlAnswer = Result<std::vector<cn::MysqlTextRow>, cn::DriverReadError>;
  using SqlServerAnswer = Result<std::vector<cn::SqlServerRow>, cn::DriverReadError>;

  // Answers by the call's position (0-based); the last one repeats.
  std::vector<MysqlAnswer> mysql_answers;
  std::vector<SqlServerAnswer> sqlserver_answers;
  // Hang from this call on (none: never); or park until `released`.
  std::optional<std::size_t> hang_from;
  std::atomic<bool> park{false};
  std::atomic<bool> parked{false};
  std::atomic<bool> released{false};
  bool usable_after_cancel = true;
  bool answers_probe = true;
  std::atomic<int> cancels{0};
  std::atomic<int> probes{0};

  std::vector<DriverCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  orvane::runtime::Task<MysqlAnswer> mysql_text_rows(std::string sql, std::vector<std::string> params) override {
    const auto index = record(std::move(sql), std::move(params));
    auto waiting = wait_turn(index);
    co_await std::move(waiting);
    co_return mysql_answers.at(std::min(index, mysql_answers.size() - 1));
  }
  orvane::runtime::Task<SqlServerAnswer> sqlserver_param_rows(std::string sql,
                                                              std::vector<std::string> params) override {
    const auto index = record(std::move(sql), std::move(params));
    auto waiting = wait_turn(index);
    co_await std::move(waiting);
    co_return sqlserver_answers.at(std::min(index, sqlserver_answers.size() - 1));
  }
  orvane::runtime::Task<bool> cancel_running() override {
    ++cancels;
    co_return usable_after_cancel;
  }
  orvane::runtime::Task<bool> still_answers() override {
    ++probes;
    co_return answers_probe;
  }

 private:
  std::size_t record(std::string sql, std::vector<std::string> params) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(sql), std::move(params)});
    return calls_.size() - 1;
  }
  orvane::runtime::Task<void> wait_turn(std::size_t index) {
    if (hang_from && index >= *hang_from) co_await orvane::runtime::sleep_for(1h);
    if (park.load()) {
      parked = true;
      while (!released.load()) co_await orvane::runtime::sleep_for(2ms);
    }
  }

  mutable std::mutex mutex_;
  std::vector<DriverCall> calls_;
};

cn::MysqlTextRow text_row(std::vector<const char*> cells) {
  cn::MysqlTextRow out;
  for (const char* cell : cells) out.push_back(cell ? std::optional<std::string>(cell) : std::nullopt);
  return out;
}

std::shared_ptr<TableDriver> shop_driver() {
  auto driver = std::make_shared<TableDriver>();
  driver->mysql_answers = {
      std::vector<cn::MysqlTextRow>{text_row({"shop"})},
      std::vector<cn::MysqlTextRow>{text_row({"id", "int(11)"}), text_row({"name", "varchar(20)"})},
      std::vector<cn::MysqlTextRow>{text_row({"1234"})},
  };
  return driver;
}

Result<Count> mysql_count(std::shared_ptr<TableDriver> driver, std::string schema, std::string table,
                          bool mariadb = false) {
  return run(orvane::mysql::count_table_rows(std::move(driver), 3000, mariadb, std::move(schema), std::move(table), ""));
}

TEST(MysqlCount, ReadsTheDatabaseAndColumnsThenCountsWithTheBudget) {
  for (const bool mariadb : {false, true}) {
    auto driver = shop_driver();
    auto counted = mysql_count(driver, "", "orders", mariadb);
    ASSERT_TRUE(counted.ok()) << counted.error().message();
    EXPECT_EQ(*counted, Count(1234));
    const auto calls = driver->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].sql, "SELECT DATABASE()");
    EXPECT_EQ(calls[1].sql,
              "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
              "TABLE_NAME = ? ORDER BY ORDINAL_POSITION");
    EXPECT_EQ(calls[1].params, std::vector<std::string>{"orders"});
    const std::string head = mariadb ? "SET STATEMENT max_statement_time=3 FOR SELECT COUNT(*) FROM `shop`.`orders` WHERE ("
                                     : "SELECT /*+ MAX_EXECUTION_TIME(3000) */ COUNT(*) FROM `shop`.`orders` WHERE (";
    EXPECT_EQ(calls[2].sql.rfind(head, 0), 0u) << calls[2].sql;
  }
}

TEST(MysqlCount, NamesTheServerCouldNotHoldAreGoneBeforeAnyColumnRead) {
  const std::string long_name(65, 'a');
  const std::string nul_name("a\0b", 3);
  struct Case {
    std::string schema;
    std::string table;
  };
  const Case gone[] = {{"", ""}, {"", long_name}, {"", "orders "}, {"", nul_name}, {"other", "orders"}, {"SHOP", "orders"}};
  for (const auto& c : gone) {
    auto driver = shop_driver();
    auto counted = mysql_count(driver, c.schema, c.table);
    ASSERT_FALSE(counted.ok()) << c.table;
    EXPECT_EQ(counted.error().code(), CommandErrorCode::table_not_found);
    EXPECT_EQ(counted.error().message(), kGone);
    EXPECT_EQ(driver->calls().size(), 1u) << "only the database was read";
  }
  // 64 characters are fine even when they take more bytes; the schema may
  // name the current database.
  std::string accented;
  for (int i = 0; i < 64; ++i) accented += "\u00e9";
  for (const auto& [schema, table] : {std::pair<std::string, std::string>{"", accented}, {"shop", " orders"}}) {
    auto driver = shop_driver();
    auto counted = mysql_count(driver, schema, table);
    ASSERT_TRUE(counted.ok()) << counted.error().message();
    EXPECT_EQ(driver->calls().size(), 3u);
  }
}

TEST(MysqlCount, ServerErrorsMapToNoCountGoneRefusedOrFailed) {
  struct Case {
    std::optional<std::int64_t> number;
    std::optional<CommandErrorCode> code;  // none: no count, no failure
  };
  const Case cases[] = {
      {1969, std::nullopt},
      {3024, std::nullopt},
      {1049, CommandErrorCode::table_not_found},
      {1146, CommandErrorCode::table_not_found},
      {1142, CommandErrorCode::table_preview_permission_denied},
      {1143, CommandErrorCode::table_preview_permission_denied},
      {1227, CommandErrorCode::table_preview_permission_denied},
      {1064, CommandErrorCode::table_preview_failed},
      {std::nullopt, CommandErrorCode::table_preview_failed},
  };
  for (const auto& c : cases) {
    // The same mapping whichever statement fails: the columns read or the count.
    for (const std::size_t failing : {std::size_t{1}, std::size_t{2}}) {
      auto driver = shop_driver();
      driver->mysql_answers[failing] = orvane::fail(cn::DriverReadError{c.number});
      auto counted = mysql_count(driver, "", "orders");
      if (!c.code) {
        ASSERT_TRUE(counted.ok()) << counted.error().message();
        EXPECT_EQ(*counted, std::nullopt);
        continue;
      }
      ASSERT_FALSE(counted.ok()) << c.number.value_or(-1);
      EXPECT_EQ(counted.error().code(), *c.code) << c.number.value_or(-1);
    }
  }
  // A count cell that is not an integer.
  auto driver = shop_driver();
  driver->mysql_answers[2] = std::vector<cn::MysqlTextRow>{text_row({"12x"})};
  auto unreadable = mysql_count(driver, "", "orders");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), kFailed);
}

// The answers of a full preview read, in the order the reads run: the
// database, the columns, the kind, the MariaDB checks, the primary key, the
// unique indexes, the foreign keys, the leading index columns, the estimate,
// then (keyless tables only) the probe, and the page.
struct PreviewScript {
  std::vector<cn::MysqlTextRow> columns = {
      text_row({"id", "int(11)", "int", "NO", nullptr, "", "PRI", "auto_increment"}),
      text_row({"payload", "varbinary(16)", "varbinary", "YES", nullptr, "raw bytes", "", ""}),
      text_row({"flags", "bit(8)", "bit", "YES", "b'0'", "", "", ""}),
      text_row({"doc", "longtext", "longtext", "YES", nullptr, "", "", ""}),
      text_row({"size", "enum('s','m')", "enum", "yes", "'s'", "", "UNI", ""}),
      text_row({"total", "int(11)", "int", "YES", nullptr, "", "", "VIRTUAL GENERATED"}),
  };
  std::vector<cn::MysqlTextRow> kind = {text_row({"BASE TABLE"})};
  std::vector<cn::MysqlTextRow> checks = {text_row({"doc", "json_valid(`doc`)"})};
  std::vector<cn::MysqlTextRow> primary = {text_row({"id", "1"})};
  std::vector<cn::MysqlTextRow> unique = {text_row({"size", "size_key", "1", nullptr})};
  std::vector<cn::MysqlTextRow> links = {text_row({"fk_owner", "flags", "shop", "owners", "id"})};
  std::vector<cn::MysqlTextRow> leading = {text_row({"size"})};
  std::vector<cn::MysqlTextRow> estimate = {text_row({"4321"})};
  std::optional<std::vector<cn::MysqlTextRow>> probe;
  std::vector<cn::MysqlTextRow> page;

  std::shared_ptr<TableDriver> driver(bool mariadb, bool first_page = true) const {
    auto made = std::make_shared<TableDriver>();
    made->mysql_answers = {std::vector<cn::MysqlTextRow>{text_row({"shop"})}, columns, kind};
    if (mariadb) made->mysql_answers.push_back(checks);
    for (const auto* rows : {&primary, &unique, &links, &leading}) made->mysql_answers.push_back(*rows);
    if (first_page) made->mysql_answers.push_back(estimate);
    if (probe) made->mysql_answers.push_back(*probe);
    made->mysql_answers.push_back(page);
    return made;
  }
};

cn::TablePreviewRequest items_request() {
  cn::TablePreviewRequest request;
  request.profile_id = "p";
  request.schema_name = "shop";
  request.table_name = "items";
  return request;
}

TEST(MysqlPreview, ReadsTheColumnsKeysAndAPageOfTextWithTheBudget) {
  PreviewScript script;
  for (int i = 0; i < 26; ++i) {
    script.page.push_back(
        text_row({std::to_string(i).c_str(), i % 2 ? nullptr : "<binary · 3 bytes>", "5", "{}", "s", "1"}));
  }
  auto driver = script.driver(true);
  auto request = items_request();
  request.page_size = 10;  // below the bound: 25
  request.sorts = {{"flags", ct::PostgresPreviewSortDirection::desc}};
  auto page = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, request, "gen"));
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->page_size, 25u);
  EXPECT_TRUE(page->has_more);
  ASSERT_EQ(page->rows.size(), 25u);
  EXPECT_EQ(page->session_generation, "gen");
  EXPECT_EQ(page->estimated_row_count, 4321);
  EXPECT_EQ(page->ordered_by, std::vector<std::string>{"id"});
  EXPECT_FALSE(page->unstable_order);
  EXPECT_TRUE(page->editability.enabled);

  ASSERT_EQ(page->columns.size(), 6u);
  const auto& id = page->columns[0];
  EXPECT_EQ(id.primary_key_position, 1u);
  EXPECT_FALSE(id.nullable);
  EXPECT_EQ(id.display_kind, ct::PostgresPreviewDisplayKind::numeric);
  const auto& payload = page->columns[1];
  EXPECT_EQ(payload.display_kind, ct::PostgresPreviewDisplayKind::binary);
  EXPECT_EQ(payload.comment, std::optional<std::string>("raw bytes"));
  EXPECT_FALSE(payload.edit.editable);
  EXPECT_TRUE(payload.nullable);
  const auto& flags = page->columns[2];
  ASSERT_TRUE(flags.foreign_key.has_value());
  EXPECT_EQ(flags.foreign_key->table_name, "owners");
  EXPECT_EQ(flags.default_expression, std::optional<std::string>("b'0'"));
  EXPECT_EQ(page->columns[3].display_kind, ct::PostgresPreviewDisplayKind::json) << "json_valid check on MariaDB";
  const auto& size = page->columns[4];
  EXPECT_TRUE(size.is_enum);
  EXPECT_EQ(size.enum_values, (std::vector<std::string>{"s", "m"}));
  EXPECT_TRUE(size.nullable) << "IS_NULLABLE in any case";
  EXPECT_EQ(size.primary_key_position, std::nullopt);
  ASSERT_EQ(size.unique_indexes.size(), 1u);
  EXPECT_EQ(size.unique_indexes[0].name, "size_key");
  EXPECT_TRUE(size.indexed);
  EXPECT_FALSE(page->columns[5].edit.editable) << "generated";

  EXPECT_EQ(page->rows[1].cells[1], std::nullopt);
  ASSERT_TRUE(page->rows[3].identity.has_value());
  EXPECT_EQ(page->rows[3].identity->values, std::vector<std::string>{"3"});

  const auto calls = driver->calls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].sql, "SELECT DATABASE()");
  EXPECT_EQ(calls[2].params, (std::vector<std::string>{"shop", "items"}));
  EXPECT_NE(calls[3].sql.find("CHECK_CONSTRAINTS"), std::string::npos);
  // The record keeps the page statement without its budget; the server
  // gets it with the budget.
  EXPECT_EQ(calls[9].sql, "SET STATEMENT max_statement_time=12 FOR " + page->query_sql);
  EXPECT_EQ(page->query_sql.rfind("SELECT CAST(`id` AS CHAR), \nCASE WHEN `payload` IS NULL", 0), 0u)
      << page->query_sql;
  EXPECT_NE(page->query_sql.find("CAST(`flags` + 0 AS CHAR)"), std::string::npos);
  EXPECT_NE(page->query_sql.find(" FROM `shop`.`items` WHERE ("), std::string::npos);
  EXPECT_NE(page->query_sql.find(")\n ORDER BY `flags` DESC, `id` ASC LIMIT 26 OFFSET 0"), std::string::npos)
      << page->query_sql;
}

TEST(MysqlPreview, MysqlSkipsTheChecksAndLaterPagesSkipTheEstimate) {
  PreviewScript script;
  script.page = {text_row({"1", nullptr, "0", "{}", "s", "2"})};
  auto driver = script.driver(false, false);
  auto request = items_request();
  request.offset = 50;
  auto page = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mysql, request, "gen"));
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->estimated_row_count, std::nullopt);
  EXPECT_FALSE(page->has_more);
  EXPECT_EQ(page->columns[3].display_kind, ct::PostgresPreviewDisplayKind::text) << "no checks on MySQL";
  const auto calls = driver->calls();
  ASSERT_EQ(calls.size(), 8u);
  for (const auto& call : calls) EXPECT_EQ(call.sql.find("CHECK_CONSTRAINTS"), std::string::npos);
  EXPECT_EQ(calls.back().sql.rfind("SELECT /*+ MAX_EXECUTION_TIME(12000) */ CAST(`id` AS CHAR)", 0), 0u);
}

TEST(MysqlPreview, KeylessTablesAreOrderedByAllColumnsOnlyWhenSmall) {
  struct Case {
    const char* what;
    std::optional<bool> keyless_sorted;
    const char* kind;
    std::optional<const char*> probe_count;  // none: the probe must not run
    bool ordered;
  };
  const Case cases[] = {
      {"100000 rows", std::nullopt, "BASE TABLE", "100000", true},
      {"100001 rows", std::nullopt, "BASE TABLE", "100001", false},
      {"the window says sorted", true, "BASE TABLE", std::nullopt, true},
      {"the window says unsorted", false, "BASE TABLE", std::nullopt, false},
      {"a view is never probed", std::nullopt, "VIEW", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewScript script;
    script.columns = {text_row({"a", "int", "int", "YES", nullptr, "", "", ""}),
                      text_row({"b", "varchar(5)", "varchar", "YES", nullptr, "", "", ""})};
    script.kind = {text_row({c.kind})};
    script.primary = {};
    script.unique = {};
    script.links = {};
    script.leading = {};
    if (c.probe_count) script.probe = std::vector<cn::MysqlTextRow>{text_row({*c.probe_count})};
    script.page = {text_row({"1", "x"})};
    auto driver = script.driver(false);
    auto request = items_request();
    request.keyless_sorted = c.keyless_sorted;
    auto page = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mysql, request, "gen"));
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->unstable_order, !c.ordered);
    EXPECT_EQ(page->query_sql.find("ORDER BY `a` ASC, `b` ASC") != std::string::npos, c.ordered) << page->query_sql;
    const auto calls = driver->calls();
    const bool probed = std::any_of(calls.begin(), calls.end(),
                                    [](const DriverCall& call) { return call.sql.find("keyless_probe") != std::string::npos; });
    EXPECT_EQ(probed, c.probe_count.has_value());
    if (probed) {
      EXPECT_EQ(calls[calls.size() - 2].sql,
                "SELECT COUNT(*) FROM (SELECT 1 FROM `shop`.`items` LIMIT 100001) AS keyless_probe");
    }
    EXPECT_EQ(page->editability.enabled, false);
  }
}

TEST(MysqlPreview, FailuresMapAndOptionalReadsAreIgnored) {
  // The page stopped at its budget is the preview's time-out; refused and
  // gone map as for the count.
  const std::pair<std::int64_t, CommandErrorCode> page_errors[] = {
      {1969, CommandErrorCode::table_preview_timed_out},
      {3024, CommandErrorCode::table_preview_timed_out},
      {1142, CommandErrorCode::table_preview_permission_denied},
      {1146, CommandErrorCode::table_not_found},
      {1064, CommandErrorCode::table_preview_failed},
  };
  for (const auto& [number, code] : page_errors) {
    PreviewScript script;
    auto driver = script.driver(true);
    driver->mysql_answers.back() = orvane::fail(cn::DriverReadError{number});
    auto failed = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, items_request(), "g"));
    ASSERT_FALSE(failed.ok()) << number;
    EXPECT_EQ(failed.error().code(), code) << number;
  }

  // The checks, foreign keys, index marks and estimate may fail.
  PreviewScript script;
  script.page = {text_row({"1", nullptr, "0", "{}", "s", "2"})};
  auto driver = script.driver(true);
  for (const std::size_t optional : {3u, 6u, 7u, 8u}) driver->mysql_answers[optional] = orvane::fail(cn::DriverReadError{1142});
  auto page = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, items_request(), "g"));
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->columns[3].display_kind, ct::PostgresPreviewDisplayKind::text);
  EXPECT_FALSE(page->columns[2].foreign_key.has_value());
  EXPECT_FALSE(page->columns[4].indexed);
  EXPECT_EQ(page->estimated_row_count, std::nullopt);

  // The primary key read may not; no column rows: the table is gone; a
  // sort on an unknown column fails the preview.
  driver = script.driver(true);
  driver->mysql_answers[4] = orvane::fail(cn::DriverReadError{1227});
  auto refused = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, items_request(), "g"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kRefused);

  PreviewScript dropped;
  dropped.columns = {};
  driver = dropped.driver(true);
  auto gone = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, items_request(), "g"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), kGone);
  EXPECT_EQ(driver->calls().size(), 2u);

  driver = script.driver(true);
  auto request = items_request();
  request.sorts = {{"nope", ct::PostgresPreviewSortDirection::asc}};
  auto unsorted = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, request, "g"));
  ASSERT_FALSE(unsorted.ok());
  EXPECT_EQ(unsorted.error().message(), kFailed);

  // Another database than the session's, or an empty schema naming it.
  driver = script.driver(true);
  request = items_request();
  request.schema_name = "other";
  auto elsewhere = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, request, "g"));
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_EQ(elsewhere.error().code(), CommandErrorCode::table_not_found);
  EXPECT_EQ(driver->calls().size(), 1u);
  driver = script.driver(true);
  request.schema_name = "";
  auto current = run(orvane::mysql::load_table_preview(driver, 12000, cn::MysqlFlavour::mariadb, request, "g"));
  ASSERT_TRUE(current.ok()) << current.error().message();
  EXPECT_EQ(current->schema_name, "shop");
}

// --- SQL Server -----------------------------------------------------------------------------

cn::SqlServerCell ss_text(const char* value) { return {cn::SqlServerCell::Type::other, std::string(value), 0}; }
cn::SqlServerCell ss_int(std::int64_t value) {
  return {cn::SqlServerCell::Type::int32, std::to_string(value), value};
}

std::shared_ptr<TableDriver> sqlserver_driver() {
  auto driver = std::make_shared<TableDriver>();
  driver->sqlserver_answers = {
      std::vector<cn::SqlServerRow>{{ss_text("581577110")}},
      std::vector<cn::SqlServerRow>{{ss_text("id"), ss_text("int"), ss_int(4), ss_int(10), ss_int(0)},
                                    {ss_text("name"), ss_text("nvarchar"), ss_int(40), ss_int(0), ss_int(0)}},
      std::vector<cn::SqlServerRow>{{ss_text(" 77 ")}},
  };
  return driver;
}

TEST(SqlServerCount, FindsTheObjectReadsColumnsAndCountsTheBracketedName) {
  EXPECT_EQ(orvane::sqlserver::qualified("dbo", "a]b"), "[dbo].[a]]b]");
  auto driver = sqlserver_driver();
  auto counted = run(orvane::sqlserver::count_table_rows(driver, "dbo", "or]ders", ""));
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_EQ(*counted, Count(77));
  const auto calls = driver->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].params, (std::vector<std::string>{"dbo", "or]ders"}));
  EXPECT_EQ(calls[1].params, std::vector<std::string>{"581577110"});
  EXPECT_EQ(calls[2].sql.rfind("SELECT COUNT_BIG(*) FROM [dbo].[or]]ders] WHERE (", 0), 0u) << calls[2].sql;
}

TEST(SqlServerCount, ErrorsAndMissingRowsMapToGoneRefusedOrFailed) {
  struct Case {
    std::optional<std::int64_t> number;
    CommandErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {229, CommandErrorCode::table_preview_permission_denied, kRefused},
      {230, CommandErrorCode::table_preview_permission_denied, kRefused},
      {262, CommandErrorCode::table_preview_permission_denied, kRefused},
      {208, CommandErrorCode::table_not_found, kGone},
      {102, CommandErrorCode::table_preview_failed, kFailed},
      {std::nullopt, CommandErrorCode::table_preview_failed, kFailed},
  };
  for (const auto& c : cases) {
    auto driver = sqlserver_driver();
    driver->sqlserver_answers[2] = orvane::fail(cn::DriverReadError{c.number});
    auto counted = run(orvane::sqlserver::count_table_rows(driver, "dbo", "orders", ""));
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error().code(), c.code) << c.number.value_or(-1);
    EXPECT_EQ(counted.error().message(), c.message);
  }
  auto missing = sqlserver_driver();
  missing->sqlserver_answers[0] = std::vector<cn::SqlServerRow>{};
  auto gone = run(orvane::sqlserver::count_table_rows(missing, "dbo", "orders", ""));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), kGone);
  for (auto rows : {std::vector<cn::SqlServerRow>{}, std::vector<cn::SqlServerRow>{{ss_text("many")}},
                    std::vector<cn::SqlServerRow>{{cn::SqlServerCell{cn::SqlServerCell::Type::null, std::nullopt, 0}}}}) {
    auto driver = sqlserver_driver();
    driver->sqlserver_answers[2] = rows;
    auto unreadable = run(orvane::sqlserver::count_table_rows(driver, "dbo", "orders", ""));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().message(), kFailed);
  }
}

// --- The dispatch over scripted drivers -------------------------------------------------------

void register_mysql(ConnectionManager& manager, const std::string& profile_id, std::shared_ptr<TableDriver> driver,
                    cn::MysqlFlavour flavour = cn::MysqlFlavour::mysql) {
  cn::PreparedMysqlConnection prepared;
  prepared.connection = std::move(driver);
  prepared.flavour = flavour;
  run(manager.register_mysql_prepared(std::move(prepared), profile_id));
}

void register_sqlserver(ConnectionManager& manager, const std::string& profile_id,
                        std::shared_ptr<TableDriver> driver) {
  cn::PreparedSqlServerConnection prepared;
  prepared.connection = std::move(driver);
  run(manager.register_sqlserver_prepared(std::move(prepared), profile_id));
}

TEST(TableCountDispatch, MysqlCountCarriesTheSessionAndItsFlavour) {
  ConnectionManager manager;
  auto driver = shop_driver();
  register_mysql(manager, "my", driver, cn::MysqlFlavour::mariadb);
  auto session = run(manager.mysql_session("my"));
  ASSERT_TRUE(session);
  auto counted = run(manager.count_table_rows("my", "shop", "orders", ""));
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_EQ(counted->session_generation, session->generation);
  EXPECT_EQ(counted->count, Count(1234));
  EXPECT_FALSE(counted->timed_out);
  EXPECT_EQ(driver->calls().back().sql.rfind("SET STATEMENT max_statement_time=3 FOR ", 0), 0u);
}

TEST(TableCountDispatch, OverrunsRetireMysqlAlwaysAndSqlServerWhenTheCancelFails) {
  Multiplier scoped(1);
  ConnectionManager manager;
  auto mysql = shop_driver();
  mysql->hang_from = 2;  // the count itself hangs
  register_mysql(manager, "my", mysql);
  auto kept = sqlserver_driver();
  kept->hang_from = 2;
  register_sqlserver(manager, "ms-kept", kept);
  auto broken = sqlserver_driver();
  broken->hang_from = 2;
  broken->usable_after_cancel = false;
  register_sqlserver(manager, "ms-broken", broken);

  const auto started = std::chrono::steady_clock::now();
  auto my = orvane::runtime::test_support::start(manager.count_table_rows("my", "", "orders", ""));
  auto ms_kept = orvane::runtime::test_support::start(manager.count_table_rows("ms-kept", "dbo", "orders", ""));
  auto ms_broken = orvane::runtime::test_support::start(manager.count_table_rows("ms-broken", "dbo", "orders", ""));
  auto my_count = orvane::runtime::test_support::outcome(my, 30s);
  auto kept_count = orvane::runtime::test_support::outcome(ms_kept, 30s);
  auto broken_count = orvane::runtime::test_support::outcome(ms_broken, 30s);
  for (const auto* counted : {&my_count, &kept_count, &broken_count}) {
    ASSERT_TRUE(counted->ok()) << counted->error().message();
    EXPECT_EQ((*counted)->count, std::nullopt);
    EXPECT_TRUE((*counted)->timed_out);
  }
  // MySQL's overall limit is 5 s, SQL Server's 3 s.
  EXPECT_GE(my_count->elapsed_ms, 4900u);
  EXPECT_GE(kept_count->elapsed_ms, 2900u);
  EXPECT_LT(kept_count->elapsed_ms, 4900u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(kept->cancels.load(), 1);
  EXPECT_EQ(broken->cancels.load(), 1);

  EXPECT_FALSE(run(manager.mysql_session("my")));
  EXPECT_TRUE(run(manager.sqlserver_session("ms-kept")));
  EXPECT_FALSE(run(manager.sqlserver_session("ms-broken")));
}

TEST(TableCountDispatch, SqlServerErrorProbesTheConnectionAndAnUnansweredProbeRetiresIt) {
  ConnectionManager manager;
  auto driver = sqlserver_driver();
  driver->sqlserver_answers[2] = orvane::fail(cn::DriverReadError{229});
  register_sqlserver(manager, "ms", driver);
  auto refused = run(manager.count_table_rows("ms", "dbo", "orders", ""));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kRefused);
  EXPECT_EQ(driver->probes.load(), 1);
  EXPECT_TRUE(run(manager.sqlserver_session("ms")));
  driver->answers_probe = false;
  auto again = run(manager.count_table_rows("ms", "dbo", "orders", ""));
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(run(manager.sqlserver_session("ms")));
}

// The count of a session that a reconnect replaced while it read is dropped,
// even though it finished. (The page goes through the same generation check;
// its MySQL read needs a longer script than this fake driver answers.)
TEST(TableReadDispatch, ASessionReplacedWhileReadingLosesItsResult) {
  for (const bool preview : {false}) {
    ConnectionManager manager;
    auto driver = shop_driver();
    driver->mysql_answers[2] = std::vector<cn::MysqlTextRow>{text_row({"1", "one"})};  // a count or a page row
    driver->park = true;
    register_mysql(manager, "my", driver);
    cn::TablePreviewRequest request;
    request.profile_id = "my";
    request.table_name = "orders";
    std::future<Result<cn::TableRowCount>> counting;
    std::future<Result<ct::PostgresTablePreview>> reading;
    if (preview) {
      reading = orvane::runtime::test_support::start(manager.preview_table_page(request));
    } else {
      counting = orvane::runtime::test_support::start(manager.count_table_rows("my", "", "orders", ""));
    }
    ASSERT_TRUE(orvane::runtime::test_support::eventually([&] { return driver->parked.load(); }));
    register_mysql(manager, "my", shop_driver());  // the reconnect
    driver->released = true;
    std::optional<orvane::CommandError> error;
    if (preview) {
      auto page = orvane::runtime::test_support::outcome(reading, 20s);
      ASSERT_FALSE(page.ok());
      error = page.error();
    } else {
      auto counted = orvane::runtime::test_support::outcome(counting, 20s);
      ASSERT_FALSE(counted.ok());
      error = counted.error();
    }
    EXPECT_EQ(error->code(), CommandErrorCode::connection_session_not_found) << preview;
    EXPECT_EQ(error->message(), kSessionGone);
    EXPECT_EQ(driver->calls().size(), 3u) << "the read itself finished";
  }
}

TEST(TableReadDispatch, AClosedMysqlSessionOrNoSessionAtAllIsNoLongerAvailable) {
  ConnectionManager manager;
  auto driver = shop_driver();
  register_mysql(manager, "my", driver);
  run(manager.mysql_session("my"))->closed.store(true);
  cn::TablePreviewRequest request;
  request.profile_id = "my";
  request.table_name = "orders";
  auto page = run(manager.preview_table_page(request));
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().code(), CommandErrorCode::connection_session_not_found);
  auto counted = run(manager.count_table_rows("nobody", "", "t", ""));
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().message(), kSessionGone);
  EXPECT_TRUE(driver->calls().empty());
}

// --- SQLite on real files --------------------------------------------------------------------------

class SqliteTableReads : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvane-table-reads-" + cn::new_generation());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path make_file(const std::string& name, const std::string& sql) {
    const auto path = folder_ / name;
    auto file = orvane::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(file.ok());
    if (file.ok()) EXPECT_TRUE(file->exec(sql).ok()) << sql;
    return path;
  }

  void register_file(ConnectionManager& manager, const std::string& profile_id, const fs::path& path) {
    cn::PreparedSqliteConnection prepared;
    prepared.path = path;
    run(manager.register_sqlite_prepared(std::move(prepared), profile_id));
  }

  fs::path folder_;
};

constexpr const char* kShop =
    "CREATE TABLE \"or\"\"ders\" (id INTEGER PRIMARY KEY, note TEXT, data BLOB);"
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 130)"
    "  INSERT INTO \"or\"\"ders\" SELECT x, 'row ' || x, CASE WHEN x % 2 = 0 THEN x'00ff10' END FROM n;"
    "CREATE VIEW recent AS SELECT id FROM \"or\"\"ders\" WHERE id > 100;"
    "CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c;";

TEST_F(SqliteTableReads, CountsTablesAndViewsOfMainOnly) {
  const auto path = make_file("shop.db", kShop);
  struct Case {
    std::string schema;
    std::string table;
    std::optional<std::int64_t> count;
    std::optional<CommandErrorCode> code;
  };
  const Case cases[] = {
      {"main", "or\"ders", 130, std::nullopt},
      {"main", "recent", 30, std::nullopt},
      {"temp", "or\"ders", std::nullopt, CommandErrorCode::table_not_found},
      {"Main", "recent", std::nullopt, CommandErrorCode::table_not_found},
      {"main", " \t", std::nullopt, CommandErrorCode::table_not_found},
      {"main", "missing", std::nullopt, CommandErrorCode::table_not_found},
      {"main", "RECENT", std::nullopt, CommandErrorCode::table_not_found},  // the catalog's exact name
  };
  for (const auto& c : cases) {
    auto counted = orvane::sqlite::count_table_rows(path, c.schema, c.table, "", 3000ms);
    if (c.code) {
      ASSERT_FALSE(counted.ok()) << c.table;
      EXPECT_EQ(counted.error().code(), *c.code);
      EXPECT_EQ(counted.error().message(), "This SQLite table is no longer available.");
    } else {
      ASSERT_TRUE(counted.ok()) << c.table << ": " << counted.error().message();
      EXPECT_EQ(*counted, Count(c.count));
    }
  }
  auto no_file = orvane::sqlite::count_table_rows(folder_ / "absent.db", "main", "t", "", 3000ms);
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error().code(), CommandErrorCode::connection_unavailable);
  EXPECT_EQ(no_file.error().message(), "Orvane could not open the SQLite database file.");
}

TEST_F(SqliteTableReads, AnEndlessCountStopsAtTheFixedBudgetWhateverTheMultiplier) {
  Multiplier scoped(4);
  ConnectionManager manager;
  register_file(manager, "lite", make_file("shop.db", kShop));
  const auto started = std::chrono::steady_clock::now();
  auto counted = run(manager.count_table_rows("lite", "main", "endless", ""));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_TRUE(counted->timed_out);
  EXPECT_EQ(counted->count, std::nullopt);
  EXPECT_GE(counted->elapsed_ms, 2900u);
  EXPECT_LT(took, 8s);

  auto session = run(manager.sqlite_session("lite"));
  ASSERT_TRUE(session);
  auto table = run(manager.count_table_rows("lite", "main", "or\"ders", ""));
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(table->count, Count(130));
  EXPECT_EQ(table->session_generation, session->generation);
}

TEST_F(SqliteTableReads, PreviewReadsAPageInKeyOrderWithBinaryNotes) {
  ConnectionManager manager;
  register_file(manager, "lite", make_file("shop.db", kShop));
  cn::TablePreviewRequest request;
  request.profile_id = "lite";
  request.schema_name = "main";
  request.table_name = "or\"ders";
  request.offset = 100;
  request.page_size = 25;
  auto page = run(manager.preview_table_page(request));
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_TRUE(page->has_more);  // rows 101..125 of 130
  ASSERT_EQ(page->rows.size(), 25u);
  EXPECT_EQ(page->rows.front().cells[0], "101");
  EXPECT_EQ(page->rows[1].cells[2], "<binary \u00b7 3 bytes>");
  EXPECT_EQ(page->rows[0].cells[2], std::nullopt);
  EXPECT_EQ(page->ordered_by, std::vector<std::string>{"id"});
  EXPECT_EQ(page->columns[2].display_kind, ct::PostgresPreviewDisplayKind::binary);

  request.offset = 125;
  request.sorts = {{"note", ct::PostgresPreviewSortDirection::desc}};
  auto last = run(manager.preview_table_page(request));
  ASSERT_TRUE(last.ok()) << last.error().message();
  EXPECT_FALSE(last->has_more);
  EXPECT_EQ(last->rows.size(), 5u);

  request.table_name = "gone";
  auto gone = run(manager.preview_table_page(request));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::table_not_found);
}

// The preview is one of the session's inspections and the diagram one of
// its catalog reads: each waits while another of its kind holds the
// session's lock and goes on once it is free.
TEST_F(SqliteTableReads, ThePreviewQueuesBehindInspectionsAndTheDiagramBehindCatalogReads) {
  ConnectionManager manager;
  register_file(manager, "lite", make_file("shop.db", kShop));
  auto session = run(manager.sqlite_session("lite"));
  ASSERT_TRUE(session);
  cn::TablePreviewRequest request;
  request.profile_id = "lite";
  request.schema_name = "main";
  request.table_name = "or\"ders";
  {
    auto inspecting = session->inspect_lock.try_lock();
    ASSERT_TRUE(inspecting);
    auto reading = orvane::runtime::test_support::start(manager.preview_table_page(request));
    EXPECT_EQ(reading.wait_for(300ms), std::future_status::timeout) << "read past a held inspection";
    inspecting->unlock();
    auto page = orvane::runtime::test_support::outcome(reading, 20s);
    ASSERT_TRUE(page.ok()) << page.error().message();
    ASSERT_FALSE(page->rows.empty());
    EXPECT_EQ(page->rows.front().cells[0], "1");
  }
  {
    auto cataloguing = session->catalog_lock.try_lock();
    ASSERT_TRUE(cataloguing);
    orvane::schema_diagram::DiagramContext context;
    context.profile_id = "lite";
    auto drawing = orvane::runtime::test_support::start(session->diagram(context, "main"));
    EXPECT_EQ(drawing.wait_for(300ms), std::future_status::timeout) << "read past a held catalog read";
    cataloguing->unlock();
    auto graph = orvane::runtime::test_support::outcome(drawing, 20s);
    ASSERT_TRUE(graph.ok()) << graph.error().message();
    EXPECT_FALSE(graph->tables.empty());
  }
}

}  // namespace
