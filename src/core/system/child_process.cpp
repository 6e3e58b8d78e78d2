// One run of an outside program: spawn, read both pipes under a deadline,
// reap; kill the process group on time-out or abandonment.
#include "core/system/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvane::child_process {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting run looks at the abandon flag.
constexpr std::chrono::milliseconds kAbandonCheck{100};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::error_code last_error() { return {errno, std::generic_category()}; }

Result<std::pair<Fd, Fd>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(last_error());
  return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
}

// The inherited environment with the request's variables set over it. The
// strings are owned here; the pointer array points into them.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      const std::string_view name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const auto& [override_name, value] : overrides) replaced = replaced || name == override_name;
      if (!replaced) entries_.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Reads what is there on one pipe: keeps up to `limit` bytes in `keep`,
// drops the rest. Returns false at end of stream or on a read error (what
// was read is kept).
template <class Sink>
bool drain(int fd, Sink&& sink) {
  std::array<char, 16384> chunk;
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      sink(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      // A chunk of our buffer may have held secret output.
      secure_wipe(chunk.data(), static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
}

void kill_group(pid_t pid) {
  // The group is ours until the leader is reaped, even when it has exited.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

bool reap(pid_t pid, int& status) {
  while (true) {
    const pid_t done = ::waitpid(pid, &status, 0);
    if (done == pid) return true;
    if (done < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

Result<RunOutcome, std::error_code> run_program(const RunRequest& request) {
  auto output_pipe = make_pipe();
  if (!output_pipe) return fail(output_pipe.error());
  auto error_pipe = make_pipe();
  if (!error_pipe) return fail(error_pipe.error());
  auto& [output_read, output_write] = output_pipe.value();
  auto& [error_read, error_write] = error_pipe.value();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, error_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = request.program.string();
  std::vector<std::string> arguments;
  arguments.reserve(request.arguments.size() + 1);
  arguments.push_back(program);
  for (const auto& argument : request.arguments) arguments.push_back(argument);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Environment environment(request.environment);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.get());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail(std::error_code(spawned, std::generic_category()));
  const Clock::time_point deadline = Clock::now() + request.time_limit;

  // Only the child writes now: our copies must go, or end of stream never
  // comes.
  output_write.reset();
  error_write.reset();
  ::fcntl(output_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(error_read.get(), F_SETFL, O_NONBLOCK);

  RunOutcome outcome;
  Secret output_buffer(request.output_limit);
  std::size_t output_size = 0;
  auto keep_output = [&](std::string_view bytes) {
    const std::size_t room = request.output_limit - output_size;
    const std::size_t kept = std::min(room, bytes.size());
    std::memcpy(output_buffer.data() + output_size, bytes.data(), kept);
    output_size += kept;
    if (kept < bytes.size()) outcome.output_truncated = true;
  };
  auto keep_error = [&](std::string_view bytes) {
    const std::size_t room = request.error_limit - outcome.standard_error.size();
    outcome.standard_error.append(bytes.substr(0, std::min(room, bytes.size())));
  };

  auto finish = [&](Ending ending) {
    outcome.ending = ending;
    outcome.standard_output = Secret::from_bytes(output_buffer.bytes().first(output_size));
  };
  auto give_up = [&](Ending ending) {
    kill_group(pid);
    int status = 0;
    reap(pid, status);
    finish(ending);
  };
  auto abandoned = [&] {
    return (request.abandoned != nullptr && request.abandoned->load()) || (request.give_up && request.give_up());
  };
  auto wait_slice = [&]() -> std::optional<int> {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return static_cast<int>(std::min(left, kAbandonCheck).count());
  };

  bool output_open = true;
  bool error_open = true;
  while (output_open || error_open) {
    if (abandoned()) {
      give_up(Ending::abandoned);
      return outcome;
    }
    const std::optional<int> slice = wait_slice();
    if (!slice) {
      give_up(Ending::timed_out);
      return outcome;
    }
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    if (output_open) watched[count++] = {output_read.get(), POLLIN, 0};
    if (error_open) watched[count++] = {error_read.get(), POLLIN, 0};
    const int ready = ::poll(watched.data(), count, *slice);
    if (ready < 0 && errno != EINTR) {
      // Cannot watch the pipes any more: treat it as a stuck tool.
      give_up(Ending::timed_out);
      return outcome;
    }
    if (ready <= 0) continue;
    for (nfds_t idx = 0; idx < count; ++idx) {
      if (watched[idx].revents == 0) continue;
      if (watched[idx].fd == output_read.get())
        output_open = drain(output_read.get(), keep_output);
      else
        error_open = drain(error_read.get(), keep_error);
    }
  }

  // Both pipes are closed; the exit follows at once for nearly every tool,
  // but a tool may close its output and go on running.
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      // Someone else reaped it (or it is not ours any more): nothing to kill.
      finish(Ending::wait_failed);
      return outcome;
    }
    if (abandoned() || Clock::now() >= deadline) {
      give_up(abandoned() ? Ending::abandoned : Ending::timed_out);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  finish(Ending::exited);
  outcome.exited_normally = WIFEXITED(status);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace orvane::child_process
