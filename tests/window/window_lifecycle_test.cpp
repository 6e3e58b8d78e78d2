// The main window's life in a real window under X, with the real command
// table behind the bridge: the page reveals the window through
// `reveal_main_window`; without a reveal the native fallback shows it 8
// seconds after setup; a close request after the reveal is held back and
// asks the front end to confirm the quit, one before the reveal closes the
// window; either way the geometry is saved, and the next start puts the
// window back where it was (but not on a monitor that is not there). Also the
// title bar marker and the early show's theme colours.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/context.hpp"
#include "app/launch_state.hpp"
#include "app/shell_control.hpp"
#include "app/window/main_window.hpp"
#include "app/window/setup.hpp"
#include "app/window/window_state_gtk.hpp"
#include "app/window_reveal.hpp"
#include "app/window_state.hpp"
#include "commands/command_table.hpp"
#include "core/usage_counts/usage_counts.hpp"
#include "test_assets.hpp"
#include "window_test_support.hpp"

namespace orvane::app::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::pump_for;
using test_support::pump_until;

constexpr auto kWindowLimit = 15s;

// The page exposes the reveal as the front end makes it, through the real
// bridge client.
constexpr std::string_view kRevealModule = R"(
import { invoke } from "/assets/bridge.js";
window.revealNow = () => invoke("reveal_main_window", {}).then(
  (value) => { window.revealAnswer = "resolved:" + JSON.stringify(value); },
  (error) => { window.revealAnswer = "rejected:" + JSON.stringify(error); });
window.callCommand = (key, cmd, args) => invoke(cmd, args).then(
  (value) => { window[key] = "resolved:" + JSON.stringify(value); },
  (error) => { window[key] = "rejected:" + JSON.stringify(error); });
window.pageReady = true;
)";

std::string real_bridge_client() {
  AssetProvider real;
  for (const auto& [key, compressed] : real.list()) {
    if (key.starts_with("/assets/bridge-") && key.ends_with(".js")) {
      auto bytes = real.get(key);
      return std::string(bytes->begin(), bytes->end());
    }
  }
  ADD_FAILURE() << "the embedded front end has no bridge client";
  return {};
}

// Events the back end sends to the front end.
class EventRecorder final : public commands::WindowLink {
 public:
  std::string label() const override { return "main"; }
  void emit(std::string_view event, const commands::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload.dump());
  }
  void send_channel(std::uint32_t, const commands::Json&) override {}
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class WindowLifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::start_gtk_for_tests(); }

  void SetUp() override {
    ORVANE_SKIP_WITHOUT_DISPLAY();
    char pattern[] = "/tmp/orvane-window-life-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    assets_.file("/index.html",
                 "<!doctype html><html><head><meta charset=\"utf-8\">"
                 "<script type=\"module\" src=\"/reveal.js\"></script></head><body>page</body></html>")
        .file("/reveal.js", kRevealModule)
        .file("/assets/bridge.js", real_bridge_client());
  }

  void TearDown() override {
    windows_.clear();
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // One "start": fresh managed state, a hidden main window with the window
  // shell, and the events recorded.
  struct Run {
    std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
    std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
    MainWindow* window = nullptr;
  };

  Run start() {
    Run run;
    run.app->manage(std::make_shared<WindowReveal>());
    run.app->manage(std::make_shared<ShellControl>());
    run.app->manage(std::make_shared<LaunchState>());
    run.app->manage(std::make_shared<usage_counts::CrashReporting>(true));
    run.app->set_main_window(run.events);
    MainWindow::Options options;
    options.context = std::make_shared<const ApplicationContext>(build_context());
    options.assets = std::make_shared<const AssetProvider>(assets_.table());
    options.dispatch = [app = run.app](commands::CallRecord call) {
      return commands::dispatch_command(*app, std::move(call));
    };
    windows_.push_back(MainWindow::create(nullptr, std::move(options)));
    run.window = windows_.back().get();
    install_main_window_shell(*run.app, *run.window);
    // Tasks the run started (the deferred start-up after a reveal) may still
    // wait on the runtime after the test: the handles live as long as the
    // process, like the application's.
    static auto* kept = new std::vector<std::shared_ptr<AppHandle>>();
    kept->push_back(run.app);
    return run;
  }

  void load(Run& run) {
    run.window->load_entry_page();
    ASSERT_TRUE(pump_until([&] { return run.app->state<WindowReveal>().main_page_loaded(); }, kWindowLimit));
    ASSERT_TRUE(pump_until([&] { return eval(run, "window.pageReady === true") == "true"; }, kWindowLimit))
        << "the page's module did not run";
  }

  static bool mapped(const Run& run) {
    return run.window->window() && gtk_widget_get_mapped(GTK_WIDGET(run.window->window()));
  }

  std::string eval(Run& run, const std::string& expression) {
    struct Outcome {
      bool done = false;
      std::string value;
    } outcome;
    std::string script = "String(" + expression + ")";
    webkit_web_view_evaluate_javascript(
        run.window->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto& outcome = *static_cast<Outcome*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value) {
            char* text = jsc_value_to_string(value);
            outcome.value = text;
            g_free(text);
            g_object_unref(value);
          }
          outcome.done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; })) << expression;
    return outcome.value;
  }

  fs::path state_file() const { return folder_ / "window-state.json"; }

  // Waits until the window reports the geometry the test gave it.
  bool settle_geometry(Run& run, int x, int y, int width, int height) {
    return pump_until(
        [&] {
          auto geometry = current_geometry(run.window->window());
          return geometry && geometry->x == x && geometry->y == y && geometry->width == static_cast<unsigned>(width) &&
                 geometry->height == static_cast<unsigned>(height);
        },
        kWindowLimit);
  }

  fs::path folder_;
  test_support::TestAssets assets_;
  std::vector<std::unique_ptr<MainWindow>> windows_;
};

TEST_F(WindowLifecycle, ThePageRevealsTheWindow) {
  Run run = start();
  load(run);
  EXPECT_FALSE(mapped(run)) << "the window showed itself before the reveal";

  eval(run, "window.revealNow()");
  ASSERT_TRUE(pump_until([&] { return eval(run, "window.revealAnswer !== undefined") == "true"; }, kWindowLimit));
  EXPECT_EQ(eval(run, "window.revealAnswer"), "resolved:null");
  EXPECT_TRUE(run.app->state<WindowReveal>().revealed.load());
  EXPECT_TRUE(pump_until([&] { return mapped(run); }, kWindowLimit)) << "the reveal did not show the window";
}

TEST_F(WindowLifecycle, ThePageSetsTheWindowTitle) {
  Run run = start();
  load(run);
  eval(run, R"(window.callCommand("titled", "set_window_title", {title: "report.sql \u2014 Orvane", edited: true}))");
  ASSERT_TRUE(pump_until([&] { return eval(run, "window.titled !== undefined") == "true"; }, kWindowLimit));
  EXPECT_EQ(eval(run, "window.titled"), "resolved:null");
  EXPECT_STREQ(gtk_window_get_title(run.window->window()), "report.sql \u2014 Orvane");

  eval(run, R"(window.callCommand("untitled", "set_window_title", {title: "x"}))");
  ASSERT_TRUE(pump_until([&] { return eval(run, "window.untitled !== undefined") == "true"; }, kWindowLimit));
  EXPECT_TRUE(eval(run, "window.untitled").starts_with("rejected:\"")) << "refused with a plain string";
  EXPECT_STREQ(gtk_window_get_title(run.window->window()), "report.sql \u2014 Orvane");
}

TEST_F(WindowLifecycle, WithoutARevealTheFallbackShowsTheWindowAfterEightSeconds) {
  Run run = start();
  load(run);
  const auto started = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  window_reveal::start_fallback(*run.app);
  pump_for(7500ms);
  EXPECT_FALSE(mapped(run)) << "the fallback came before 8 seconds";
  const bool shown = pump_until([&] { return mapped(run); }, 5s);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shown) << "the fallback never showed the window";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_FALSE(run.app->state<WindowReveal>().revealed.load()) << "the fallback is not a reveal";
  EXPECT_NE(printed.find("did not show its window in time"), std::string::npos) << printed;
}

TEST_F(WindowLifecycle, ACloseAfterTheRevealIsHeldAndAsksTheFrontEnd) {
  Run run = start();
  set_up_window_state(*run.app, run.window->window(), state_file());
  load(run);
  eval(run, "window.revealNow()");
  ASSERT_TRUE(pump_until([&] { return mapped(run); }, kWindowLimit));

  gtk_window_close(run.window->window());
  pump_for(200ms);
  ASSERT_NE(run.window->window(), nullptr) << "the window was closed";
  EXPECT_TRUE(mapped(run));
  EXPECT_EQ(run.events->events(), std::vector<std::string>{"request-application-quit null"});
  EXPECT_TRUE(load_window_state(state_file())) << "the close request did not save the window state";

  // A second request asks again.
  gtk_window_close(run.window->window());
  pump_for(200ms);
  EXPECT_EQ(run.events->events().size(), 2u);
}

TEST_F(WindowLifecycle, ACloseBeforeTheRevealClosesTheWindowAndStillSaves) {
  Run run = start();
  set_up_window_state(*run.app, run.window->window(), state_file());
  run.window->show();
  ASSERT_TRUE(pump_until([&] { return mapped(run); }, kWindowLimit));
  gtk_window_close(run.window->window());
  EXPECT_TRUE(pump_until([&] { return run.window->window() == nullptr; }, kWindowLimit)) << "the window stayed";
  EXPECT_TRUE(run.events->events().empty());
  EXPECT_TRUE(load_window_state(state_file()));
}

TEST_F(WindowLifecycle, GeometrySavedOnCloseIsRestoredAtTheNextStart) {
  {
    Run first = start();
    set_up_window_state(*first.app, first.window->window(), state_file());
    first.app->state<WindowReveal>().revealed.store(true);
    first.window->show();
    ASSERT_TRUE(pump_until([&] { return mapped(first); }, kWindowLimit));
    gtk_window_move(first.window->window(), 150, 120);
    gtk_window_resize(first.window->window(), 1000, 700);
    ASSERT_TRUE(settle_geometry(first, 150, 120, 1000, 700)) << "the window did not take the test's geometry";
    pump_for(100ms);
    gtk_window_close(first.window->window());
    pump_for(100ms);
  }
  auto saved = load_window_state(state_file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (WindowState{1, 150, 120, 1000, 700, false}));

  Run second = start();
  set_up_window_state(*second.app, second.window->window(), state_file());
  second.window->show();
  ASSERT_TRUE(pump_until([&] { return mapped(second); }, kWindowLimit));
  EXPECT_TRUE(settle_geometry(second, 150, 120, 1000, 700)) << "the saved geometry was not restored";
}

TEST_F(WindowLifecycle, APositionOffEveryMonitorIsNotRestored) {
  std::ofstream(state_file()) << window_state_text(WindowState{1, 9000, 9000, 1000, 700, false});
  Run run = start();
  set_up_window_state(*run.app, run.window->window(), state_file());
  run.window->show();
  ASSERT_TRUE(pump_until([&] { return mapped(run); }, kWindowLimit));
  pump_for(200ms);
  auto geometry = current_geometry(run.window->window());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1000u) << "the size is restored";
  EXPECT_EQ(geometry->height, 700u);
  EXPECT_LT(geometry->x, 1600) << "the window was placed off the screen";
  EXPECT_LT(geometry->y, 1000);
}

TEST_F(WindowLifecycle, TheTitleBarMarkerTurnsTheSystemTitleBarOn) {
  Run plain = start();
  plain.app->set_data_dir(folder_);
  window_chrome::apply_before_show(*plain.app, plain.window->window());
  EXPECT_FALSE(gtk_window_get_decorated(plain.window->window())) << "the configuration has no decorations";

  std::ofstream(folder_ / "system-title-bar") << "anything";
  Run marked = start();
  marked.app->set_data_dir(folder_);
  window_chrome::apply_before_show(*marked.app, marked.window->window());
  EXPECT_TRUE(gtk_window_get_decorated(marked.window->window()));
}

TEST_F(WindowLifecycle, TheEarlyShowUsesTheThemesBackground) {
  GtkSettings* settings = gtk_settings_get_default();
  struct Case {
    bool dark;
    double red, green, blue;
  };
  for (const Case& c : {Case{false, 245, 245, 243}, Case{true, 10, 10, 11}}) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", c.dark ? TRUE : FALSE, nullptr);
    Run run = start();
    window_reveal::show_before_page(*run.app, run.window);
    GdkRGBA colour{};
    webkit_web_view_get_background_color(run.window->web_view(), &colour);
    EXPECT_NEAR(colour.red * 255, c.red, 0.5) << "dark " << c.dark;
    EXPECT_NEAR(colour.green * 255, c.green, 0.5) << "dark " << c.dark;
    EXPECT_NEAR(colour.blue * 255, c.blue, 0.5) << "dark " << c.dark;
    EXPECT_TRUE(pump_until([&] { return mapped(run); }, kWindowLimit)) << "the window was not shown early";
  }
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);

  Run background = start();
  background.app->state<LaunchState>().background = true;
  window_reveal::show_before_page(*background.app, background.window);
  pump_for(300ms);
  EXPECT_FALSE(mapped(background)) << "a background launch showed its window";
}

}  // namespace
}  // namespace orvane::app::window
