// The local store under hostile conditions: saves racing for one name, a
// statement failing in the middle of a multi-row write (both the failures
// that leave SQLite's transaction open and those that end it), nesting and
// name sizes far beyond what the window sends, and replies that must carry no
// stored secret whatever the profile holds.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "contracts/profiles.hpp"
#include "contracts/settings.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::SavePostgresProfileRequest;
using orvane::profiles::ProfileStore;
using namespace orvane::profiles::test_support;

class ProfileStoreHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(93), false);
    ASSERT_TRUE(store_);
    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    ASSERT_EQ(ids.size(), 1u);
    workspace_id_ = ids[0].substr(0, ids[0].find('|'));
    environment_id_ = ids[0].substr(ids[0].find('|') + 1);
  }

  // A save into the default workspace and environment; `connection_extra`
  // adds members to the connection.
  SavePostgresProfileRequest request(const std::string& name, const std::string& connection_extra = "") {
    std::string text = R"({"workspace":{"id":")" + workspace_id_ + R"(","color":"emerald"},"environment":{"id":")" +
                       environment_id_ +
                       R"("},"customName":"x","connection":{"host":"h","port":5432,"database":"d","username":"u",)"
                       R"("password":"pw-secret-1","sslMode":"prefer","connectTimeoutSeconds":10)" +
                       connection_extra + "}}";
    auto parsed = orvane::json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    auto read = orvane::json::read<SavePostgresProfileRequest>(*parsed);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    if (!read.ok()) return {};
    read->custom_name = name;
    return std::move(*read);
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  std::vector<std::string> snapshot() {
    std::vector<std::string> all;
    for (const char* table : {"workspaces", "environments", "connection_profiles", "workspace_tab_state"}) {
      auto more = rows(*store_, std::string("SELECT * FROM ") + table + " ORDER BY 1");
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
  std::string workspace_id_;
  std::string environment_id_;
};

TEST_F(ProfileStoreHostile, racing_saves_and_creations_of_one_name_let_exactly_one_through) {
  constexpr int kRacers = 8;
  std::atomic<int> saved{0}, duplicate{0}, other{0};
  std::vector<std::thread> racers;
  for (int racer = 0; racer < kRacers; ++racer) {
    racers.emplace_back([&, racer] {
      // The names differ only in letter case.
      auto result = store_->save_profile(request(racer % 2 ? "Orders" : "ORDERS"), "id-" + std::to_string(racer),
                                         "postgresql");
      if (result.ok()) {
        ++saved;
      } else if (result.error().code() == CommandErrorCode::duplicate_profile_name) {
        ++duplicate;
      } else {
        ++other;
      }
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(duplicate.load(), kRacers - 1);
  EXPECT_EQ(other.load(), 0);

  std::atomic<int> created{0};
  racers.clear();
  for (int racer = 0; racer < kRacers; ++racer) {
    racers.emplace_back([&, racer] {
      if (store_->create_workspace({racer % 2 ? "Team" : " team ", "blue"}).ok()) ++created;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*) FROM workspaces WHERE name = 'team' COLLATE NOCASE"),
            std::vector<std::string>{"1"});
}

// A trigger makes one statement of each write fail part-way: RAISE(ABORT)
// leaves SQLite's transaction open, RAISE(ROLLBACK) ends it itself. Either
// way nothing of the write stays and the store goes on working.
TEST_F(ProfileStoreHostile, a_statement_failing_mid_write_leaves_nothing_behind) {
  ASSERT_TRUE(store_->save_profile(request("Keep"), "keep", "postgresql").ok());
  ASSERT_TRUE(store_->create_workspace({"Other", "blue"}).ok());
  const std::string other = rows(*store_, "SELECT id FROM workspaces WHERE name = 'Other'").at(0);

  for (const char* mode : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(mode);
    auto arm = [&](const std::string& when) {
      exec("DROP TRIGGER IF EXISTS fail_once; CREATE TRIGGER fail_once " + when + " BEGIN SELECT RAISE(" + mode +
           ", 'injected'); END;");
    };
    const auto before = snapshot();

    // A new profile in a new workspace and environment, failing at its last
    // follow-up column; and an update of an existing profile.
    arm("BEFORE UPDATE OF connection_security ON connection_profiles");
    auto fresh = request("New");
    fresh.workspace = {std::nullopt, std::string("New workspace"), "red"};
    fresh.environment = {std::nullopt, std::string("New environment")};
    EXPECT_FALSE(store_->save_profile(fresh, "new", "postgresql").ok());
    auto changed = request("Kept under a new name");
    changed.profile_id = "keep";
    EXPECT_FALSE(store_->save_profile(changed, "", "postgresql").ok());
    EXPECT_EQ(snapshot(), before);

    arm("BEFORE UPDATE OF environment_id ON connection_profiles");
    EXPECT_FALSE(store_->move_profile("keep", other, std::nullopt).ok());
    EXPECT_FALSE(store_
                     ->update_profile_details({"keep", {std::nullopt, std::string("W3"), "red"},
                                               {std::nullopt, std::string("E3")}, "Renamed"})
                     .ok());
    EXPECT_EQ(snapshot(), before);

    arm("BEFORE DELETE ON workspaces");
    EXPECT_FALSE(store_->delete_workspace(workspace_id_).ok());
    EXPECT_EQ(snapshot(), before);

    arm("BEFORE UPDATE OF sort_order ON workspaces WHEN NEW.sort_order = 1");
    EXPECT_FALSE(store_->reorder_workspaces({other, workspace_id_}).ok());
    EXPECT_EQ(snapshot(), before);

    arm("BEFORE UPDATE ON environments");
    EXPECT_FALSE(store_->update_workspace(workspace_id_, {"Renamed", "red"}).ok());
    EXPECT_FALSE(store_->move_environment(environment_id_, other).ok());
    EXPECT_EQ(snapshot(), before);

    arm("BEFORE INSERT ON workspace_tab_state");
    EXPECT_FALSE(store_->write_workspace_tab_state(workspace_id_, 1, "[]").ok());
    EXPECT_EQ(snapshot(), before);

    exec("DROP TRIGGER fail_once;");
    EXPECT_TRUE(store_->list_tree().ok());
    EXPECT_TRUE(store_->write_workspace_tab_state(workspace_id_, 1, "[]").ok());
    exec("DELETE FROM workspace_tab_state;");
  }
}

TEST_F(ProfileStoreHostile, deep_nesting_and_huge_names_are_refused_or_stored_without_harm) {
  // Nesting far past the parser's limit, within the 512 KiB tab-state cap.
  const std::string deep(300000, '[');
  EXPECT_EQ(ProfileStore::check_workspace_tab_state(workspace_id_, 1, deep).error().code(),
            CommandErrorCode::workspace_state_invalid);
  EXPECT_EQ(ProfileStore::check_workspace_tab_state(workspace_id_, 2, R"({"layout":)" + deep).error().code(),
            CommandErrorCode::workspace_state_invalid);

  // A stored settings payload nested two million deep reads as the defaults.
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto statement = guard->connection().prepare(
        "INSERT INTO application_settings(id, version, payload_json) VALUES (1, 4, ?1)");
    ASSERT_TRUE(statement.ok());
    ASSERT_TRUE(statement->bind_all(R"({"general":)" + std::string(2000000, '[')).ok());
    ASSERT_TRUE(statement->run().ok());
  }
  EXPECT_TRUE(store_->load_settings().ok());

  // Names of a few megabytes are stored and listed whole.
  const std::string huge(4 * 1024 * 1024, 'n');
  ASSERT_TRUE(store_->save_profile(request(huge), "huge", "postgresql").ok());
  auto tree = store_->create_workspace({huge, "blue"});
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(tree->workspaces.back().name.size(), huge.size());
  EXPECT_EQ(tree->workspaces.front().environments.front().connections.front().custom_name.size(), huge.size());
}

TEST_F(ProfileStoreHostile, import_past_the_last_free_name_stores_none_of_the_list) {
  std::string list = "[";
  for (int index = 0; index < 1001; ++index) {
    if (index > 0) list += ",";
    list += R"({"candidateId":"c","engine":"postgresql","customName":"Same","connection":{"host":"h","port":1,)"
            R"("database":"d","username":"u","sslMode":"prefer","connectTimeoutSeconds":1}})";
  }
  list += "]";
  auto parsed = orvane::json::parse(list);
  ASSERT_TRUE(parsed.ok());
  auto candidates = orvane::json::read<std::vector<orvane::contracts::ImportConnectionRequest>>(*parsed);
  ASSERT_TRUE(candidates.ok());
  auto imported = store_->import_profiles({workspace_id_, std::nullopt, "blue"},
                                          {std::nullopt, std::string("Imported")}, *candidates);
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().code(), CommandErrorCode::duplicate_profile_name);
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*) FROM connection_profiles"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*) FROM environments"), std::vector<std::string>{"1"});
}

TEST_F(ProfileStoreHostile, listed_tree_carries_no_stored_secret) {
  ASSERT_TRUE(store_
                  ->save_profile(request("All secrets",
                                         R"(,"sshTunnel":{"host":"bastion","port":22,"username":"ops",)"
                                         R"("authMethod":"password","privateKeyPath":"","secret":"ssh-secret-2",)"
                                         R"("jumpHosts":[{"host":"hop","port":22,"username":"j",)"
                                         R"("authMethod":"password","secret":"hop-secret-3"}]},)"
                                         R"("security":{"clientCertificatePath":"/c.pem",)"
                                         R"("clientCertificatePassword":"cert-secret-4"})"),
                                 "secrets", "postgresql")
                  .ok());
  auto tree = store_->list_tree();
  ASSERT_TRUE(tree.ok());
  const std::string reply = orvane::json::write(*tree);
  for (const char* secret : {"pw-secret-1", "ssh-secret-2", "hop-secret-3", "cert-secret-4"}) {
    EXPECT_EQ(reply.find(secret), std::string::npos) << secret;
  }
  // Their flags are there instead.
  EXPECT_NE(reply.find(R"("passwordStored":true)"), std::string::npos);
  EXPECT_NE(reply.find(R"("clientCertificatePasswordStored":true)"), std::string::npos);
}

}  // namespace
