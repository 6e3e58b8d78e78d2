// Saving a profile's connection settings: the one write path for creating a
// profile or replacing the settings of an existing one, for every engine.
//
// A save is one transaction: the workspace or environment it creates, the
// row, and the follow-up columns (SSH secret, engine options, connection
// security) appear together or not at all.
#include "contracts/profiles.hpp"
#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/profiles/profile_placement.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/secret_reuse.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {

using contracts::PostgresConnectionRequest;

namespace {

// The settings checks that need no store (all invalid_profile_input).
Status<> check_save_request(const contracts::SavePostgresProfileRequest& request, std::string_view engine) {
  if (auto placement = validate_profile_placement(request.custom_name, request.workspace, request.environment);
      !placement) {
    return placement;
  }
  const PostgresConnectionRequest& connection = request.connection;
  if (!is_profile_engine(engine) || !valid_sqlserver_options(connection.sqlserver)) return fail(invalid_profile_input());
  if (connection.cloud_auth && !valid_cloud_auth(engine, *connection.cloud_auth)) return fail(invalid_profile_input());
  return check_password_source(connection);
}

// The SSH columns: trimmed host, user and key path with the port, or all NULL.
struct SshColumns {
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> private_key_path;
};

SshColumns ssh_columns(const PostgresConnectionRequest& connection) {
  if (!connection.ssh_tunnel) return {};
  const contracts::SshTunnelRequest& tunnel = *connection.ssh_tunnel;
  return {trim(tunnel.host), tunnel.port, trim(tunnel.username), trim(tunnel.private_key_path)};
}

// The stored tunnel's endpoint as the tunnel columns hold it (trimmed), to
// tell whether a kept SSH secret would go to another server than the one it
// was stored for. None when there is no row.
Result<std::optional<SshColumns>> stored_ssh_endpoint(sqlite::Connection& connection, std::string_view profile_id) {
  auto statement = connection.prepare(
      "SELECT ssh_host, ssh_port, ssh_username, ssh_private_key_path FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<SshColumns>();
  SshColumns columns;
  if (auto host = statement->column_text(0)) columns.host = trim(*host);
  if (!statement->column_is_null(1)) columns.port = statement->column_int64(1);
  if (auto username = statement->column_text(2)) columns.username = trim(*username);
  if (auto key_path = statement->column_text(3)) columns.private_key_path = trim(*key_path);
  return std::optional<SshColumns>(std::move(columns));
}

// Whether a stored SSH secret still belongs to the tunnel being saved: the
// same host, port and user, and for a key the same key file.
bool same_ssh_endpoint(const SshColumns& stored, const SshColumns& saved, std::string_view method) {
  if (stored.host != saved.host || stored.port != saved.port || stored.username != saved.username) return false;
  return method != "key" || stored.private_key_path.value_or("") == saved.private_key_path.value_or("");
}

// Where the stored row's password is sent now; none when there is no row.
Result<std::optional<PasswordEndpoint>> stored_password_endpoint(sqlite::Connection& connection,
                                                                 std::string_view profile_id) {
  auto statement = connection.prepare(
      "SELECT engine, host, port, username, ssh_host, ssh_port FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<PasswordEndpoint>();
  const std::int64_t port = statement->column_int64(2);
  PasswordEndpoint endpoint{statement->column_text(0).value_or(""), trim(statement->column_text(1).value_or("")),
                            static_cast<std::uint16_t>(port >= 0 && port <= 65535 ? port : 0),
                            trim(statement->column_text(3).value_or("")), std::nullopt};
  if (!statement->column_is_null(4) && !statement->column_is_null(5)) {
    const std::int64_t ssh_port = statement->column_int64(5);
    endpoint.tunnel.emplace(trim(statement->column_text(4).value_or("")),
                            static_cast<std::uint16_t>(ssh_port >= 0 && ssh_port <= 65535 ? ssh_port : 0));
  }
  return std::optional<PasswordEndpoint>(std::move(endpoint));
}

}  // namespace

Result<ProfilePlacement> ProfileStore::save_profile(const contracts::SavePostgresProfileRequest& request,
                                                    std::string_view new_profile_id, std::string_view engine) {
  if (auto checked = check_save_request(request, engine); !checked) return fail(std::move(checked).error());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::immediate);
  if (!transaction) return fail(profile_store_unavailable());

  auto workspace_id = resolve_workspace(connection, request.workspace);
  if (!workspace_id) return fail(std::move(workspace_id).error());
  auto environment_id = resolve_environment(connection, *workspace_id, request.environment);
  if (!environment_id) return fail(std::move(environment_id).error());
  const std::string name = trim(request.custom_name);
  if (auto free = ensure_profile_name_available_excluding(connection, *environment_id, name, request.profile_id);
      !free) {
    return fail(std::move(free).error());
  }

  const PostgresConnectionRequest& settings = request.connection;
  const std::optional<std::string_view> password = storable_secret(settings, engine);
  const SshColumns ssh = ssh_columns(settings);
  const bool creating = !request.profile_id.has_value();
  const std::string profile_id = creating ? std::string(new_profile_id) : *request.profile_id;
  // Whether a stored SSH secret may stay when the request brings none.
  bool keep_ssh_secret = true;

  if (creating) {
    auto insert = connection.prepare(
        "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
        "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, password, ssh_host, ssh_port, "
        "ssh_username, ssh_private_key_path, sort_order, locked) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, ?12, ?13, ?14, ?15, ?16, "
        "(SELECT COALESCE(MAX(sort_order) + 1, 0) FROM connection_profiles WHERE environment_id = ?2), ?17)");
    if (!insert ||
        !insert->bind_all(profile_id, *environment_id, name, request.workspace.color, engine, trim(settings.host),
                          static_cast<std::int64_t>(settings.port), trim(settings.database), trim(settings.username),
                          settings.ssl_mode, static_cast<std::int64_t>(settings.connect_timeout_seconds), password,
                          ssh.host, ssh.port, ssh.username, ssh.private_key_path,
                          request.locked.value_or(true) ? 1 : 0) ||
        !insert->run()) {
      return fail(profile_store_unavailable());
    }
  } else {
    // Without a storable password the stored one stays in place, unless the
    // password now comes from elsewhere or would go to another endpoint than
    // the one it was stored for (the save's connection test did not use it
    // then, and a later connect must not send it there).
    auto before = stored_password_endpoint(connection, profile_id);
    if (!before) return fail(std::move(before).error());
    if (!*before) return fail(profile_not_found());
    auto ssh_before = stored_ssh_endpoint(connection, profile_id);
    if (!ssh_before) return fail(std::move(ssh_before).error());
    if (*ssh_before && settings.ssh_tunnel) {
      const contracts::SshTunnelRequest& tunnel = *settings.ssh_tunnel;
      const bool brings_secret = tunnel.secret && !tunnel.secret->empty();
      keep_ssh_secret = brings_secret || same_ssh_endpoint(**ssh_before, ssh, tunnel.auth_method);
    }
    const bool clear_password = !password.has_value() && (password_comes_elsewhere(settings, engine) ||
                                                          **before != password_endpoint(settings, engine));
    auto update = connection.prepare(
        "UPDATE connection_profiles SET environment_id = ?2, custom_name = ?3, accent_color = ?4, engine = ?5, "
        "host = ?6, port = ?7, database_name = ?8, username = ?9, ssl_mode = ?10, connect_timeout_seconds = ?11, "
        "password = CASE WHEN ?12 IS NOT NULL THEN ?12 WHEN ?17 THEN NULL ELSE password END, ssh_host = ?13, "
        "ssh_port = ?14, "
        "ssh_username = ?15, ssh_private_key_path = ?16, updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
    if (!update ||
        !update->bind_all(profile_id, *environment_id, name, request.workspace.color, engine, trim(settings.host),
                          static_cast<std::int64_t>(settings.port), trim(settings.database), trim(settings.username),
                          settings.ssl_mode, static_cast<std::int64_t>(settings.connect_timeout_seconds), password,
                          ssh.host, ssh.port, ssh.username, ssh.private_key_path, clear_password ? 1 : 0) ||
        !update->run()) {
      return fail(profile_store_unavailable());
    }
    if (connection.changes() == 0) return fail(profile_not_found());
  }

  if (auto written = store_ssh_auth(connection, profile_id, settings.ssh_tunnel); !written) return fail(written.error());
  // Without a new secret the stored one stays only while the tunnel still
  // goes to the server it was stored for.
  if (!keep_ssh_secret) {
    auto cleared = connection.prepare("UPDATE connection_profiles SET ssh_secret = NULL WHERE id = ?1");
    if (!cleared || !cleared->bind_all(profile_id) || !cleared->run()) return fail(profile_store_unavailable());
  }
  const bool keep_password = creating || password.has_value();
  if (auto written = store_engine_options(connection, profile_id, engine, settings.sqlserver, keep_password,
                                          settings.cloud_auth);
      !written) {
    return fail(written.error());
  }
  if (auto written = store_connection_security(connection, profile_id, engine, settings); !written) {
    return fail(written.error());
  }
  // A changed profile may point elsewhere now: its cached catalogs of an
  // earlier target go in the same transaction.
  if (!creating) {
    auto target = catalog_snapshots::current_target(connection, profile_id);
    if (!target) return fail(std::move(target).error());
    if (*target) {
      if (auto forgotten = catalog_snapshots::forget_moved(connection, profile_id, (*target)->key); !forgotten) {
        return fail(forgotten.error());
      }
    }
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ProfilePlacement{profile_id, *workspace_id, *environment_id};
}

}  // namespace orvane::profiles
