// Stored secrets a re-save may use (see secret_reuse.hpp).
#include "core/profiles/secret_reuse.hpp"

#include <algorithm>
#include <cstddef>

#include "core/profiles/profile_rules.hpp"

namespace orvane::profiles {
namespace {

using contracts::ConnectionSecurityOptions;
using contracts::PostgresConnectionRequest;
using contracts::SshJumpHostRequest;
using contracts::SshTunnelRequest;

bool is_blank_secret(const std::optional<Secret>& secret) { return !secret || secret->empty(); }

std::optional<Secret> copy_of(const std::optional<Secret>& secret) {
  if (!secret) return std::nullopt;
  return secret->clone();
}

// One SSH hop's endpoint, in the form both the tunnel and a jump host share.
struct HopEndpoint {
  std::string_view host;
  std::uint16_t port;
  std::string_view username;
  std::string_view auth_method;
};

bool same_hop(const HopEndpoint& requested, const HopEndpoint& stored) {
  return trim(requested.host) == trim(stored.host) && requested.port == stored.port &&
         trim(requested.username) == trim(stored.username) && requested.auth_method == stored.auth_method;
}

HopEndpoint hop_of(const SshTunnelRequest& tunnel) {
  return {tunnel.host, tunnel.port, tunnel.username, tunnel.auth_method};
}
HopEndpoint hop_of(const SshJumpHostRequest& hop) { return {hop.host, hop.port, hop.username, hop.auth_method}; }

bool tunnel_needs_secrets(const PostgresConnectionRequest& connection) {
  if (!connection.ssh_tunnel) return false;
  const SshTunnelRequest& tunnel = *connection.ssh_tunnel;
  if (is_blank_secret(tunnel.secret)) return true;
  for (const SshJumpHostRequest& hop : tunnel.jump_hosts) {
    if (is_blank_secret(hop.secret)) return true;
  }
  return false;
}

bool certificate_needs_password(const PostgresConnectionRequest& connection) {
  return connection.security && !is_blank(connection.security->client_certificate_path) &&
         is_blank_secret(connection.security->client_certificate_password);
}

bool password_needed(const PostgresConnectionRequest& connection, std::string_view engine) {
  return is_blank_secret(connection.password) && !password_comes_elsewhere(connection, engine);
}

}  // namespace

PasswordEndpoint password_endpoint(const PostgresConnectionRequest& request, std::string_view engine) {
  PasswordEndpoint endpoint{std::string(engine), trim(request.host), request.port, trim(request.username),
                            std::nullopt};
  if (request.ssh_tunnel) endpoint.tunnel.emplace(trim(request.ssh_tunnel->host), request.ssh_tunnel->port);
  return endpoint;
}

PasswordEndpoint password_endpoint(const SavedProfile& profile) {
  PasswordEndpoint endpoint{profile.engine, trim(profile.host), profile.port, trim(profile.username), std::nullopt};
  if (profile.ssh_tunnel) endpoint.tunnel.emplace(trim(profile.ssh_tunnel->host), profile.ssh_tunnel->port);
  return endpoint;
}

bool password_comes_elsewhere(const PostgresConnectionRequest& request, std::string_view engine) {
  if (request.cloud_auth) return true;
  if (engine == "sqlserver" && request.sqlserver && request.sqlserver->authentication == "windows") return true;
  return request.security && !is_blank(request.security->password_source);
}

bool needs_saved_secrets(const contracts::SavePostgresProfileRequest& request, std::string_view engine) {
  if (!request.profile_id) return false;
  const PostgresConnectionRequest& connection = request.connection;
  return tunnel_needs_secrets(connection) || certificate_needs_password(connection) ||
         password_needed(connection, engine);
}

void fill_saved_secrets(contracts::SavePostgresProfileRequest& request, const SavedProfile& stored,
                        std::string_view engine) {
  PostgresConnectionRequest& connection = request.connection;

  if (connection.ssh_tunnel && stored.ssh_tunnel) {
    SshTunnelRequest& tunnel = *connection.ssh_tunnel;
    const SshTunnelRequest& kept = *stored.ssh_tunnel;
    if (is_blank_secret(tunnel.secret) && same_hop(hop_of(tunnel), hop_of(kept))) {
      tunnel.secret = copy_of(kept.secret);
    }
    // Hops are paired by position: a hop that moved gets nothing.
    const std::size_t paired = std::min(tunnel.jump_hosts.size(), kept.jump_hosts.size());
    for (std::size_t hop_idx = 0; hop_idx < paired; ++hop_idx) {
      SshJumpHostRequest& hop = tunnel.jump_hosts[hop_idx];
      const SshJumpHostRequest& kept_hop = kept.jump_hosts[hop_idx];
      if (is_blank_secret(hop.secret) && same_hop(hop_of(hop), hop_of(kept_hop))) hop.secret = copy_of(kept_hop.secret);
    }
  }

  if (connection.security && stored.security) {
    ConnectionSecurityOptions& security = *connection.security;
    if (is_blank_secret(security.client_certificate_password) &&
        trim(security.client_certificate_path) == trim(stored.security->client_certificate_path)) {
      security.client_certificate_password = copy_of(stored.security->client_certificate_password);
    }
  }

  if (password_needed(connection, engine) && stored.password &&
      password_endpoint(connection, engine) == password_endpoint(stored)) {
    connection.password = stored.password->clone();
  }
}

}  // namespace orvane::profiles
