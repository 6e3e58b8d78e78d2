// The hop count of a tunnel's route.
#include "core/ssh_tunnel/hop_plan.hpp"

namespace orvane::ssh_tunnel {

runtime::Task<std::optional<std::uint64_t>> planned_hop_count(const contracts::SshTunnelRequest& tunnel) {
  co_return static_cast<std::uint64_t>(tunnel.jump_hosts.size()) + 1;
}

}  // namespace orvane::ssh_tunnel
