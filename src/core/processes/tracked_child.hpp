// TrackedChild: an external program that Orvane starts and may have to stop
// together with everything it started (fix-agent launches, backup and
// restore tools).
//
// The child runs in a process group of its own, so one signal reaches its
// whole tree. The parent keeps a pidfd for it: a process id can be reused by
// an unrelated process once the child has been reaped, but a pidfd keeps
// naming the one process it was opened for. kill_tree() therefore signals
// the group only while the pidfd says the child has not been reaped; as long
// as the leader is unreaped (running or a zombie) its id, and with it the
// group id, cannot belong to anybody else.
//
//   RUNNING --exits--> ZOMBIE --wait()--> REAPED
//   RUNNING/ZOMBIE --kill_tree()--> SIGKILL to the leader and its group
//   REAPED --kill_tree()--> nothing
//
// Reaping happens only through wait() (or the destructor), under the same
// mutex that kill_tree() holds between its check and its signal, so the two
// cannot interleave.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace orvane::processes {

struct SpawnOptions {
  // The program by full path; no shell and no PATH search.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> arguments;
  // Where standard output and error go; the null device when -1. Standard
  // input always comes from the null device.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

class TrackedChild {
 public:
  // Starts the program in a new process group with the default signal mask
  // and dispositions. The failure is the system's description.
  static Result<std::shared_ptr<TrackedChild>, std::string> spawn(const SpawnOptions& options);

  TrackedChild(const TrackedChild&) = delete;
  TrackedChild& operator=(const TrackedChild&) = delete;
  // A child still unreaped is killed with its group and reaped.
  ~TrackedChild();

  pid_t pid() const { return pid_; }

  // SIGKILL to the child and to its process group, unless the child has
  // already been reaped. Whether a signal was sent.
  bool kill_tree();
  // Waits for the child to end and reaps it; its exit status (128 plus the
  // signal number when a signal ended it). Later calls return the same.
  int wait();
  // The exit status when the child has ended and was reaped now or before;
  // none while it runs.
  std::optional<int> try_wait();

 private:
  TrackedChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  // With mutex_ held: reaps when the child has ended (blocking when asked).
  std::optional<int> reap_locked(bool block);

  const pid_t pid_;
  const int pidfd_;
  std::mutex mutex_;
  std::optional<int> status_;  // set once reaped
};

}  // namespace orvane::processes
