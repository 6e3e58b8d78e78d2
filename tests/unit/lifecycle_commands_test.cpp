// close_application and restart_application through the command table: what
// the page receives, which shell hooks run and in what phase (the window
// state is saved before the exit is confirmed), and the refusals while SQL
// work runs or another shutdown reservation holds, after which nothing has
// changed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_control.hpp"
#include "command_call_test_support.hpp"
#include "commands/command_table.hpp"
#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "runtime_test_support.hpp"

namespace orvane::commands {
namespace {

namespace sd = shutdown;

using Answer = orvane::commands::test_support::CommandAnswer<std::string>;

// The shell hooks' calls, in order, with the phase each one saw.
struct ShellLog {
  std::mutex mutex;
  std::vector<std::string> calls;
};

struct Fixture {
  app::AppHandle app;
  std::shared_ptr<connections::ConnectionManager> manager = std::make_shared<connections::ConnectionManager>();
  ShellLog log;

  Fixture() {
    app.manage(manager);
    auto shell = std::make_shared<app::ShellControl>();
    auto record = [this](std::string what) {
      const auto phase = static_cast<int>(manager->shutdown_state().phase());
      std::lock_guard lock(log.mutex);
      log.calls.push_back(what + "@" + std::to_string(phase));
    };
    app::ShellControl::Hooks hooks;
    hooks.persist_window_state = [record] { record("persist"); };
    hooks.exit = [record](int code) { record("exit(" + std::to_string(code) + ")"); };
    hooks.restart = [record] { record("restart"); };
    shell->set_hooks(std::move(hooks));
    app.manage(shell);
  }

  std::shared_ptr<Answer> call(const std::string& name) {
    return orvane::commands::test_support::command_call<std::string>(
        app, name, Json::object(), CommandError(CommandErrorCode::metadata_query_failed, "fallback"));
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(log.mutex);
    return log.calls;
  }
  sd::Phase phase() { return manager->shutdown_state().phase(); }
};

TEST(LifecycleCommandsTest, close_saves_the_window_state_then_confirms_and_asks_the_shell_to_exit) {
  Fixture fixture;
  auto answer = fixture.call("close_application");
  EXPECT_EQ(answer->resolved, "null");
  // Phase 1 (reserved) while saving, 2 (confirmed) when the shell is asked.
  EXPECT_EQ(fixture.calls(), (std::vector<std::string>{"persist@1", "exit(0)@2"}));
  EXPECT_EQ(fixture.phase(), sd::Phase::exiting);

  // A second close after the confirmation runs the same steps again.
  EXPECT_EQ(fixture.call("close_application")->resolved, "null");
  EXPECT_EQ(fixture.calls().size(), 4u);
  EXPECT_EQ(fixture.phase(), sd::Phase::exiting);
}

TEST(LifecycleCommandsTest, restart_asks_the_shell_to_restart) {
  Fixture fixture;
  EXPECT_EQ(fixture.call("restart_application")->resolved, "null");
  EXPECT_EQ(fixture.calls(), (std::vector<std::string>{"persist@1", "restart@2"}));
  EXPECT_EQ(fixture.phase(), sd::Phase::exiting);
}

TEST(LifecycleCommandsTest, refusals_change_nothing) {
  const Json queries_running = Json::parse(
      R"({"code":"sql_transaction_invalid_state","message":"Finish or cancel running SQL queries before closing, restarting, or installing an update."})");
  const Json paused = Json::parse(
      R"({"code":"sql_transaction_invalid_state","message":"Orvane is preparing to close or install an update. New SQL work is paused."})");
  for (const char* command : {"close_application", "restart_application"}) {
    SCOPED_TRACE(command);
    {
      Fixture fixture;
      orvane::connections::test_support::add_job(*fixture.manager, "q1");
      auto answer = fixture.call(command);
      ASSERT_TRUE(answer->rejected);
      EXPECT_EQ(*answer->rejected, queries_running);
      EXPECT_TRUE(fixture.calls().empty());
      EXPECT_EQ(fixture.phase(), sd::Phase::open);
    }
    {
      // An update install (or another close) holds the reservation.
      Fixture fixture;
      auto held = runtime::test_support::start(fixture.manager->reserve_application_shutdown(false));
      auto reservation = runtime::test_support::outcome(held);
      ASSERT_TRUE(reservation.ok());
      auto answer = fixture.call(command);
      ASSERT_TRUE(answer->rejected);
      EXPECT_EQ(*answer->rejected, paused);
      EXPECT_TRUE(fixture.calls().empty());
      EXPECT_EQ(fixture.phase(), sd::Phase::reserved);
    }
  }
}

}  // namespace
}  // namespace orvane::commands
