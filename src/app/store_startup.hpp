// The work that waits for the local store at start-up: once the store thread
// has ended (whether or not the store opened), the store continuation starts
// the background services that live for the whole run.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/app_handle.hpp"
#include "contracts/settings.hpp"

namespace orvane::app {

// Managed state: whether this process has started its start-up auto-connect
// run (at most once).
struct EarlyAutoConnect {
  std::atomic<bool> started{false};
};

namespace store_startup {

// Starts, once per process, the start-up connection of the saved profiles
// marked for automatic connection. False when a run was already started.
bool start_early_auto_connect(AppHandle& app);

// Runs once, from the store continuation. `settings` is null when the store
// did not open or its settings could not be read: then there is no start-up
// auto-connect. The other services start in every case and meet the store's
// error themselves.
void after_store_opened(AppHandle& app, const contracts::settings::OrvaneSettings* settings,
                        std::int64_t start_time_ms);

}  // namespace store_startup
}  // namespace orvane::app
