// Grid edits on the test PostgreSQL server through the headless driver: a
// changed name commits with one row affected and "sql-history-changed"; the
// same change sent again is a conflict that names the row; an update and a
// duplicate-key insert in one batch leave nothing behind; views, foreign
// tables, hostile names and a stale generation are refused before anything
// is written; the history keeps one row per change. The database is made
// here and dropped again. Skipped when the ORVANE_TEST_PG_* variables are
// missing.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <chrono>


namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using namespace std::chrono_literals;

constexpr const char* kDatabase = "orvane_grid_edits";
constexpr const char* kProfile = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0301";

// Runs SQL as the test server's superuser; the rows of the last statement
// as "a|b" lines, or none when it failed.
std::optional<std::vector<std::string>> run_sql(const std::string& database, const std::string& sql) {
  auto answer = orvane::testing::superuser_sql(database, sql, "orvane-grid-edit-test");
  if (!answer) return std::nullopt;
  std::vector<std::string> rows;
  for (const auto& row : *answer) {
    std::string line;
    for (std::size_t index = 0; index < row.size(); ++index) {
      if (index) line += "|";
      line += row[index].value_or("NULL");
    }
    rows.push_back(line);
  }
  return rows;
}

class TableEditsDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
  }
  void TearDown() override {
    if (made_) run_sql("postgres", std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    DriveTest::TearDown();
  }
  bool has_server() const { return server_.has_value(); }

  void make_database() {
    made_ = true;
    run_sql("postgres", std::string("DROP DATABASE IF EXISTS ") + kDatabase + " WITH (FORCE)");
    ASSERT_TRUE(run_sql("postgres", std::string("CREATE DATABASE ") + kDatabase));
    ASSERT_TRUE(run_sql(kDatabase,
                        "CREATE TABLE public.items (id int PRIMARY KEY, name text, price numeric);"
                        "INSERT INTO public.items SELECT g, 'item ' || g, g * 1.5 FROM generate_series(1, 10) g;"
                        "CREATE VIEW public.cheap AS SELECT * FROM public.items WHERE price < 5;"
                        "CREATE EXTENSION IF NOT EXISTS file_fdw;"
                        "CREATE SERVER files FOREIGN DATA WRAPPER file_fdw;"
                        "CREATE FOREIGN TABLE public.outside (id int) SERVER files OPTIONS (filename '/dev/null');"));
  }

  void save_profile() {
    ASSERT_TRUE(orvane::testing::save_postgres_profile(
        data_dir(), *server_, {.custom_name = "Grid edits", .database = kDatabase, .locked = false}, kProfile));
  }

  std::vector<Json> events(const DriveSession& session, const std::string& name) const {
    std::vector<Json> found;
    for (const auto& line : session.lines()) {
      if (line.contains("event") && line["event"] == name) found.push_back(line["payload"]);
    }
    return found;
  }

  std::optional<orvane::testing::PostgresServer> server_;
  bool made_ = false;
};

Json change_set(const std::string& generation, const std::string& table = "items") {
  return {{"paneId", "pane-1"},
          {"profileId", kProfile},
          {"schemaName", "public"},
          {"tableName", table},
          {"sessionGeneration", generation}};
}

Json rename(const std::string& id, const std::string& before, const std::string& after) {
  return {{"identity", {{"kind", "primaryKey"}, {"name", nullptr}, {"columns", {"id"}}, {"values", {id}}}},
          {"changes",
           {{{"column", "name"},
             {"original", {{"kind", "text"}, {"value", before}}},
             {"proposed", {{"kind", "text"}, {"value", after}}}}}}};
}

TEST_F(TableEditsDrive, edits_commit_conflict_and_roll_back_whole_batches) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  ASSERT_NO_FATAL_FAILURE(make_database());
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  ASSERT_NO_FATAL_FAILURE(save_profile());

  DriveSession session(env());
  Json tree = session.call("list_postgres_tables", {{"profileId", kProfile}, {"refresh", false}});
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  const std::string generation = tree["ok"]["sessionGeneration"];

  // Changing id 7's name commits one row and tells the window.
  Json changes = change_set(generation);
  changes["rows"] = {rename("7", "item 7", "renamed")};
  Json request = {{"changes", changes}, {"historySql", {"UPDATE items SET name = 'renamed' WHERE id = 7"}}};
  Json first = session.call("apply_table_edits", {{"changes", request}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"], Json::parse(R"({"status":"committed","rowsAffected":1})"));
  ASSERT_TRUE(session.wait_until([&] { return !events(session, "sql-history-changed").empty(); }, 10000ms));
  EXPECT_EQ(events(session, "sql-history-changed").front(),
            Json::parse(std::string(R"({"profileId":")") + kProfile + R"(","saved":true})"));
  EXPECT_EQ(run_sql(kDatabase, "SELECT name FROM items WHERE id = 7"), std::vector<std::string>{"renamed"});

  // The same change again: the guard no longer matches.
  Json again = session.call("apply_table_edits", {{"changes", request}});
  ASSERT_TRUE(again.contains("err")) << again.dump();
  EXPECT_EQ(again["err"],
            Json::parse(R"({"code":"table_edit_conflict","message":"The row with id = 7 changed or was deleted after it loaded, so these edits were not applied. Refresh the table, then review them again.","failedChange":{"kind":"update","index":0}})"));

  // An update and a duplicate-key insert: neither stays.
  Json batch = change_set(generation);
  batch["rows"] = {rename("1", "item 1", "changed")};
  batch["inserts"] = {{{"values",
                        {{{"column", "id"}, {"value", {{"kind", "text"}, {"value", "2"}}}},
                         {{"column", "name"}, {"value", {{"kind", "text"}, {"value", "twice"}}}}}}}};
  Json refused = session.call("apply_table_edits", {{"changes", {{"changes", batch}}}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["code"], "table_edit_constraint_failed");
  const std::string message = refused["err"]["message"];
  EXPECT_TRUE(message.starts_with("The database rejected one or more table edits. ")) << message;
  EXPECT_NE(message.find("uplicate key value violates unique constraint"), std::string::npos) << message;
  EXPECT_EQ(refused["err"]["failedChange"], Json::parse(R"({"kind":"insert","index":0})"));
  EXPECT_FALSE(refused["err"].contains("keptChanges"));
  EXPECT_EQ(run_sql(kDatabase, "SELECT name FROM items WHERE id IN (1, 2) ORDER BY id"),
            (std::vector<std::string>{"item 1", "item 2"}));

  // Deletes run before inserts; an insert of defaults; numbers cast on the
  // server from text.
  Json mixed = change_set(generation);
  mixed["deletes"] = Json::parse(R"([{"identity":{"kind":"primaryKey","name":null,"columns":["id"],"values":["3"]},
      "original":[{"column":"price","value":{"kind":"text","value":"4.5"}}]}])");
  mixed["inserts"] = Json::parse(R"([{"values":[{"column":"id","value":{"kind":"text","value":"3"}},
      {"column":"price","value":{"kind":"text","value":"0.25"}}]}])");
  Json replaced = session.call("apply_table_edits", {{"changes", {{"changes", mixed}}}});
  ASSERT_TRUE(replaced.contains("ok")) << replaced.dump();
  EXPECT_EQ(replaced["ok"]["rowsAffected"], 2);
  EXPECT_EQ(run_sql(kDatabase, "SELECT coalesce(name, 'NULL') || '|' || price FROM items WHERE id = 3"),
            std::vector<std::string>{"NULL|0.25"});

  // Refused before anything is sent: views, foreign tables, hostile names,
  // a stale generation, an empty batch.
  struct Refusal {
    const char* name;
    Json changes;
    const char* code;
    const char* message;
  };
  auto with_rename = [&](Json set) {
    set["rows"] = {rename("1", "item 1", "x")};
    return set;
  };
  Json nul_name = with_rename(change_set(generation, std::string("items\0x", 7)));
  Json blank_schema = with_rename(change_set(generation));
  blank_schema["schemaName"] = "   ";
  const std::vector<Refusal> refusals = {
      {"a view", with_rename(change_set(generation, "cheap")), "table_edit_permission_denied",
       "Views are read-only here; no rows were changed."},
      {"a foreign table", with_rename(change_set(generation, "outside")), "table_not_previewable",
       "This table or view cannot be previewed."},
      {"no such table", with_rename(change_set(generation, "items\"; DROP TABLE items; --")), "table_not_found",
       "This table is no longer available."},
      {"a NUL in the table name", nul_name, "table_edit_invalid_value", "One or more table edits are invalid."},
      {"a schema of spaces", blank_schema, "table_edit_invalid_value", "One or more table edits are invalid."},
      {"a stale generation", with_rename(change_set("not-the-session")), "table_edit_schema_changed",
       "The table schema or connection changed; refresh before applying edits."},
      {"no change", change_set(generation), "table_edit_invalid_value", "One or more table edits are invalid."},
  };
  for (const Refusal& each : refusals) {
    SCOPED_TRACE(each.name);
    Json answer = session.call("apply_table_edits", {{"changes", {{"changes", each.changes}}}});
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_EQ(answer["err"], (Json{{"code", each.code}, {"message", each.message}}));
  }
  EXPECT_EQ(run_sql(kDatabase, "SELECT name FROM items WHERE id = 1"), std::vector<std::string>{"item 1"});

  // The connection is usable and outside any transaction afterwards.
  Json next = change_set(generation);
  next["rows"] = {rename("1", "item 1", "last")};
  Json last = session.call("apply_table_edits", {{"changes", {{"changes", next}}}});
  ASSERT_TRUE(last.contains("ok")) << last.dump();
  EXPECT_EQ(run_sql(kDatabase, "SELECT name FROM items WHERE id = 1"), std::vector<std::string>{"last"});
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
