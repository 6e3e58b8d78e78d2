// How many SSH hops a tunnel's route takes: every jump host plus the tunnel's
// own server. The connection summary shows it after connecting.
//
// For now the count comes from the validated tunnel alone. Reading the user's
// SSH configuration (ProxyJump chains of the hosts named there) and planning
// the hops from it on the blocking pool arrives with the SSH tunnels
// themselves; callers already await the count and keep their fallback for a
// plan that cannot be made.
#pragma once

#include <cstdint>
#include <optional>

#include "contracts/connection_request.hpp"
#include "core/runtime/task.hpp"

namespace orvane::ssh_tunnel {

// The hops of the tunnel's route; empty when the plan cannot be made. The
// tunnel must outlive the wait (callers await this at once); whatever work
// goes to the blocking pool takes copies of what it needs, never a secret.
runtime::Task<std::optional<std::uint64_t>> planned_hop_count(const contracts::SshTunnelRequest& tunnel);

}  // namespace orvane::ssh_tunnel
