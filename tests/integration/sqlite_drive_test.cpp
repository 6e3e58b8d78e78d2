// SQLite profiles end to end through the headless driver: the first-start
// sample connection connects, its object tree lists its tables and a table
// of it previews and counts; grid edits on a user's file commit, and a row
// changed since it was loaded rolls the whole batch back with the conflict
// text.
#include <sqlite3.h>

#include <filesystem>

#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;

void exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << text;
}

std::string rows_of(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT group_concat(id || ':' || name || ':' || coalesce(active, 'null'), ' ') FROM "
                           "(SELECT * FROM beans ORDER BY id)",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

TEST_F(DriveTest, SampleConnectionConnectsListsItsTablesAndPreviewsOne) {
  const fs::path sample = data_dir() / "samples" / "orvane-sample.db";
  auto first = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env(), {"XDG_DATA_HOME"},
                     [&] { return fs::is_regular_file(sample); });
  ASSERT_EQ(first.status, 0) << first.err;
  const Json& profile = first.by_id[1]["ok"]["workspaces"][0]["environments"][0]["connections"][0];
  ASSERT_EQ(profile["customName"], "Sample coffee shop") << first.by_id[1].dump();
  const std::string id = profile["id"].get<std::string>();

  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", id}}, std::chrono::seconds(60));
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  Json tree = session.call("list_postgres_tables", {{"profileId", id}, {"refresh", true}});
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  ASSERT_EQ(tree["ok"]["schemas"].size(), 1u);
  EXPECT_EQ(tree["ok"]["schemas"][0]["name"], "main");
  std::vector<std::string> names;
  for (const auto& table : tree["ok"]["schemas"][0]["tables"]) names.push_back(table["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "customers"), names.end()) << tree.dump();
  for (const auto& name : names) EXPECT_FALSE(name.starts_with("sqlite_")) << name;

  Json page = session.call("preview_postgres_table", {{"profileId", id},
                                                      {"schemaName", "main"},
                                                      {"tableName", "customers"},
                                                      {"offset", 0},
                                                      {"searchQuery", ""}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  EXPECT_EQ(page["ok"]["rows"].size(), 100u);
  EXPECT_EQ(page["ok"]["hasMore"], true);
  EXPECT_EQ(page["ok"]["sessionGeneration"], tree["ok"]["sessionGeneration"]);
  ASSERT_FALSE(page["ok"]["orderedBy"].empty()) << page["ok"]["querySql"];
  EXPECT_EQ(page["ok"]["editability"]["enabled"], true);
  ASSERT_TRUE(page["ok"]["rows"][0]["identity"].is_object()) << page["ok"]["rows"][0].dump();

  Json counted = session.call("count_table_rows", {{"profileId", id},
                                                   {"schemaName", "main"},
                                                   {"tableName", "customers"},
                                                   {"searchQuery", ""}});
  ASSERT_TRUE(counted.contains("ok")) << counted.dump();
  EXPECT_EQ(counted["ok"]["count"], 20000);
}

TEST_F(DriveTest, GridEditsOnASqliteFileCommitAndAStaleRowRollsTheBatchBack) {
  const fs::path file = home_ / "beans.db";
  ASSERT_NO_FATAL_FAILURE(exec(file,
                               "CREATE TABLE beans (id INTEGER PRIMARY KEY, name TEXT NOT NULL, active BOOLEAN);"
                               "INSERT INTO beans VALUES (1, 'Yirgacheffe', 1), (2, 'Huila', 0), (3, 'Sidamo', 1);"));
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);

  // Saved straight into the driver's store: saving through the command needs
  // secure storage, which this test does not set up.
  const std::string id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0042";
  ASSERT_TRUE(orvane::testing::save_sqlite_profile(data_dir(), id, file.string(), "Beans", "Tests", false));
  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", id}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  Json page = session.call("preview_postgres_table", {{"profileId", id},
                                                      {"schemaName", "main"},
                                                      {"tableName", "beans"},
                                                      {"offset", 0},
                                                      {"searchQuery", ""}});
  ASSERT_TRUE(page.contains("ok")) << page.dump();
  const Json generation = page["ok"]["sessionGeneration"];
  EXPECT_EQ(page["ok"]["columns"][2]["displayKind"], "boolean");

  auto changes = [&](Json rows, Json deletes, Json inserts) {
    Json set = Json::object();
    set["paneId"] = "pane";
    set["profileId"] = id;
    set["schemaName"] = "main";
    set["tableName"] = "beans";
    set["sessionGeneration"] = generation;
    set["rows"] = std::move(rows);
    set["inserts"] = std::move(inserts);
    set["deletes"] = std::move(deletes);
    Json request = Json::object();
    request["changes"] = std::move(set);
    Json args = Json::object();
    args["changes"] = std::move(request);
    return args;
  };
  auto text = [](const char* value) { return Json{{"kind", "text"}, {"value", value}}; };
  auto key = [](const char* value) {
    return Json{{"kind", "primaryKey"}, {"name", nullptr}, {"columns", {"id"}}, {"values", {value}}};
  };
  // The grid shows a boolean as true/false; the file holds 1/0.
  Json applied = session.call(
      "apply_table_edits",
      changes(Json::array({{{"identity", key("2")},
                            {"changes", {{{"column", "active"}, {"original", text("false")}, {"proposed", text("TRUE")}}}}}}),
              Json::array({{{"identity", key("3")}, {"original", Json::array()}}}),
              Json::array({{{"values", {{{"column", "id"}, {"value", text("4")}}, {{"column", "name"}, {"value", text("Kona")}}}}}})));
  ASSERT_TRUE(applied.contains("ok")) << applied.dump();
  EXPECT_EQ(applied["ok"]["rowsAffected"], 3);
  EXPECT_EQ(rows_of(file), "1:Yirgacheffe:1 2:Huila:1 4:Kona:null");

  // Another program changes row 1 after the page was loaded: the update's
  // guard finds no row and the earlier insert of the batch is undone too.
  ASSERT_NO_FATAL_FAILURE(exec(file, "UPDATE beans SET name = 'Guji' WHERE id = 1;"));
  Json stale = session.call(
      "apply_table_edits",
      changes(Json::array({{{"identity", key("1")},
                            {"changes", {{{"column", "name"}, {"original", text("Yirgacheffe")}, {"proposed", text("x")}}}}}}),
              Json::array(), Json::array({{{"values", {{{"column", "name"}, {"value", text("Geisha")}}}}}})));
  ASSERT_TRUE(stale.contains("err")) << stale.dump();
  EXPECT_EQ(stale["err"]["code"], "table_edit_conflict");
  EXPECT_EQ(stale["err"]["message"],
            "The row with id = 1 changed or was deleted after it loaded, so these edits were not applied. Refresh the "
            "table, then review them again.");
  EXPECT_EQ(rows_of(file), "1:Guji:1 2:Huila:1 4:Kona:null");

  // A key that is not the table's key is refused before anything runs.
  Json wrong_key = session.call(
      "apply_table_edits",
      changes(Json::array(),
              Json::array({{{"identity", {{"kind", "primaryKey"}, {"name", nullptr}, {"columns", {"name"}}, {"values", {"Huila"}}}},
                            {"original", Json::array()}}}),
              Json::array()));
  ASSERT_TRUE(wrong_key.contains("err")) << wrong_key.dump();
  EXPECT_NE(wrong_key.dump().find("One or more table edits are invalid."), std::string::npos) << wrong_key.dump();
  EXPECT_EQ(rows_of(file), "1:Guji:1 2:Huila:1 4:Kona:null");
}

}  // namespace
