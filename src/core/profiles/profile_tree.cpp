// The connection tree: workspaces, their environments and their profiles,
// read in three queries under one holding of the store lock and nested in
// stored order (sort_order, then name without regard to ASCII case). Rows
// whose parent is not listed are left out; any unreadable row fails the
// whole listing, so a partial tree is never returned.
#include <limits>

#include "contracts/profiles.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::profiles {
namespace {

using contracts::ConnectionProfileSummary;

template <class T>
std::optional<T> narrow(std::int64_t value) {
  if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(value);
}

// A text column that must not be NULL.
bool read_text(const sqlite::Statement& row, int column, std::string& out) {
  if (row.column_is_null(column)) return false;
  out = std::string(row.column_text_view(column));
  return true;
}

bool read_flag(const sqlite::Statement& row, int column, bool& out) {
  if (row.column_is_null(column)) return false;
  out = row.column_int64(column) != 0;
  return true;
}

constexpr std::string_view kProfileQuery =
    "SELECT id, environment_id, custom_name, engine, host, port, database_name, username, auto_connect, locked, "
    "ssl_mode, connect_timeout_seconds, password, ssh_host, ssh_port, ssh_username, ssh_private_key_path, is_sample, "
    "ssh_auth_method, ssh_secret IS NOT NULL, app_group, engine_options, connection_security "
    "FROM connection_profiles ORDER BY sort_order, custom_name COLLATE NOCASE";

// One row of kProfileQuery: the environment id and the secret-free summary.
std::optional<std::pair<std::string, ConnectionProfileSummary>> map_profile_row(const sqlite::Statement& row) {
  std::string environment_id;
  ConnectionProfileSummary summary;
  if (!read_text(row, 0, summary.id) || !read_text(row, 1, environment_id) || !read_text(row, 2, summary.custom_name) ||
      !read_text(row, 3, summary.engine) || !read_text(row, 4, summary.host) || row.column_is_null(5) ||
      !read_text(row, 6, summary.database) || !read_text(row, 7, summary.username) ||
      !read_flag(row, 8, summary.auto_connect) || !read_flag(row, 9, summary.locked) ||
      !read_text(row, 10, summary.ssl_mode) || row.column_is_null(11) || !read_flag(row, 17, summary.is_sample) ||
      row.column_is_null(19)) {
    return std::nullopt;
  }
  auto port = narrow<std::uint16_t>(row.column_int64(5));
  auto timeout = narrow<std::uint8_t>(row.column_int64(11));
  if (!port || !timeout) return std::nullopt;
  summary.port = *port;
  summary.connect_timeout_seconds = *timeout;
  summary.password_stored = !row.column_is_null(12);
  summary.app_group = row.column_text(20);

  auto engine_options = row.column_text(21);
  if (auto sqlserver = stored_sqlserver_options(summary.engine, engine_options)) summary.sqlserver = std::move(*sqlserver);
  if (auto cloud = stored_cloud_auth(summary.engine, engine_options)) summary.cloud_auth = std::move(*cloud);
  StoredConnectionSecurity security = StoredConnectionSecurity::read_column(row, 22);
  if (auto options = security.options(false)) summary.security = std::move(*options);

  if (!row.column_is_null(13) && !row.column_is_null(14) && !row.column_is_null(15) && !row.column_is_null(16)) {
    auto ssh_port = narrow<std::uint16_t>(row.column_int64(14));
    if (!ssh_port) return std::nullopt;
    contracts::SshTunnelRequest tunnel;
    tunnel.host = std::string(row.column_text_view(13));
    tunnel.port = *ssh_port;
    tunnel.username = std::string(row.column_text_view(15));
    tunnel.private_key_path = std::string(row.column_text_view(16));
    tunnel.auth_method = ssh_auth_method(row.column_text(18));
    tunnel.secret_stored = row.column_int64(19) != 0;
    tunnel.jump_hosts = security.jump_hosts(false);
    summary.ssh_tunnel = std::move(tunnel);
  }
  return std::make_pair(std::move(environment_id), std::move(summary));
}

}  // namespace

Result<contracts::ConnectionTree> ProfileStore::list_tree() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  contracts::ConnectionTree tree;

  auto workspaces = connection.prepare("SELECT id, name, color FROM workspaces ORDER BY sort_order, name COLLATE NOCASE");
  if (!workspaces) return fail(profile_store_unavailable());
  while (true) {
    auto row = workspaces->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    contracts::WorkspaceSummary workspace;
    if (!read_text(*workspaces, 0, workspace.id) || !read_text(*workspaces, 1, workspace.name) ||
        !read_text(*workspaces, 2, workspace.color)) {
      return fail(profile_store_unavailable());
    }
    tree.workspaces.push_back(std::move(workspace));
  }

  auto environments = connection.prepare(
      "SELECT id, workspace_id, name, classification FROM environments ORDER BY sort_order, name COLLATE NOCASE");
  if (!environments) return fail(profile_store_unavailable());
  while (true) {
    auto row = environments->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    contracts::EnvironmentSummary environment;
    std::string workspace_id;
    if (!read_text(*environments, 0, environment.id) || !read_text(*environments, 1, workspace_id) ||
        !read_text(*environments, 2, environment.name) || !read_text(*environments, 3, environment.classification)) {
      return fail(profile_store_unavailable());
    }
    for (auto& workspace : tree.workspaces) {
      if (workspace.id == workspace_id) {
        workspace.environments.push_back(std::move(environment));
        break;
      }
    }
  }

  auto profiles = connection.prepare(kProfileQuery);
  if (!profiles) return fail(profile_store_unavailable());
  while (true) {
    auto row = profiles->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    auto mapped = map_profile_row(*profiles);
    if (!mapped) return fail(profile_store_unavailable());
    bool placed = false;
    for (auto& workspace : tree.workspaces) {
      for (auto& environment : workspace.environments) {
        if (environment.id == mapped->first) {
          environment.connections.push_back(std::move(mapped->second));
          placed = true;
          break;
        }
      }
      if (placed) break;
    }
  }
  return tree;
}

}  // namespace orvane::profiles
