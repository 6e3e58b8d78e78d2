// The timed phase of opening a PostgreSQL connection: from a validated
// request to an opened and checked connection.
//
//   open_validated_postgres_connection
//     1. driver settings (shared, read-only, by every attempt)
//     2. resolve the host            address_race Resolver
//     3. TLS connector               build_tls_connector (not for disable)
//     4. race the addresses          address_race::connect_first with
//                                    connect_postgres_address per address
//     5. cancel token of the winner
//     6. read-only statement (when asked), then the identity query
//     7. summary (elapsedMs counted from the attempt's start instant)
//     8. TLS report and verification summary (when asked)
//
// Failures before the rewording of the opening path: resolution
// (connection_name_resolution_failed), the connector's own error, the race's
// failure, sql_execution_failed worded for PostgreSQL when the read-only
// statement fails, map_driver_error of a failed identity query, and
// connection_unavailable "Orvane could not connect to the server." for an
// identity answer that cannot be read. A failing TLS report is no failure.
//
// After a failure past the race the connection is closed by dropping its
// client and task. The phase owns all of its input, so a caller that gives
// up on it (a time limit) may abandon it without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/connection_request.hpp"
#include "core/address_race/connect_first.hpp"
#include "core/address_race/resolve.hpp"
#include "core/connection_security/tls.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"
#include "core/ssh_tunnel/validated_tunnel.hpp"

namespace orvane::connections {

inline constexpr std::string_view kReadOnlyStatement = "SET default_transaction_read_only = on";
inline constexpr std::string_view kTlsReportQuery =
    "SELECT ssl, version FROM pg_catalog.pg_stat_ssl WHERE pid = pg_backend_pid()";

// What every attempt of one open connects with. The host is the name TLS
// checks (and the summary shows) whatever address an attempt dials.
struct PostgresDriverSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  std::optional<Secret> password;  // absent: none is sent
  std::string application_name;
  postgres_wire::TlsMode tls_mode = postgres_wire::TlsMode::disable;
  // Each socket's limit (TCP connect, TLS and start-up).
  std::chrono::milliseconds connect_timeout{0};
};

// One connection made by an attempt, its driver task already running.
struct ConnectedPostgres {
  std::shared_ptr<postgres_wire::Client> client;
  ConnectionTask task;
  postgres_wire::CancelToken cancel_token;
  bool tls_in_use = false;
};

// One attempt of the race: the shared settings with this address (the host
// name stays the TLS server name), connect, start the driver task. Without
// `tls` the attempt uses no TLS (the settings' mode must then be disable).
// A failure is map_driver_error of the client's error.
runtime::Task<Result<ConnectedPostgres>> connect_postgres_address(
    std::string address, std::shared_ptr<const PostgresDriverSettings> settings,
    std::optional<tls::TlsConnector> tls);

struct ValidatedOpenInput {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::optional<Secret> password;
  postgres_wire::TlsMode tls_mode = postgres_wire::TlsMode::disable;
  tls::VerificationLevel verification = tls::VerificationLevel::encrypt_only;
  tls::TlsFiles tls_files;
  std::chrono::milliseconds connect_timeout{0};
  // End of the address race: the attempt's start instant plus the connect timeout.
  address_race::Clock::time_point deadline;
  // Origin of the summary's elapsedMs.
  address_race::Clock::time_point start;
  bool read_only = false;
  bool tls_report = false;
  // The request as the caller passed it, without its secrets: the password
  // source and SSH tunnel shown in the verification summary.
  contracts::PostgresConnectionRequest caller_request;
  // Empty: the system resolver.
  address_race::Resolver resolver;
};

runtime::Task<Result<PreparedPostgresConnection>> open_validated_postgres_connection(ValidatedOpenInput input);

// A copy of the request without any secret (password, client-key password,
// SSH secrets), for what is only shown.
contracts::PostgresConnectionRequest without_secrets(const contracts::PostgresConnectionRequest& request);

// The encryption state and protocol text of the TLS report's answer (a row
// of the columns ssl and version, or none): unknown and absent without a
// row; ssl "t"/"true" encrypted, "f"/"false" not, anything else unknown.
struct TlsReport {
  std::optional<bool> encrypted;
  std::optional<std::string> protocol;
};
TlsReport read_tls_report(const std::optional<postgres_wire::TextRow>& row);

}  // namespace orvane::connections
