// Short reasons for operating-system input/output failures, used inside
// sentences of file, network and process messages ("Orvane could not start
// /usr/bin/op: permission denied."). Only this helper of the SSH tunnel
// subsystem exists so far; the tunnels themselves come later.
#pragma once

#include <string>
#include <system_error>

namespace orvane::ssh_tunnel {

// A lower-case phrase: "file not found", "permission denied", "connection
// refused", "connection reset", "host unreachable", "network unreachable",
// "address not available", "timed out"; any other error gives its own
// description with the first letter lower-cased. Never fails.
std::string io_reason(std::error_code error);

}  // namespace orvane::ssh_tunnel
