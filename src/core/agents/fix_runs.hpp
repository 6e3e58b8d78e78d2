// Fix-agent runs as the exit sequence sees them: the managed map of running
// launches, each with its cancellation token and the process slot of the
// external agent it started.
//
// This is their first form: the map exists (empty at start-up) and the exit
// sequence walks it; starting fix-agent launches joins with the agent
// launcher subsystem.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/processes/tracked_child.hpp"
#include "core/runtime/cancellation.hpp"

namespace orvane::agents {

struct FixRun {
  runtime::CancellationToken cancel;
  // The process slot: the launched agent while it runs.
  std::mutex process_mutex;
  std::shared_ptr<processes::TrackedChild> process;
};

class FixRuns {
 public:
  std::mutex mutex;
  // Run id -> run; guarded by `mutex`.
  std::map<std::string, std::shared_ptr<FixRun>> runs;
};

namespace fix_launcher {

// Stops a launched process and its whole process group; nothing without a
// process or once it has been reaped. Failures are ignored.
inline void kill_tree(const std::shared_ptr<processes::TrackedChild>& process) {
  if (process) process->kill_tree();
}

}  // namespace fix_launcher
}  // namespace orvane::agents
