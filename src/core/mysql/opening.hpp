// Opening MySQL and MariaDB connections, below the entry points of
// core/connections/mysql_open.hpp: the checked request, the options of one
// client attempt, one attempt to one address, the timed phase that races
// the host's addresses and identifies the session, the mapping of client
// failures to CommandErrors, and the statement time budget.
//
//   validate_mysql_request    request -> ValidatedMysqlRequest (blocking:
//                             reads the TLS files)
//   ssl_opts                  validated request -> TLS options (the PKCS#12
//                             identity turned into PEM once per opening)
//   opts_builder              host, port, address, validated request, TLS
//                             options -> mysql::ClientOptions of one attempt
//   connect_mysql_client      one attempt; TLS use:
//                               off        plain
//                               required   TLS
//                               preferred  TLS within 3 s; a server error is
//                                          the answer; any other failure or
//                                          the 3 s passing -> plain
//   open_validated_mysql      resolve -> race (250 ms stagger) -> read-only
//                             -> "SELECT VERSION(), CURRENT_USER(),
//                             DATABASE()" -> summary -> TLS report
//   map_mysql_error           client failure -> CommandError (generic
//                             wording; the caller words it for the engine)
//   with_statement_budget     SQL text -> text the server stops when the
//                             budget is spent
//
// The prepared connection holds the driver's MariadbConnection
// (driver_connection.hpp) over the winning client.
//
// A cloud sign-in token goes to the server through the clear-text password
// plugin. It is never sent without TLS: a request with cloud sign-in and
// sslMode "disable" is refused, "prefer" becomes "require" (no plain
// fallback), and the plugin is allowed only on an attempt that uses TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/address_race/connect_first.hpp"
#include "core/address_race/resolve.hpp"
#include "core/connection_security/tls.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/mysql_open.hpp"
#include "core/mysql/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"
#include "core/ssh_tunnel/validated_tunnel.hpp"

namespace orvane::mysql {

// Whether an attempt uses TLS.
enum class TlsUse : std::uint8_t { off, preferred, required };
// How the server's certificate is checked when TLS is used.
enum class TlsVerification : std::uint8_t {
  none,   // any certificate, any host name
  chain,  // the chain must verify; the host name is not checked
  full,   // chain and the configured host name
};

// The limit of one TLS attempt under "prefer" before the plain attempt.
inline constexpr std::chrono::milliseconds kPreferredTlsLimit{3000};
// The limit of one client connect (TCP, TLS, login and setup together).
inline constexpr std::chrono::milliseconds kAttemptLimit{3000};
// The library's connection time-to-live.
inline constexpr std::chrono::seconds kConnectionTtl{30};

inline constexpr std::string_view kSetupStatement = "SET NAMES utf8mb4";
inline constexpr std::string_view kFactsQuery = "SELECT VERSION(), CURRENT_USER(), DATABASE()";
inline constexpr std::string_view kTlsVersionQuery = "SHOW SESSION STATUS LIKE 'Ssl_version'";
inline constexpr std::string_view kReadOnlyStatement = "SET SESSION transaction_read_only = ON";
inline constexpr std::string_view kOldReadOnlyStatement = "SET SESSION tx_read_only = 1";

// The request after validation; owned by one opening.
struct ValidatedMysqlRequest {
  std::string host;      // trimmed
  std::string database;  // trimmed; may be empty when none is required
  std::string username;  // trimmed, never empty
  // Absent when the request has none or an empty one.
  std::optional<Secret> password;
  // The CA bundle and the client identity (always a PKCS#12 bundle here).
  tls::TlsFiles tls_files;
  std::optional<ssh_tunnel::ValidatedSshTunnel> ssh_tunnel;
  std::chrono::seconds connect_timeout{0};
  std::uint16_t port = 0;  // never 0
  // The request signs in to a cloud: the password is an access token sent
  // through the clear-text plugin, so TLS is required.
  bool cleartext_auth = false;
  TlsUse tls_use = TlsUse::off;
  TlsVerification tls_verification = TlsVerification::none;
};

// One row of the sslMode table (exact, case-sensitive names).
struct SslModeRow {
  std::string_view name;
  TlsUse tls_use;
  TlsVerification verification;  // as requested, before the CA rule
  bool reads_files;
};
// None for a text that is not one of "disable", "prefer", "require",
// "verify-ca", "verify-full".
std::optional<SslModeRow> ssl_mode_row(std::string_view ssl_mode);

// Checks the request and reads its TLS files (blocking). Refusals of its own
// are connection_invalid_input; the TLS files' and the tunnel's failures
// come back unchanged.
Result<ValidatedMysqlRequest> validate_mysql_request(const contracts::PostgresConnectionRequest& request,
                                                     bool require_database);

// The TLS part of an attempt's options.
struct TlsOptions {
  ClientTls tls = ClientTls::accept;
  std::optional<std::filesystem::path> ca_file;
  std::optional<Secret> identity_pem;

  TlsOptions clone() const;
};

// The TLS options for the validated request's verification level; the
// PKCS#12 identity becomes PEM text here.
Result<TlsOptions> ssl_opts(const ValidatedMysqlRequest& request);

// The client options of one attempt; without `tls` a plain attempt.
ClientOptions opts_builder(std::string_view host, std::uint16_t port, std::string_view address,
                           const ValidatedMysqlRequest& request, const TlsOptions* tls);

// The certificate, its chain and the unencrypted private key of a PKCS#12
// bundle as PEM text. connection_invalid_input when it cannot be opened.
Result<Secret> pkcs12_to_pem(const Secret& bundle, const Secret& password);

// The session speaks MariaDB: the engine is "mariadb", or the server's
// version text holds "mariadb" in any letter case.
bool is_mariadb(std::string_view engine, std::string_view server_version);

// connection_* CommandError of a client failure, in the generic wording.
CommandError map_mysql_error(const MysqlDriverError& error);

// The statement with a server-side time budget (see the header).
std::string with_statement_budget(std::string_view sql, bool mariadb, std::uint32_t budget_ms);

// Connects one set of options; Client::connect unless a test gives its own.
using ClientConnector =
    std::function<runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>>(ClientOptions options)>;

// What one attempt needs, shared read-only by every attempt of an opening.
struct AttemptSettings {
  std::string host;  // the configured host: TLS name
  std::uint16_t port = 0;
  ValidatedMysqlRequest request;
  std::optional<TlsOptions> tls;  // none when TLS is off
  ClientConnector connector;      // empty: Client::connect
};

// One attempt to `address`, as the header describes. Failures are
// map_mysql_error's; a connect that outlasts its limit is connection_timeout.
runtime::Task<Result<std::shared_ptr<Client>>> connect_mysql_client(std::string address,
                                                                    std::shared_ptr<const AttemptSettings> settings);

// The timed phase of an opening, owning its input.
struct ValidatedOpenInput {
  std::string engine;  // "mysql" or "mariadb"
  // Where the race dials (the tunnel's local end when there is one).
  std::string target_host;
  std::uint16_t target_port = 0;
  std::shared_ptr<AttemptSettings> settings;
  address_race::Clock::time_point deadline;
  address_race::Clock::time_point start;  // origin of elapsedMs
  bool read_only = false;
  bool verification = false;
  std::string ssl_mode;
  // The caller's request without its secrets (verification summary).
  contracts::PostgresConnectionRequest caller_request;
  address_race::Resolver resolver;  // empty: the system resolver
};

runtime::Task<Result<connections::PreparedMysqlConnection>> open_validated_mysql(ValidatedOpenInput input);

// Read-only mode on an open client: the current variable, else the older
// one; the second failure mapped.
runtime::Task<Status<>> make_client_read_only(Client& client);

}  // namespace orvane::mysql
