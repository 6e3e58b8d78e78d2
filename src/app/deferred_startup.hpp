// The deferred start-up: the work that waits until the main window has been
// revealed (or the reveal fallback fired), so that it never slows the first
// paint. Runs once per process:
//
//   start ──first caller only──> task: wait 500 ms
//     ──> integrity check on the store lane [verify_deferred_integrity]
//           failed ──> line on stderr, reload the main page (the front end
//                      finds the store refused and shows its recovery
//                      screen); nothing is pruned
//           passed / nothing to check ──> prune on the store lane [prune]
#pragma once

#include <chrono>

#include "app/app_handle.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/runtime/task.hpp"

namespace orvane::app::deferred_startup {

inline constexpr std::chrono::milliseconds kDelay{500};
inline constexpr std::string_view kIntegrityFailedLine =
    "Orvane's local store failed its integrity check; showing recovery\n";

// Starts the deferred start-up as a task of the shared runtime, the first
// time it is called in the process; later calls do nothing. `app` outlives
// the runtime.
void start(AppHandle& app);

// The task itself (for tests, which run it without the once-per-process
// switch).
runtime::Task<void> run(AppHandle& app, std::chrono::milliseconds delay = kDelay);

// Agent activity, expired run tokens and old write-journal data; each step's
// failure is ignored and the next still runs. Blocking store work.
void prune(profiles::ProfileStore& store);

}  // namespace orvane::app::deferred_startup
