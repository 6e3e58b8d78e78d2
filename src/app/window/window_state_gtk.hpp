// The main window's geometry on the GTK side: restoring a saved record,
// reading the current geometry, and the window-event handler that tracks the
// normal geometry and guards close requests.
//
// Close guard (the window's "delete-event"):
//   WindowReveal missing, or `revealed` set -> close prevented, the front end
//       receives "request-application-quit" (it ends the application through
//       `close_application`)
//   `revealed` not set (only the fallback showed the window) -> the window
//       closes
//   in both cases the window state is saved.
//
// All functions run on the GTK main thread. Positions and sizes are physical
// pixels: GTK's logical values times the window's scale factor.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "app/app_handle.hpp"
#include "app/window_state.hpp"

namespace orvane::app::window {

// The work areas of the display's monitors, in the order GDK lists them.
std::vector<WorkArea> monitor_work_areas(GtkWindow* window);

// Size; position when the saved rectangle lies on a monitor; maximized.
// Failures are printed and skipped.
void restore_window_state(GtkWindow* window, const WindowState& state);

// The window's outer position and inner size now (version 1, not
// maximized); nothing when the window cannot say.
std::optional<WindowState> current_geometry(GtkWindow* window);

// Creates WindowStatePersistence with `initial` as the normal state,
// registers it as managed state and connects the window-event handler.
void register_window_state_persistence(AppHandle& app, GtkWindow* window, const std::filesystem::path& path,
                                       const WindowState& initial);

// The start-up order: load, restore, choose the initial normal state,
// register. Nothing when there is no window.
void set_up_window_state(AppHandle& app, GtkWindow* window, const std::filesystem::path& path);

}  // namespace orvane::app::window
