// The monitor task, its tick and the idle message (see connection_monitor.hpp).
#include "core/connection_monitor/connection_monitor.hpp"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "contracts/connection_changes.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"

namespace orvane::connection_monitor {

std::string idle_disconnect_message(std::chrono::seconds idle_limit) {
  const auto seconds = static_cast<std::uint64_t>(idle_limit.count() < 0 ? 0 : idle_limit.count());
  const std::uint64_t minutes = seconds / 60;
  std::string part;
  if (minutes == 1) {
    part = "1 minute";
  } else if (minutes == 60) {
    part = "1 hour";
  } else if (seconds >= 3660 && minutes % 60 == 0) {
    part = std::to_string(seconds / 3600) + " hours";
  } else {
    part = std::to_string(minutes) + " minutes";
  }
  return "Disconnected after " + part + " without activity.";
}

PassTicker::PassTicker(Clock clock, Sleep sleep, std::chrono::steady_clock::duration period)
    : clock_(std::move(clock)), sleep_(std::move(sleep)), period_(period) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!sleep_) sleep_ = [](std::chrono::steady_clock::duration wait) { return runtime::sleep_for(wait); };
}

runtime::Task<void> PassTicker::tick() {
  const auto now = clock_();
  if (!next_due_) {
    next_due_ = now + period_;
    co_return;
  }
  const auto due = *next_due_;
  if (now < due) {
    co_await sleep_(due - now);
    // A tick that fires on time keeps the schedule, whatever the timer's own
    // lateness.
    next_due_ = due + period_;
  } else {
    next_due_ = now + period_;
  }
}

namespace {

// A free coroutine rather than a capturing coroutine lambda: its frame owns
// the ticker, whatever becomes of the function object that started it.
runtime::Task<bool> next_tick(std::shared_ptr<PassTicker> ticker) {
  co_await ticker->tick();
  co_return true;
}

}  // namespace

PassTrigger periodic_trigger() {
  auto ticker = std::make_shared<PassTicker>();
  return [ticker] { return next_tick(ticker); };
}

runtime::Task<void> run_monitor_pass(app::AppHandle& app) {
  auto manager = app.try_state<connections::ConnectionManager>();
  auto stores = app.try_state<profiles::ProfileStoreState>();
  if (!manager || !stores) co_return;
  const std::vector<contracts::ProfileConnectionChange> changes = co_await manager->check_connections(stores);
  for (const contracts::ProfileConnectionChange& change : changes) {
    try {
      app.emit(kConnectionChangedEvent, json::to_value(change));
    } catch (const std::exception&) {
      // Not retried; the remaining changes are still sent.
    }
  }
}

runtime::Task<void> run_connection_monitor(std::weak_ptr<app::AppHandle> weak_app, PassTrigger trigger) {
  while (true) {
    const bool go_on = co_await trigger();
    if (!go_on) co_return;
    // Held for one pass only: between passes the monitor keeps nothing alive.
    const std::shared_ptr<app::AppHandle> app = weak_app.lock();
    if (!app) co_return;
    // Nothing in a pass stops the monitor, not even a wait deep inside it
    // that was cancelled: that pass is lost, the next tick comes as usual.
    // Every guard the pass held was released on the way out.
    try {
      co_await run_monitor_pass(*app);
    } catch (const std::exception& fault) {
      std::fprintf(stderr, "Orvane's connection monitor pass failed: %s\n", fault.what());
    }
  }
}

void start_connection_monitor(app::AppHandle& app) {
  std::weak_ptr<app::AppHandle> weak_app = app.weak_from_this();
  if (weak_app.expired()) return;
  runtime::Runtime::shared().spawn(run_connection_monitor(std::move(weak_app), periodic_trigger()));
}

}  // namespace orvane::connection_monitor
