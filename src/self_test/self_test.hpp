// The self-test mode ("--self-test"): checks that the native libraries the
// executable is built with work on this machine, prints one line and ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::self_test {

// Each probe answers nothing on success or a failure message.
std::optional<std::string> probe_sqlcipher();
std::optional<std::string> probe_pg_query();
std::optional<std::string> probe_builtin_tls();
std::optional<std::string> probe_system_tls();

// Runs the probes in order; 0 when all passed, 1 at the first failure.
std::int32_t run();

}  // namespace orvane::self_test
