// Catalog snapshot records on real store files: what a save accepts, one row
// per profile replaced by the next save, the target key that every column
// of where a profile points takes part in, and a snapshot of an earlier
// target that is never handed back and is deleted on sight.
#include "core/catalog_snapshots/catalog_snapshots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "journal_records_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::SaveCatalogSnapshotRequest;
using namespace orvane::profiles::test_support;

class CatalogSnapshots : public FeatureRecordsStore {
 protected:
  std::string key_of(const std::string& profile) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard.ok());
    auto target = orvane::catalog_snapshots::current_target(guard->connection(), profile);
    EXPECT_TRUE(target.ok() && target->has_value());
    return (*target)->key;
  }
};

TEST_F(CatalogSnapshots, save_accepts_exactly_one_json_object_up_to_8_mib) {
  const std::string at_limit = "{\"a\":\"" + std::string(8 * 1024 * 1024 - 8, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 8u * 1024 * 1024);
  const struct {
    const char* name;
    std::string profile;
    std::string payload;
    bool accepted;
  } cases[] = {
      {"empty object", "p1", "{}", true},
      {"white space around", "p1", " \n{\"tables\":[1,2]} \t", true},
      {"8 MiB", "p1", at_limit, true},
      {"a byte over 8 MiB", "p1", at_limit + " ", false},
      {"array", "p1", "[]", false},
      {"string", "p1", "\"x\"", false},
      {"two objects", "p1", "{} {}", false},
      {"not JSON", "p1", "{", false},
      {"empty", "p1", "", false},
      {"blank profile id", " \t", "{}", false},
      // Any content inside the object, however deep, costs only its size.
      {"deep nesting", "p1", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}", true},
      {"deep nesting left open", "p1", "{\"a\":" + std::string(200000, '['), false},
  };
  for (const auto& test_case : cases) {
    auto saved = store_->save_catalog_snapshot({test_case.profile, test_case.payload});
    EXPECT_EQ(saved.ok(), test_case.accepted) << test_case.name;
    if (!saved.ok()) {
      EXPECT_EQ(saved.error().code(), CommandErrorCode::invalid_application_metadata) << test_case.name;
      EXPECT_EQ(saved.error().message(), "Application metadata is unavailable.") << test_case.name;
    }
  }
  auto missing = store_->save_catalog_snapshot({"nobody", "{}"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(missing.error().message(), "This saved connection is no longer available.");
}

TEST_F(CatalogSnapshots, saving_again_replaces_the_one_row) {
  ASSERT_TRUE(store_->save_catalog_snapshot({"p1", R"({"v":1})"}).ok());
  auto first = store_->load_catalog_snapshot("p1");
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->database_name, "shop");
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(store_->save_catalog_snapshot({"p1", R"({"v":2})"}).ok());
  auto second = store_->load_catalog_snapshot("p1");
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->payload_json, R"({"v":2})");
  EXPECT_GT((*second)->saved_at, (*first)->saved_at);
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalog_snapshots"), "1");
  EXPECT_EQ(orvane::json::write(**second).substr(0, 40), R"({"profileId":"p1","databaseName":"shop",)");
}

TEST_F(CatalogSnapshots, a_snapshot_of_another_target_is_never_shown_and_is_deleted) {
  const char* changes[] = {
      "engine = 'mysql'",       "host = 'other'",        "port = 5433",          "port = 5432.5",
      "database_name = 'x'",    "username = 'other'",    "ssh_host = 'jump'",    "ssh_port = 22",
      "ssh_username = 'tunnel'",
  };
  for (const char* change : changes) {
    ASSERT_TRUE(store_->save_catalog_snapshot({"p1", "{}"}).ok());
    ASSERT_TRUE(store_->save_catalog_snapshot({"p2", "{}"}).ok());
    const std::string before = key_of("p1");
    exec(std::string("UPDATE connection_profiles SET ") + change + " WHERE id = 'p1'");
    EXPECT_NE(key_of("p1"), before) << change;
    auto loaded = store_->load_catalog_snapshot("p1");
    ASSERT_TRUE(loaded.ok()) << change;
    EXPECT_EQ(*loaded, std::nullopt) << change;
    EXPECT_EQ(value("SELECT COUNT(*) FROM catalog_snapshots WHERE profile_id = 'p1'"), "0") << change;
    EXPECT_TRUE(store_->load_catalog_snapshot("p2")->has_value()) << change;
    exec("UPDATE connection_profiles SET engine = 'postgresql', host = 'db.local', port = 5432, "
         "database_name = 'shop', username = 'me', ssh_host = NULL, ssh_port = NULL, ssh_username = NULL "
         "WHERE id = 'p1'");
  }
}

TEST_F(CatalogSnapshots, deleted_profiles_and_clearing) {
  ASSERT_TRUE(store_->clear_catalog_snapshots().ok());
  ASSERT_TRUE(store_->save_catalog_snapshot({"p1", "{}"}).ok());
  ASSERT_TRUE(store_->save_catalog_snapshot({"p2", "{}"}).ok());
  exec("DELETE FROM connection_profiles WHERE id = 'p1'");
  auto loaded = store_->load_catalog_snapshot("p1");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, std::nullopt);
  ASSERT_TRUE(store_->delete_catalog_snapshot("p2").ok());
  ASSERT_TRUE(store_->delete_catalog_snapshot("p2").ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalog_snapshots"), "0");
  ASSERT_TRUE(store_->save_catalog_snapshot({"p2", "{}"}).ok());
  ASSERT_TRUE(store_->clear_catalog_snapshots().ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalog_snapshots"), "0");
  poison();
  EXPECT_EQ(store_->load_catalog_snapshot("p2").error().code(), CommandErrorCode::profile_store_unavailable);
}

}  // namespace

namespace {

// A re-save through the profile's one write path drops cached catalogs of
// where the profile pointed before, in the save's own transaction; a re-save
// that still points at the same place keeps them.
TEST_F(CatalogSnapshots, a_profile_resaved_elsewhere_drops_its_cached_catalog) {
  auto ids = rows(*store_, "SELECT w.id || '|' || e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
  ASSERT_EQ(ids.size(), 1u);
  const std::string workspace = ids[0].substr(0, ids[0].find('|'));
  const std::string environment = ids[0].substr(ids[0].find('|') + 1);
  auto request_for = [&](const std::string& host, bool update) {
    auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(
        std::string(update ? R"({"profileId":"c0ffee00-0000-4000-8000-000000000001",)" : "{") +
        R"("workspace":{"id":")" + workspace + R"(","color":"emerald"},"environment":{"id":")" + environment +
        R"("},"customName":"Shop","connection":{"host":")" + host +
        R"(","port":5432,"database":"db","username":"u","sslMode":"disable","connectTimeoutSeconds":5},"locked":false})");
    EXPECT_TRUE(request.ok());
    return std::move(request).value();
  };
  const std::string id = "c0ffee00-0000-4000-8000-000000000001";
  ASSERT_TRUE(store_->save_profile(request_for("db.one", false), id, "postgresql").ok());
  ASSERT_TRUE(store_->save_catalog_snapshot({id, R"({"v":1})"}).ok());

  ASSERT_TRUE(store_->save_profile(request_for("db.one", true), "", "postgresql").ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalog_snapshots WHERE profile_id = '" + id + "'"), "1");

  ASSERT_TRUE(store_->save_profile(request_for("db.two", true), "", "postgresql").ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalog_snapshots WHERE profile_id = '" + id + "'"), "0");
}

}  // namespace
