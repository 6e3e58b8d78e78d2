// The parts of the desktop start-up that do not need the window: start time,
// the local store's start-up thread and the managed state. The desktop
// application (src/app/window) and the headless command driver both run them,
// so the driver exercises the real start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "app/app_handle.hpp"
#include "app/context.hpp"
#include "app/launch_state.hpp"
#include "contracts/settings.hpp"

namespace orvane::app {

// What the store thread hands to the store continuation: the settings record
// it read, absent when the store did not open, the settings could not be
// read, or the thread ended abnormally. Written by the thread before it ends,
// read after it has been joined.
struct StoreThreadResult {
  std::optional<contracts::settings::OrvaneSettings> settings;
};

struct Startup {
  std::shared_ptr<AppHandle> app;
  // Milliseconds since the Unix epoch, 0 before it; read once.
  std::int64_t start_time_ms = 0;
  // The store thread "orvane-store-open"; absent when it could not start.
  std::optional<std::thread> store_thread;
  std::shared_ptr<StoreThreadResult> store_result = std::make_shared<StoreThreadResult>();
};

std::int64_t read_start_time_ms();

// Finds the data folder, starts the store thread and registers the managed
// state. Returns at once; the store opens in parallel.
Startup begin_startup(const ApplicationContext& context, LaunchState launch = {});

// The store continuation: waits for the store thread, then runs
// store_startup::after_store_opened with the settings it read. Blocking; run
// it on the blocking pool (or a thread of its own) once the window exists.
void run_store_continuation(Startup& startup);

// After the exit sequence (app/exit.hpp), which has checkpointed the store:
// waits for the store thread, stops the shared runtime and answers every call
// still unanswered with its fallback error.
void stop_after_exit(Startup& startup);

}  // namespace orvane::app
