// A saved connection profile as the application works with it, and the two
// JSON records a profile row keeps beside its plain columns:
//
//   engine_options        StoredEngineOptions
//                         {"sqlserver":{instance,authentication} | null,
//                          "cloudAuth":{provider,profile,region,source,
//                                       account,tenant,keyFile} | null}
//   connection_security   StoredConnectionSecurity
//                         {"caCertificatePath","clientCertificatePath",
//                          "clientKeyPath","clientCertificatePassword",
//                          "passwordSource","passwordReference",
//                          "jumpHosts":[StoredJumpHost{host,port,username,
//                                       authMethod,privateKeyPath,secret}]}
//
// Both are written compact, keys in the order above, leaving out what is
// empty. Reading is lenient about order and unknown keys (also the array
// form of a record, values in the order above) but not about values: a key
// given twice, a value of the wrong type (null included, except for
// clientCertificatePassword, secret, sqlserver and cloudAuth) or a missing
// host/port/username/authMethod of a jump host makes the whole text
// unreadable, and an unreadable text reads as "nothing stored", never as an
// error.
//
// The connection_security text can hold the client-certificate password and
// the jump-host secrets, so it only ever lives in a `Secret`, read or
// written. All secrets of a profile (password, SSH secret, certificate
// password, jump-host secrets) live only in the encrypted store and, in
// memory, only in `Secret`s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/statement.hpp"

namespace orvane::profiles {

// One SSH hop of a profile, in the order the hops are passed through.
struct StoredJumpHost {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  // The tunnel settings' own value; "agent" means the SSH agent.
  std::string auth_method;
  std::string private_key_path;  // empty: not set
  // Password or key passphrase of this hop; never kept for "agent".
  std::optional<Secret> secret;
};

// The TLS files, the external password source and the jump hosts of a
// profile. Texts are empty when not set.
struct StoredConnectionSecurity {
  std::string ca_certificate_path;
  std::string client_certificate_path;
  std::string client_key_path;
  std::optional<Secret> client_certificate_password;
  // The secret manager that supplies the database password, and what to
  // read from it.
  std::string password_source;
  std::string password_reference;
  std::vector<StoredJumpHost> hops;

  // The column's value. NULL, or a text that does not read as the record,
  // gives the empty record; no error is reported.
  static StoredConnectionSecurity read(const std::optional<Secret>& text);
  // The same for a plain text, which is overwritten with zeros afterwards.
  static StoredConnectionSecurity read(std::optional<std::string>&& text);
  // The same, for a column of the row a statement stands on; the text is
  // taken straight into a Secret.
  static StoredConnectionSecurity read_column(const sqlite::Statement& row, int column);
  // The column's new value: compact JSON, keys in declared order, each left
  // out when empty; none (NULL) when the CA file, the client certificate,
  // the client key and the password source are empty and there are no jump
  // hosts, so a password reference alone is not kept.
  std::optional<Secret> write() const;

  // Absent when the CA file, client certificate, client key and password
  // source are all blank (a reference alone makes no options).
  std::optional<contracts::ConnectionSecurityOptions> options(bool include_secrets) const;
  std::vector<contracts::SshJumpHostRequest> jump_hosts(bool include_secrets) const;
};

struct StoredEngineOptions {
  std::optional<contracts::SqlServerConnectionOptions> sqlserver;
  std::optional<contracts::CloudAuthOptions> cloud_auth;

  // No value when the text does not read as the record.
  static std::optional<StoredEngineOptions> parse(std::string_view text);
  // Compact JSON; no value when both members are absent (the column is NULL).
  std::optional<std::string> write() const;
};

struct SavedProfile {
  std::string id;
  std::string engine;
  std::string host;
  std::uint16_t port = 0;
  std::string database_name;
  std::string username;
  std::uint8_t connect_timeout_seconds = 0;
  bool auto_connect = false;
  bool locked = false;
  std::optional<Secret> password;
  std::string ssl_mode;
  std::optional<contracts::SshTunnelRequest> ssh_tunnel;
  std::optional<contracts::CloudAuthOptions> cloud_auth;
  std::optional<contracts::SqlServerConnectionOptions> sqlserver;
  std::optional<contracts::ConnectionSecurityOptions> security;

  // An independent copy of every setting and stored secret, for a driver.
  contracts::PostgresConnectionRequest connection_request() const;
};

// The stored SSH method, "key" when none is stored.
std::string ssh_auth_method(const std::optional<std::string>& stored);

// The SQL Server options of engine_options, only for engine "sqlserver".
std::optional<contracts::SqlServerConnectionOptions> stored_sqlserver_options(
    std::string_view engine, const std::optional<std::string>& engine_options);

// The cloud sign-in options of engine_options that still pass the engine's
// check; anything else gives none.
std::optional<contracts::CloudAuthOptions> stored_cloud_auth(std::string_view engine,
                                                             const std::optional<std::string>& engine_options);

// The password a save may store: none with cloud sign-in, SQL Server Windows
// authentication or an external password source; else a non-empty password.
std::optional<std::string_view> storable_secret(const contracts::PostgresConnectionRequest& request,
                                                std::string_view engine);

// Column writers shared by save and import; they run inside the caller's
// transaction and report every store failure as profile_store_unavailable.
Status<> store_ssh_auth(sqlite::Connection& connection, std::string_view profile_id,
                        const std::optional<contracts::SshTunnelRequest>& tunnel);
Status<> store_engine_options(sqlite::Connection& connection, std::string_view profile_id, std::string_view engine,
                              const std::optional<contracts::SqlServerConnectionOptions>& sqlserver, bool keep_password,
                              const std::optional<contracts::CloudAuthOptions>& cloud_auth);
Status<> store_connection_security(sqlite::Connection& connection, std::string_view profile_id,
                                   std::string_view engine, const contracts::PostgresConnectionRequest& request);

}  // namespace orvane::profiles
