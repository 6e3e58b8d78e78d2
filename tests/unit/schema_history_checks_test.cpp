// Schema-history check records on real store files: content-addressed
// snapshots (a table stored once across snapshots, one link for a repeated
// hash, reassembly on load), what each kind of check stores, the readers'
// choice of the newest usable check (failed checks and other targets left
// out, ties by insertion order), retention, a write that fails half-way,
// and stored rows that do not read back cleanly.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/schema_history/snapshots.hpp"
#include "core/schema_history/store.hpp"
#include "core/schema_history/types.hpp"
#include "schema_history_test_support.hpp"

namespace {

using namespace orvane::schema_history;
using namespace orvane::schema_history::test_support;
using orvane::CommandErrorCode;

const std::string kOrders = R"({"columns":[{"name":"id"}],"name":"orders"})";
const std::string kItems = R"({"columns":[{"name":"sku"}],"name":"items"})";
const std::string kUsers = R"({"columns":[{"name":"email"}],"name":"users"})";

class SchemaHistoryChecks : public HistoryStoreTest {
 protected:
  void SetUp() override {
    HistoryStoreTest::SetUp();
    add_profile("p1");
  }

  // A first or changed check with its new snapshot.
  WrittenCheck write_changed(const std::string& snapshot_id, const std::vector<std::string>& tables,
                             CaptureStatus status = CaptureStatus::changed, const std::string& schema = "public",
                             const std::string& target = "target-1") {
    NewHistoryCheck check = check_of("p1", schema, status, target);
    check.snapshot_id = snapshot_id;
    auto written = store().write_schema_history_check(check, snapshot_of(snapshot_id, workspace_id(), split_graph(tables)),
                                                      std::nullopt, 30);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return written.ok() ? *written : WrittenCheck{};
  }

  WrittenCheck write_plain(NewHistoryCheck check, std::uint32_t keep_days = 30,
                           std::optional<std::string> keep = std::nullopt) {
    auto written = store().write_schema_history_check(check, std::nullopt, keep, keep_days);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message());
    return written.ok() ? *written : WrittenCheck{};
  }
};

TEST_F(SchemaHistoryChecks, unchanged_tables_are_stored_once_and_linked_per_snapshot) {
  write_changed("s1", {kOrders, kItems, kOrders}, CaptureStatus::first);
  // The repeated table in s1 gives one blob and one link.
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_blobs"), "2");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshot_blobs WHERE snapshot_id = 's1'"), "2");

  write_changed("s2", {kOrders, kUsers});
  // orders is shared: only users is new.
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_blobs"), "3");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshot_blobs WHERE snapshot_id = 's2'"), "2");
  EXPECT_EQ(query("SELECT label, origin, storage, fingerprint IS NOT NULL FROM schema_snapshots ORDER BY rowid"),
            (std::vector<std::string>{"History|history|blobs|1", "History|history|blobs|1"}));
  // Bodies are raw DEFLATE of exactly the hashed text.
  EXPECT_EQ(single("SELECT byte_length FROM schema_blobs WHERE hash = '" + blobs::sha256_hex(kUsers) + "'"),
            std::to_string(kUsers.size()));
}

TEST_F(SchemaHistoryChecks, history_snapshot_loads_whole_with_volatile_fields_and_extras) {
  NewHistoryCheck check = check_of("p1", "public", CaptureStatus::first);
  check.snapshot_id = "s1";
  auto written = store().write_schema_history_check(
      check, snapshot_of("s1", workspace_id(), split_graph({kOrders}, R"({"enums":[]})")), std::nullopt, 30);
  ASSERT_TRUE(written.ok());

  auto loaded = store().load_schema_snapshot("s1");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  auto graph = orvane::json::parse(loaded->graph_json);
  ASSERT_TRUE(graph.ok());
  EXPECT_EQ((*graph)["tables"][0]["name"], "orders");
  EXPECT_EQ((*graph)["tables"][0]["estimatedRows"], 42);
  EXPECT_FALSE(graph->contains("$extras"));
  EXPECT_EQ(loaded->extras.dump(), R"({"enums":[]})");
  EXPECT_EQ(loaded->origin, "history");
}

TEST_F(SchemaHistoryChecks, damaged_blob_makes_the_snapshot_invalid_not_a_crash) {
  write_changed("s1", {kOrders}, CaptureStatus::first);
  struct Damage {
    const char* name;
    std::string sql;
  };
  const Damage damages[] = {
      {"length_differs", "UPDATE schema_blobs SET byte_length = byte_length + 1"},
      {"length_huge", "UPDATE schema_blobs SET byte_length = 9000000000000"},
      {"body_not_deflate", "UPDATE schema_blobs SET body = x'00ff00ff'"},
      {"graph_not_json", "UPDATE schema_snapshots SET graph_json = '{not json'"},
      {"blob_missing", R"(UPDATE schema_snapshots SET graph_json = '{"version":2,"tables":[{"$blob":"nope"}]}')"},
      {"blob_hash_not_text", R"(UPDATE schema_snapshots SET graph_json = '{"version":2,"tables":[{"$blob":7}]}')"},
      {"blob_not_object", "UPDATE schema_blobs SET body = x'010100FEFF31', byte_length = 1"},  // stored block "1"
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    exec("SAVEPOINT damage");
    exec(damage.sql);
    auto loaded = store().load_schema_snapshot("s1");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().code(), CommandErrorCode::schema_snapshot_invalid);
    EXPECT_EQ(loaded.error().message(), "This schema snapshot is invalid.");
    exec("ROLLBACK TO damage; RELEASE damage");
  }
  EXPECT_TRUE(store().load_schema_snapshot("s1").ok());
}

TEST_F(SchemaHistoryChecks, each_kind_of_check_stores_its_own_fields) {
  write_changed("s1", {kOrders}, CaptureStatus::first);

  NewHistoryCheck unchanged = check_of("p1", "public", CaptureStatus::unchanged);
  unchanged.snapshot_id = "s1";
  unchanged.migrations = std::vector<MigrationHead>{};
  write_plain(unchanged, 30, "s1");

  NewHistoryCheck failed = check_of("p1", "public", CaptureStatus::failed);
  write_plain(failed);

  MigrationHead head{"flyway", "public", "flyway_schema_history", 2, {{"1", "2024-01-01"}, {"2", std::nullopt}}};
  NewHistoryCheck with_heads = check_of("p1", "public", CaptureStatus::unchanged);
  with_heads.migrations = std::vector<MigrationHead>{head};
  write_plain(with_heads);

  EXPECT_EQ(query("SELECT reason, status, fingerprint IS NULL, snapshot_id, migrations_json, error_code "
                  "FROM schema_history_checks ORDER BY rowid"),
            (std::vector<std::string>{
                "interval|first|0|s1|NULL|NULL",
                "interval|unchanged|0|s1|[]|NULL",
                "interval|failed|1|NULL|NULL|schema_history_read_failed",
                "interval|unchanged|0|NULL|[{\"kind\":\"flyway\",\"schemaName\":\"public\",\"tableName\":"
                "\"flyway_schema_history\",\"count\":2,\"versions\":[{\"version\":\"1\",\"appliedAt\":\"2024-01-01\"},"
                "{\"version\":\"2\",\"appliedAt\":null}]}]|NULL",
            }));
  // The unchanged check wrote no snapshot.
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots"), "1");
  const std::regex history_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (const std::string& time : query("SELECT checked_at FROM schema_history_checks")) {
    EXPECT_TRUE(std::regex_match(time, history_time)) << time;
  }
  auto now = store().schema_history_now();
  ASSERT_TRUE(now.ok());
  EXPECT_TRUE(std::regex_match(*now, history_time)) << *now;
}

TEST_F(SchemaHistoryChecks, disabled_status_is_never_stored) {
  auto written =
      store().write_schema_history_check(check_of("p1", "public", CaptureStatus::disabled), std::nullopt, std::nullopt, 30);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_checks"), "0");
}

TEST_F(SchemaHistoryChecks, readers_take_the_newest_usable_check_of_the_target) {
  EXPECT_FALSE(store().latest_schema_history_check("p1", "public", "target-1")->has_value());
  EXPECT_FALSE(store().latest_schema_history_snapshot("p1", "public", "target-1")->has_value());

  // Rows with equal times: insertion order decides.
  exec(R"sql(
INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, origin,
  graph_version, graph_json, table_count, storage) VALUES
  ('s1', 'w', 'p1', 'shop', 'public', 'postgresql', 'History', 'history', 2, '{}', 0, 'blobs'),
  ('s2', 'w', 'p1', 'shop', 'public', 'postgresql', 'History', 'history', 2, '{}', 0, 'blobs');
INSERT INTO schema_history_checks (id, profile_id, database_name, schema_name, checked_at, reason, status,
  fingerprint, snapshot_id, migrations_json, target_fingerprint) VALUES
  ('c1', 'p1', 'shop', 'public', '2024-05-01T09:00:00.000Z', 'connect', 'first', 'f1', 's1', NULL, 'target-1'),
  ('c2', 'p1', 'shop', 'public', '2024-05-01T10:00:00.000Z', 'connect', 'changed', 'f2', 's2', 'not json', 'target-1'),
  ('c3', 'p1', 'shop', 'public', '2024-05-01T10:00:00.000Z', 'connect', 'unchanged', 'f3', NULL, NULL, 'target-1'),
  ('c4', 'p1', 'shop', 'public', '2024-05-01T11:00:00.000Z', 'connect', 'failed', NULL, NULL, NULL, 'target-1'),
  ('c5', 'p1', 'shop', 'public', '2024-05-01T12:00:00.000Z', 'connect', 'unchanged', 'f5', 's1', NULL, 'target-2');
)sql");
  auto latest = store().latest_schema_history_check("p1", "public", "target-1");
  ASSERT_TRUE(latest.ok() && latest->has_value());
  EXPECT_EQ((*latest)->fingerprint, "f3");
  EXPECT_EQ((*latest)->checked_at, "2024-05-01T10:00:00.000Z");
  EXPECT_FALSE((*latest)->snapshot_id);

  auto snapshot = store().latest_schema_history_snapshot("p1", "public", "target-1");
  ASSERT_TRUE(snapshot.ok() && snapshot->has_value());
  EXPECT_EQ((*snapshot)->snapshot_id, "s2");
  EXPECT_EQ((*snapshot)->checked_at, "2024-05-01T10:00:00.000Z");

  // Unreadable heads read as none, not as a failure.
  exec("DELETE FROM schema_history_checks WHERE id = 'c3'");
  latest = store().latest_schema_history_check("p1", "public", "target-1");
  ASSERT_TRUE(latest.ok() && latest->has_value());
  EXPECT_EQ((*latest)->fingerprint, "f2");
  EXPECT_TRUE((*latest)->migrations.empty());
}

TEST_F(SchemaHistoryChecks, retention_keeps_the_newest_check_and_the_newest_usable_check_per_target) {
  exec(R"sql(
INSERT INTO schema_history_checks (id, profile_id, database_name, schema_name, checked_at, reason, status,
  fingerprint, target_fingerprint, error_code) VALUES
  ('old-1', 'p1', 'shop', 'public', '2020-01-01T00:00:00.000Z', 'connect', 'unchanged', 'f', 'target-1', NULL),
  ('old-2', 'p1', 'shop', 'public', '2020-01-02T00:00:00.000Z', 'connect', 'unchanged', 'f', 'target-1', NULL),
  ('old-other', 'p1', 'shop', 'public', '2020-01-03T00:00:00.000Z', 'connect', 'unchanged', 'f', 'target-2', NULL),
  ('old-sales', 'p1', 'shop', 'sales', '2020-01-03T00:00:00.000Z', 'connect', 'failed', NULL, 'target-1', 'x');
)sql");
  // A failed check now: the newest of public, but not usable.
  write_plain(check_of("p1", "public", CaptureStatus::failed), 0);
  EXPECT_EQ(query("SELECT id FROM schema_history_checks WHERE id LIKE 'old-%' ORDER BY id"),
            (std::vector<std::string>{"old-2", "old-other", "old-sales"}));

  // Anything younger than keep_days stays.
  exec("UPDATE schema_history_checks SET checked_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 days') "
       "WHERE id = 'old-2'");
  write_plain(check_of("p1", "public", CaptureStatus::unchanged), 3);
  EXPECT_EQ(query("SELECT id FROM schema_history_checks WHERE id LIKE 'old-%' ORDER BY id"),
            (std::vector<std::string>{"old-2", "old-other", "old-sales"}));
  write_plain(check_of("p1", "public", CaptureStatus::unchanged), 1);
  EXPECT_EQ(query("SELECT id FROM schema_history_checks WHERE id LIKE 'old-%' ORDER BY id"),
            (std::vector<std::string>{"old-other", "old-sales"}));
}

TEST_F(SchemaHistoryChecks, retention_drops_history_snapshots_nothing_needs_and_their_blobs) {
  write_changed("s1", {kOrders, kItems}, CaptureStatus::first);
  write_changed("s2", {kOrders, kUsers});
  // The changed checks hold both snapshots.
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots"), "2");

  // Once their checks are gone, only the newest snapshot and the kept one
  // stay; the blob only s1 used goes with it.
  exec("DELETE FROM schema_history_checks");
  write_plain(check_of("p1", "public", CaptureStatus::unchanged), 30, "s2");
  EXPECT_EQ(query("SELECT id FROM schema_snapshots ORDER BY id"), std::vector<std::string>{"s2"});
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_blobs WHERE hash = '" + blobs::sha256_hex(kItems) + "'"), "0");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_blobs"), "2");

  // A manual snapshot is never touched by retention.
  exec("INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, "
       "origin, graph_version, graph_json, table_count) "
       "VALUES ('m1', 'w', 'p1', 'shop', 'public', 'postgresql', 'Mine', 'manual', 1, '{}', 0)");
  write_plain(check_of("p1", "public", CaptureStatus::unchanged), 0);
  EXPECT_EQ(query("SELECT id FROM schema_snapshots ORDER BY id"), (std::vector<std::string>{"m1", "s2"}));
}

TEST_F(SchemaHistoryChecks, a_failure_half_way_leaves_nothing_behind) {
  write_changed("s1", {kOrders}, CaptureStatus::first);
  exec("CREATE TRIGGER refuse_blob BEFORE INSERT ON schema_blobs BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  NewHistoryCheck check = check_of("p1", "public", CaptureStatus::changed);
  check.snapshot_id = "s2";
  auto written = store().write_schema_history_check(
      check, snapshot_of("s2", workspace_id(), split_graph({kOrders, kUsers})), "s1", 0);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(written.error().message(), "Orvane could not access saved connections.");
  EXPECT_EQ(query("SELECT id FROM schema_snapshots"), std::vector<std::string>{"s1"});
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshot_blobs"), "1");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_checks"), "1");
  // The store is still usable.
  exec("DROP TRIGGER refuse_blob");
  EXPECT_TRUE(store().schema_history_now().ok());
}

TEST_F(SchemaHistoryChecks, deleting_the_profile_takes_its_history_and_blobs) {
  write_changed("s1", {kOrders}, CaptureStatus::first);
  write_changed("s2", {kItems});
  // Events hold their snapshots; the cascade must still take both.
  RecordSchemaHistoryEventRequest event;
  event.profile_id = "p1";
  event.schema_name = "public";
  event.from_snapshot_id = "s1";
  event.to_snapshot_id = "s2";
  event.window_start = event.window_end = "2024-01-01T00:00:00.000Z";
  event.summary = {{"changes", orvane::json::Value::array()}, {"counts", orvane::json::Value::object()}};
  ASSERT_TRUE(store().record_schema_history_event(event).ok());
  ASSERT_TRUE(store().set_schema_history_profile("p1", true, {"public"}).ok());

  auto tree = store().delete_profile("p1");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(single("SELECT (SELECT COUNT(*) FROM schema_history_checks) + (SELECT COUNT(*) FROM schema_snapshots) + "
                   "(SELECT COUNT(*) FROM schema_snapshot_blobs) + (SELECT COUNT(*) FROM schema_blobs) + "
                   "(SELECT COUNT(*) FROM schema_history_events) + (SELECT COUNT(*) FROM schema_history_settings)"),
            "0");
}

// ---------------------------------------------------------------------------
// Pure helpers.

TEST(SchemaHistoryHelpers, folds_quiet_checks_into_runs) {
  using Checks = std::vector<std::pair<std::string, std::string>>;
  // Newest first: failed, failed, changed, unchanged x5.
  Checks checks = {{"t8", "failed"},    {"t7", "failed"},    {"t6", "changed"},   {"t5", "unchanged"},
                   {"t4", "unchanged"}, {"t3", "unchanged"}, {"t2", "unchanged"}, {"t1", "unchanged"}};
  auto runs = store::fold_checkins(checks);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(orvane::json::write(runs[0]), R"({"count":2,"first":"t7","last":"t8","failed":2})");
  EXPECT_EQ(orvane::json::write(runs[1]), R"({"count":5,"first":"t1","last":"t5","failed":0})");
  EXPECT_TRUE(store::fold_checkins({{"t2", "first"}, {"t1", "changed"}}).empty());
  EXPECT_EQ(store::fold_checkins({{"t3", "unchanged"}, {"t2", "first"}, {"t1", "bogus"}}).size(), 2u);
}

TEST(SchemaHistoryHelpers, summary_counts_tolerate_what_is_missing) {
  struct Case {
    const char* summary;
    std::uint64_t add, change, drop;
  };
  const Case cases[] = {
      {R"({"counts":{"add":1,"change":2,"drop":3}})", 1, 2, 3},
      {R"({"counts":{"add":-1,"change":"2","drop":1.5}})", 0, 0, 0},
      {R"({"counts":{"add":18446744073709551615}})", 18446744073709551615ull, 0, 0},
      {R"({"changes":[]})", 0, 0, 0},
      {"not json", 0, 0, 0},
      {"[1,2]", 0, 0, 0},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.summary);
    auto counts = store::summary_counts(each.summary);
    EXPECT_EQ(counts.add, each.add);
    EXPECT_EQ(counts.change, each.change);
    EXPECT_EQ(counts.drop, each.drop);
  }
}

TEST(SchemaHistoryHelpers, names_and_watch_lists) {
  EXPECT_TRUE(store::valid_name("public"));
  EXPECT_TRUE(store::valid_name(std::string(255, 'x')));
  // Characters, not bytes: 255 two-byte letters pass.
  std::string umlauts;
  for (int letter = 0; letter < 255; ++letter) umlauts += "\xc3\xa4";
  EXPECT_TRUE(store::valid_name(umlauts));
  EXPECT_FALSE(store::valid_name(std::string(256, 'x')));
  EXPECT_FALSE(store::valid_name(" \t\n"));
  EXPECT_FALSE(store::valid_name(std::string("a\0b", 3)));

  auto deduplicated = store::normalized_watched({"b", "a", "b", " a"});
  ASSERT_TRUE(deduplicated.ok());
  EXPECT_EQ(*deduplicated, (std::vector<std::string>{"b", "a", " a"}));
  std::vector<std::string> many;
  for (int name_idx = 0; name_idx < 21; ++name_idx) many.push_back("s" + std::to_string(name_idx));
  EXPECT_FALSE(store::normalized_watched(many).ok());
  many.back() = "s0";  // a duplicate leaves 20
  EXPECT_TRUE(store::normalized_watched(many).ok());

  EXPECT_EQ(store::default_watched("postgresql", "shop"), std::vector<std::string>{"public"});
  EXPECT_EQ(store::default_watched("sqlserver", "shop"), std::vector<std::string>{"dbo"});
  EXPECT_EQ(store::default_watched("sqlite", "/tmp/a.db"), std::vector<std::string>{"main"});
  EXPECT_EQ(store::default_watched("mariadb", "shop"), std::vector<std::string>{"shop"});
  EXPECT_TRUE(store::default_watched("mysql", "").empty());
}

TEST(SchemaHistoryHelpers, raw_deflate_round_trips_and_refuses_other_lengths) {
  const std::string text = std::string(100000, 'x') + "tail";
  auto body = blobs::deflate_raw(text);
  ASSERT_TRUE(body.has_value());
  EXPECT_LT(body->size(), text.size());
  EXPECT_EQ(blobs::inflate_raw(*body, text.size()), text);
  EXPECT_FALSE(blobs::inflate_raw(*body, text.size() - 1).has_value());
  EXPECT_FALSE(blobs::inflate_raw(*body, text.size() + 1).has_value());
  auto empty = blobs::deflate_raw("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(blobs::inflate_raw(*empty, 0), "");
  EXPECT_EQ(blobs::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
