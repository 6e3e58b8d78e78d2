// Start-up gates waited on from tasks: waiters resume with the value when the
// gate opens, a second value is ignored, a dropped opener opens with its
// fallback, waits end by token or time limit, and a task waiting for a gate
// holds no worker thread.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/async_gate.hpp"
#include "core/runtime/gate.hpp"
#include "core/runtime/runtime.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
using namespace rt::test_support;

// Where the awaited reference points, so tests can check it is the gate's own value.
template <class T>
rt::Task<const T*> address_of_value(orvane::Gate<T>& gate) {
  const T& value = co_await rt::async_wait(gate);
  co_return &value;
}

TEST(GateTest, async_waiters_resume_with_the_gates_own_value_when_it_opens) {
  rt::AsyncGate<std::string> gate;
  std::vector<std::future<const std::string*>> waiters;
  for (int waiter = 0; waiter < 5; ++waiter) waiters.push_back(start(address_of_value<std::string>(gate)));
  // Not a synchronisation: they must still be waiting, and get time to park.
  EXPECT_EQ(waiters.front().wait_for(20ms), std::future_status::timeout);

  EXPECT_TRUE(gate.open("ready"));
  const std::string* stored = gate.wait_for(0s);
  ASSERT_NE(stored, nullptr);
  for (auto& waiter : waiters) EXPECT_EQ(outcome(waiter), stored);
  EXPECT_EQ(*stored, "ready");
}

TEST(GateTest, a_second_open_is_ignored_by_every_kind_of_reader) {
  rt::AsyncGate<int> gate;
  auto early = start(address_of_value<int>(gate));
  EXPECT_TRUE(gate.open(1));
  EXPECT_FALSE(gate.open(2));
  EXPECT_EQ(*outcome(early), 1);
  auto late = start(address_of_value<int>(gate));
  EXPECT_EQ(*outcome(late), 1);
  EXPECT_EQ(gate.wait(), 1);
}

TEST(GateTest, a_dropped_opener_opens_the_gate_with_its_fallback_for_async_waiters) {
  auto dropped_gate = std::make_shared<orvane::Gate<int>>();
  auto used_gate = std::make_shared<orvane::Gate<int>>();
  auto on_dropped = start(address_of_value<int>(*dropped_gate));
  auto on_used = start(address_of_value<int>(*used_gate));
  {
    orvane::GateOpener<int> dropped(dropped_gate, [] { return -1; });
    orvane::GateOpener<int> used(used_gate, [] { return -1; });
    std::move(used).open(7);
  }
  EXPECT_EQ(*outcome(on_dropped), -1);
  EXPECT_EQ(*outcome(on_used), 7);
}

// An opener assigned over another must not strand the first gate's readers:
// that gate opens with its own fallback, and the assigned-to opener then
// holds the second gate.
TEST(GateTest, move_assigning_over_an_opener_opens_its_gate_with_the_fallback) {
  auto first_gate = std::make_shared<orvane::Gate<int>>();
  auto second_gate = std::make_shared<orvane::Gate<int>>();
  auto on_first = start(address_of_value<int>(*first_gate));
  orvane::GateOpener<int> opener(first_gate, [] { return -1; });
  opener = orvane::GateOpener<int>(second_gate, [] { return -2; });
  EXPECT_EQ(*outcome(on_first), -1);
  EXPECT_FALSE(second_gate->is_open());
  std::move(opener).open(5);
  EXPECT_EQ(second_gate->wait(), 5);
}

TEST(GateTest, a_cancelled_waiter_ends_cancelled_and_the_others_still_get_the_value) {
  rt::AsyncGate<int> gate;
  rt::CancellationToken token;
  auto cancelled = start([](rt::AsyncGate<int>& gate, rt::CancellationToken* token) -> rt::Task<int> {
    const int& value = co_await gate.async_wait(token);
    co_return value;
  }(gate, &token));
  auto patient = start(address_of_value<int>(gate));
  EXPECT_EQ(cancelled.wait_for(20ms), std::future_status::timeout);
  token.cancel();
  EXPECT_THROW(outcome(cancelled), rt::Cancelled);
  gate.open(3);
  EXPECT_EQ(*outcome(patient), 3);
}

TEST(GateTest, async_wait_for_ends_empty_at_its_limit_and_with_the_value_within_it) {
  rt::AsyncGate<int> gate;
  auto gave_up = start(gate.async_wait_for(20ms));
  EXPECT_EQ(outcome(gave_up), nullptr);
  auto in_time = start(gate.async_wait_for(kLimit));
  gate.open(11);
  const int* value = outcome(in_time);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 11);
}

TEST(GateTest, blocking_readers_and_async_waiters_are_woken_by_the_same_open) {
  orvane::Gate<int> gate;
  auto blocking_reader = std::async(std::launch::async, [&gate] { return gate.wait(); });
  auto async_reader = start(address_of_value<int>(gate));
  gate.open(5);
  ASSERT_EQ(blocking_reader.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(blocking_reader.get(), 5);
  EXPECT_EQ(*outcome(async_reader), 5);
}

TEST(GateTest, tasks_waiting_for_a_gate_hold_no_worker_thread) {
  rt::AsyncGate<int> gate;  // outlives the runtime
  rt::Runtime runtime({.worker_threads = 2, .blocking_threads = 1});
  std::vector<std::future<const int*>> waiters;
  for (int waiter = 0; waiter < 16; ++waiter) waiters.push_back(start(address_of_value<int>(gate), runtime));
  // With only two workers, this could not run if the waiters occupied them.
  EXPECT_EQ(runtime.block_on([]() -> rt::Task<int> { co_return 1; }()), 1);
  gate.open(8);
  for (auto& waiter : waiters) EXPECT_EQ(*outcome(waiter), 8);
}

}  // namespace
