// The exit sequence: exit::within (all steps in time, a failing step, an
// overrun, a limit that overflows), and exit::finish end to end on real
// managed state: the local store is checkpointed when it is open, skipped
// without a word when it never opened, and a save that never settles holds
// the final steps to their limit, writes the overrun line once and still
// lets the checkpoint run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/exit.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/workspace_saves.hpp"
#include "core/runtime/timer.hpp"
#include "core/usage_counts/usage_counts.hpp"
#include "profile_store_test_support.hpp"
#include "runtime_test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace rt = orvane::runtime;
namespace exit_sequence = orvane::app::exit;
using orvane::profiles::ProfileStoreState;
using orvane::profiles::test_support::TempFolder;
using rt::test_support::outcome;
using rt::test_support::start;
using Clock = std::chrono::steady_clock;

rt::Task<void> sleeping(std::chrono::milliseconds span) { co_await rt::sleep_for(span); }
rt::Task<void> throwing() {
  co_await rt::sleep_for(1ms);
  throw std::runtime_error("a step that fails");
}

bool run_within(std::vector<exit_sequence::Step> steps, Clock::duration limit) {
  auto future = start(exit_sequence::within(std::move(steps), limit));
  return outcome(future);
}

TEST(ExitWithinTest, reports_whether_every_step_ended_in_time) {
  {
    std::vector<exit_sequence::Step> steps;
    steps.push_back(sleeping(20ms));
    steps.push_back(throwing());  // its failure is ignored
    steps.push_back(sleeping(1ms));
    EXPECT_TRUE(run_within(std::move(steps), 5s));
  }
  {
    std::vector<exit_sequence::Step> steps;
    steps.push_back(sleeping(1ms));
    steps.push_back(sleeping(10s));  // left behind
    const auto began = Clock::now();
    EXPECT_FALSE(run_within(std::move(steps), 100ms));
    EXPECT_LT(Clock::now() - began, 2s);
  }
  EXPECT_TRUE(run_within({}, 0ms));
}

TEST(ExitWithinTest, a_limit_past_the_clock_range_waits_without_deadline) {
  std::vector<exit_sequence::Step> steps;
  steps.push_back(sleeping(50ms));
  EXPECT_TRUE(run_within(std::move(steps), Clock::duration::max()));
}

TEST(ExitWithinTest, duration_text_reads_like_the_overrun_message_needs) {
  EXPECT_EQ(exit_sequence::duration_text(3500ms), "3.5s");
  EXPECT_EQ(exit_sequence::duration_text(2s), "2s");
  EXPECT_EQ(exit_sequence::duration_text(250ms), "250ms");
  EXPECT_EQ(exit_sequence::duration_text(1050us), "1.05ms");
}

// An application handle with the managed state the exit sequence reads, and
// the local store opened in a temporary folder (or never opened).
enum class Store { open, failed, still_opening };

struct ExitFixture {
  TempFolder folder;
  std::shared_ptr<orvane::app::AppHandle> app = std::make_shared<orvane::app::AppHandle>();
  std::optional<orvane::GateOpener<orvane::profiles::StoreOpening>> pending_opener;

  explicit ExitFixture(Store store_state) {
    const bool open_store = store_state == Store::open;
    auto [state, opener] = ProfileStoreState::opening();
    app->manage(state);
    if (store_state == Store::still_opening) pending_opener.emplace(std::move(opener));
    app->manage(std::make_shared<orvane::usage_counts::UsageCounts>(false));
    app->manage(std::make_shared<orvane::usage_counts::CrashReporting>(false));
    if (open_store) {
      auto store = orvane::profiles::test_support::open_verified_store(
          folder.store(), orvane::profiles::test_support::test_key(7), false);
      EXPECT_TRUE(store);
      {
        auto guard = store->lock();
        EXPECT_TRUE(guard.ok());
        EXPECT_TRUE(guard->connection().exec("CREATE TABLE exit_probe(x); INSERT INTO exit_probe VALUES (1)").ok());
      }
      std::move(opener).open(std::move(store));
    }
    // A failed opening: the opener is dropped here and the gate opens with
    // its error. Still opening: the test keeps the opener.
  }

  std::uintmax_t log_size() const {
    std::error_code error;
    auto size =
        std::filesystem::file_size(folder.path() / (orvane::profiles::kStoreFileName + std::string("-wal")), error);
    return error ? 0 : size;
  }
};

TEST(ExitFinishTest, checkpoints_an_open_store_and_writes_nothing) {
  ExitFixture fixture(Store::open);
  ASSERT_GT(fixture.log_size(), 0u);
  testing::internal::CaptureStderr();
  orvane::app::exit::finish(*fixture.app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fixture.log_size(), 0u);
}

TEST(ExitFinishTest, a_store_that_failed_or_is_still_opening_is_skipped_without_waiting_or_a_word) {
  for (Store store_state : {Store::failed, Store::still_opening}) {
    ExitFixture fixture(store_state);
    testing::internal::CaptureStderr();
    const auto began = Clock::now();
    orvane::app::exit::finish(*fixture.app);
    EXPECT_LT(Clock::now() - began, 2s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(ExitFinishTest, a_save_that_never_settles_holds_the_steps_to_their_limit_and_no_longer) {
  ExitFixture fixture(Store::open);
  auto stuck = orvane::profiles::WORKSPACE_SAVES.begin();
  testing::internal::CaptureStderr();
  const auto began = Clock::now();
  orvane::app::exit::finish(*fixture.app);
  const auto took = Clock::now() - began;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvane's exit steps did not all finish in 3.5s\n");
  EXPECT_GE(took, 3400ms);
  EXPECT_LT(took, 20s);  // bounded, not timed: the machine may be loaded
  EXPECT_EQ(fixture.log_size(), 0u);  // the checkpoint still ran
}

}  // namespace
