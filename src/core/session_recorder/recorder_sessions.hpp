// Session recordings as the application shell uses them: the managed
// registry of live recordings, which the exit sequence drains and finishes.
//
// This is its first form: the registry exists (empty at start-up); no
// recording can run yet, so draining gives nothing and finishing has nothing
// to do. Recording joins with the session recorder subsystem.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/runtime/task.hpp"

namespace orvane::session_recorder {

// One live recording (its capture state joins with its subsystem).
struct LiveRecording {};

class RecorderSessions {
 public:
  // Removes and returns every live recording.
  std::vector<std::shared_ptr<LiveRecording>> drain() {
    std::lock_guard lock(mutex_);
    return std::exchange(live_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<LiveRecording>> live_;
};

// Finishes the drained recordings concurrently, each within 2 seconds; no
// failure reaches the caller.
inline runtime::Task<void> finish_running(std::vector<std::shared_ptr<LiveRecording>> /*recordings*/) { co_return; }

}  // namespace orvane::session_recorder
