// Schema-history settings, targets, drift rules and app groups on real store
// files, and the migrate steps of schema history, snapshots and designs:
// watch lists (engine defaults, moving to the end, the cap of 20), whole
// lists checked and deduplicated, storage reported per profile, the tree's
// order, where a profile points, drift rules kept one per object, app group
// trimming, group renames that replace, and stores brought forward from the
// first form of the history step.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/profiles/feature_migrations.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/schema_history/snapshots.hpp"
#include "core/schema_history/types.hpp"
#include "schema_history_test_support.hpp"

namespace {

using namespace orvane::schema_history;
using namespace orvane::schema_history::test_support;
using orvane::CommandErrorCode;

class SchemaHistorySettings : public HistoryStoreTest {
 protected:
  std::vector<std::string> watched(const std::string& profile) {
    auto settings = store().list_schema_history_settings();
    EXPECT_TRUE(settings.ok());
    for (const auto& entry : *settings) {
      if (entry.profile_id == profile) return entry.watched;
    }
    ADD_FAILURE() << "no settings for " << profile;
    return {};
  }
};

TEST_F(SchemaHistorySettings, watching_starts_from_the_engine_default_and_moves_to_the_end) {
  add_profile("pg");
  add_profile("maria", "mariadb", "shop", 1);
  add_profile("lite", "sqlite", "/tmp/x.db", 2);
  add_profile("bare", "mysql", "", 3);

  struct Case {
    const char* profile;
    const char* schema;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"pg", "sales", {"public", "sales"}},
      {"pg", "public", {"sales", "public"}},
      {"pg", "sales", {"public", "sales"}},
      {"maria", "audit", {"shop", "audit"}},
      {"lite", "main", {"main"}},
      {"bare", "audit", {"audit"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.profile) + " " + each.schema);
    auto settings = store().watch_schema(each.profile, each.schema);
    ASSERT_TRUE(settings.ok()) << settings.error().message();
    EXPECT_EQ(settings->watched, each.expected);
    EXPECT_TRUE(settings->enabled);
  }

  // The stored enabled flag is kept; the 21st name drops the oldest.
  ASSERT_TRUE(store().set_schema_history_profile("pg", false, {}).ok());
  for (int schema_idx = 0; schema_idx < 21; ++schema_idx) {
    ASSERT_TRUE(store().watch_schema("pg", "s" + std::to_string(schema_idx)).ok());
  }
  auto settings = store().watch_schema("pg", "s20");
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->enabled);
  ASSERT_EQ(settings->watched.size(), 20u);
  EXPECT_EQ(settings->watched.front(), "s1");
  EXPECT_EQ(settings->watched.back(), "s20");

  for (const std::string& bad : {std::string(" "), std::string(256, 'x'), std::string("a\0", 2)}) {
    auto refused = store().watch_schema("pg", bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::schema_history_invalid);
  }
  auto missing = store().watch_schema("gone", "public");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(missing.error().message(), "This saved connection is no longer available.");
}

TEST_F(SchemaHistorySettings, whole_lists_are_checked_and_deduplicated) {
  add_profile("p1");
  std::vector<std::string> names;
  for (int name_idx = 0; name_idx < 21; ++name_idx) names.push_back("s" + std::to_string(name_idx));
  auto refused = store().set_schema_history_profile("p1", true, names);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::schema_history_invalid);

  auto saved = store().set_schema_history_profile("p1", true, {"b", "a", "b"});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->watched, (std::vector<std::string>{"b", "a"}));
  ASSERT_TRUE(store().set_schema_history_profile("p1", false, {}).ok());
  EXPECT_EQ(single("SELECT enabled || '|' || watched_json FROM schema_history_settings"), "0|[]");

  auto gone = store().set_schema_history_profile("gone", true, {"public"});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_settings"), "1");

  // A stored list that does not read back counts as nothing watched.
  exec("UPDATE schema_history_settings SET watched_json = '{oops'");
  EXPECT_TRUE(watched("p1").empty());
  auto target = store().schema_history_target("p1");
  ASSERT_TRUE(target.ok());
  EXPECT_TRUE(target->watched.empty());
  EXPECT_FALSE(target->enabled);
}

TEST_F(SchemaHistorySettings, listing_reports_storage_in_tree_order) {
  add_profile("b", "postgresql", "shop", 0, "beta");
  add_profile("a", "postgresql", "shop", 0, "Alpha");
  add_profile("z", "postgresql", "shop", -1, "zulu");
  NewHistoryCheck check = check_of("a", "public", CaptureStatus::first);
  check.snapshot_id = "s1";
  const std::string table = R"({"name":"orders"})";
  ASSERT_TRUE(store().write_schema_history_check(check, snapshot_of("s1", workspace_id(), split_graph({table, table})),
                                                 std::nullopt, 30).ok());
  NewHistoryCheck failed = check_of("a", "public", CaptureStatus::failed);
  failed.error_code.reset();
  ASSERT_TRUE(store().write_schema_history_check(failed, std::nullopt, std::nullopt, 30).ok());

  auto settings = store().list_schema_history_settings();
  ASSERT_TRUE(settings.ok());
  ASSERT_EQ(settings->size(), 3u);
  EXPECT_EQ((*settings)[0].profile_id, "z");
  EXPECT_EQ((*settings)[1].profile_id, "a");
  EXPECT_EQ((*settings)[2].profile_id, "b");
  // No row: enabled, nothing watched, nothing used, no failure key at all.
  EXPECT_EQ(orvane::json::write((*settings)[2]),
            R"({"profileId":"b","enabled":true,"watched":[],"bytesUsed":0,"snapshotCount":0,"eventCount":0})");

  const auto& used = (*settings)[1];
  EXPECT_EQ(used.snapshot_count, 1u);
  const std::string expected_bytes =
      single("SELECT (SELECT SUM(length(graph_json)) FROM schema_snapshots) + (SELECT SUM(length(body)) FROM schema_blobs)");
  EXPECT_EQ(std::to_string(used.bytes_used), expected_bytes);
  ASSERT_TRUE(used.last_failure.has_value());
  EXPECT_EQ(used.last_failure->error_code, "");
  EXPECT_EQ(used.last_failure->at, single("SELECT checked_at FROM schema_history_checks WHERE status = 'failed'"));
}

TEST_F(SchemaHistorySettings, target_follows_where_the_profile_points) {
  add_profile("p1");
  auto first = store().schema_history_target("p1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->workspace_id, workspace_id());
  EXPECT_EQ(first->engine, "postgresql");
  EXPECT_EQ(first->catalog.database_name, "shop");
  EXPECT_TRUE(first->enabled);

  exec("UPDATE connection_profiles SET custom_name = 'Renamed'");
  EXPECT_EQ(store().schema_history_target("p1")->catalog.key, first->catalog.key);
  exec("UPDATE connection_profiles SET host = 'db.example'");
  auto moved = store().schema_history_target("p1");
  EXPECT_NE(moved->catalog.key, first->catalog.key);
  // No SSH host and an empty one are different targets.
  exec("UPDATE connection_profiles SET ssh_host = ''");
  EXPECT_NE(store().schema_history_target("p1")->catalog.key, moved->catalog.key);

  auto missing = store().schema_history_target("gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
}

// ---------------------------------------------------------------------------
// Drift rules and app groups.

TEST_F(SchemaHistorySettings, drift_rules_are_kept_one_per_object) {
  auto first = store().accept_drift("w1", "billing", "table:public.orders", "hash-1");
  ASSERT_TRUE(first.ok()) << first.error().message();
  exec("UPDATE schema_drift_rules SET accepted_at = '2020-01-01T00:00:00.000Z'");
  auto again = store().accept_drift("w1", "billing", "table:public.orders", "hash-2");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->values_hash, "hash-2");
  EXPECT_GT(again->accepted_at, "2020-01-01T00:00:00.000Z");

  ASSERT_TRUE(store().accept_drift("w1", "billing", "table:public.items", "h").ok());
  ASSERT_TRUE(store().accept_drift("w1", "other", "table:public.items", "h").ok());
  auto listed = store().list_drift_rules("w1", "billing");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // Newest acceptance first: items was accepted after orders' re-acceptance.
  EXPECT_EQ((*listed)[0].object_key, "table:public.items");
  EXPECT_EQ((*listed)[1].object_key, "table:public.orders");
  EXPECT_TRUE(store().list_drift_rules("w2", "billing")->empty());

  ASSERT_TRUE(store().remove_drift_rule(first->id).ok());
  ASSERT_TRUE(store().remove_drift_rule("no-such-rule").ok());
  EXPECT_EQ(store().list_drift_rules("w1", "billing")->size(), 1u);
}

TEST_F(SchemaHistorySettings, drift_input_is_checked_before_the_store) {
  EXPECT_TRUE(store().accept_drift("w", "g", std::string(1024, 'k'), "h").ok());
  struct Case {
    const char* name;
    std::string workspace, group, key, hash;
  };
  const Case cases[] = {
      {"key_1025_bytes", "w", "g", std::string(1025, 'k'), "h"},
      {"blank_key", "w", "g", " \n", "h"},
      {"blank_group", "w", "  ", "k", "h"},
      {"long_workspace", std::string(256, 'w'), "g", "k", "h"},
      {"hash_with_nul", "w", "g", "k", std::string("h\0", 2)},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto refused = store().accept_drift(each.workspace, each.group, each.key, each.hash);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::schema_history_invalid);
  }
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_drift_rules"), "1");
}

TEST_F(SchemaHistorySettings, app_groups_are_trimmed_and_blank_clears) {
  add_profile("p1");
  ASSERT_TRUE(store().set_profile_app_group("p1", std::string("  Billing \t")).ok());
  EXPECT_EQ(single("SELECT app_group FROM connection_profiles"), "Billing");
  ASSERT_TRUE(store().set_profile_app_group("p1", std::string("   ")).ok());
  EXPECT_EQ(single("SELECT app_group FROM connection_profiles"), "NULL");
  ASSERT_TRUE(store().set_profile_app_group("p1", std::string("x")).ok());
  ASSERT_TRUE(store().set_profile_app_group("p1", std::nullopt).ok());
  EXPECT_EQ(single("SELECT app_group FROM connection_profiles"), "NULL");

  auto too_long = store().set_profile_app_group("p1", std::string(256, 'g'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().code(), CommandErrorCode::schema_history_invalid);
  auto missing = store().set_profile_app_group("gone", std::string("Billing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
  // The tree reads what was stored.
  ASSERT_TRUE(store().set_profile_app_group("p1", std::string(" Team ")).ok());
  auto tree = store().list_tree();
  ASSERT_TRUE(tree.ok());
  EXPECT_NE(orvane::json::write(*tree).find(R"("appGroup":"Team")"), std::string::npos);
}

TEST_F(SchemaHistorySettings, renaming_a_group_moves_its_rules_and_replaces_clashes) {
  auto moved = store().accept_drift("w", "A", "shared", "from-a");
  ASSERT_TRUE(store().accept_drift("w", "A", "only-a", "h").ok());
  ASSERT_TRUE(store().accept_drift("w", "B", "shared", "from-b").ok());
  ASSERT_TRUE(store().accept_drift("other", "A", "shared", "h").ok());

  ASSERT_TRUE(store().rename_drift_rules_group("w", "A", " A ").ok());
  EXPECT_EQ(store().list_drift_rules("w", "A")->size(), 2u);

  ASSERT_TRUE(store().rename_drift_rules_group("w", "A", "  B").ok());
  EXPECT_TRUE(store().list_drift_rules("w", "A")->empty());
  EXPECT_EQ(query("SELECT id, values_hash FROM schema_drift_rules WHERE workspace_id = 'w' AND app_group = 'B' "
                  "AND object_key = 'shared'"),
            std::vector<std::string>{moved->id + "|from-a"});
  EXPECT_EQ(store().list_drift_rules("w", "B")->size(), 2u);
  EXPECT_EQ(store().list_drift_rules("other", "A")->size(), 1u);

  for (const auto& [old_group, new_group] :
       std::vector<std::pair<std::string, std::string>>{{" ", "B"}, {"B", "   "}, {"B", std::string(256, 'x')}}) {
    auto refused = store().rename_drift_rules_group("w", old_group, new_group);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::schema_history_invalid);
  }
}

// ---------------------------------------------------------------------------
// Migrate steps.

TEST(SchemaHistoryMigration, steps_run_in_their_fixed_places) {
  std::vector<std::string> names;
  for (const auto& step : orvane::profiles::feature_migrations()) names.emplace_back(step.name);
  ASSERT_GE(names.size(), 3u);
  auto designs = std::find(names.begin(), names.end(), "schema_designs::migrate");
  ASSERT_NE(designs, names.end());
  ASSERT_LE(designs + 2, names.end() - 1);
  EXPECT_EQ(*(designs + 1), "schema_snapshots::migrate");
  EXPECT_EQ(*(designs + 2), "schema_history::store::migrate");
}

// A store as the first form of the history step left it: app_group added,
// version 24 not recorded, snapshots in their first table form with rows.
TEST(SchemaHistoryMigration, first_form_store_is_brought_forward_keeping_rows_and_groups) {
  TempFolder folder;
  auto store = orvane::profiles::test_support::open_verified_store(folder.store(), test_key(), false);
  ASSERT_TRUE(store);
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
    auto& connection = guard->connection();
    ASSERT_TRUE(connection.exec(R"sql(
DROP TABLE schema_history_checks; DROP TABLE schema_history_events; DROP TABLE schema_history_settings;
DROP TABLE schema_drift_rules; DROP TABLE schema_snapshot_blobs; DROP TABLE schema_blobs; DROP TABLE schema_snapshots;
DELETE FROM schema_migrations WHERE version IN (23, 24);
CREATE TABLE schema_snapshots (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL, schema_name TEXT NOT NULL, engine TEXT NOT NULL, label TEXT NOT NULL,
  origin TEXT NOT NULL CHECK (origin IN ('manual', 'beforeApply')),
  graph_version INTEGER NOT NULL CHECK (graph_version > 0), graph_json TEXT NOT NULL,
  table_count INTEGER NOT NULL CHECK (table_count >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));
INSERT INTO schema_migrations(version) VALUES (23);
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order, app_group)
  SELECT 'p1', id, 'Main', 'emerald', 'postgresql', 'h', 5432, 'shop', 'u', 'prefer', 5, 0, 0, 'Billing'
  FROM environments;
INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, origin,
  graph_version, graph_json, table_count, created_at) VALUES
  ('later-id', 'w', 'p1', 'shop', 'public', 'postgresql', 'One', 'manual', 1, '{}', 0, 'T'),
  ('earlier-id', 'w', 'p1', 'shop', 'public', 'postgresql', 'Two', 'beforeApply', 1, '{}', 0, 'T');
)sql").ok());
  }
  store.reset();

  for (int open_idx = 0; open_idx < 2; ++open_idx) {
    SCOPED_TRACE(open_idx);
    store = orvane::profiles::test_support::open_verified_store(folder.store(), test_key(), true);
    ASSERT_TRUE(store);
    EXPECT_EQ(rows(*store, "SELECT version FROM schema_migrations WHERE version IN (15, 23, 24) ORDER BY version"),
              (std::vector<std::string>{"15", "23", "24"}));
    EXPECT_EQ(rows(*store, "SELECT app_group FROM connection_profiles"), std::vector<std::string>{"Billing"});
    EXPECT_EQ(rows(*store, "SELECT rowid, id, storage, fingerprint FROM schema_snapshots ORDER BY rowid"),
              (std::vector<std::string>{"1|later-id|inline|NULL", "2|earlier-id|inline|NULL"}));
    // The rebuilt table is the one the history tables reference, and it takes
    // history snapshots now.
    auto list = store->list_schema_snapshots("p1", std::nullopt);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->front().id, "earlier-id");
    store.reset();
  }
  store = orvane::profiles::test_support::open_verified_store(folder.store(), test_key(), true);
  NewHistoryCheck check = check_of("p1", "public", CaptureStatus::first);
  check.snapshot_id = "h1";
  ASSERT_TRUE(store->write_schema_history_check(check, snapshot_of("h1", "w", split_graph({"{}"})), std::nullopt, 30).ok());
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard->connection().exec("DELETE FROM connection_profiles").ok());
  }
  EXPECT_EQ(rows(*store, "SELECT (SELECT COUNT(*) FROM schema_snapshots) + (SELECT COUNT(*) FROM schema_blobs) + "
                         "(SELECT COUNT(*) FROM schema_history_checks)"),
            std::vector<std::string>{"0"});
}

}  // namespace
