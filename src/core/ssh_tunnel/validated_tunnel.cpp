// Checking an SSH tunnel request (see validated_tunnel.hpp).
#include "core/ssh_tunnel/validated_tunnel.hpp"

#include <cstdlib>

#include "core/ssh_tunnel/ssh_config.hpp"
#include "core/text/unicode.hpp"

namespace orvane::ssh_tunnel {
namespace {

CommandError invalid() { return {CommandErrorCode::connection_invalid_input, "The connection settings are invalid."}; }

std::string expand_key_path(std::string_view path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  return ssh_config::expand_home(path, home);
}

}  // namespace

Result<ValidatedHop> validate_hop(std::string_view host, std::uint16_t port, std::string_view username,
                                  std::string_view auth_method, std::string_view private_key_path,
                                  const std::optional<Secret>& secret) {
  const std::string_view trimmed_host = text::trim_unicode_space(host);
  const std::string_view trimmed_user = text::trim_unicode_space(username);
  if (port == 0 || trimmed_host.empty() || trimmed_user.empty()) return fail(invalid());
  ValidatedHop hop;
  hop.host = std::string(trimmed_host);
  hop.port = port;
  hop.username = std::string(trimmed_user);
  if (auth_method == "password") {
    if (!secret) return fail(invalid());
    hop.auth_method = AuthMethod::password;
  } else if (auth_method == "agent") {
    hop.auth_method = AuthMethod::agent;
  } else if (auth_method == "key") {
    const std::string_view key_path = text::trim_unicode_space(private_key_path);
    if (key_path.empty()) return fail(invalid());
    hop.auth_method = AuthMethod::key;
    hop.private_key_path = expand_key_path(key_path);
  } else {
    return fail(invalid());
  }
  if (secret) hop.secret = secret->clone();
  return hop;
}

Result<ValidatedSshTunnel> ValidatedSshTunnel::from_request(const contracts::SshTunnelRequest& request) {
  if (request.jump_hosts.size() > kMaxJumpHosts) return fail(invalid());
  auto server = validate_hop(request.host, request.port, request.username, request.auth_method,
                             request.private_key_path, request.secret);
  if (!server) return fail(std::move(server).error());
  ValidatedSshTunnel tunnel;
  tunnel.server = std::move(server).value();
  for (const auto& jump : request.jump_hosts) {
    auto hop = validate_hop(jump.host, jump.port, jump.username, jump.auth_method, jump.private_key_path, jump.secret);
    if (!hop) return fail(std::move(hop).error());
    tunnel.jump_hosts.push_back(std::move(hop).value());
  }
  return tunnel;
}

CommandError tunnels_unavailable() {
  return {CommandErrorCode::connection_ssh_tunnel_failed,
          "Orvane can't open SSH tunnels yet. Connect without an SSH tunnel, or through a tunnel you start "
          "yourself."};
}

}  // namespace orvane::ssh_tunnel
