// Storing the connections picked in another tool's files as saved profiles,
// all in one transaction: every picked connection is stored, with the
// workspace and environments made for it, or none is.
#include <map>

#include "contracts/profiles.hpp"
#include "core/profiles/profile_placement.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {
namespace {

using contracts::ImportConnectionRequest;

bool server_tls_mode(std::string_view mode, bool sqlserver) {
  return mode == "prefer" || mode == "require" || mode == "verify-full" || mode == "disable" ||
         (sqlserver && mode == "strict");
}

// Everything an import checks before it touches the store.
Status<> check_import(const contracts::WorkspaceChoiceRequest& workspace,
                      const std::vector<ImportConnectionRequest>& connections) {
  if (connections.empty() || !is_palette_color(workspace.color)) return fail(invalid_profile_input());
  for (const ImportConnectionRequest& candidate : connections) {
    if (is_blank(candidate.custom_name)) return fail(invalid_profile_input());
    const auto& connection = candidate.connection;
    const std::string& engine = candidate.engine;
    if (engine == "sqlite") {
      if (is_blank(connection.database)) return fail(invalid_profile_input());
      continue;
    }
    const bool sqlserver = engine == "sqlserver";
    if (!(sqlserver || engine == "postgresql" || engine == "mysql" || engine == "mariadb")) {
      return fail(invalid_profile_input());
    }
    if (is_blank(connection.host) || connection.port == 0 || !server_tls_mode(connection.ssl_mode, sqlserver)) {
      return fail(invalid_profile_input());
    }
    if (sqlserver && !valid_sqlserver_options(connection.sqlserver)) return fail(invalid_profile_input());
    // The same password-source rules as a save, so an import can't store a
    // reference a save would refuse.
    if (auto source = check_password_source(connection); !source) return source;
  }
  return ok();
}

// Inserts one candidate's row and its follow-up columns.
Status<> insert_candidate(sqlite::Connection& connection, const ImportConnectionRequest& candidate,
                          std::string_view profile_id, std::string_view environment_id, std::string_view name,
                          std::string_view color, std::int64_t sort_order) {
  const auto& settings = candidate.connection;
  const bool file = candidate.engine == "sqlite";
  const std::optional<std::string_view> password = file ? std::nullopt : storable_secret(settings, candidate.engine);
  std::optional<std::string> ssh_host, ssh_username, ssh_key;
  std::optional<std::int64_t> ssh_port;
  if (!file && settings.ssh_tunnel) {
    ssh_host = trim(settings.ssh_tunnel->host);
    ssh_port = settings.ssh_tunnel->port;
    ssh_username = trim(settings.ssh_tunnel->username);
    ssh_key = trim(settings.ssh_tunnel->private_key_path);
  }
  // A time-out of 0 from another tool is stored as the shortest allowed.
  const std::int64_t timeout = settings.connect_timeout_seconds == 0 ? 1 : settings.connect_timeout_seconds;
  auto insert = connection.prepare(
      "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
      "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, password, ssh_host, ssh_port, "
      "ssh_username, ssh_private_key_path, sort_order, locked) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
  if (!insert ||
      !insert->bind_all(profile_id, environment_id, name, color, candidate.engine,
                        file ? std::string("local") : trim(settings.host),
                        file ? std::int64_t{1} : static_cast<std::int64_t>(settings.port), trim(settings.database),
                        file ? std::string() : trim(settings.username),
                        file ? std::string("disable") : settings.ssl_mode, timeout, password, ssh_host, ssh_port,
                        ssh_username, ssh_key, sort_order, candidate.locked.value ? 1 : 0) ||
      !insert->run()) {
    return fail(profile_store_unavailable());
  }
  static const std::optional<contracts::SshTunnelRequest> kNoTunnel;
  if (auto written = store_ssh_auth(connection, profile_id, file ? kNoTunnel : settings.ssh_tunnel); !written) {
    return written;
  }
  if (auto written = store_engine_options(connection, profile_id, candidate.engine, settings.sqlserver, true,
                                          std::nullopt);
      !written) {
    return written;
  }
  return store_connection_security(connection, profile_id, candidate.engine, settings);
}

}  // namespace

Result<ImportedProfiles> ProfileStore::import_profiles(const contracts::WorkspaceChoiceRequest& workspace,
                                                       const contracts::EnvironmentChoiceRequest& environment,
                                                       const std::vector<ImportConnectionRequest>& connections) {
  if (auto checked = check_import(workspace, connections); !checked) return fail(std::move(checked).error());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::immediate);
  if (!transaction) return fail(profile_store_unavailable());

  auto workspace_id = resolve_workspace(connection, workspace);
  if (!workspace_id) return fail(std::move(workspace_id).error());
  auto environment_id = resolve_environment(connection, *workspace_id, environment);
  if (!environment_id) return fail(std::move(environment_id).error());

  ImportedProfiles imported{*workspace_id, *environment_id, {}};
  std::map<std::string, std::string> groups;
  std::map<std::string, std::int64_t> positions;
  for (const ImportConnectionRequest& candidate : connections) {
    std::string target = *environment_id;
    if (auto group = server_group_name(candidate.server_group)) {
      auto grouped = group_environment(connection, *workspace_id, *group, groups);
      if (!grouped) return fail(std::move(grouped).error());
      target = std::move(*grouped);
    }
    auto position = next_profile_sort_order(connection, target, positions);
    if (!position) return fail(std::move(position).error());
    auto name = available_profile_name(connection, target, trim(candidate.custom_name));
    if (!name) return fail(std::move(name).error());
    auto id = new_uuid_v4();
    if (!id) return fail(profile_store_unavailable());
    if (auto inserted = insert_candidate(connection, candidate, *id, target, *name, workspace.color, *position);
        !inserted) {
      return fail(std::move(inserted).error());
    }
    imported.profile_ids.push_back(std::move(*id));
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return imported;
}

}  // namespace orvane::profiles
