// The main window's geometry across runs: the record, its file
// "window-state.json" in the application data folder, and the rules that do
// not need the window (the bounds a loaded record must meet, the monitor
// test that decides whether a saved position is used, the normal-geometry
// tracking). The GTK side (restore, window events, the close guard) is in
// src/app/window/window_state_gtk.cpp.
//
// File (UTF-8, two-space indentation, no line break at the end):
//   {
//     "version": 1,        u32, always 1; any other value: file ignored
//     "x": -1280,          i32, outer left edge, physical pixels
//     "y": 0,              i32, outer top edge
//     "width": 1200,       u32, inner width, 900..16384
//     "height": 800,       u32, inner height, 600..16384
//     "maximized": false
//   }
// Keys in any order when read, all six required, a repeated key or a
// number that does not fit its field makes the file invalid; other keys are
// ignored. A file that does not load is left as it is until the next save
// replaces it (whole: temporary file, fsync, rename).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "core/json/codec.hpp"

namespace orvane::app {

inline constexpr std::string_view kWindowStateFileName = "window-state.json";

struct WindowState {
  std::uint32_t version = 1;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 1200;
  std::uint32_t height = 800;
  bool maximized = false;
};
ORVANE_RECORD(WindowState, version, x, y, width, height, maximized)

inline bool operator==(const WindowState& a, const WindowState& b) {
  return a.version == b.version && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.maximized == b.maximized;
}

// The geometry used when the window cannot be asked for its own.
inline constexpr WindowState kFallbackWindowState{1, 0, 0, 1200, 800, false};

// The record in a file's text, when it is valid and within the bounds.
std::optional<WindowState> parse_window_state(std::string_view text);

// The file's record; nothing for an absent, unreadable or invalid file.
// Prints nothing.
std::optional<WindowState> load_window_state(const std::filesystem::path& path);

// The file's text for a record.
std::string window_state_text(const WindowState& state);

// Replaces the file with the record; a failure is printed to stderr
// ("Orvane could not save its window state: {}").
void save_window_state(const std::filesystem::path& path, const WindowState& state);

// A monitor's work area (the monitor less panels and docks), physical pixels.
struct WorkArea {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Whether a saved position may be applied: with no monitor list, yes;
// otherwise only when one work area overlaps the saved rectangle by more
// than 63 pixels across and more than 31 down.
bool position_fits_monitors(const WindowState& state, const std::vector<WorkArea>& work_areas);

// The last geometry seen while the window was not maximized, shared by the
// window-event handler and the savers. Its `maximized` is not used.
class NormalWindowState {
 public:
  explicit NormalWindowState(WindowState initial) : state_(initial) {}
  void replace(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    state_ = WindowState{1, x, y, width, height, false};
  }
  WindowState copy() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  WindowState state_;
};

// Managed state, created once per run when the main window's geometry is
// tracked (register_window_state_persistence in src/app/window/). The
// window-event handler keeps the two flags current on the main thread, so a
// save needs no window call and may run on any thread.
struct WindowStatePersistence {
  WindowStatePersistence(std::filesystem::path file, WindowState initial)
      : path(std::move(file)), normal(std::make_shared<NormalWindowState>(initial)) {}

  const std::filesystem::path path;
  const std::shared_ptr<NormalWindowState> normal;
  // Whether the window is maximized now.
  std::atomic<bool> maximized{false};
  // Whether the main window still exists.
  std::atomic<bool> window_exists{true};
};

// Saves the main window's state now: its last normal geometry with its
// current maximized state. Nothing without the persistence object or once
// the window is gone. Any thread; blocks for the file write.
void persist_window_state(const AppHandle& app);

// The record to save now: the normal geometry with the window's current
// maximized state.
inline WindowState state_to_save(const NormalWindowState& normal, bool maximized) {
  WindowState state = normal.copy();
  state.maximized = maximized;
  return state;
}

// The initial normal state at start-up: a loaded maximized record as it is;
// otherwise the window's geometry after the restore, or the fallback when
// the window could not be asked.
WindowState initial_normal_state(const std::optional<WindowState>& loaded,
                                 const std::optional<WindowState>& current_geometry);

}  // namespace orvane::app
