// A first start as a new user meets it, through the headless driver: the
// default workspace and environment, the sample connection with its
// generated SQLite file, and a deleted sample connection that stays deleted.
#include <sqlite3.h>

#include "contracts/settings.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;

// Counts rows with our SQLCipher build, opening the file without a key.
long long count_rows(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

TEST_F(DriveTest, FirstStartOffersTheSampleConnectionOnceAndBuildsItsFile) {
  fs::path sample = data_dir() / "samples" / "orvane-sample.db";
  auto first = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env(), {"XDG_DATA_HOME"},
                     [&] { return fs::is_regular_file(sample); });
  ASSERT_EQ(first.status, 0) << first.err;
  const Json& tree = first.by_id[1]["ok"];
  ASSERT_EQ(tree["workspaces"].size(), 1u) << tree.dump();
  const Json& workspace = tree["workspaces"][0];
  EXPECT_EQ(workspace["name"], "Local");
  ASSERT_EQ(workspace["environments"].size(), 1u);
  const Json& environment = workspace["environments"][0];
  EXPECT_EQ(environment["name"], "Development");
  ASSERT_EQ(environment["connections"].size(), 1u);
  const Json& profile = environment["connections"][0];
  EXPECT_EQ(profile["customName"], "Sample coffee shop");
  EXPECT_EQ(profile["engine"], "sqlite");
  EXPECT_EQ(profile["isSample"], true);
  EXPECT_EQ(profile["locked"], true);

  ASSERT_TRUE(fs::is_regular_file(sample));
  EXPECT_FALSE(fs::exists(data_dir() / "samples" / "orvane-sample.db.partial"));
  EXPECT_EQ(count_rows(sample, "SELECT count(*) FROM customers"), 20000);
  EXPECT_EQ(count_rows(sample, "PRAGMA application_id"), 1330796110);

  std::string id = profile["id"].get<std::string>();
  auto removed = drive({R"({"id":1,"cmd":"delete_connection_profile","args":{"profileId":")" + id + R"("}})"}, env());
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(removed.by_id[1].contains("err")) << removed.by_id[1].dump();
  EXPECT_FALSE(fs::exists(sample)) << "the sample file goes with its profile";

  auto again = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env());
  ASSERT_EQ(again.status, 0) << again.err;
  const Json& after = again.by_id[1]["ok"]["workspaces"][0]["environments"][0]["connections"];
  EXPECT_TRUE(after.empty()) << after.dump();
}

TEST_F(DriveTest, DeletedSampleFileIsRebuiltAtTheNextStart) {
  fs::path sample = data_dir() / "samples" / "orvane-sample.db";
  auto first = drive({}, env(), {"XDG_DATA_HOME"}, [&] { return fs::is_regular_file(sample); });
  ASSERT_TRUE(fs::is_regular_file(sample)) << first.err;
  fs::remove(sample);
  auto second = drive({}, env(), {"XDG_DATA_HOME"}, [&] { return fs::is_regular_file(sample); });
  EXPECT_TRUE(fs::is_regular_file(sample)) << second.err;
}

// Saves settings into the store a driver run created, as the settings
// commands would.
void save_title_bar_choice(const fs::path& folder, bool use_system_title_bar) {
  auto store = orvane::testing::open_profile_store(folder);
  ASSERT_TRUE(store);
  auto settings = orvane::contracts::settings::OrvaneSettings::defaults();
  settings.general.use_system_title_bar = use_system_title_bar;
  ASSERT_TRUE(store->save_settings(settings).ok());
}

TEST_F(DriveTest, StoredTitleBarChoiceIsMirroredIntoItsMarkerAtStart) {
  fs::path marker = data_dir() / "system-title-bar";
  ASSERT_EQ(drive({}, env()).status, 0);
  EXPECT_FALSE(fs::exists(marker));

  save_title_bar_choice(data_dir(), true);
  ASSERT_EQ(drive({}, env()).status, 0);
  ASSERT_TRUE(fs::is_regular_file(marker));
  std::ifstream content(marker);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(content)), {}), "1\n");

  save_title_bar_choice(data_dir(), false);
  ASSERT_EQ(drive({}, env()).status, 0);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
