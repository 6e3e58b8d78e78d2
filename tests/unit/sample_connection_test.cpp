// The sample connection profile in the local store: offered once per store
// (the marker), placed in the first environment of the first workspace with
// that workspace's colour and the next sort order, never added beside a
// profile of the same name in another letter case, never brought back once
// the user deleted it; has_sample_connection follows the is_sample rows.
// Real SQLCipher stores in a temp folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::profiles::ProfileStore;
using namespace orvane::profiles::test_support;

const fs::path kSamplePath = "/data/orvane/samples/orvane-sample.db";

class SampleConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(), false);
    ASSERT_NE(store_, nullptr);
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  void ensure() {
    auto seeded = store_->ensure_sample_connection(kSamplePath);
    ASSERT_TRUE(seeded.ok()) << seeded.error().message();
  }

  bool has_sample() {
    auto found = store_->has_sample_connection();
    EXPECT_TRUE(found.ok());
    return found.ok() && *found;
  }

  std::vector<std::string> marker() {
    return rows(*store_, "SELECT name FROM application_markers WHERE name = 'sample_connection_seeded'");
  }

  std::vector<std::string> sample_rows() {
    return rows(*store_,
                "SELECT environment_id, custom_name, accent_color, engine, host, port, database_name, username, "
                "ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order, locked, is_sample "
                "FROM connection_profiles WHERE is_sample = 1");
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

// A profile row as the profile code writes it; only the name, environment
// and sort order vary here.
std::string insert_profile(const std::string& id, const std::string& environment_id, const std::string& name,
                           int sort_order) {
  return "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
         "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) VALUES ('" +
         id + "', '" + environment_id + "', '" + name + "', 'blue', 'postgresql', 'db.example', 5432, 'app', "
         "'app', 'prefer', 10, 0, " + std::to_string(sort_order) + ")";
}

TEST_F(SampleConnection, new_store_gets_the_sample_profile_and_the_marker) {
  EXPECT_FALSE(has_sample());
  ensure();

  auto environment = rows(*store_, "SELECT id FROM environments");
  ASSERT_EQ(environment.size(), 1u);
  EXPECT_EQ(sample_rows(),
            std::vector<std::string>{environment[0] + "|Sample coffee shop|emerald|sqlite|local|1|" +
                                     kSamplePath.string() + "||disable|10|0|NULL|0|1|1"});
  auto id = rows(*store_, "SELECT id FROM connection_profiles WHERE is_sample = 1");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0].size(), 36u);
  EXPECT_EQ(id[0][14], '4') << id[0];
  EXPECT_EQ(marker().size(), 1u);
  EXPECT_TRUE(has_sample());

  // Offered once: a second start adds nothing.
  ensure();
  EXPECT_EQ(sample_rows().size(), 1u);
}

TEST_F(SampleConnection, deleted_sample_profile_stays_deleted) {
  ensure();
  exec("DELETE FROM connection_profiles WHERE is_sample = 1");
  EXPECT_FALSE(has_sample());

  ensure();
  EXPECT_TRUE(sample_rows().empty());
  EXPECT_FALSE(has_sample());
}

TEST_F(SampleConnection, same_name_in_another_letter_case_is_kept_alone) {
  std::string environment = rows(*store_, "SELECT id FROM environments")[0];
  exec(insert_profile("11111111-1111-4111-8111-111111111111", environment, "SAMPLE Coffee Shop", 0));

  ensure();
  EXPECT_TRUE(sample_rows().empty());
  EXPECT_EQ(rows(*store_, "SELECT custom_name FROM connection_profiles"),
            std::vector<std::string>{"SAMPLE Coffee Shop"});
  EXPECT_EQ(marker().size(), 1u);
}

TEST_F(SampleConnection, goes_to_the_first_environment_of_the_first_workspace_after_its_profiles) {
  // The default workspace moves to the back; a new first workspace has two
  // environments, the second of which sorts first.
  exec("UPDATE workspaces SET sort_order = 5");
  exec("INSERT INTO workspaces (id, name, color, sort_order) VALUES ('w-first', 'Shop', 'violet', 1)");
  exec("INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) "
       "VALUES ('e-late', 'w-first', 'Production', 'production', 'rose', 3), "
       "('e-early', 'w-first', 'Staging', 'staging', 'amber', 2)");
  exec(insert_profile("22222222-2222-4222-8222-222222222222", "e-early", "Orders", 4));
  exec(insert_profile("33333333-3333-4333-8333-333333333333", "e-early", "Billing", 7));

  ensure();
  EXPECT_EQ(rows(*store_, "SELECT environment_id, accent_color, sort_order FROM connection_profiles "
                          "WHERE is_sample = 1"),
            std::vector<std::string>{"e-early|violet|8"});
}

TEST_F(SampleConnection, store_without_environments_only_sets_the_marker) {
  exec("DELETE FROM environments");
  exec("DELETE FROM workspaces");

  ensure();
  EXPECT_TRUE(sample_rows().empty());
  EXPECT_EQ(marker().size(), 1u);

  // A workspace created later does not get the sample either.
  exec("INSERT INTO workspaces (id, name, color, sort_order) VALUES ('w', 'Later', 'blue', 0)");
  exec("INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) "
       "VALUES ('e', 'w', 'Dev', 'development', 'blue', 0)");
  ensure();
  EXPECT_TRUE(sample_rows().empty());
}

TEST_F(SampleConnection, path_that_is_not_utf8_is_stored_with_replacement_characters) {
  auto seeded = store_->ensure_sample_connection(fs::path("/data/s\xff" "mple.db"));
  ASSERT_TRUE(seeded.ok());
  EXPECT_EQ(rows(*store_, "SELECT database_name FROM connection_profiles WHERE is_sample = 1"),
            std::vector<std::string>{"/data/s\xef\xbf\xbd" "mple.db"});
}

TEST_F(SampleConnection, store_failure_writes_neither_profile_nor_marker) {
  // The marker is the last write: the profile row before it must go too.
  exec("CREATE TRIGGER refuse_markers BEFORE INSERT ON application_markers BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto seeded = store_->ensure_sample_connection(kSamplePath);
  ASSERT_FALSE(seeded.ok());
  EXPECT_EQ(seeded.error().code(), orvane::CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(seeded.error().message(), "Orvane could not access saved connections.");
  EXPECT_TRUE(sample_rows().empty());
  EXPECT_TRUE(marker().empty());
}

}  // namespace
