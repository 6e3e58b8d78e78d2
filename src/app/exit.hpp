// The exit sequence: what runs on the main thread once the event loop has
// ended for good, before the runtime stops and the process goes away.
//
//   1. stop fix-agent launches (their process groups)
//   2. stop backup and restore tools (their process groups)
//   3. four final steps together, at most 3.5 s:
//        a. pending tab-state saves settle, then the store lane runs dry
//        b. live session recordings finish
//        c. usage counts are written, due reports sent (3 s)
//        d. crash reports are flushed (2 s)
//   4. an overrun is one line on standard error
//   5. the local store is checkpointed, when it is open and sound
//   6. crash reports are flushed once more (2 s)
//
// It never asks anything and never fails: a step that goes wrong or takes
// too long is left behind, and the sequence goes on. No database connection
// is closed here.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "core/runtime/task.hpp"

namespace orvane::agents {
class FixRuns;
}
namespace orvane::backups {
class BackupJobs;
}

namespace orvane::app::exit {

using Step = runtime::Task<void>;

// The limit of the final steps together.
inline constexpr std::chrono::milliseconds kFinalStepsLimit{3500};

// Starts every step as a task of its own on the shared runtime and waits
// until all have ended or `limit` has passed; whether all ended in time.
// Failures of the steps are ignored; steps still running at the limit are
// left to run. When now + limit overflows, there is no deadline.
runtime::Task<bool> within(std::vector<Step> steps, std::chrono::steady_clock::duration limit);

// Runs the whole sequence; called once, on the main thread, while the shared
// runtime still runs.
void finish(AppHandle& app);

// Steps 1 and 2, apart for tests: cancel every run or job and stop its
// process group. Fix-agent runs keep their process in the slot; backup jobs
// give it up.
void stop_fix_runs(agents::FixRuns& runs);
void stop_backup_jobs(backups::BackupJobs& jobs);

// A duration as the overrun message writes it ("3.5s", "250ms").
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace orvane::app::exit
