// Backup and restore jobs as the exit sequence sees them: the managed map of
// jobs, each with its cancellation token and the process slot of the
// external tool it runs.
//
// This is their first form: the map exists (empty at start-up) and the exit
// sequence walks it; running backup tools joins with the backups subsystem.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/processes/tracked_child.hpp"
#include "core/runtime/cancellation.hpp"

namespace orvane::backups {

struct BackupJob {
  runtime::CancellationToken cancel;
  // The process slot: the running tool, taken out when it is stopped.
  std::mutex process_mutex;
  std::shared_ptr<processes::TrackedChild> process;
};

class BackupJobs {
 public:
  std::mutex mutex;
  // Job id -> job; guarded by `mutex`.
  std::map<std::string, std::shared_ptr<BackupJob>> jobs;
};

}  // namespace orvane::backups
