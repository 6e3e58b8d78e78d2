// Set-up shared by the tests that open a real window under X: whether a
// display is there (and whether the run insists on one), starting GTK without
// a session bus, and running the main loop until a condition holds.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace orvane::test_support {

inline bool display_available() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

inline bool display_required() {
  const char* required = std::getenv("ORVANE_REQUIRE_DISPLAY");
  return required && std::string_view(required) == "1";
}

// For a suite's SetUpTestSuite; does nothing without a display (the tests
// then skip or fail in SetUp).
inline void start_gtk_for_tests() {
  if (!display_available()) return;
  // Without a session bus GLib would launch one that outlives the test;
  // the web view needs none.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-no-session-bus", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  gtk_init(nullptr, nullptr);
}

// Runs the main loop until `done` or the limit; false when the limit came first.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

}  // namespace orvane::test_support

// For a fixture's SetUp: skips the test without a display, or fails it when
// ORVANE_REQUIRE_DISPLAY=1. A macro because GTEST_SKIP and FAIL return from
// the function they stand in.
#define ORVANE_SKIP_WITHOUT_DISPLAY()                                                   \
  do {                                                                                  \
    if (!::orvane::test_support::display_available()) {                                 \
      if (::orvane::test_support::display_required()) {                                 \
        FAIL() << "DISPLAY is not set but ORVANE_REQUIRE_DISPLAY=1";                    \
      }                                                                                 \
      GTEST_SKIP() << "no X display (DISPLAY is not set)";                              \
    }                                                                                   \
  } while (0)
