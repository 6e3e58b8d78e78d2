// The sample database file: what a build holds (row counts of the main
// tables, the application id, 25 tables, 4 views and 5 triggers, rows that
// keep the business's rules), that its triggers act on later changes, that
// two builds with one generation time are identical, and the file rules: an
// existing file is left alone, a leftover partial file is replaced, a failed
// build leaves nothing under either name, and concurrent callers share one
// build. Builds write real files through our SQLCipher build and are read
// back without a key.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/sample_database/sample_database.hpp"
#include "core/sqlite/connection.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::sqlite::Connection;
using orvane::profiles::test_support::rows;
using orvane::profiles::test_support::TempFolder;
namespace sample = orvane::sample_database;

// 2026-10-12 08:30:00 UTC: every build in these tests that must match
// another uses this generation time.
constexpr std::int64_t kGenerationTime = 1791793800;

sample::BuildInputs fixed_clock() {
  sample::BuildInputs inputs;
  inputs.generation_time = kGenerationTime;
  return inputs;
}

Connection open_plain(const fs::path& path, int flags = SQLITE_OPEN_READONLY) {
  auto connection = Connection::open(path, flags);
  EXPECT_TRUE(connection.ok()) << path;
  return std::move(*connection);
}

std::int64_t count(Connection& connection, const std::string& sql) {
  auto value = connection.query_int64(sql);
  EXPECT_TRUE(value.ok()) << sql << ": " << (value.ok() ? "" : value.error().message);
  return value.ok() ? *value : -1;
}

// A 64-bit FNV-1a over every value of every row (type tag and bytes), the
// rows in key order.
std::uint64_t table_hash(Connection& connection, const std::string& table) {
  std::string definition = rows(connection, "SELECT sql FROM sqlite_schema WHERE name = '" + table + "'")[0];
  bool has_rowid = definition.find("WITHOUT ROWID") == std::string::npos;
  std::string sql = has_rowid ? "SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid"
                              : "SELECT * FROM \"" + table + "\" ORDER BY 1, 2";
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  std::uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](const void* data, std::size_t size) {
    auto bytes = static_cast<const unsigned char*>(data);
    for (std::size_t byte_idx = 0; byte_idx < size; ++byte_idx) hash = (hash ^ bytes[byte_idx]) * 1099511628211ull;
  };
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.ok());
    if (!row.ok() || !*row) break;
    for (int column = 0; column < statement->column_count(); ++column) {
      auto type = static_cast<unsigned char>(statement->column_type(column));
      mix(&type, 1);
      auto blob = statement->column_blob(column);
      mix(blob.data(), blob.size());
    }
  }
  return hash;
}

// Hash per table, plus the whole schema text.
std::map<std::string, std::uint64_t> contents(const fs::path& path) {
  Connection connection = open_plain(path);
  std::map<std::string, std::uint64_t> hashes;
  for (const auto& table : rows(connection, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    hashes[table] = table_hash(connection, table);
  }
  std::string schema;
  for (const auto& line : rows(connection, "SELECT type, name, sql FROM sqlite_schema ORDER BY name")) schema += line;
  hashes["(schema)"] = std::hash<std::string>{}(schema);
  return hashes;
}

// One build shared by the read-only cases.
class SampleDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    auto built = sample::ensure_sample_file(sample_path(), fixed_clock());
    ASSERT_TRUE(built.ok()) << built.error().message();
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path sample_path() { return folder_->path() / "samples" / "orvane-sample.db"; }

  // A copy of the shared build for a case that writes.
  fs::path scratch_copy() {
    fs::path copy = scratch_.path() / "copy.db";
    fs::copy_file(sample_path(), copy);
    return copy;
  }

  static TempFolder* folder_;
  TempFolder scratch_;
};
TempFolder* SampleDatabase::folder_ = nullptr;

TEST_F(SampleDatabase, holds_the_generated_rows) {
  ASSERT_TRUE(fs::is_regular_file(sample_path()));
  EXPECT_FALSE(fs::exists(sample::partial_path(sample_path())));
  Connection db = open_plain(sample_path());

  struct Expected {
    const char* table;
    std::int64_t rows;
  };
  for (const Expected& expected : std::array<Expected, 17>{{
           {"customers", 20000}, {"customer_profiles", 12000}, {"orders", 60000}, {"categories", 10},
           {"products", 36}, {"product_variants", 156}, {"promo_codes", 12}, {"warehouses", 4},
           {"inventory", 624}, {"cafes", 6}, {"staff", 64}, {"subscriptions", 2500},
           {"stock_movements", 12000}, {"transfers", 240}, {"support_tickets", 6000}, {"events", 150000},
           {"legacy_customers_2019", 400}}}) {
    EXPECT_EQ(count(db, std::string("SELECT count(*) FROM ") + expected.table), expected.rows) << expected.table;
  }

  EXPECT_EQ(count(db, "PRAGMA application_id"), sample::kApplicationId);
  EXPECT_EQ(count(db, "PRAGMA user_version"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
            25);
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY name"),
            (std::vector<std::string>{"customer_lifetime_value", "daily_revenue", "open_tickets", "order_summary"}));
  EXPECT_EQ(rows(db, "SELECT name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{"open_tickets_update", "orders_audit_status", "orders_touch_updated_at",
                                      "stock_movements_apply", "subscriptions_one_live_per_customer"}));
  // Statistics were gathered; the file is sound and every key resolves.
  EXPECT_GT(count(db, "SELECT count(*) FROM sqlite_stat1"), 0);
  EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_TRUE(rows(db, "PRAGMA foreign_key_check").empty());
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
}

TEST_F(SampleDatabase, generated_rows_keep_the_business_rules) {
  Connection db = open_plain(sample_path());
  // Rules the generator must keep; each query counts the rows that break one.
  for (const char* broken : {
           // Orders come after their customer's sign-up, ids in time order.
           "SELECT count(*) FROM orders AS o JOIN customers AS c ON c.id = o.customer_id WHERE o.placed_at < c.created_at",
           "SELECT count(*) FROM orders AS a JOIN orders AS b ON b.id = a.id + 1 WHERE b.placed_at < a.placed_at",
           // Totals add up; shipping 495 unless café or a subtotal of 4000.
           "SELECT count(*) FROM orders WHERE total_cents <> subtotal_cents - discount_cents + shipping_cents",
           "SELECT count(*) FROM orders WHERE shipping_cents <> CASE WHEN channel = 'cafe' OR subtotal_cents >= 4000 "
           "THEN 0 ELSE 495 END",
           "SELECT count(*) FROM orders AS o WHERE subtotal_cents <> (SELECT sum(quantity * unit_price_cents) "
           "FROM order_items AS i WHERE i.order_id = o.id)",
           // Line counts per channel.
           "SELECT count(*) FROM (SELECT o.channel, count(*) AS n FROM orders AS o JOIN order_items AS i "
           "ON i.order_id = o.id GROUP BY o.id) WHERE n < CASE channel WHEN 'wholesale' THEN 4 ELSE 1 END "
           "OR n > CASE channel WHEN 'wholesale' THEN 8 WHEN 'cafe' THEN 2 ELSE 4 END",
           // An invoice for exactly the orders that are neither pending nor cancelled.
           "SELECT count(*) FROM orders AS o WHERE (status IN ('pending', 'cancelled')) = "
           "EXISTS(SELECT 1 FROM invoices AS i WHERE i.order_id = o.id)",
           // Every customer has one default address; subscriptions are one per customer.
           "SELECT 20000 - count(*) FROM addresses WHERE is_default = 1",
           "SELECT count(*) - count(DISTINCT customer_id) FROM subscriptions",
           // Refunds exactly for refunded payments.
           "SELECT count(*) FROM payments AS p WHERE (status = 'refunded') <> "
           "EXISTS(SELECT 1 FROM refunds AS r WHERE r.payment_id = p.id)",
           // Nothing lies in the future of the generation time.
           "SELECT count(*) FROM orders WHERE updated_at > '2026-10-12 08:30:00'",
           "SELECT count(*) FROM events WHERE occurred_at > '2026-10-12 08:30:00'",
           "SELECT count(*) FROM support_tickets WHERE solved_at > '2026-10-12 08:30:00'",
       }) {
    EXPECT_EQ(count(db, broken), 0) << broken;
  }

  // The views read the rows.
  EXPECT_EQ(count(db, "SELECT count(*) FROM order_summary"), 60000);
  EXPECT_EQ(count(db, "SELECT count(*) FROM order_summary WHERE line_count = 0"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM customer_lifetime_value WHERE order_count = 0 OR lifetime_cents <= 0"), 0);
  EXPECT_GT(count(db, "SELECT count(*) FROM customer_lifetime_value"), 15000);
  EXPECT_GE(count(db, "SELECT count(*) FROM daily_revenue"), 720);
  EXPECT_GT(count(db, "SELECT count(*) FROM daily_revenue WHERE cafe_revenue_cents > 0"), 700);
  EXPECT_GT(count(db, "SELECT count(*) FROM open_tickets WHERE customer_name IS NOT NULL"), 0);

  // The last 30 days hold data, and orders grow busier towards today.
  EXPECT_GT(count(db, "SELECT count(*) FROM orders WHERE placed_at >= '2026-09-12'"), 2000);
  std::int64_t recent = count(db, "SELECT count(*) FROM orders WHERE placed_at >= '2026-07-14'");
  std::int64_t early = count(db, "SELECT count(*) FROM orders WHERE placed_at < '2025-01-10'");
  EXPECT_GT(recent, early * 19 / 10) << recent << " vs " << early;
  EXPECT_LT(recent, early * 27 / 10) << recent << " vs " << early;

  // The newest wholesale invoice carries a document of about 2 MiB.
  EXPECT_NEAR(count(db, "SELECT length(pdf_document) FROM invoices AS i JOIN orders AS o ON o.id = i.order_id "
                        "WHERE o.channel = 'wholesale' ORDER BY i.id DESC LIMIT 1"),
              2 * 1024 * 1024, 64 * 1024);
  EXPECT_EQ(count(db, "SELECT count(*) FROM invoices WHERE pdf_document IS NOT NULL"), 6);
  // Mixed value types in the legacy import.
  EXPECT_GT(count(db, "SELECT count(*) FROM legacy_customers_2019 WHERE total_spend = 'n/a'"), 0);
  EXPECT_GT(count(db, "SELECT count(*) FROM legacy_customers_2019 WHERE migrated = 'yes'"), 0);
  EXPECT_GT(count(db, "SELECT count(*) FROM legacy_customers_2019 WHERE typeof(total_spend) = 'real'"), 0);
}

TEST_F(SampleDatabase, triggers_act_on_later_changes) {
  Connection db = open_plain(scratch_copy(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON").ok());
  std::int64_t audit_rows = count(db, "SELECT count(*) FROM audit_log");

  // Status change: one audit row; the same status again: none. Both touch
  // updated_at because neither set it.
  ASSERT_TRUE(db.exec("UPDATE orders SET status = 'cancelled' WHERE id = 17").ok());
  ASSERT_TRUE(db.exec("UPDATE orders SET status = 'cancelled' WHERE id = 17").ok());
  EXPECT_EQ(count(db, "SELECT count(*) FROM audit_log"), audit_rows + 1);
  EXPECT_EQ(rows(db, "SELECT table_name, row_id, action, old_values, new_values, actor FROM audit_log "
                     "ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"orders|17|update|{\"status\":\"delivered\"}|{\"status\":\"cancelled\"}|orvane"});
  EXPECT_GT(rows(db, "SELECT updated_at FROM orders WHERE id = 17")[0], "2026-10-12 08:30:00");

  // Two quick updates with recursive triggers on: the second finds the row
  // stamped with the current second and must not recurse.
  ASSERT_TRUE(db.exec("PRAGMA recursive_triggers = ON").ok());
  ASSERT_TRUE(db.exec("UPDATE orders SET notes = 'first' WHERE id = 18").ok());
  auto again = db.exec("UPDATE orders SET notes = 'second' WHERE id = 18");
  EXPECT_TRUE(again.ok()) << again.error().message;
  ASSERT_TRUE(db.exec("PRAGMA recursive_triggers = OFF").ok());

  // A second live subscription is refused.
  auto refused = db.exec(
      "INSERT INTO subscriptions (customer_id, variant_id, cadence, status, started_at) "
      "SELECT customer_id, variant_id, 'weekly', 'paused', '2026-10-01 00:00:00' FROM subscriptions "
      "WHERE status = 'active' LIMIT 1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "customer already has a live subscription");

  // A stock movement moves on_hand by its quantity.
  std::int64_t before = count(db, "SELECT on_hand FROM inventory WHERE warehouse_id = 2 AND variant_id = 5");
  ASSERT_TRUE(db.exec("INSERT INTO stock_movements (warehouse_id, variant_id, kind, quantity, moved_at) "
                      "VALUES (2, 5, 'sale', -3, '2026-10-12 09:00:00')")
                  .ok());
  EXPECT_EQ(count(db, "SELECT on_hand FROM inventory WHERE warehouse_id = 2 AND variant_id = 5"), before - 3);

  // Updating through open_tickets updates the ticket; 'solved' fills solved_at.
  std::string ticket = rows(db, "SELECT id FROM open_tickets WHERE solved_at IS NULL ORDER BY id LIMIT 1")[0];
  ASSERT_TRUE(db.exec("UPDATE open_tickets SET priority = 'urgent', assignee_id = 12 WHERE id = " + ticket).ok());
  EXPECT_EQ(rows(db, "SELECT status IN ('open', 'pending'), priority, assignee_id, solved_at IS NULL FROM support_tickets "
                     "WHERE id = " + ticket),
            std::vector<std::string>{"1|urgent|12|1"});
  ASSERT_TRUE(db.exec("UPDATE open_tickets SET status = 'solved' WHERE id = " + ticket).ok());
  EXPECT_EQ(rows(db, "SELECT status, solved_at IS NOT NULL FROM support_tickets WHERE id = " + ticket),
            std::vector<std::string>{"solved|1"});

  // The partial unique index allows one default address per customer.
  auto second_default = db.exec(
      "INSERT INTO addresses (customer_id, label, line1, city, postal_code, country_code, is_default) "
      "VALUES (1, 'Other', 'Rua Nova 1', 'Lisboa', '1100-001', 'PT', 1)");
  ASSERT_FALSE(second_default.ok());
  EXPECT_EQ(second_default.error().primary_code(), SQLITE_CONSTRAINT);
}

TEST_F(SampleDatabase, two_builds_with_one_generation_time_are_identical) {
  fs::path second = scratch_.path() / "again" / "orvane-sample.db";
  auto built = sample::ensure_sample_file(second, fixed_clock());
  ASSERT_TRUE(built.ok());

  auto first_contents = contents(sample_path());
  auto second_contents = contents(second);
  EXPECT_EQ(first_contents.size(), 29u);  // 25 tables, sqlite_sequence, sqlite_stat1 and 4, the schema
  for (const auto& [table, hash] : first_contents) {
    EXPECT_EQ(second_contents[table], hash) << table;
  }
}

// The rows of a build with the fixed generation time, fingerprinted table by
// table (table_hash) when the scripts were last changed on purpose. Work on
// the build's speed (statement order, when indexes are built, pragmas) must
// leave every value, the statistics and the schema text as they are; a
// change to the generated data updates this list in the same commit. The
// hashes read REAL values as SQLite prints them, so a new SQLite may need
// them recorded again.
TEST_F(SampleDatabase, rows_match_the_recorded_fingerprints) {
  const std::map<std::string, std::uint64_t> recorded{
      {"addresses", 0x07e07346904ac00cull}, {"audit_log", 0x1bb91c15b3b7307full},
      {"cafes", 0xd5f3f6b493ede98bull}, {"categories", 0xd5c9bdba2f6fd008ull},
      {"customer_profiles", 0xbd2a41a305d3d619ull}, {"customers", 0x0c6c4d18f4d7c533ull},
      {"events", 0x11fa163871a1d23full}, {"inventory", 0x5431cc00be745675ull},
      {"invoices", 0xb03fe97996f1407cull}, {"legacy_customers_2019", 0x50c973cfcc99c627ull},
      {"order_items", 0x3ce4b942708b76d2ull}, {"orders", 0xcc6272b326999652ull},
      {"payments", 0x2ba5ce3292869ca7ull}, {"product_variants", 0xf433adcdda502c35ull},
      {"products", 0x23404c7b1e4b6d1full}, {"promo_codes", 0xce2a8fc2803b8af0ull},
      {"refunds", 0x79dd99bf0959c290ull}, {"reviews", 0xd1c275ac1ccdf856ull},
      {"sqlite_sequence", 0x02b5888c7e1ec8a4ull}, {"sqlite_stat1", 0xf8e9027cd31ccb9bull},
      {"sqlite_stat4", 0xd57e8dd499b76eb2ull}, {"staff", 0xd86c5d2cb3fa6d5full},
      {"stock_movements", 0x6d45363fe1fa3442ull}, {"subscriptions", 0x949e1e7f29fa1e53ull},
      {"support_tickets", 0x545ee3cb1255d1faull}, {"ticket_messages", 0xfb8d7289e36ead90ull},
      {"transfers", 0xec3b7bdcb25778d2ull}, {"warehouses", 0x92c88c74690854e3ull},
  };
  // The text of every table, index, view and trigger, by name.
  constexpr std::uint64_t kRecordedSchema = 0xf2193412016bf2d8ull;

  Connection db = open_plain(sample_path());
  std::map<std::string, std::uint64_t> found;
  for (const auto& table : rows(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    found[table] = table_hash(db, table);
  }
  for (const auto& [table, hash] : recorded) {
    EXPECT_EQ(found.count(table), 1u) << table;
    EXPECT_EQ(found[table], hash) << table << ": 0x" << std::hex << found[table];
  }
  EXPECT_EQ(found.size(), recorded.size());

  std::uint64_t schema = 1469598103934665603ull;
  for (const auto& line : rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name")) {
    for (unsigned char byte : line + "\n") schema = (schema ^ byte) * 1099511628211ull;
  }
  EXPECT_EQ(schema, kRecordedSchema) << "0x" << std::hex << schema;
}

TEST(SampleDatabaseFile, existing_file_is_left_alone) {
  TempFolder folder;
  fs::path path = folder / "orvane-sample.db";
  std::ofstream(path) << "the user's own file";
  ASSERT_TRUE(sample::ensure_sample_file(path).ok());
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the user's own file");
  EXPECT_EQ(folder.names(), std::set<std::string>{"orvane-sample.db"});
}

TEST(SampleDatabaseFile, partial_name_is_beside_the_target) {
  EXPECT_EQ(sample::partial_path("/data/samples/orvane-sample.db"), fs::path("/data/samples/orvane-sample.db.partial"));
}

// A failed build answers connection_unavailable and leaves no file under the
// final or the partial name.
TEST(SampleDatabaseFile, failed_build_leaves_nothing_behind) {
  struct Case {
    const char* name;
    // Prepares the folder; gives the path to build at.
    fs::path (*prepare)(const fs::path& folder);
    sample::BuildInputs inputs;
  };
  sample::BuildInputs broken_seed;
  broken_seed.seed_script = "INSERT INTO customers (id) VALUES (1);";  // breaks NOT NULL half-way
  sample::BuildInputs broken_triggers;
  broken_triggers.seed_script = "";
  broken_triggers.triggers_script = "CREATE TRIGGER broken AFTER INSERT ON no_such_table BEGIN SELECT 1; END;";

  const Case cases[] = {
      {"a script fails", [](const fs::path& folder) { return folder / "samples" / "orvane-sample.db"; }, broken_seed},
      {"the last script fails", [](const fs::path& folder) { return folder / "samples" / "orvane-sample.db"; },
       broken_triggers},
      {"a folder in the way of the file",
       [](const fs::path& folder) {
         fs::create_directories(folder / "samples" / "orvane-sample.db" / "inside");
         return folder / "samples" / "orvane-sample.db";
       },
       sample::BuildInputs{}},
      {"a file in the way of the folder",
       [](const fs::path& folder) {
         std::ofstream(folder / "samples") << "not a folder";
         return folder / "samples" / "orvane-sample.db";
       },
       sample::BuildInputs{}},
      {"no folder at all", [](const fs::path&) { return fs::path("orvane-sample.db"); }, sample::BuildInputs{}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TempFolder folder;
    fs::path path = test_case.prepare(folder.path());
    auto built = sample::ensure_sample_file(path, test_case.inputs);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().code(), CommandErrorCode::connection_unavailable);
    EXPECT_EQ(built.error().message(), "Orvane could not prepare the sample database.");
    EXPECT_FALSE(fs::is_regular_file(path));
    EXPECT_FALSE(fs::exists(sample::partial_path(path)));
  }
}

TEST(SampleDatabaseFile, read_only_folder_fails_cleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempFolder folder;
  fs::path samples = folder / "samples";
  fs::create_directories(samples);
  fs::permissions(samples, fs::perms::owner_read | fs::perms::owner_exec);
  auto built = sample::ensure_sample_file(samples / "orvane-sample.db");
  fs::permissions(samples, fs::perms::owner_all);
  ASSERT_FALSE(built.ok());
  EXPECT_TRUE(fs::is_empty(samples));
}

TEST(SampleDatabaseFile, leftover_partial_is_replaced_and_concurrent_callers_share_one_build) {
  TempFolder folder;
  fs::path path = folder / "samples" / "orvane-sample.db";
  fs::create_directories(path.parent_path());
  // What a crash half-way through an earlier build leaves: not a database.
  std::ofstream(sample::partial_path(path)) << "half a database";

  // Three callers at once. The first builds; the others wait on the
  // generation mutex and then find the file. A second build would rename a
  // new file over the first one, so the file seen first must be the file
  // seen at the end.
  std::atomic<int> succeeded{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> callers;
  for (int caller_idx = 0; caller_idx < 3; ++caller_idx) {
    callers.emplace_back([&] {
      if (sample::ensure_sample_file(path, fixed_clock()).ok()) ++succeeded;
      ++finished;
    });
  }
  struct stat first_seen {};
  while (::stat(path.c_str(), &first_seen) != 0 && finished.load() < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(succeeded.load(), 3);
  struct stat at_end {};
  ASSERT_EQ(::stat(path.c_str(), &at_end), 0);
  EXPECT_EQ(at_end.st_ino, first_seen.st_ino);
  EXPECT_FALSE(fs::exists(sample::partial_path(path)));
  Connection db = open_plain(path);
  EXPECT_EQ(count(db, "SELECT count(*) FROM customers"), 20000);
}

}  // namespace
