// The address race and host-name ordering, with injected attempts on the
// shared runtime's real timers: which attempt wins, when the next address
// starts, which failure is reported, the time-out naming the addresses
// tried, and that every attempt still running is cancelled when the race
// ends or is itself dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/address_race/connect_first.hpp"
#include "core/address_race/resolve.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"

namespace orvane::address_race {
namespace {

using namespace std::chrono_literals;
using runtime::test_support::eventually;
using runtime::test_support::outcome;
using runtime::test_support::start;

CommandError refused() {
  return {CommandErrorCode::connection_refused, "No database server accepted the connection at this host and port."};
}

// What each address does when its attempt runs, and what the test saw.
struct Script {
  enum class Kind { succeed, refuse, reject_login, stay_silent, succeed_after, throw_fault };
  struct Step {
    Kind kind = Kind::stay_silent;
    std::chrono::milliseconds delay{0};
  };
  std::map<std::string, Step> steps;

  std::mutex mutex;
  std::map<std::string, Clock::time_point> started;
  std::atomic<int> running{0};
  std::atomic<int> cancelled{0};

  Clock::time_point started_at(const std::string& address) {
    std::lock_guard lock(mutex);
    return started.at(address);
  }
  bool was_started(const std::string& address) {
    std::lock_guard lock(mutex);
    return started.contains(address);
  }
};

// Counts the attempt's frame while it lives.
struct Running {
  explicit Running(std::shared_ptr<Script> script) : script(std::move(script)) { ++this->script->running; }
  ~Running() { --script->running; }
  std::shared_ptr<Script> script;
};

runtime::Task<Result<std::string>> scripted_attempt(std::shared_ptr<Script> script, std::string address) {
  const Running running(script);
  {
    std::lock_guard lock(script->mutex);
    script->started[address] = Clock::now();
  }
  const Script::Step step = script->steps.at(address);
  try {
    switch (step.kind) {
      case Script::Kind::succeed:
        co_return "connected to " + address;
      case Script::Kind::refuse:
        co_return fail(refused());
      case Script::Kind::reject_login:
        co_return fail(CommandError(CommandErrorCode::connection_authentication_failed,
                                    "The server rejected the username or password."));
      case Script::Kind::throw_fault:
        throw std::runtime_error("a fault inside the attempt");
      case Script::Kind::stay_silent:
        co_await runtime::sleep_for(1h);
        co_return fail(refused());
      case Script::Kind::succeed_after:
        co_await runtime::sleep_for(step.delay);
        co_return "connected to " + address;
    }
  } catch (const boost::system::system_error&) {
    ++script->cancelled;
    throw;
  }
  co_return fail(refused());
}

Attempt<std::string> attempts_of(const std::shared_ptr<Script>& script) {
  return [script](std::string address) { return scripted_attempt(script, std::move(address)); };
}

Result<std::string> run_race(const std::shared_ptr<Script>& script, std::vector<std::string> addresses,
                             Clock::time_point deadline) {
  auto future = start(connect_first<std::string>(std::move(addresses), deadline, attempts_of(script)));
  return outcome(future);
}

TEST(AddressRace, SilentAddressIsPassedAfterTheStaggerAndAbandoned) {
  auto script = std::make_shared<Script>();
  script->steps["::1"] = {Script::Kind::stay_silent};
  script->steps["127.0.0.1"] = {Script::Kind::succeed};
  const auto result = run_race(script, {"::1", "127.0.0.1"}, Clock::now() + 10s);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "connected to 127.0.0.1");
  const auto stagger = script->started_at("127.0.0.1") - script->started_at("::1");
  EXPECT_GE(stagger, kStagger);
  EXPECT_LT(stagger, kStagger + 200ms);
  // The silent attempt was told to stop and its frame is gone.
  EXPECT_TRUE(eventually([&] { return script->running.load() == 0; }));
  EXPECT_EQ(script->cancelled.load(), 1);
}

TEST(AddressRace, RefusalStartsTheNextAddressAtOnce) {
  auto script = std::make_shared<Script>();
  script->steps["::1"] = {Script::Kind::refuse};
  script->steps["127.0.0.1"] = {Script::Kind::succeed};
  const auto result = run_race(script, {"::1", "127.0.0.1"}, Clock::now() + 10s);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, "connected to 127.0.0.1");
  EXPECT_LT(script->started_at("127.0.0.1") - script->started_at("::1"), 200ms);
}

TEST(AddressRace, FailuresEndTheRaceAsTheyShould) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, Script::Kind>> steps;
    CommandErrorCode code;
    std::string message;
    std::vector<std::string> never_started;
  };
  const std::string refused_text = refused().message();
  const std::vector<Case> cases = {
      // Every address refused: the first refusal, without the tried list.
      {"both refuse",
       {{"::1", Script::Kind::refuse}, {"127.0.0.1", Script::Kind::refuse}},
       CommandErrorCode::connection_refused,
       refused_text,
       {}},
      {"one refuses", {{"127.0.0.1", Script::Kind::refuse}}, CommandErrorCode::connection_refused, refused_text, {}},
      // A rejected login ends the race although addresses remain.
      {"login rejected",
       {{"::1", Script::Kind::reject_login}, {"127.0.0.1", Script::Kind::succeed}},
       CommandErrorCode::connection_authentication_failed,
       "The server rejected the username or password.",
       {"127.0.0.1"}},
      // A fault inside an attempt ends the race as a plain failure.
      {"attempt throws",
       {{"::1", Script::Kind::throw_fault}, {"127.0.0.1", Script::Kind::succeed}},
       CommandErrorCode::connection_unavailable,
       "Orvane could not connect to the server.",
       {"127.0.0.1"}},
      {"no address", {}, CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.", {}},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    std::vector<std::string> addresses;
    for (const auto& [address, kind] : c.steps) {
      script->steps[address] = {kind};
      addresses.push_back(address);
    }
    const auto result = run_race(script, addresses, Clock::now() + 10s);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().code(), c.code) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    for (const auto& address : c.never_started) EXPECT_FALSE(script->was_started(address)) << c.name;
  }
}

TEST(AddressRace, DeadlineNamesTheAddressesStarted) {
  struct Case {
    std::vector<std::string> addresses;
    std::chrono::milliseconds deadline;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"::1", "127.0.0.1", "127.0.0.2"}, 100ms, "The connection attempt timed out. Tried ::1."},
      {{"::1", "127.0.0.1", "127.0.0.2"}, 400ms, "The connection attempt timed out. Tried ::1 and 127.0.0.1."},
      {{"::1", "127.0.0.1", "127.0.0.2"},
       650ms,
       "The connection attempt timed out. Tried ::1, 127.0.0.1 and 127.0.0.2."},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<Script>();
    for (const auto& address : c.addresses) script->steps[address] = {Script::Kind::stay_silent};
    const auto began = Clock::now();
    const auto result = run_race(script, c.addresses, began + c.deadline);
    const auto took = Clock::now() - began;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), CommandErrorCode::connection_timeout);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_GE(took, c.deadline);
    EXPECT_LT(took, c.deadline + 500ms);
    EXPECT_TRUE(eventually([&] { return script->running.load() == 0; }));
  }
}

TEST(AddressRace, SuccessAtTheDeadlineWins) {
  // The deadline has already passed when the only attempt succeeds:
  // finished attempts are looked at before the deadline.
  auto script = std::make_shared<Script>();
  script->steps["127.0.0.1"] = {Script::Kind::succeed};
  const auto result = run_race(script, {"127.0.0.1"}, Clock::now() - 1s);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "connected to 127.0.0.1");
}

TEST(AddressRace, LaterSuccessAfterRefusalKeepsRacing) {
  // The first address is slow but succeeds; the second refuses first: the
  // race waits for the slow one rather than ending with the refusal.
  auto script = std::make_shared<Script>();
  script->steps["::1"] = {Script::Kind::succeed_after, 400ms};
  script->steps["127.0.0.1"] = {Script::Kind::refuse};
  const auto result = run_race(script, {"::1", "127.0.0.1"}, Clock::now() + 10s);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(*result, "connected to ::1");
}

TEST(AddressRace, DroppingTheRaceCancelsItsAttempts) {
  auto script = std::make_shared<Script>();
  script->steps["::1"] = {Script::Kind::stay_silent};
  script->steps["127.0.0.1"] = {Script::Kind::stay_silent};
  auto race = connect_first<std::string>({"::1", "127.0.0.1"}, Clock::now() + 1h, attempts_of(script));
  const auto began = Clock::now();
  auto future = start(runtime::with_time_limit_cancelling(std::move(race), 400ms));
  const std::optional<Result<std::string>> result = outcome(future);
  EXPECT_FALSE(result.has_value());
  EXPECT_LT(Clock::now() - began, 2s);
  EXPECT_TRUE(script->was_started("127.0.0.1"));
  EXPECT_TRUE(eventually([&] { return script->running.load() == 0; }));
  EXPECT_EQ(script->cancelled.load(), 2);
}

TEST(AddressRace, InterleavesFamiliesStartingWithTheFirst) {
  struct Case {
    std::vector<std::string> resolved;
    std::vector<std::string> ordered;
  };
  const std::vector<Case> cases = {
      {{"::1", "127.0.0.1"}, {"::1", "127.0.0.1"}},
      {{"10.0.0.1", "10.0.0.2", "fe80::1", "10.0.0.3"}, {"10.0.0.1", "fe80::1", "10.0.0.2", "10.0.0.3"}},
      {{"::1", "::2", "::3", "1.1.1.1"}, {"::1", "1.1.1.1", "::2", "::3"}},
      // Duplicates keep their first place only.
      {{"127.0.0.1", "::1", "127.0.0.1", "::1"}, {"127.0.0.1", "::1"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(interleave_families(c.resolved), c.ordered);
}

TEST(AddressRace, ResolvesNumericAndLocalNames) {
  auto numeric = start(resolve_host("127.0.0.1", 5432));
  const auto addresses = outcome(numeric);
  ASSERT_TRUE(addresses.ok());
  EXPECT_EQ(*addresses, std::vector<std::string>{"127.0.0.1"});

  // A name with a NUL inside would resolve its prefix.
  for (const std::string& bad : {std::string("127.0.0.1\0.evil", 15), std::string()}) {
    auto failing = start(resolve_host(bad, 5432));
    const auto refused_lookup = outcome(failing);
    ASSERT_FALSE(refused_lookup.ok());
    EXPECT_EQ(refused_lookup.error().code(), CommandErrorCode::connection_name_resolution_failed);
    EXPECT_EQ(refused_lookup.error().message(), "Orvane could not resolve the server's hostname.");
  }
}

}  // namespace
}  // namespace orvane::address_race
