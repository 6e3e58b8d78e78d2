// The connection-profile commands through the real command table, in
// process, with a real store and connection manager: deleting the sample
// connection removes its database file (and a missing file is no failure),
// a delete while the application prepares to close changes nothing, and a
// store that never opened answers with the opening's error.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "profile_store_test_support.hpp"
#include "startup_store_test_support.hpp"

namespace orvane::commands {
namespace {

using namespace orvane::profiles::test_support;

using Answer = orvane::commands::test_support::CommandAnswer<std::string>;

// Dispatches one call and waits for its answer.
std::shared_ptr<Answer> call(app::AppHandle& app, const std::string& name, Json args) {
  return orvane::commands::test_support::command_call<std::string>(
      app, name, std::move(args), profile_store_unavailable());
}

class ConnectionProfileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_managed_store(app_, folder_, test_key(), store_));
    manager_ = std::make_shared<connections::ConnectionManager>();
    app_.manage(manager_);
  }

  // A SQLite profile on `path` in the default environment.
  std::string save_file_profile(const std::string& name, const std::filesystem::path& path) {
    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    auto request = json::read_text<contracts::SaveSqliteProfileRequest>(
        R"({"workspace":{"id":")" + ids[0].substr(0, ids[0].find('|')) + R"(","color":"emerald"},)"
        R"("environment":{"id":")" + ids[0].substr(ids[0].find('|') + 1) + R"("},"customName":")" + name +
        R"(","connection":{"path":")" + path.string() + R"("}})");
    EXPECT_TRUE(request.ok());
    std::string id = name == "Sample" ? "5a5a5a5a-0000-4000-8000-000000000001" : "5a5a5a5a-0000-4000-8000-000000000002";
    auto saved = store_->save_profile(std::move(*request).into_storage_request(), id, "sqlite");
    EXPECT_TRUE(saved.ok());
    if (name == "Sample") {
      // The built-in sample connection, as the store seeds it.
      auto guard = store_->lock();
      EXPECT_TRUE(guard.ok() && guard->connection().exec("UPDATE connection_profiles SET is_sample = 1 WHERE id = '" +
                                                         id + "'").ok());
    }
    return id;
  }

  TempFolder folder_;
  app::AppHandle app_;
  profiles::ProfileStore* store_ = nullptr;
  std::shared_ptr<connections::ConnectionManager> manager_;
};

TEST_F(ConnectionProfileCommands, deleting_the_sample_connection_removes_its_file_and_only_its_file) {
  const auto sample = folder_.path() / "samples" / "orvane-sample.db";
  const auto other = folder_.path() / "mine.db";
  std::filesystem::create_directories(sample.parent_path());
  std::ofstream(sample) << "sample";
  std::ofstream(other) << "mine";
  manager_->offer_sample_database_path(sample);
  const std::string sample_id = save_file_profile("Sample", sample);
  const std::string other_id = save_file_profile("Mine", other);

  auto deleted = call(app_, "delete_connection_profile", Json{{"profileId", other_id}});
  ASSERT_TRUE(deleted->resolved) << deleted->rejected->dump();
  EXPECT_TRUE(std::filesystem::exists(other));

  deleted = call(app_, "delete_connection_profile", Json{{"profileId", sample_id}});
  ASSERT_TRUE(deleted->resolved) << deleted->rejected->dump();
  EXPECT_FALSE(std::filesystem::exists(sample));
  EXPECT_EQ(deleted->resolved->find(sample_id), std::string::npos);

  // A sample connection whose file is already gone still deletes.
  const std::string again = save_file_profile("Sample", sample);
  deleted = call(app_, "delete_connection_profile", Json{{"profileId", again}});
  EXPECT_TRUE(deleted->resolved);
}

TEST_F(ConnectionProfileCommands, delete_is_refused_while_the_application_prepares_to_close) {
  const std::string id = save_file_profile("Mine", folder_.path() / "mine.db");
  manager_->shutdown_state().phase_cell()->store(static_cast<std::uint8_t>(shutdown::Phase::reserved));
  auto refused = call(app_, "delete_connection_profile", Json{{"profileId", id}});
  ASSERT_TRUE(refused->rejected);
  EXPECT_EQ(refused->rejected->dump(),
            R"({"code":"sql_transaction_invalid_state","message":"Orvane is preparing to close or install an )"
            R"(update. New SQL work is paused."})");
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*) FROM connection_profiles"), std::vector<std::string>{"1"});
}

TEST(ConnectionProfileCommandsWithoutStore, answer_with_the_opening_error) {
  app::AppHandle app;
  {
    auto [state, opener] = profiles::ProfileStoreState::opening();
    app.manage(state);
    // The opener goes unused: the start-up ended without a store.
  }
  app.manage(std::make_shared<connections::ConnectionManager>());
  for (const char* name : {"list_connection_tree", "delete_connection_profile"}) {
    auto refused = call(app, name, Json{{"profileId", "p"}});
    ASSERT_TRUE(refused->rejected) << name;
    EXPECT_EQ(refused->rejected->dump(),
              R"({"code":"profile_store_unavailable","message":"Orvane could not access saved connections."})");
  }
}

}  // namespace
}  // namespace orvane::commands
