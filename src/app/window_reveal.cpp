// The reveal command's work, the fallback timer and the bring-forward.
#include "app/window_reveal.hpp"

#include <cstdio>
#include <memory>

#include "app/deferred_startup.hpp"
#include "app/launch_state.hpp"
#include "app/startup_trace.hpp"
#include "app/window_shell.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/usage_counts/usage_counts.hpp"

namespace orvane::app {
namespace window_reveal {
namespace {

// The fallback's look at the window, on the shell's main thread.
void show_if_still_hidden(AppHandle& app, MainWindowShell& shell) {
  if (!shell.exists()) return;
  auto& reveal = app.state<WindowReveal>();
  const bool revealed = reveal.revealed.load();
  const bool requested = reveal.show_requested.load();
  if (revealed) return;
  if (is_background_launch(app) && !requested) return;
  if (shell.is_visible()) return;
  std::fputs("Orvane's page did not show its window in time; showing it from the native side.\n", stderr);
  shell.bring_forward();
  if (auto reporting = app.try_state<usage_counts::CrashReporting>())
    reporting->capture_startup_problem("StartupFallback", kFallbackMessage);
}

runtime::Task<void> fallback_task(AppHandle& app, std::chrono::milliseconds delay) {
  co_await runtime::sleep_for(delay);
  deferred_startup::start(app);
  auto shell = app.try_state<MainWindowShell>();
  if (!shell) co_return;
  shell->post([&app, shell] { show_if_still_hidden(app, *shell); });
}

}  // namespace

bool is_background_launch(const AppHandle& app) {
  auto launch = app.try_state<LaunchState>();
  return launch && launch->background;
}

std::optional<std::string> reveal(AppHandle& app, const std::optional<std::string>& failure) {
  startup_trace::mark("page revealed the window");
  auto& flags = app.state<WindowReveal>();
  flags.revealed.store(true);
  if (failure) {
    if (auto reporting = app.try_state<usage_counts::CrashReporting>())
      reporting->capture_startup_problem("StartupFailure", *failure);
  }
  std::optional<std::string> shown_error;
  if (flags.show_requested.load() || !is_background_launch(app)) {
    if (auto shell = app.try_state<MainWindowShell>()) shown_error = shell->show();
  }
  deferred_startup::start(app);
  return shown_error;
}

void start_fallback(AppHandle& app, std::chrono::milliseconds delay) {
  runtime::Runtime::shared().spawn(fallback_task(app, delay));
}

}  // namespace window_reveal

void focus_main_window(AppHandle& app) {
  auto& flags = app.state<WindowReveal>();
  if (!flags.main_page_loaded()) {
    // A window whose page is still loading would show an empty frame; the
    // reveal (or the fallback) shows it instead, also in a background launch.
    flags.show_requested.store(true);
    return;
  }
  auto shell = app.try_state<MainWindowShell>();
  if (!shell) return;
  shell->post([shell] {
    if (shell->exists()) shell->bring_forward();
  });
}

}  // namespace orvane::app
