// The DuckDB file commands through the real command table, in process, with
// a real encrypted store and a connection manager whose PostgreSQL opener
// is a fake (to have a connected profile to save over): the picker's filter,
// cancel and failure, the test's refusal, and the save's order (secure
// storage first, then the refusal) with what it leaves behind -- no store
// write, and the live session of the profile it names still connected.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/desktop_lookups.hpp"
#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"
#include "core/runtime/runtime.hpp"
#include "fake_postgres.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using connections::test_support::fake_prepared;
using connections::test_support::FakePostgresClient;
using namespace orvane::profiles::test_support;

constexpr const char* kRefusal =
    R"({"code":"connection_invalid_input","message":"This version of Orvane can't open DuckDB, Parquet, CSV or JSON files yet."})";

using Answer = orvane::commands::test_support::CommandAnswer<Json>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<Json>(
      app, name, std::move(args), profile_store_unavailable());
}

// The desktop's dialog: records what it was asked and answers as told.
class FakeDesktop : public app::DesktopLookups {
 public:
  std::optional<std::string> clipboard_text() override { return std::nullopt; }
  std::optional<std::string> choose_file(const app::FileDialogFilter& filter) override {
    std::lock_guard lock(mutex);
    filters.push_back(filter);
    if (fail) throw std::runtime_error("no display");
    return chosen;
  }
  std::mutex mutex;
  std::vector<app::FileDialogFilter> filters;
  std::optional<std::string> chosen;
  bool fail = false;
};

class DuckdbFileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupStore startup;
    ASSERT_NO_FATAL_FAILURE(open_startup_store(app_, folder_, startup));
    store_ = startup.store;
    secure_ = startup.secure;
    workspace_id_ = startup.workspace_id;
    environment_id_ = startup.environment_id;

    connections::EngineOpeners openers;
    openers.postgres = [](contracts::PostgresConnectionRequest, bool) -> runtime::Task<Result<connections::PreparedPostgresConnection>> {
      co_return fake_prepared(std::make_shared<FakePostgresClient>());
    };
    manager_ = std::make_shared<connections::ConnectionManager>(std::move(openers));
    app_.manage(manager_);
  }

  Json duckdb_save(std::optional<std::string> profile_id, const std::string& path) {
    Json request = {{"workspace", {{"id", workspace_id_}, {"color", "emerald"}}},
                    {"environment", {{"id", environment_id_}}},
                    {"customName", "Data"},
                    {"connection", {{"path", path}}},
                    {"locked", false}};
    if (profile_id) request["profileId"] = *profile_id;
    return {{"request", request}};
  }

  std::string stored_profiles() {
    std::string text;
    for (const auto& row : rows(*store_, "SELECT id, custom_name, engine, database_name FROM connection_profiles WHERE is_sample = 0 ORDER BY id"))
      text += row + "\n";
    return text;
  }

  bool connected(const std::string& profile_id) {
    auto found = runtime::Runtime::shared().block_on(manager_->current_postgres_session(profile_id));
    return found.ok() && *found != nullptr;
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<profiles::SecureStorageManager> secure_;
  std::shared_ptr<connections::ConnectionManager> manager_;
  std::string workspace_id_;
  std::string environment_id_;
};

TEST_F(DuckdbFileCommands, a_save_needs_secure_storage_before_it_refuses) {
  auto refused = call(app_, "save_duckdb_profile", duckdb_save(std::nullopt, "/tmp/data.duckdb"));
  ASSERT_TRUE(refused->rejected);
  EXPECT_EQ((*refused->rejected)["code"], "secure_storage_required") << refused->rejected->dump();
}

TEST_F(DuckdbFileCommands, a_refused_save_writes_nothing_and_keeps_the_profiles_session) {
  ASSERT_TRUE(secure_->activate(false).ok());
  Json postgres = {{"request",
                    {{"workspace", {{"id", workspace_id_}, {"color", "emerald"}}},
                     {"environment", {{"id", environment_id_}}},
                     {"customName", "Orders"},
                     {"locked", false},
                     {"connection",
                      {{"host", "db"}, {"port", 5432}, {"database", "app"}, {"username", "app"},
                       {"password", "secret"}, {"sslMode", "prefer"}, {"connectTimeoutSeconds", 5}}}}}};
  auto saved = call(app_, "save_postgres_profile", postgres);
  ASSERT_TRUE(saved->resolved) << saved->rejected->dump();
  const std::string id = (*saved->resolved)["profileId"];
  ASSERT_TRUE(connected(id));
  const std::string before = stored_profiles();

  auto over_existing = call(app_, "save_duckdb_profile", duckdb_save(id, "/tmp/data.parquet"));
  ASSERT_TRUE(over_existing->rejected);
  EXPECT_EQ(over_existing->rejected->dump(), kRefusal);
  EXPECT_TRUE(connected(id));  // a refused save disconnects nothing
  auto fresh = call(app_, "save_duckdb_profile", duckdb_save(std::nullopt, "/tmp/data.csv"));
  ASSERT_TRUE(fresh->rejected);
  EXPECT_EQ(fresh->rejected->dump(), kRefusal);
  EXPECT_EQ(stored_profiles(), before);
}

TEST_F(DuckdbFileCommands, the_test_refuses_every_path) {
  for (const char* path : {"/no/such/file.duckdb", "", "/tmp"}) {
    auto refused = call(app_, "test_duckdb_connection", {{"request", {{"path", path}}}});
    ASSERT_TRUE(refused->rejected);
    EXPECT_EQ(refused->rejected->dump(), kRefusal);
  }
  auto undecodable = call(app_, "test_duckdb_connection", {{"request", {{"file", "x"}}}});
  ASSERT_TRUE(undecodable->rejected);
  EXPECT_NE(undecodable->rejected->dump(), kRefusal);
}

TEST_F(DuckdbFileCommands, the_picker_answers_the_dialogs_path_or_null) {
  // Without a desktop (headless) there is no dialog: null.
  auto headless = call(app_, "pick_duckdb_file", Json::object());
  ASSERT_TRUE(headless->resolved);
  EXPECT_TRUE(headless->resolved->is_null());

  auto desktop = std::make_shared<FakeDesktop>();
  app_.manage(std::shared_ptr<app::DesktopLookups>(desktop));
  auto cancelled = call(app_, "pick_duckdb_file", Json::object());
  ASSERT_TRUE(cancelled->resolved);
  EXPECT_TRUE(cancelled->resolved->is_null());
  ASSERT_EQ(desktop->filters.size(), 1u);
  EXPECT_EQ(desktop->filters[0].name, "DuckDB and data files");
  EXPECT_EQ(desktop->filters[0].extensions,
            (std::vector<std::string>{"duckdb", "ddb", "db", "parquet", "csv", "tsv", "json", "jsonl", "ndjson"}));

  // The path comes back as given: neither its extension nor its file is examined.
  desktop->chosen = "/nowhere/notes.txt";
  auto picked = call(app_, "pick_duckdb_file", Json::object());
  ASSERT_TRUE(picked->resolved);
  EXPECT_EQ(*picked->resolved, "/nowhere/notes.txt");

  desktop->fail = true;
  auto failed = call(app_, "pick_duckdb_file", Json::object());
  ASSERT_TRUE(failed->rejected);
  EXPECT_EQ(failed->rejected->dump(),
            R"({"code":"connection_invalid_input","message":"Choose a DuckDB database or a Parquet, CSV, TSV or JSON file."})");
}

}  // namespace
}  // namespace orvane::commands
