// Running an outside program once and collecting what it prints, on the
// calling (blocking) thread. For short tool runs such as the secret managers'
// command-line tools, where the program is known by its full path and its
// output is small.
//
// How a run is made, and why:
// - The program is started by full path with an explicit argument list
//   (posix_spawn, no shell), so no argument is ever re-read as shell syntax.
// - Standard input is /dev/null: a tool that would prompt sees end of input
//   instead of waiting for a terminal that is not there.
// - Every descriptor but 0, 1 and 2 is closed in the child, so it inherits
//   none of ours (database sockets, the store file).
// - The child leads a process group of its own; a run that passes its time
//   limit or is abandoned kills the whole group, so helpers the tool started
//   cannot hold the pipes open or outlive the run.
// - Standard output and standard error are read side by side; each keeps at
//   most its limit and the rest is read and thrown away, so a talkative tool
//   is never blocked on a full pipe. Standard output lands directly in a
//   Secret (wiped on release).
//
//   STARTED --both pipes closed, exit seen--> EXITED      [run_program]
//   STARTED --time limit passes--> TIMED_OUT (group killed, reaped)
//   STARTED --abandon flag set--> ABANDONED (group killed, reaped)
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::child_process {

struct RunRequest {
  // Full path of the program; never looked up on PATH.
  std::filesystem::path program;
  // argv[1..]; argv[0] is the program path.
  std::vector<std::string> arguments;
  // Set (or replaced) on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // From the start of the process to its exit with both pipes drained.
  std::chrono::milliseconds time_limit{60'000};
  // Bytes of each stream kept; the rest is read and dropped.
  std::size_t output_limit = 65'537;
  std::size_t error_limit = 16'384;
  // Set by the owner of the run when it no longer wants the answer; seen
  // within about a tenth of a second.
  const std::atomic<bool>* abandoned = nullptr;
  // Asked as often as the abandon flag; true ends the run the same way. For
  // owners that cannot set a flag, such as a runtime that is stopping and
  // waits for this thread.
  std::function<bool()> give_up;
};

enum class Ending : std::uint8_t {
  exited,     // the program exited (normally or by a signal); both pipes closed
  timed_out,  // the time limit passed; the process group was killed
  abandoned,  // the owner gave up; the process group was killed
  wait_failed,  // the exit could not be collected
};

struct RunOutcome {
  Ending ending = Ending::exited;
  // Meaningful when ending is exited: a normal exit and its code.
  bool exited_normally = false;
  int exit_code = -1;
  // At most output_limit bytes; output_truncated when more was printed.
  Secret standard_output;
  bool output_truncated = false;
  // At most error_limit bytes, raw (not secret).
  std::string standard_error;
};

// Starts and waits for the program. The error is the operating system's
// reason the program could not be started (no such file, permission denied,
// not an executable ...); every started run gives an outcome.
Result<RunOutcome, std::error_code> run_program(const RunRequest& request);

}  // namespace orvane::child_process
