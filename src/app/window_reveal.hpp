// The main window's reveal: shown early by the setup step with the theme's
// background, revealed by the front end (`reveal_main_window`) when its page
// is ready, or by a native fallback 8 seconds after setup when the page never
// asks. A background launch for an agent keeps the window hidden until
// something asks to bring it forward.
//
//   setup ──show_before_page──> shown (hidden in a background launch)
//     │                           │
//     │ start_fallback            │ page loaded [mark_main_page_loaded]
//     ▼                           ▼
//   8 s later ─────────────> reveal [reveal_main_window]: `revealed`,
//   [start_fallback] shows        show unless background without request,
//   the window only when it       deferred_startup::start
//   is neither revealed nor
//   visible (and not an unasked background launch); both paths start the
//   deferred start-up, which runs once.
//
// focus_main_window is the bring-forward of second launches and open
// requests: at once when the page has loaded, else by setting
// `show_requested` so that the reveal (or the fallback) shows the window.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace orvane::app {

// Managed state, registered by the start-up with every flag false. No flag
// is ever cleared during a run.
class WindowReveal {
 public:
  // The front end has revealed the main window at least once. Read by the
  // main window's close guard.
  std::atomic<bool> revealed{false};
  // Something asked to bring the window forward before its page had loaded.
  std::atomic<bool> show_requested{false};

  // The main web view has finished loading a page (set again by reloads).
  void mark_main_page_loaded() {
    std::lock_guard lock(page_mutex_);
    main_page_loaded_ = true;
  }
  bool main_page_loaded() const {
    std::lock_guard lock(page_mutex_);
    return main_page_loaded_;
  }

 private:
  mutable std::mutex page_mutex_;
  bool main_page_loaded_ = false;
};

namespace window_reveal {

inline constexpr std::chrono::milliseconds kFallbackDelay{8000};
inline constexpr std::string_view kFallbackMessage = "The page did not show the main window; the native fallback did";

// Background colours (red, green, blue, alpha) of the early window.
struct Rgba {
  std::uint8_t red, green, blue, alpha;
};
inline constexpr Rgba kDarkBackground{10, 10, 11, 255};
inline constexpr Rgba kLightBackground{245, 245, 243, 255};

// Whether this process was launched in the background for an agent.
bool is_background_launch(const AppHandle& app);

// The command's work: sets `revealed`, reports a start-up failure the page
// met, shows the main window unless this is a background launch nobody asked
// to bring forward, and starts the deferred start-up (also when the show
// failed). Gives the shell's error text when the show failed. Runs on the
// shell's main thread.
std::optional<std::string> reveal(AppHandle& app, const std::optional<std::string>& failure);

// Starts the fallback timer as a task of the shared runtime. `app` outlives
// the runtime.
void start_fallback(AppHandle& app, std::chrono::milliseconds delay = kFallbackDelay);

}  // namespace window_reveal

// Brings the main window forward: un-minimised, shown and focused at once
// when its page has loaded; otherwise `show_requested` is set and the reveal
// shows it. Any thread.
void focus_main_window(AppHandle& app);

}  // namespace orvane::app
