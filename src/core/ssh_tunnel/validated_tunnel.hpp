// A checked SSH tunnel request: the tunnel's own server and its jump hosts,
// each hop trimmed and complete for its authentication method, ready to be
// opened. Connection openers check a request's tunnel with
// ValidatedSshTunnel::from_request before they dial.
//
// Opening tunnels is not part of this build yet: an opener that finds a
// tunnel in a request fails with tunnels_unavailable() after the check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::ssh_tunnel {

// More jump hosts than this are refused.
inline constexpr std::size_t kMaxJumpHosts = 7;

enum class AuthMethod : std::uint8_t {
  password,  // the secret is the password
  agent,     // the user's SSH agent
  key,       // a private key file; the secret, when given, is its passphrase
};

struct ValidatedHop {
  std::string host;      // trimmed
  std::uint16_t port = 0;
  std::string username;  // trimmed
  AuthMethod auth_method = AuthMethod::key;
  // For key authentication: trimmed and expanded against the home folder.
  std::string private_key_path;
  std::optional<Secret> secret;
};

// One hop: port not 0; host and username not blank after trimming white
// space; "password" needs a secret; "agent" needs nothing; "key" needs a
// private key path that is not blank. Any other method or a missing
// requirement: connection_invalid_input "The connection settings are
// invalid.". The secret, when given, is copied into the hop.
Result<ValidatedHop> validate_hop(std::string_view host, std::uint16_t port, std::string_view username,
                                  std::string_view auth_method, std::string_view private_key_path,
                                  const std::optional<Secret>& secret);

struct ValidatedSshTunnel {
  ValidatedHop server;
  std::vector<ValidatedHop> jump_hosts;  // passed through in this order

  // More than kMaxJumpHosts jump hosts are invalid; then the tunnel's own
  // hop and each jump host in list order, the first failure returned.
  static Result<ValidatedSshTunnel> from_request(const contracts::SshTunnelRequest& request);
};

// connection_ssh_tunnel_failed: this build cannot open SSH tunnels yet.
CommandError tunnels_unavailable();

}  // namespace orvane::ssh_tunnel
