// Opening a PostgreSQL connection: the one entry point through which every
// feature opens a connection to a user database. A request as the window or
// a saved profile supplies it becomes an opened and checked connection, or
// one CommandError worded for PostgreSQL.
//
//   open_postgres_connection_checked(request, options)
//     1. password from the secret manager   connection_security::resolve_password
//     2. cloud sign-in token                (not in this build: a request with
//                                            cloudAuth fails, after its options
//                                            are checked)
//     3. validate_request                   on the blocking pool (TLS files)
//     4. start instant; deadline = start + connect timeout
//     5. SSH tunnel                         (not in this build: a request with
//                                            a valid sshTunnel fails)
//     6. open_validated_postgres_connection under the connect timeout
//                                           (postgres_validated_open.hpp)
//     7. every failure of 1-6 -> CommandError::for_engine("postgresql")
//     8. connection_authentication_failed -> the secret manager's cached
//        value for the caller's request is forgotten
//
// Nothing is retried. Dropping the open half-way (its caller is cancelled)
// drops whatever it holds at that point; step 8 does not run then. Secrets
// (the resolved copy, the validated request) are wiped on every way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/address_race/resolve.hpp"
#include "core/connection_security/tls.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"
#include "core/ssh_tunnel/validated_tunnel.hpp"

namespace orvane::connections {

// The request after validation, held only for one attempt.
struct ValidatedPostgresRequest {
  std::string host;      // trimmed
  std::string database;  // trimmed
  std::string username;  // trimmed
  // Absent when the request has none or an empty one.
  std::optional<Secret> password;
  // Read from the files `security` names; empty when TLS is not used.
  tls::TlsFiles tls_files;
  std::optional<ssh_tunnel::ValidatedSshTunnel> ssh_tunnel;
  std::uint16_t port = 0;
  std::chrono::seconds connect_timeout{0};
  postgres_wire::TlsMode tls_mode = postgres_wire::TlsMode::disable;
  // How the server certificate is checked when TLS is used.
  tls::VerificationLevel verification = tls::VerificationLevel::encrypt_only;
};

// Checks the request and reads its TLS files (blocking: run it where
// blocking is allowed). Every refusal of its own is connection_invalid_input
// "The connection settings are invalid."; failures reading TLS files or
// checking the SSH tunnel come back unchanged.
//
//   sslMode (exact)   TLS mode   certificate check                   files read
//   "disable"         disable    none                                no
//   "prefer"          prefer     none                                yes
//   "require"         require    none                                yes
//   "verify-ca"       require    chain; chain and host without a CA  yes
//   "verify-full"     require    chain and host                      yes
Result<ValidatedPostgresRequest> validate_request(const contracts::PostgresConnectionRequest& request);

// The databases tried, in order, when a server's databases are listed:
// "postgres", "template1", then `database` trimmed unless it is empty or
// exactly one of the two.
std::vector<std::string> database_probe_names(std::string_view database);

struct PostgresOpenOptions {
  // Make the session read-only ("SET default_transaction_read_only = on").
  bool read_only = false;
  // Ask the server how the session is secured and build the summary's
  // verification (the connection test).
  bool tls_report = false;
  // Resolves the host name; empty: the system resolver.
  address_race::Resolver resolver;
};

// open_postgres_connection_checked without the TLS report.
runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection(
    const contracts::PostgresConnectionRequest& request, bool read_only);

// The request must outlive the task.
runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection_checked(
    const contracts::PostgresConnectionRequest& request, bool read_only, bool tls_report);
runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection_checked(
    const contracts::PostgresConnectionRequest& request, PostgresOpenOptions options);

// The engine opener's form: owns its request.
runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection_owned(
    contracts::PostgresConnectionRequest request, bool read_only);

}  // namespace orvane::connections
