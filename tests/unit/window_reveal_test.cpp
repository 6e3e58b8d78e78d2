// The reveal's decisions with a recording window shell: when the reveal
// shows the window (a background launch only after a bring-forward request),
// and what the fallback does 8 seconds after setup in each state (shown
// only when not revealed, not visible, and not an unasked background
// launch). The fallback's delay is shortened here; its real length is tested
// with a real window (tests/window).
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/launch_state.hpp"
#include "app/window_reveal.hpp"
#include "app/window_shell.hpp"
#include "core/usage_counts/usage_counts.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

class RecordingShell final : public MainWindowShell {
 public:
  void post(std::function<void()> job) override {
    job();
    ++posts;
  }
  bool exists() const override { return true; }
  std::optional<std::string> show() override {
    ++shows;
    return refuse_show ? std::optional<std::string>("the window cannot be shown") : std::nullopt;
  }
  void bring_forward() override { ++brought_forward; }
  bool is_visible() const override { return visible; }
  std::optional<std::string> set_title(const std::string&) override { return std::nullopt; }
  void reload() override {}

  std::atomic<int> posts{0}, shows{0}, brought_forward{0};
  bool visible = false;
  bool refuse_show = false;
};

struct Harness {
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();

  explicit Harness(bool background) {
    app->manage(std::make_shared<WindowReveal>());
    app->manage(std::make_shared<LaunchState>(LaunchState{background}));
    app->manage(std::make_shared<usage_counts::CrashReporting>(true));
    app->manage(std::shared_ptr<MainWindowShell>(shell));
    // The deferred start-up that the reveal and the fallback start may
    // still run after the test: the handle lives as long as the process.
    static auto* kept = new std::vector<std::shared_ptr<AppHandle>>();
    kept->push_back(app);
  }
  WindowReveal& flags() { return app->state<WindowReveal>(); }
};

TEST(WindowReveal, ShowsUnlessABackgroundLaunchWasNotAskedForward) {
  struct Case {
    bool background;
    bool show_requested;
    int shows;
  };
  const std::vector<Case> cases = {{false, false, 1}, {false, true, 1}, {true, false, 0}, {true, true, 1}};
  for (const auto& c : cases) {
    Harness harness(c.background);
    harness.flags().show_requested.store(c.show_requested);
    EXPECT_EQ(window_reveal::reveal(*harness.app, std::nullopt), std::nullopt);
    EXPECT_TRUE(harness.flags().revealed.load());
    EXPECT_EQ(harness.shell->shows.load(), c.shows) << "background " << c.background << " requested " << c.show_requested;
  }
}

TEST(WindowReveal, AFailedShowIsTheAnswerAndTheRevealStillCounts) {
  Harness harness(false);
  harness.shell->refuse_show = true;
  EXPECT_EQ(window_reveal::reveal(*harness.app, "the bundle did not load"),
            std::optional<std::string>("the window cannot be shown"));
  EXPECT_TRUE(harness.flags().revealed.load());
}

TEST(WindowReveal, TheFallbackShowsOnlyAWindowNobodyRevealedOrShowed) {
  struct Case {
    const char* what;
    bool revealed;
    bool background;
    bool show_requested;
    bool visible;
    int brought_forward;
  };
  const std::vector<Case> cases = {
      {"hidden, never revealed", false, false, false, false, 1},
      {"revealed", true, false, false, false, 0},
      {"already visible", false, false, false, true, 0},
      {"background launch, nobody asked", false, true, false, false, 0},
      {"background launch asked forward", false, true, true, false, 1},
  };
  for (const auto& c : cases) {
    Harness harness(c.background);
    harness.flags().revealed.store(c.revealed);
    harness.flags().show_requested.store(c.show_requested);
    harness.shell->visible = c.visible;
    ::testing::internal::CaptureStderr();
    window_reveal::start_fallback(*harness.app, 1ms);
    for (int tick = 0; tick < 2000 && harness.shell->posts.load() == 0; ++tick) std::this_thread::sleep_for(1ms);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(harness.shell->posts.load(), 1) << c.what << ": the fallback never looked at the window";
    EXPECT_EQ(harness.shell->brought_forward.load(), c.brought_forward) << c.what;
    EXPECT_EQ(!printed.empty(), c.brought_forward == 1) << c.what << ": " << printed;
  }
}

}  // namespace
}  // namespace orvane::app
