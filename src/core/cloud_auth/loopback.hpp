// Whether a host text names this machine. Used where a plain-text transport
// is acceptable only to the local machine (a Vault address over http://).
// The rest of cloud sign-in is not here yet: this is the one helper other
// parts of the application already need.
#pragma once

#include <string_view>

namespace orvane::cloud_auth {

// White space at both ends, then one "[" at the start and one "]" at the end,
// are removed; "localhost" in any ASCII case, an IPv4 address 127.x.y.z and
// the IPv6 address ::1 are the local machine; anything else is not.
bool is_loopback_host(std::string_view host);

}  // namespace orvane::cloud_auth
