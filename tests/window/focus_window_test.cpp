// Bringing the main window forward after a hand-over, in a real window with
// its web view (needs an X display): before the page has loaded only the
// reveal is asked to show the window (no empty frame appears early); once it
// has loaded, a hidden window is shown at once; and an agent's launch changes
// nothing at either time.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/app_handle.hpp"
#include "app/context.hpp"
#include "app/shell_control.hpp"
#include "app/window/main_window.hpp"
#include "app/window/setup.hpp"
#include "app/window_reveal.hpp"
#include "app/window/single_instance.hpp"
#include "test_assets.hpp"
#include "window_test_support.hpp"

namespace orvane::app::window {
namespace {

using namespace std::chrono_literals;
using test_support::pump_until;

// How long the page load and the window's mapping may take.
constexpr auto kWindowLimit = 15s;

class FocusWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::start_gtk_for_tests(); }

  void SetUp() override {
    ORVANE_SKIP_WITHOUT_DISPLAY();
    assets_.file("/index.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>x</body></html>");
    app_.manage(std::make_shared<WindowReveal>());
    app_.manage(std::make_shared<ShellControl>());

    MainWindow::Options options;
    options.context = std::make_shared<const ApplicationContext>(build_context());
    options.assets = std::make_shared<const AssetProvider>(assets_.table());
    options.dispatch = [](commands::CallRecord call) {
      call.reply.release();
      return false;
    };
    // The shell's own reveal (the page-load hook) is left out: the window
    // stays hidden unless the bring-forward shows it.
    window_ = MainWindow::create(nullptr, std::move(options));
    install_main_window_shell(app_, *window_);
  }

  void TearDown() override { window_.reset(); }

  void load_page() {
    window_->load_entry_page();
    ASSERT_TRUE(pump_until([&] { return window_->page_loaded(); }, kWindowLimit)) << "the page did not load";
  }

  bool shown() const { return gtk_widget_get_visible(GTK_WIDGET(window_->window())); }
  bool show_requested() { return app_.state<WindowReveal>().show_requested.load(); }

  test_support::TestAssets assets_;
  AppHandle app_;
  std::unique_ptr<MainWindow> window_;
};

const std::vector<std::vector<std::string>> kAgentLaunches = {
    {"/usr/bin/orvane", "--mcp-background"},
    {"/usr/bin/orvane", "mcp"},
    {"/usr/bin/orvane", "/tmp/report.sql", "--mcp-background"},
};

TEST_F(FocusWindow, BeforeThePageHasLoadedOnlyTheRevealIsAsked) {
  receive_hand_over(app_, {{"/usr/bin/orvane"}, "/tmp"});
  EXPECT_TRUE(show_requested());
  EXPECT_FALSE(shown()) << "the window came forward before its page had loaded";

  // Loading the page does not show it either: that is the reveal's work.
  load_page();
  EXPECT_FALSE(shown());
}

TEST_F(FocusWindow, WithoutAWindowTheRevealIsAsked) {
  AppHandle bare;
  bare.manage(std::make_shared<WindowReveal>());
  focus_main_window(bare);
  EXPECT_TRUE(bare.state<WindowReveal>().show_requested.load());
}

TEST_F(FocusWindow, AfterThePageHasLoadedAHiddenWindowComesForwardAtOnce) {
  load_page();
  ASSERT_FALSE(shown());
  receive_hand_over(app_, {{"/usr/bin/orvane", "/tmp/report.sql"}, "/tmp"});
  EXPECT_TRUE(shown());
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }, kWindowLimit))
      << "the window was never mapped";
  EXPECT_FALSE(show_requested()) << "a window already shown needs no reveal request";
}

TEST_F(FocusWindow, AnAgentLaunchChangesNothing) {
  for (const auto& arguments : kAgentLaunches) receive_hand_over(app_, {arguments, "/tmp"});
  EXPECT_FALSE(show_requested()) << "before the page loaded";
  load_page();
  for (const auto& arguments : kAgentLaunches) receive_hand_over(app_, {arguments, "/tmp"});
  EXPECT_FALSE(shown()) << "after the page loaded";
  EXPECT_FALSE(show_requested());
}

}  // namespace
}  // namespace orvane::app::window
