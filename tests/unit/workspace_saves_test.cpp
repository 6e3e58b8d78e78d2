// Newest-save-wins coordination of workspace tab-state saves, on the real
// runtime with a lane of its own: overtaken saves write nothing and answer
// the newer save's outcome (success or failure), workspaces do not overtake
// each other, a save refused by its check overtakes nothing, a newer save
// torn down before it writes releases the saves it overtook (the fault this
// guards against: they waited for ever and stalled the exit's wait), and the
// exit's wait for saves in flight.
#include "core/profiles/workspace_saves.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/offload.hpp"
#include "core/profiles/workspace_tab_state.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
namespace offload = orvane::offload;
using orvane::CommandError;
using orvane::CommandErrorCode;
using orvane::Status;
using orvane::profiles::LatestSaves;
using namespace rt::test_support;

template <class T>
T run(rt::Task<T> task) {
  auto future = start(std::move(task));
  return outcome(future);
}

// What one save does in its steps.
struct Plan {
  bool valid = true;                      // the check's verdict
  bool torn_down_at_lane = false;         // the task ends while waiting for the lane
  std::optional<CommandError> write_error;  // the write's failure, if any
};

class WorkspaceSaves : public ::testing::Test {
 protected:
  // Starts a save of `payload` for `workspace` and waits until it has taken
  // its place (queued on the lane, or ended), so that saves get their
  // numbers in the order the test starts them.
  std::future<Status<>> start_save(const std::string& workspace, const std::string& payload, Plan plan = {}) {
    const std::size_t queued_before = lane_.queued();
    auto future = start(saves_.save(workspace, steps(workspace, payload, plan)));
    EXPECT_TRUE(eventually(
        [&] { return lane_.queued() > queued_before || future.wait_for(0s) == std::future_status::ready; }));
    return future;
  }

  LatestSaves::SaveSteps steps(const std::string& workspace, const std::string& payload, Plan plan) {
    LatestSaves::SaveSteps steps;
    steps.check = [plan]() -> rt::Task<Status<>> {
      if (plan.valid) co_return orvane::ok();
      co_return orvane::fail(orvane::profiles::workspace_state_invalid());
    };
    steps.hold_lane = [this, plan]() -> rt::Task<rt::Semaphore::Permit> {
      if (plan.torn_down_at_lane) throw std::runtime_error("torn down");
      co_return co_await lane_.hold();
    };
    steps.write = [this, workspace, payload, plan](rt::Semaphore::Permit permit) -> rt::Task<Status<>> {
      auto write = [this, workspace, payload, plan]() -> Status<> {
        std::lock_guard lock(mutex_);
        written_.push_back(workspace + ":" + payload);
        if (plan.write_error) return orvane::fail(*plan.write_error);
        return orvane::ok();
      };
      offload::detail::PermitHolding<decltype(write)> holding(std::move(write), std::move(permit));
      co_return co_await offload::blocking(std::move(holding));
    };
    return steps;
  }

  std::vector<std::string> written() {
    std::lock_guard lock(mutex_);
    return written_;
  }

  LatestSaves saves_;
  offload::Lane lane_;
  std::mutex mutex_;
  std::vector<std::string> written_;
};

TEST_F(WorkspaceSaves, only_the_newest_of_queued_saves_writes_and_all_answer_its_outcome) {
  auto earlier_job = run(lane_.hold());
  auto first = start_save("w", "S1");
  auto second = start_save("w", "S2");
  auto third = start_save("w", "S3");
  EXPECT_EQ(saves_.pending(), 3u);
  earlier_job.release();

  for (auto* save : {&first, &second, &third}) EXPECT_TRUE(outcome(*save).ok());
  EXPECT_EQ(written(), std::vector<std::string>{"w:S3"});
  EXPECT_EQ(saves_.pending(), 0u);
}

TEST_F(WorkspaceSaves, overtaken_saves_answer_the_newer_saves_failure) {
  auto earlier_job = run(lane_.hold());
  auto first = start_save("w", "S1");
  Plan failing;
  failing.write_error = orvane::profiles::workspace_state_unavailable();
  auto second = start_save("w", "S2", failing);
  earlier_job.release();

  for (auto* save : {&first, &second}) {
    Status<> answer = outcome(*save);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code(), CommandErrorCode::workspace_state_unavailable);
    EXPECT_EQ(answer.error().message(), "Orvane could not access the saved workspace tab state.");
  }
  EXPECT_EQ(written(), std::vector<std::string>{"w:S2"});
}

TEST_F(WorkspaceSaves, saves_of_different_workspaces_are_all_written) {
  auto earlier_job = run(lane_.hold());
  auto first = start_save("w1", "A");
  auto second = start_save("w2", "B");
  earlier_job.release();
  EXPECT_TRUE(outcome(first).ok());
  EXPECT_TRUE(outcome(second).ok());
  EXPECT_EQ(written(), (std::vector<std::string>{"w1:A", "w2:B"}));
}

TEST_F(WorkspaceSaves, a_save_refused_by_its_check_overtakes_nothing) {
  auto earlier_job = run(lane_.hold());
  auto valid = start_save("w", "good");
  Plan invalid;
  invalid.valid = false;
  auto refused = start_save("w", "bad", invalid);
  Status<> refusal = outcome(refused);  // answered at once, without the lane
  ASSERT_FALSE(refusal.ok());
  EXPECT_EQ(refusal.error().code(), CommandErrorCode::workspace_state_invalid);
  earlier_job.release();
  EXPECT_TRUE(outcome(valid).ok());
  EXPECT_EQ(written(), std::vector<std::string>{"w:good"});
}

TEST_F(WorkspaceSaves, a_newer_save_torn_down_before_writing_releases_the_saves_it_overtook) {
  auto earlier_job = run(lane_.hold());
  auto first = start_save("w", "S1");
  Plan torn;
  torn.torn_down_at_lane = true;
  auto second = start_save("w", "S2", torn);
  EXPECT_THROW(outcome(second), std::runtime_error);
  earlier_job.release();

  Status<> answer = outcome(first);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code(), CommandErrorCode::workspace_state_unavailable);
  EXPECT_TRUE(written().empty());
  // Nothing left in flight: the exit does not wait out its limit.
  EXPECT_TRUE(run(saves_.settled(3500ms)));

  // The workspace saves normally afterwards.
  auto later = start_save("w", "S3");
  EXPECT_TRUE(outcome(later).ok());
  EXPECT_EQ(written(), std::vector<std::string>{"w:S3"});
}

TEST_F(WorkspaceSaves, exit_wait_ends_when_saves_settle_or_at_its_limit) {
  EXPECT_TRUE(run(saves_.settled(0ms)));
  auto earlier_job = run(lane_.hold());
  auto stuck = start_save("w", "S1");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(saves_.settled(50ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);

  auto waiting = start(saves_.settled(kLimit));
  earlier_job.release();
  EXPECT_TRUE(outcome(waiting));
  EXPECT_TRUE(outcome(stuck).ok());
}

TEST(WorkspaceSaveSlot, publishes_only_newer_outcomes_and_wakes_every_waiter) {
  LatestSaves saves;
  auto slot = saves.slot("w");
  EXPECT_EQ(saves.slot("w"), slot);
  EXPECT_NE(saves.slot("W"), slot);  // ids compare as exact text

  auto waiting_one = start(slot->wait_for_at_least(1));
  auto waiting_two = start(slot->wait_for_at_least(2));
  slot->publish(2, std::nullopt);
  EXPECT_EQ(outcome(waiting_one).sequence, 2u);
  EXPECT_EQ(outcome(waiting_two).sequence, 2u);

  slot->publish(1, orvane::profiles::workspace_state_unavailable());  // older: ignored
  EXPECT_EQ(slot->current().sequence, 2u);
  EXPECT_FALSE(slot->current().error);

  // A dropped Publish answers only while its number is the latest.
  slot->raise_latest(4);
  { LatestSaves::Publish overtaken(slot, 3); }
  EXPECT_EQ(slot->current().sequence, 2u);
  { LatestSaves::Publish abandoned(slot, 4); }
  EXPECT_EQ(slot->current().sequence, 4u);
  ASSERT_TRUE(slot->current().error);
  EXPECT_EQ(slot->current().error->code(), CommandErrorCode::workspace_state_unavailable);
}

}  // namespace
