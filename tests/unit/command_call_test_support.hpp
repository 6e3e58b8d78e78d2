// Calls through the real command table, in process, for the command tests:
// a call is dispatched with a reply that records what it resolved or
// rejected with, and the test waits for that answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/call.hpp"
#include "commands/command_table.hpp"

namespace orvane::commands::test_support {

// The answer to one call: the resolved text (Resolved = std::string) or its
// parsed JSON (Resolved = Json), or the rejected error's JSON.
template <class Resolved>
struct CommandAnswer {
  std::promise<void> done;
  std::optional<Resolved> resolved;
  std::optional<Json> rejected;
};

// Dispatches one call without waiting; `fallback` is what the reply sends
// when the command drops it unanswered.
template <class Resolved>
std::shared_ptr<CommandAnswer<Resolved>> start_command_call(app::AppHandle& app, const std::string& name, Json args,
                                                            CommandError fallback) {
  auto answer = std::make_shared<CommandAnswer<Resolved>>();
  ReplySink sink;
  sink.resolve = [answer](std::string text) {
    if constexpr (std::is_same_v<Resolved, std::string>)
      answer->resolved = std::move(text);
    else
      answer->resolved = Json::parse(text);
    answer->done.set_value();
  };
  sink.reject = [answer](Json value) {
    answer->rejected = std::move(value);
    answer->done.set_value();
  };
  CallRecord record;
  record.name = name;
  record.payload = std::move(args);
  record.reply = ReplyHandle(std::move(sink), std::move(fallback));
  EXPECT_TRUE(dispatch_command(app, std::move(record)));
  return answer;
}

// Dispatches one call and waits up to `limit` for its answer.
template <class Resolved>
std::shared_ptr<CommandAnswer<Resolved>> command_call(app::AppHandle& app, const std::string& name, Json args,
                                                      CommandError fallback,
                                                      std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto answer = start_command_call<Resolved>(app, name, std::move(args), std::move(fallback));
  EXPECT_EQ(answer->done.get_future().wait_for(limit), std::future_status::ready) << name;
  return answer;
}

}  // namespace orvane::commands::test_support
