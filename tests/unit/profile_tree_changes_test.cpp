// Store rules behind the tree-changing commands, in a real encrypted store:
// every name clash answers its own code and sentence and writes nothing; a
// workspace deletion guarded by the locked profile list deletes nothing when
// a profile was saved into (or moved out of) the workspace meanwhile; and
// the look-ups of what a deletion leaves outside the store (sample flag,
// database files still named, agent masking key names).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::UpdateProfileDetailsRequest;
using orvane::contracts::WorkspaceMutationRequest;
using orvane::profiles::ProfileStore;
using namespace orvane::profiles::test_support;

class ProfileTreeChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(3), false);
    ASSERT_TRUE(store_);
    exec(R"sql(
DELETE FROM environments; DELETE FROM workspaces;
INSERT INTO workspaces (id, name, color, sort_order) VALUES ('w-a', 'Team', 'red', 0), ('w-b', 'Ops', 'blue', 1);
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) VALUES
  ('e-a-dev', 'w-a', 'Dev', 'development', 'red', 0), ('e-a-prod', 'w-a', 'Prod', 'production', 'red', 1),
  ('e-b-dev', 'w-b', 'DEV', 'development', 'blue', 0);
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, sort_order, is_sample, auto_connect) VALUES
  ('p1', 'e-a-dev', 'Orders', 'red', 'postgresql', 'h', 5432, 'orders', 'u', 'prefer', 5, 0, 0, 1),
  ('p2', 'e-a-prod', 'orders', 'red', 'postgresql', 'h', 5432, 'orders', 'u', 'prefer', 5, 0, 0, 1),
  ('p3', 'e-b-dev', 'Sample', 'blue', 'sqlite', 'local', 1, '/data/sample.db', '', 'disable', 10, 0, 1, 0);
)sql");
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  std::vector<std::string> snapshot() {
    std::vector<std::string> all;
    for (const char* table : {"workspaces", "environments", "connection_profiles"}) {
      auto more = rows(*store_, std::string("SELECT * FROM ") + table + " ORDER BY id");
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }

  static UpdateProfileDetailsRequest details(const std::string& text) {
    auto read = orvane::json::read_text<UpdateProfileDetailsRequest>(text);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? std::move(*read) : UpdateProfileDetailsRequest{};
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(ProfileTreeChanges, name_clashes_answer_their_own_sentence_and_write_nothing) {
  const std::string workspace_taken = "A workspace with this name already exists.";
  const std::string environment_taken = "An environment with this name already exists in the workspace.";
  const std::string profile_taken = "A connection with this name already exists in the environment.";
  struct Case {
    const char* name;
    std::function<orvane::Status<>(ProfileStore&)> change;
    CommandErrorCode code;
    std::string message;
  };
  auto status = [](auto result) -> orvane::Status<> {
    if (result) return orvane::ok();
    return orvane::fail(std::move(result).error());
  };
  const std::vector<Case> cases = {
      {"new workspace named like one in other case, padded",
       [&](ProfileStore& store) { return status(store.create_workspace(WorkspaceMutationRequest{"  team ", "blue"})); },
       CommandErrorCode::duplicate_workspace_name, workspace_taken},
      {"renaming a workspace to another's name",
       [&](ProfileStore& store) {
         return status(store.update_workspace("w-b", WorkspaceMutationRequest{"TEAM", "blue"}));
       },
       CommandErrorCode::duplicate_workspace_name, workspace_taken},
      {"moving an environment next to one of its name",
       [&](ProfileStore& store) { return status(store.move_environment("e-a-dev", "w-b")); },
       CommandErrorCode::duplicate_environment_name, environment_taken},
      {"details into a new workspace whose name is taken",
       [&](ProfileStore& store) {
         return status(store.update_profile_details(details(
             R"({"profileId":"p1","workspace":{"newName":"ops","color":"blue"},"environment":{"newName":"X"},"customName":"Orders"})")));
       },
       CommandErrorCode::duplicate_workspace_name, workspace_taken},
      {"details into a new environment whose name is taken",
       [&](ProfileStore& store) {
         return status(store.update_profile_details(details(
             R"({"profileId":"p1","workspace":{"id":"w-a","color":"red"},"environment":{"newName":" prod "},"customName":"Orders"})")));
       },
       CommandErrorCode::duplicate_environment_name, environment_taken},
      {"details recolouring the workspace, then a taken profile name",
       [&](ProfileStore& store) {
         return status(store.update_profile_details(details(
             R"({"profileId":"p1","workspace":{"id":"w-a","color":"amber"},"environment":{"id":"e-a-prod"},"customName":"ORDERS"})")));
       },
       CommandErrorCode::duplicate_profile_name, profile_taken},
      {"moving a profile next to one of its name",
       [&](ProfileStore& store) { return status(store.move_profile("p1", "w-a", std::string("e-a-prod"))); },
       CommandErrorCode::duplicate_profile_name, profile_taken},
  };
  const auto before = snapshot();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto refused = test.change(*store_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), test.code);
    EXPECT_EQ(refused.error().message(), test.message);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ProfileTreeChanges, a_new_workspace_is_placed_last_and_a_workspace_may_change_its_own_case) {
  auto created = store_->create_workspace(WorkspaceMutationRequest{" Lab ", "slate"});
  ASSERT_TRUE(created.ok()) << created.error().message();
  ASSERT_EQ(created->workspaces.size(), 3u);
  EXPECT_EQ(created->workspaces[2].name, "Lab");
  EXPECT_TRUE(created->workspaces[2].environments.empty());
  EXPECT_EQ(rows(*store_, "SELECT sort_order FROM workspaces WHERE name = 'Lab'"), std::vector<std::string>{"2"});

  auto recased = store_->update_workspace("w-a", WorkspaceMutationRequest{"TEAM", "rose-soft"});
  ASSERT_TRUE(recased.ok()) << recased.error().message();
  EXPECT_EQ(rows(*store_, "SELECT DISTINCT color FROM environments WHERE workspace_id = 'w-a'"),
            std::vector<std::string>{"rose-soft"});
  auto slate_soft = store_->create_workspace(WorkspaceMutationRequest{"Other", "slate-soft"});
  ASSERT_FALSE(slate_soft.ok());
  EXPECT_EQ(slate_soft.error().code(), CommandErrorCode::invalid_profile_input);
}

TEST_F(ProfileTreeChanges, guarded_workspace_deletion_deletes_only_the_profiles_it_was_given) {
  auto ids = store_->profile_ids_for_workspace("w-a");
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);

  // A profile saved into the workspace after the caller read its ids.
  exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
       "database_name, username, ssl_mode, connect_timeout_seconds, sort_order, auto_connect) VALUES "
       "('p-new', 'e-a-dev', 'Fresh', 'red', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, 1)");
  const auto before = snapshot();
  auto refused = store_->delete_workspace_holding("w-a", *ids);
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  EXPECT_FALSE(refused->has_value());
  EXPECT_EQ(snapshot(), before);

  // A profile moved out of it: also a different list.
  auto moved = store_->move_profile("p-new", "w-b", std::string("e-b-dev"));
  ASSERT_TRUE(moved.ok());
  std::vector<std::string> with_moved = *ids;
  with_moved.push_back("p-new");
  auto refused_again = store_->delete_workspace_holding("w-a", with_moved);
  ASSERT_TRUE(refused_again.ok());
  EXPECT_FALSE(refused_again->has_value());

  // The same profiles in another order: deleted with the workspace.
  std::vector<std::string> reversed(ids->rbegin(), ids->rend());
  auto deleted = store_->delete_workspace_holding("w-a", reversed);
  ASSERT_TRUE(deleted.ok()) << deleted.error().message();
  ASSERT_TRUE(deleted->has_value());
  ASSERT_EQ((*deleted)->workspaces.size(), 1u);
  EXPECT_EQ((*deleted)->workspaces[0].id, "w-b");
  EXPECT_EQ(rows(*store_, "SELECT id FROM connection_profiles ORDER BY id"),
            (std::vector<std::string>{"p-new", "p3"}));

  auto gone = store_->delete_workspace_holding("w-a", {});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::invalid_profile_input);
  EXPECT_EQ(gone.error().message(), "The connection settings are invalid.");

  // The last workspace may go too: an empty tree.
  auto ids_b = store_->profile_ids_for_workspace("w-b");
  ASSERT_TRUE(ids_b.ok());
  auto last = store_->delete_workspace_holding("w-b", *ids_b);
  ASSERT_TRUE(last.ok() && last->has_value());
  EXPECT_TRUE((*last)->workspaces.empty());
}

TEST_F(ProfileTreeChanges, leftover_lookups) {
  auto sample = store_->is_sample_profile("p3");
  ASSERT_TRUE(sample.ok());
  EXPECT_TRUE(*sample);
  auto plain = store_->is_sample_profile("p1");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(*plain);
  EXPECT_EQ(store_->is_sample_profile("nobody").error().code(), CommandErrorCode::profile_not_found);

  auto names = store_->profile_database_names();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 3u);

  // No masking table yet: no profile has a key.
  auto none = store_->existing_agent_mask_key_name("p1");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  exec("CREATE TABLE agent_mask_keys (profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) "
       "ON DELETE CASCADE, key_name TEXT NOT NULL); "
       "INSERT INTO agent_mask_keys VALUES ('p1', 'mask-p1');");
  auto named = store_->existing_agent_mask_key_name("p1");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->value_or(""), "mask-p1");
  auto other = store_->existing_agent_mask_key_name("p2");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());
}

}  // namespace
