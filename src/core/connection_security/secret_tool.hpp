// Running a secret manager's command-line tool for one read: the program is
// found with find_program and started by full path with exactly the
// command's arguments (no shell), standard input from /dev/null, and for the
// AWS CLI AWS_PAGER set to the empty text (so it never starts a pager). The
// run is given 60 seconds from its start to exit with both outputs read; it
// is killed when the limit passes or when the awaiting task is dropped.
//
// Standard output is the secret: it is read into a wiped buffer and kept to
// 65,537 bytes (one more than the longest accepted password text), standard
// error to 16,384 bytes; the rest of either is read and dropped, so a tool
// that prints a whole document finishes and is told off for it rather than
// stalling on a full pipe until the time limit.
#pragma once

#include <chrono>

#include "core/connection_security/secret_source.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"

namespace orvane::connection_security::secret_source {

inline constexpr std::chrono::seconds kToolTimeLimit{60};
// The longest standard output taken as a password.
inline constexpr std::size_t kToolOutputLimit = 65'536;
inline constexpr std::size_t kToolErrorLimit = 16'384;

// The tool's standard output as text (wiped on release), or
// connection_secret_unavailable: not installed, cannot be started, no answer
// in time, a failed exit (worded by cli_failure from its standard error,
// whatever it printed on standard output), too much output, output that is
// not UTF-8. Runs the blocking part on the runtime's blocking pool.
runtime::Task<Result<Secret>> run_cli(SecretManager manager, SecretCommand command);

namespace testing {
// Replaces the 60-second limit (tests of the time limit); zero restores it.
void set_tool_time_limit(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace orvane::connection_security::secret_source
