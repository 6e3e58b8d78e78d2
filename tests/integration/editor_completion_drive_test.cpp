// SQLite editor completion end to end through the headless driver: a SQLite
// profile saved into the driver's store, connected, its editor session
// opened by a state read, then list_sqlite_editor_completion answers the
// relations of the editor's file in byte order, and an identity of another
// generation is refused.
#include <sqlite3.h>

#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

class EditorCompletionDrive : public DriveTest {
 protected:
  std::string save_sqlite_profile(const std::filesystem::path& path) {
    const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0031";
    if (!orvane::testing::save_sqlite_profile(data_dir(), profile_id, path.string(), "Editor file", "Tests", false))
      return {};
    return profile_id;
  }
};

TEST_F(EditorCompletionDrive, a_sqlite_editor_completes_the_names_of_its_own_file) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const auto file = data_dir() / "completion.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, total REAL); CREATE TABLE Accounts (name);"
                               "CREATE VIEW big AS SELECT id FROM orders WHERE total > 100;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string profile_id = save_sqlite_profile(file);
  ASSERT_FALSE(profile_id.empty());

  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  Json read = session.call("get_editor_transaction",
                           {{"request", {{"profileId", profile_id}, {"editorId", "editor-1"}}}});
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  const std::string generation = read["ok"]["identity"]["generation"];
  const Json identity = {{"editorId", "editor-1"}, {"profileId", profile_id}, {"generation", generation}};

  Json completion = session.call("list_sqlite_editor_completion", {{"identity", identity}});
  ASSERT_TRUE(completion.contains("ok")) << completion.dump();
  EXPECT_EQ(completion["ok"]["identity"], identity);
  const Json& relations = completion["ok"]["relations"];
  ASSERT_EQ(relations.size(), 3u);
  EXPECT_EQ(relations[0]["name"], "Accounts");
  EXPECT_EQ(relations[1]["name"], "big");
  EXPECT_EQ(relations[2]["name"], "orders");
  EXPECT_EQ(relations[2]["schemaName"], "main");
  EXPECT_EQ(relations[2]["columns"].dump(),
            R"([{"name":"id","databaseType":"INTEGER","enumValues":[]},)"
            R"({"name":"total","databaseType":"REAL","enumValues":[]}])");

  Json stale = session.call("list_sqlite_editor_completion",
                            {{"identity", {{"editorId", "editor-1"}, {"profileId", profile_id}, {"generation", "old"}}}});
  ASSERT_TRUE(stale.contains("err")) << stale.dump();
  EXPECT_EQ(stale["err"]["code"], "sql_transaction_identity_mismatch");

  Json other = session.call("get_sqlserver_editor_database", {{"profileId", profile_id}, {"editorId", "editor-1"}});
  ASSERT_TRUE(other.contains("ok")) << other.dump();
  EXPECT_TRUE(other["ok"].is_null());
}

}  // namespace
