// TrackedChild (see tracked_child.hpp).
#include "core/processes/tracked_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvane::processes {
namespace {

int status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

std::string system_text(int error) { return std::strerror(error); }

// Called through syscall(): glibc 2.36's <sys/pidfd.h> is not usable from C++
// (its declarations lack C linkage).
int pidfd_open(pid_t pid, unsigned int flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }
int pidfd_send_signal(int pidfd, int signal_number) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
}

}  // namespace

Result<std::shared_ptr<TrackedChild>, std::string> TrackedChild::spawn(const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // A group of its own; and the signals the parent blocks or handles (the
  // exit signals, for one) come back to their defaults in the child.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<char*> argv;
  std::string program = options.program;
  argv.push_back(program.data());
  std::vector<std::string> arguments = options.arguments;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawn_error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) return fail(system_text(spawn_error));

  // The child is ours and unreaped, so its id cannot have been reused yet.
  const int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int open_error = errno;
    ::kill(-pid, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    return fail(system_text(open_error));
  }
  return std::shared_ptr<TrackedChild>(new TrackedChild(pid, pidfd));
}

TrackedChild::~TrackedChild() {
  {
    std::lock_guard lock(mutex_);
    if (!status_ && !reap_locked(false)) {
      pidfd_send_signal(pidfd_, SIGKILL);
      ::kill(-pid_, SIGKILL);
      reap_locked(true);
    }
  }
  ::close(pidfd_);
}

std::optional<int> TrackedChild::reap_locked(bool block) {
  if (status_) return status_;
  siginfo_t info{};
  int result;
  do {
    result =
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | (block ? 0 : WNOHANG));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // Reaped by somebody else (ECHILD): its id is no longer ours to signal.
    status_ = -1;
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;  // still running
  status_ = status_of(info);
  return status_;
}

bool TrackedChild::kill_tree() {
  std::lock_guard lock(mutex_);
  if (status_) return false;
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    status_ = -1;  // reaped outside this type
    return false;
  }
  // Running or a zombie: the leader's id, which is the group's id, is still
  // reserved for it. The leader through its pidfd first, then the group
  // (members that outlived a zombie leader included).
  pidfd_send_signal(pidfd_, SIGKILL);
  ::kill(-pid_, SIGKILL);
  return true;
}

int TrackedChild::wait() {
  // Wait for the end without the mutex, so kill_tree() is never held up.
  pollfd watch{pidfd_, POLLIN, 0};
  while (::poll(&watch, 1, -1) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  return *reap_locked(true);
}

std::optional<int> TrackedChild::try_wait() {
  std::lock_guard lock(mutex_);
  return reap_locked(false);
}

}  // namespace orvane::processes
