// The saved-profile records exchanged with the window: the requests that
// create, place, rename and import profiles and workspaces, and the replies
// that describe the connection tree.
//
// Requests keep their texts exactly as sent; the store trims where it says
// so. Replies never carry a secret: `passwordStored`, `secretStored` and
// `clientCertificatePasswordStored` only tell whether one is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {

// A missing `locked` of an import candidate reads as false (null is refused).
struct ImportLocked {
  bool value = false;
};

}  // namespace orvane::contracts

namespace orvane::json {

template <>
struct Codec<contracts::ImportLocked> {
  static bool read(const Value& value, contracts::ImportLocked& out, std::string& error) {
    return Codec<bool>::read(value, out.value, error);
  }
  static Value write(const contracts::ImportLocked& value) { return value.value; }
};

namespace detail {
template <>
inline constexpr Presence presence_of<contracts::ImportLocked> = Presence::defaulted;
}  // namespace detail

}  // namespace orvane::json

namespace orvane::contracts {

// An existing workspace by id, or a new one by name; exactly one of the two.
struct WorkspaceChoiceRequest {
  std::optional<std::string> id;
  std::optional<std::string> new_name;
  // A palette colour: the chosen workspace takes it, and a saved profile
  // records it as its accent colour.
  std::string color;
};
ORVANE_RECORD(WorkspaceChoiceRequest, id, new_name, color)

// An existing environment of the chosen workspace by id, or a new one by name.
struct EnvironmentChoiceRequest {
  std::optional<std::string> id;
  std::optional<std::string> new_name;
};
ORVANE_RECORD(EnvironmentChoiceRequest, id, new_name)

struct WorkspaceMutationRequest {
  std::string name;
  std::string color;
};
ORVANE_RECORD(WorkspaceMutationRequest, name, color)

// The one save request the store takes, for every engine.
struct SavePostgresProfileRequest {
  // Absent: create a profile; present: change that one.
  std::optional<std::string> profile_id;
  WorkspaceChoiceRequest workspace;
  EnvironmentChoiceRequest environment;
  std::string custom_name;
  PostgresConnectionRequest connection;
  // Lock of a new profile; absent or null means locked. Never changes an
  // existing profile's lock.
  json::Omittable<bool> locked;
};
ORVANE_RECORD(SavePostgresProfileRequest, profile_id, workspace, environment, custom_name, connection, locked)

struct SaveSqliteProfileRequest {
  std::optional<std::string> profile_id;
  WorkspaceChoiceRequest workspace;
  EnvironmentChoiceRequest environment;
  std::string custom_name;
  SqliteConnectionRequest connection;
  json::Omittable<bool> locked;

  // The store's save request: host "local", database the path, no user,
  // TLS "disable", port 1, 10 s time-out, nothing else. This request's copy
  // of the path is wiped.
  SavePostgresProfileRequest into_storage_request() &&;
};
ORVANE_RECORD(SaveSqliteProfileRequest, profile_id, workspace, environment, custom_name, connection, locked)

struct UpdateProfileDetailsRequest {
  std::string profile_id;
  WorkspaceChoiceRequest workspace;
  EnvironmentChoiceRequest environment;
  std::string custom_name;
};
ORVANE_RECORD(UpdateProfileDetailsRequest, profile_id, workspace, environment, custom_name)


struct ImportConnectionRequest {
  std::string candidate_id;
  std::string engine;
  std::string custom_name;
  PostgresConnectionRequest connection;
  ImportLocked locked;
  // The candidate's server group in the tool it came from.
  json::Omittable<std::string> server_group;
};
ORVANE_RECORD(ImportConnectionRequest, candidate_id, engine, custom_name, connection, locked, server_group)

struct ImportConnectionsRequest {
  std::string scan_id;
  WorkspaceChoiceRequest workspace;
  EnvironmentChoiceRequest environment;
  std::vector<ImportConnectionRequest> connections;
};
ORVANE_RECORD(ImportConnectionsRequest, scan_id, workspace, environment, connections)

// ---------------------------------------------------------------------------
// Replies.

enum class ProfileConnectionState { offline, connected };
ORVANE_ENUM(ProfileConnectionState, (offline, "offline"), (connected, "connected"))

struct ProfileConnectionStatus {
  std::string profile_id;
  ProfileConnectionState state = ProfileConnectionState::offline;
  std::optional<std::string> message;

  static ProfileConnectionStatus offline(std::string profile_id, std::string message) {
    return {std::move(profile_id), ProfileConnectionState::offline, std::move(message)};
  }
};
ORVANE_RECORD(ProfileConnectionStatus, profile_id, state, message)

struct ConnectionProfileSummary {
  std::string id;
  std::string custom_name;
  std::string engine;
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  bool auto_connect = false;
  bool locked = false;
  ProfileConnectionState state = ProfileConnectionState::offline;
  std::optional<std::string> status_message;
  std::string ssl_mode;
  std::uint8_t connect_timeout_seconds = 0;
  // Without any secret; its flags tell what is stored.
  std::optional<SshTunnelRequest> ssh_tunnel;
  bool password_stored = false;
  bool is_sample = false;
  std::optional<std::string> app_group;
  json::Omittable<SqlServerConnectionOptions> sqlserver;
  json::Omittable<ConnectionSecurityOptions> security;
  json::Omittable<CloudAuthOptions> cloud_auth;
};
ORVANE_RECORD(ConnectionProfileSummary, id, custom_name, engine, host, port, database, username, auto_connect, locked,
              state, status_message, ssl_mode, connect_timeout_seconds, ssh_tunnel, password_stored, is_sample,
              app_group, sqlserver, security, cloud_auth)

struct EnvironmentSummary {
  std::string id;
  std::string name;
  std::string classification;
  std::vector<ConnectionProfileSummary> connections;
};
ORVANE_RECORD(EnvironmentSummary, id, name, classification, connections)

struct WorkspaceSummary {
  std::string id;
  std::string name;
  std::string color;
  std::vector<EnvironmentSummary> environments;
};
ORVANE_RECORD(WorkspaceSummary, id, name, color, environments)

struct ConnectionTree {
  std::vector<WorkspaceSummary> workspaces;
};
ORVANE_RECORD(ConnectionTree, workspaces)

struct SavedProfileResult {
  std::string profile_id;
  std::string workspace_id;
  std::string environment_id;
  ProfileConnectionStatus status;
};
ORVANE_RECORD(SavedProfileResult, profile_id, workspace_id, environment_id, status)

struct ImportConnectionsResult {
  std::string workspace_id;
  std::string environment_id;
  std::vector<std::string> profile_ids;
  ConnectionTree tree;
};
ORVANE_RECORD(ImportConnectionsResult, workspace_id, environment_id, profile_ids, tree)

}  // namespace orvane::contracts
