// The connection request records: the settings of one connection attempt,
// from where they are entered (the window, a saved profile, an import) to the
// engine connectors. `PostgresConnectionRequest` serves every server engine
// (PostgreSQL, MySQL, MariaDB, SQL Server); `SqliteConnectionRequest` the
// file engines.
//
// Two JSON forms per record:
//   read   from the window: every key camelCase, unknown keys skipped, an
//          array of the values in declared order also accepted; defaults
//          for missing keys (jump-host port 22, authMethod "key", empty
//          texts); the stored flags are never read.
//   write  to the window and the store: compact, keys in declared order,
//          never a secret; secretStored / clientCertificatePasswordStored
//          stand in for the secrets.
//
// Secrets (the login password, the client-key password, every SSH secret)
// are `Secret`s: wiped when dropped, never written to JSON, logs or replies.
// The records are move-only; clone() makes the deep copy a caller may change
// on its own (the password filled in at connect time, a cloud token).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/secret/secret.hpp"

namespace orvane::contracts {

struct SqlServerConnectionOptions {
  // A named instance found through the SQL Server Browser; empty: use the port.
  std::string instance;
  // "", "sql-login", "windows" or "entra-token" ("" means "sql-login").
  std::string authentication;

  void wipe();
  friend bool operator==(const SqlServerConnectionOptions&, const SqlServerConnectionOptions&) = default;
};

struct CloudAuthOptions {
  std::string provider;  // "aws-iam", "entra", "gcp-iam"
  std::string profile;
  std::string region;
  std::string source;  // where the provider's credentials come from
  std::string account;
  std::string tenant;
  std::string key_file;

  void wipe();
  friend bool operator==(const CloudAuthOptions&, const CloudAuthOptions&) = default;
};

struct ConnectionSecurityOptions {
  std::string ca_certificate_path;
  std::string client_certificate_path;
  std::string client_key_path;
  std::optional<Secret> client_certificate_password;
  // Set by the code that builds a record from a saved profile; never read.
  bool client_certificate_password_stored = false;
  // "", "1password", "vault" or "aws-secrets-manager" (trimmed when used).
  std::string password_source;
  std::string password_reference;

  ConnectionSecurityOptions clone() const;
  void wipe();
  friend bool operator==(const ConnectionSecurityOptions&, const ConnectionSecurityOptions&) = default;
};

struct SshJumpHostRequest {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::string auth_method = "key";  // "key", "password" or "agent"
  std::string private_key_path;
  std::optional<Secret> secret;
  bool secret_stored = false;  // never read

  SshJumpHostRequest clone() const;
  void wipe();
  friend bool operator==(const SshJumpHostRequest&, const SshJumpHostRequest&) = default;
};

struct SshTunnelRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_method = "key";
  std::string private_key_path;
  std::optional<Secret> secret;
  bool secret_stored = false;  // never read
  // Hops passed through, in order, before this server.
  std::vector<SshJumpHostRequest> jump_hosts;

  SshTunnelRequest() = default;
  SshTunnelRequest(SshTunnelRequest&&) = default;
  SshTunnelRequest& operator=(SshTunnelRequest&&) = default;
  ~SshTunnelRequest() { wipe(); }

  SshTunnelRequest clone() const;
  void wipe();
  friend bool operator==(const SshTunnelRequest&, const SshTunnelRequest&) = default;
};

struct PostgresConnectionRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  // The login password, or an access token (SQL Server "entra-token", or the
  // token a cloud sign-in put on a copy).
  std::optional<Secret> password;
  std::string ssl_mode;
  std::optional<SshTunnelRequest> ssh_tunnel;
  std::uint8_t connect_timeout_seconds = 0;
  std::optional<SqlServerConnectionOptions> sqlserver;
  std::optional<ConnectionSecurityOptions> security;
  std::optional<CloudAuthOptions> cloud_auth;

  PostgresConnectionRequest() = default;
  PostgresConnectionRequest(PostgresConnectionRequest&&) = default;
  PostgresConnectionRequest& operator=(PostgresConnectionRequest&&) = default;
  ~PostgresConnectionRequest() { wipe(); }

  PostgresConnectionRequest clone() const;
  void wipe();
  friend bool operator==(const PostgresConnectionRequest&, const PostgresConnectionRequest&) = default;
};

struct SqliteConnectionRequest {
  std::string path;  // the database file
};
ORVANE_RECORD(SqliteConnectionRequest, path)

// Overwrites a text's whole storage with zeros and empties it.
void wipe_text(std::string& text);

// The authentication method of a tunnel or jump host whose "authMethod" key
// is missing: "key".
std::string default_ssh_auth_method();

// The TLS modes the connectors accept, compared exactly (case-sensitive, not
// trimmed): "disable", "prefer", "require", "verify-ca", "verify-full" for
// PostgreSQL, MySQL and MariaDB; SQL Server has "strict" in place of
// "verify-ca". The records themselves keep any text; the connection steps
// refuse the others.
bool is_postgres_ssl_mode(std::string_view mode);
bool is_sqlserver_ssl_mode(std::string_view mode);

}  // namespace orvane::contracts

namespace orvane::json {

// Read and write forms differ (defaults, stored flags, secrets), so these
// records have codecs of their own (connection_request.cpp).
template <>
struct Codec<contracts::SqlServerConnectionOptions> {
  static bool read(const Value& value, contracts::SqlServerConnectionOptions& out, std::string& error);
  static Value write(const contracts::SqlServerConnectionOptions& value);
};
template <>
struct Codec<contracts::CloudAuthOptions> {
  static bool read(const Value& value, contracts::CloudAuthOptions& out, std::string& error);
  static Value write(const contracts::CloudAuthOptions& value);
};
template <>
struct Codec<contracts::ConnectionSecurityOptions> {
  static bool read(const Value& value, contracts::ConnectionSecurityOptions& out, std::string& error);
  static Value write(const contracts::ConnectionSecurityOptions& value);
};
template <>
struct Codec<contracts::SshJumpHostRequest> {
  static bool read(const Value& value, contracts::SshJumpHostRequest& out, std::string& error);
  static Value write(const contracts::SshJumpHostRequest& value);
};
template <>
struct Codec<contracts::SshTunnelRequest> {
  static bool read(const Value& value, contracts::SshTunnelRequest& out, std::string& error);
  static Value write(const contracts::SshTunnelRequest& value);
};
// Read only: the request has no written form.
template <>
struct Codec<contracts::PostgresConnectionRequest> {
  static bool read(const Value& value, contracts::PostgresConnectionRequest& out, std::string& error);
};

// These records hold secrets although the codec cannot see their members:
// read_text() and the records that nest them must wipe the parsed tree.
namespace detail {
template <class... Seen>
struct SecretScan<contracts::ConnectionSecurityOptions, Seen...> : std::true_type {};
template <class... Seen>
struct SecretScan<contracts::SshJumpHostRequest, Seen...> : std::true_type {};
template <class... Seen>
struct SecretScan<contracts::SshTunnelRequest, Seen...> : std::true_type {};
template <class... Seen>
struct SecretScan<contracts::PostgresConnectionRequest, Seen...> : std::true_type {};
}  // namespace detail

}  // namespace orvane::json
