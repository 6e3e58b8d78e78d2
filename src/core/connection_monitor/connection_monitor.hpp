// The connection monitor: one background task that looks after the live
// sessions of saved profiles. It starts once the local store has opened,
// runs a pass at once and then every 15 seconds until the process ends, and
// tells the window about every change with the event
// "profile-connection-changed" (payload ProfileConnectionChange).
//
// One pass (ConnectionManager::check_connections, connection_monitor.cpp
// and monitor_pass.cpp):
//   AUTO_RECONNECT on            -> lost-session pass  [reconnect_once]
//       per lost PostgreSQL profile, not running SQL:
//       change lock -> still lost? -> still not running SQL?
//       -> store and saved profile readable, no open transaction?
//            yes: ensure_saved_profile -> "reconnected" (or "lost" on failure)
//            no:  evict_lost_postgres_sessions -> "lost"
//   IDLE_DISCONNECT_MINUTES > 0  -> idle pass          [disconnect_idle]
//       scan under the activity mutex (busy profiles count as active now)
//       -> per idle profile: change lock -> still idle? -> editors may be
//       released? (no: activity noted) -> still connected?
//       -> disconnect_saved_profile, forget_activity -> "idle"
//
// Lock order: the change lock first, then (reconnection) the connect lock
// inside ensure_saved_profile, then registry map mutexes one at a time; the
// activity mutex alone. Once shutdown is reserved the change lock is
// refused and the monitor leaves every profile alone.
//
// Stopping: the task has no stop operation. It keeps only a weak reference
// to the application handle between passes and ends when the handle is
// gone; the runtime's stop destroys it where it waits (the tick's timer, a
// lock, a pool job's resumption), and every guard it holds is released with
// its frame.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/connections/activity.hpp"
#include "core/runtime/task.hpp"

namespace orvane::app {
class AppHandle;
}

namespace orvane::connection_monitor {

// The time between two passes.
inline constexpr std::chrono::seconds kPassPeriod{15};

// The event the monitor sends for each change.
inline constexpr const char* kConnectionChangedEvent = "profile-connection-changed";

// "Connection lost. Reconnect to continue."
inline constexpr const char* kConnectionLostMessage = "Connection lost. Reconnect to continue.";

// "Disconnected after {} without activity." with the limit as "1 minute",
// "1 hour", "N hours" (whole hours from 61 minutes on) or "N minutes".
std::string idle_disconnect_message(std::chrono::seconds idle_limit);

// The repeating tick between passes: the first tick is at once; a tick that
// is late (the previous pass overran the period) fires at once and the next
// one is due a full period after it, so missed ticks are not made up in a
// burst. Clock and sleep are injectable for tests.
class PassTicker {
 public:
  using Clock = connections::MonotonicClock;
  using Sleep = std::function<runtime::Task<void>(std::chrono::steady_clock::duration)>;

  explicit PassTicker(Clock clock = {}, Sleep sleep = {},
                      std::chrono::steady_clock::duration period = kPassPeriod);

  // Waits until the next tick is due.
  runtime::Task<void> tick();
  // When the tick after the last one is due; empty before the first tick.
  std::optional<std::chrono::steady_clock::time_point> next_due() const { return next_due_; }

 private:
  Clock clock_;
  Sleep sleep_;
  std::chrono::steady_clock::duration period_;
  std::optional<std::chrono::steady_clock::time_point> next_due_;
};

// What the monitor waits for before each pass: true runs a pass, false ends
// the task (only tests' triggers answer false).
using PassTrigger = std::function<runtime::Task<bool>()>;

// A trigger over a 15-second PassTicker on the steady clock.
PassTrigger periodic_trigger();

// One pass: looks up the managed ConnectionManager and ProfileStoreState
// (nothing happens when either is missing), runs check_connections and
// emits each change in order. A failed emission is dropped.
runtime::Task<void> run_monitor_pass(app::AppHandle& app);

// The monitor task: forever, waits for the trigger and runs a pass. Ends
// when the trigger says so or the application handle is gone. A pass that
// fails unexpectedly (an exception) is reported on standard error and the
// task goes on with the next tick.
runtime::Task<void> run_connection_monitor(std::weak_ptr<app::AppHandle> app, PassTrigger trigger);

// Starts the monitor on the shared runtime and returns at once. Called once
// by start-up after the local store has opened. A handle that is not owned
// by a shared pointer (some tests) gets no monitor.
void start_connection_monitor(app::AppHandle& app);

}  // namespace orvane::connection_monitor
