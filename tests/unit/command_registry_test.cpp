// The command table: exact name matching, argument reading and its rejection
// texts, execution forms, and the once-only answer even when a handler fails
// or throws.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/command_groups.hpp"
#include "commands/command_table.hpp"
#include "commands/registry.hpp"

namespace orvane::commands {
namespace {

// What a call received: the resolved text or the rejection, and how often.
struct Answer {
  std::promise<void> done;
  std::mutex mutex;
  int count = 0;
  std::optional<std::string> resolved;
  std::optional<Json> rejected;
};

CallRecord make_call(std::string name, Json args, const std::shared_ptr<Answer>& answer) {
  ReplySink sink;
  sink.resolve = [answer](std::string text) {
    std::lock_guard lock(answer->mutex);
    if (++answer->count == 1) {
      answer->resolved = std::move(text);
      answer->done.set_value();
    }
  };
  sink.reject = [answer](Json value) {
    std::lock_guard lock(answer->mutex);
    if (++answer->count == 1) {
      answer->rejected = std::move(value);
      answer->done.set_value();
    }
  };
  CallRecord call;
  call.name = std::move(name);
  call.payload = std::move(args);
  call.reply = ReplyHandle(std::move(sink), CommandError(CommandErrorCode::metadata_query_failed, "fallback"));
  return call;
}

void wait_for(const std::shared_ptr<Answer>& answer) {
  ASSERT_EQ(answer->done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

CommandError fault() { return {CommandErrorCode::terminal_unavailable, "The terminal is unavailable right now."}; }

struct Size {
  std::uint16_t cols;
  std::uint16_t rows;
};

Registry test_table() {
  Registry table;
  table.sync(
      "resize_terminal", fault(),
      [](CommandContext&, std::string id, std::uint16_t cols, std::uint16_t rows) -> Result<std::string> {
        return fmt::format("{}:{}x{}", id, cols, rows);
      },
      Arg<std::string>{"sessionId"}, Arg<std::uint16_t>{"cols"}, Arg<std::uint16_t>{"rows"});
  table.sync(
      "cancel_custom_shell", fault(),
      [](CommandContext&, std::optional<std::string> run_id) -> Result<std::string> {
        return run_id.value_or("<absent>");
      },
      Opt<std::string>{"runId"});
  table.sync("throwing_sync_command", fault(), [](CommandContext&) -> Result<Unit> {
    throw std::runtime_error("boom");
  });
  table.async("failing_async_command", fault(), [](CommandContext&) -> runtime::Task<Result<Unit>> {
    co_return fail(CommandError(CommandErrorCode::profile_store_unavailable,
                                "Orvane could not access saved connections."));
  });
  table.async(
      "throwing_async_command", fault(),
      [](CommandContext&, std::string) -> runtime::Task<Result<Unit>> {
        throw std::runtime_error("boom");
        co_return ok();
      },
      Arg<std::string>{"value"});
  return table;
}

std::shared_ptr<Answer> run(const Registry& table, app::AppHandle& app, std::string name, Json args) {
  auto answer = std::make_shared<Answer>();
  CallRecord call = make_call(name, std::move(args), answer);
  const Entry* entry = table.find(name);
  EXPECT_NE(entry, nullptr) << name;
  call.reply.set_fallback(entry->fault);
  entry->run(app, std::move(call));
  wait_for(answer);
  return answer;
}

TEST(CommandTable, ReadsArgumentsByKeyAndIgnoresExtraKeys) {
  app::AppHandle app;
  auto table = test_table();
  auto answer = run(table, app, "resize_terminal", Json{{"sessionId", "t1"}, {"cols", 80}, {"rows", 24}, {"x", 1}});
  EXPECT_EQ(answer->resolved, "\"t1:80x24\"");
}

TEST(CommandTable, ArgumentFailuresAreWrappedReaderTexts) {
  app::AppHandle app;
  auto table = test_table();
  struct Case {
    Json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Json{{"sessionId", "t1"}, {"cols", 70000}, {"rows", 24}},
       "invalid args `cols` for command `resize_terminal`: invalid value: integer `70000`, expected u16"},
      {Json{{"sessionId", "t1"}, {"cols", "80"}, {"rows", 24}},
       "invalid args `cols` for command `resize_terminal`: invalid type: string \"80\", expected u16"},
      {Json{{"sessionId", "t1"}, {"cols", -1}, {"rows", 24}},
       "invalid args `cols` for command `resize_terminal`: invalid value: integer `-1`, expected u16"},
      {Json{{"cols", 80}, {"rows", 24}},
       "invalid args `sessionId` for command `resize_terminal`: command resize_terminal missing required key "
       "sessionId"},
      // The first failing argument in parameter order wins.
      {Json{{"cols", "x"}},
       "invalid args `sessionId` for command `resize_terminal`: command resize_terminal missing required key "
       "sessionId"},
      {Json::array(),
       "invalid args `sessionId` for command `resize_terminal`: command resize_terminal missing required key "
       "sessionId"},
  };
  for (const auto& c : cases) {
    auto answer = run(table, app, "resize_terminal", c.args);
    ASSERT_TRUE(answer->rejected) << c.args.dump();
    EXPECT_EQ(*answer->rejected, Json(c.expected));
  }
}

TEST(CommandTable, BytesPayloadIsRefusedPerKey) {
  app::AppHandle app;
  auto table = test_table();
  auto answer = std::make_shared<Answer>();
  CallRecord call = make_call("resize_terminal", Json(), answer);
  call.payload = std::vector<std::uint8_t>{1, 2, 3};
  table.find("resize_terminal")->run(app, std::move(call));
  wait_for(answer);
  EXPECT_EQ(*answer->rejected,
            Json("invalid args `sessionId` for command `resize_terminal`: command resize_terminal expected a value "
                 "for key sessionId but the IPC call used a bytes payload"));
}

TEST(CommandTable, OptionalArgumentTreatsNullAsAbsent) {
  app::AppHandle app;
  auto table = test_table();
  EXPECT_EQ(run(table, app, "cancel_custom_shell", Json::object())->resolved, "\"<absent>\"");
  EXPECT_EQ(run(table, app, "cancel_custom_shell", Json{{"runId", nullptr}})->resolved, "\"<absent>\"");
  EXPECT_EQ(run(table, app, "cancel_custom_shell", Json{{"runId", "r1"}})->resolved, "\"r1\"");
}

TEST(CommandTable, HandlerFailuresAndFaultsAreAnsweredOnce) {
  app::AppHandle app;
  auto table = test_table();
  auto failed = run(table, app, "failing_async_command", Json::object());
  EXPECT_EQ(failed->rejected->dump(),
            R"({"code":"profile_store_unavailable","message":"Orvane could not access saved connections."})");
  for (const char* name : {"throwing_sync_command", "throwing_async_command"}) {
    auto thrown = run(table, app, name, Json{{"value", "v"}});
    ASSERT_TRUE(thrown->rejected) << name;
    EXPECT_EQ((*thrown->rejected)["code"], "terminal_unavailable") << name;
    std::lock_guard lock(thrown->mutex);
    EXPECT_EQ(thrown->count, 1) << name;
  }
  // An asynchronous command's argument failure is still answered (from its task).
  auto missing = run(table, app, "throwing_async_command", Json::object());
  EXPECT_EQ(*missing->rejected,
            Json("invalid args `value` for command `throwing_async_command`: command throwing_async_command "
                 "missing required key value"));
}

TEST(CommandTable, DispatchMatchesNamesExactly) {
  app::AppHandle app;
  for (std::string name : {"Get_app_data_dir", "get_app_data_dir ", " get_app_data_dir", "get_app_data", "x",
                           "no_such_command_at_all"}) {
    auto answer = std::make_shared<Answer>();
    EXPECT_FALSE(dispatch_command(app, make_call(name, Json::object(), answer))) << name;
    // The call is released unanswered: the bridge answers it.
    EXPECT_EQ(answer->count, 0) << name;
  }
  EXPECT_EQ(command_not_found_message("get_app_data_dir "), "Command get_app_data_dir  not found");
}

TEST(CommandTable, SynchronousCommandsAnswerBeforeDispatchReturns) {
  app::AppHandle app;
  app.set_data_dir(std::filesystem::path("/home/someone/.local/share/app.orvane.desktop"));
  auto answer = std::make_shared<Answer>();
  EXPECT_TRUE(dispatch_command(app, make_call("get_settings_file_path", Json::object(), answer)));
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->resolved, "\"/home/someone/.local/share/app.orvane.desktop/orvane-metadata.sqlite3\"");

  app::AppHandle without_folder;
  auto refused = std::make_shared<Answer>();
  EXPECT_TRUE(dispatch_command(without_folder, make_call("get_app_data_dir", Json::object(), refused)));
  EXPECT_EQ(refused->rejected->dump(),
            R"({"code":"app_folder_unavailable","message":"Orvane could not open its folder."})");
}

// Assigning a handle over one that still holds a live call must not lose that
// call: it is answered with its fallback, once, and the new call stays open.
TEST(CommandTable, move_assigning_over_a_live_reply_answers_it_with_its_fallback) {
  auto overwritten = std::make_shared<Answer>();
  auto incoming = std::make_shared<Answer>();
  CallRecord held = make_call("first_command", Json::object(), overwritten);
  held.reply.set_fallback(fault());
  CallRecord next = make_call("second_command", Json::object(), incoming);
  held.reply = std::move(next.reply);
  ASSERT_EQ(overwritten->count, 1);
  ASSERT_TRUE(overwritten->rejected);
  EXPECT_EQ(overwritten->rejected->dump(),
            R"({"code":"terminal_unavailable","message":"The terminal is unavailable right now."})");
  EXPECT_EQ(incoming->count, 0);
  held.reply.resolve("1");
  EXPECT_EQ(incoming->resolved, "1");

  // An answered handle, or an empty one, is overwritten silently.
  auto answered = std::make_shared<Answer>();
  CallRecord done = make_call("third_command", Json::object(), answered);
  done.reply.resolve("2");
  done.reply = ReplyHandle();
  ReplyHandle& self = done.reply;
  done.reply = std::move(self);
  EXPECT_EQ(answered->count, 1);
}

TEST(CommandTable, NamesFollowTheTableRules) {
  for (const auto& name : command_registry().names()) {
    EXPECT_GE(name.size(), 10u) << name;
    EXPECT_LE(name.size(), 40u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace orvane::commands
