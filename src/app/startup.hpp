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

namespace orvane::app {

struct Startup {
  std::shared_ptr<AppHandle> app;
  // Milliseconds since the Unix epoch, 0 before it; read once.
  std::int64_t start_time_ms = 0;
  // The store thread "orvane-store-open"; absent when it could not start.
  std::optional<std::thread> store_thread;
};

std::int64_t read_start_time_ms();

// Finds the data folder, starts the store thread and registers the managed
// state. Returns at once; the store opens in parallel.
Startup begin_startup(const ApplicationContext& context, LaunchState launch = {});

// The store continuation: waits for the store thread, then starts the
// background work that needs the store. Blocking; run it on the blocking pool
// (or a thread of its own) once the window exists.
void run_store_continuation(Startup& startup);

// After the exit sequence (app/exit.hpp), which has checkpointed the store:
// waits for the store thread and stops the shared runtime.
void stop_after_exit(Startup& startup);

// The headless and minimal exit: stops the shared runtime and folds the
// store's write-ahead log back into the file.
void shut_down(Startup& startup);

}  // namespace orvane::app
