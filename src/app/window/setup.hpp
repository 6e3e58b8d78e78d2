// The setup step: what runs once on the main thread after the main window
// exists and before the main loop serves it. In order:
//
//    1 title bar choice [window_chrome::apply_before_show]
//    2 early show with the theme's background [window_reveal::show_before_page]
//    3 application data folder (none: the step fails)
//    4 create it (failure: the step fails)
//    6 crash-report consent
//    7 reveal fallback timer (8 s from here)
//    8 usage counts loaded; 9 flush task (every 60 s); 10 report task
//      (first pass 15..119 s after setup, then every 6 hours)
//   11 window geometry: load, restore, track [set_up_window_state]
//   12 sample database path offered to the connection manager
//   13 store continuation on the blocking pool
//   15 launch arguments become open requests
//
// Step 5 (the store opened outside the shell's folder) cannot happen here:
// the store thread and the shell take the folder from the one place,
// AppHandle::data_dir. Step 14 (files dropped on the window) is not built:
// the web view takes drops itself.
#pragma once

#include <future>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/startup.hpp"
#include "app/window/main_window.hpp"
#include "core/result.hpp"

namespace orvane::app {

namespace window_chrome {
// Turns the main window's decorations on when the data folder holds the
// title bar marker; otherwise the window keeps its configuration's.
void apply_before_show(const AppHandle& app, GtkWindow* window);
}  // namespace window_chrome

namespace window_reveal {
// Themed background for the window and its web view, and the window shown
// unless this is a background launch. Not focused, not un-minimised.
void show_before_page(const AppHandle& app, window::MainWindow* main_window);
// Whether the window's desktop theme is dark.
bool prefers_dark_theme(GtkWidget* widget);
}  // namespace window_reveal

namespace window {

// Registers the window shell (MainWindowShell), the page-load hook that
// marks the main page loaded, and the shell hooks persist_window_state and
// reload_main_page (keeping the other hooks).
void install_main_window_shell(AppHandle& app, MainWindow& main_window);

struct SetupOutcome {
  // Ready once the store continuation has ended (or was dropped unrun).
  std::shared_future<void> store_continuation_done;
};

// The step. `arguments` is the process's argument list, program path first.
// Fails with the error text when the data folder is missing or cannot be
// created; start-up then ends.
Result<SetupOutcome, std::string> run_setup_step(Startup& startup, MainWindow* main_window,
                                                 const std::vector<std::string>& arguments);

}  // namespace window
}  // namespace orvane::app
