// The validated open of a PostgreSQL connection (see postgres_validated_open.hpp).
#include "core/connections/postgres_validated_open.hpp"

#include <limits>

#include "core/connection_security/connection_settings.hpp"
#include "core/connection_security/tls_connections.hpp"
#include "core/connection_security/tls_verification.hpp"
#include "core/connections/postgres_driver_errors.hpp"
#include "core/connections/postgres_identity.hpp"
#include "core/connections/wire_postgres_client.hpp"

namespace orvane::connections {
namespace {

CommandError unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."};
}

std::uint64_t elapsed_ms(address_race::Clock::time_point start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(address_race::Clock::now() - start).count();
  if (elapsed <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed);
}

}  // namespace

contracts::PostgresConnectionRequest without_secrets(const contracts::PostgresConnectionRequest& request) {
  contracts::PostgresConnectionRequest copy;
  copy.host = request.host;
  copy.port = request.port;
  copy.database = request.database;
  copy.username = request.username;
  copy.ssl_mode = request.ssl_mode;
  copy.connect_timeout_seconds = request.connect_timeout_seconds;
  copy.sqlserver = request.sqlserver;
  copy.cloud_auth = request.cloud_auth;
  if (request.security) {
    copy.security = request.security->clone();
    copy.security->client_certificate_password.reset();
  }
  if (request.ssh_tunnel) {
    copy.ssh_tunnel = request.ssh_tunnel->clone();
    copy.ssh_tunnel->secret.reset();
    for (auto& jump : copy.ssh_tunnel->jump_hosts) jump.secret.reset();
  }
  return copy;
}

TlsReport read_tls_report(const std::optional<postgres_wire::TextRow>& row) {
  TlsReport report;
  if (!row) return report;
  if (!row->empty() && (*row)[0]) {
    const std::string& ssl = *(*row)[0];
    if (ssl == "t" || ssl == "true") report.encrypted = true;
    if (ssl == "f" || ssl == "false") report.encrypted = false;
  }
  if (row->size() > 1 && (*row)[1]) report.protocol = *(*row)[1];
  return report;
}

runtime::Task<Result<ConnectedPostgres>> connect_postgres_address(
    std::string address, std::shared_ptr<const PostgresDriverSettings> settings,
    std::optional<tls::TlsConnector> tls) {
  postgres_wire::ConnectOptions options;
  options.socket.host_name = settings->host;
  options.socket.address = std::move(address);
  options.socket.port = settings->port;
  options.socket.connect_timeout = settings->connect_timeout;
  options.tls_mode = tls ? settings->tls_mode : postgres_wire::TlsMode::disable;
  options.tls = std::move(tls);
  options.user = settings->user;
  options.database = settings->database;
  if (settings->password) options.password = settings->password->clone();
  options.application_name = settings->application_name;

  auto connecting = postgres_wire::connect(std::move(options));
  auto opened = co_await std::move(connecting);
  if (!opened) co_return fail(map_driver_error(std::move(opened).error()));

  ConnectedPostgres connected;
  connected.client = std::move(opened->client);
  connected.cancel_token = std::move(opened->cancel_token);
  connected.tls_in_use = opened->tls_in_use;
  connected.task = ConnectionTask::spawn(std::move(opened->half));
  co_return connected;
}

runtime::Task<Result<PreparedPostgresConnection>> open_validated_postgres_connection(ValidatedOpenInput input) {
  // 1. The driver settings, shared read-only by every attempt.
  auto settings = std::make_shared<PostgresDriverSettings>();
  settings->host = input.host;
  settings->port = input.port;
  settings->database = input.database;
  settings->user = input.username;
  settings->password = std::move(input.password);
  settings->application_name = connection_settings::startup_application_name();
  settings->tls_mode = input.tls_mode;
  settings->connect_timeout = input.connect_timeout;

  // 2. Resolution.
  const address_race::Resolver resolver = input.resolver ? input.resolver : address_race::system_resolver();
  auto resolving = resolver(input.host, input.port);
  auto addresses = co_await std::move(resolving);
  if (!addresses) co_return fail(std::move(addresses).error());

  // 3. The TLS connector, once resolution has succeeded; each attempt holds
  // a copy (one shared context).
  std::optional<tls::TlsConnector> connector;
  if (input.tls_mode != postgres_wire::TlsMode::disable) {
    auto built = build_tls_connector(input.verification, input.tls_files);
    if (!built) co_return fail(std::move(built).error());
    connector = std::move(built).value();
  }

  // 4. The race.
  std::shared_ptr<const PostgresDriverSettings> shared = settings;
  address_race::Attempt<ConnectedPostgres> attempt = [shared, connector](std::string address) {
    return connect_postgres_address(std::move(address), shared, connector);
  };
  auto racing = address_race::connect_first<ConnectedPostgres>(std::move(addresses).value(), input.deadline,
                                                               std::move(attempt));
  auto raced = co_await std::move(racing);
  if (!raced) co_return fail(std::move(raced).error());
  ConnectedPostgres connection = std::move(raced).value();

  // 5. The cancel handle: the winner's key with the session's TLS.
  PostgresCancel cancel = connector ? PostgresCancel::with_tls(connection.cancel_token, *connector)
                                    : PostgresCancel::without_tls(connection.cancel_token);

  // 6. Read-only setting first, then the identity query.
  if (input.read_only) {
    auto setting = connection.client->simple_query(std::string(kReadOnlyStatement));
    auto set = co_await std::move(setting);
    if (!set) {
      co_return fail(
          CommandError(CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.")
              .for_engine("postgresql"));
    }
  }
  auto asking = connection.client->simple_query(std::string(kIdentityQuery));
  auto answer = co_await std::move(asking);
  if (!answer) co_return fail(map_driver_error(std::move(answer).error()));
  std::optional<ConnectIdentity> identity = connect_identity(answer->messages);
  if (!identity) co_return fail(unavailable());

  // 7. The summary.
  ConnectionSummaryFields fields;
  fields.engine = "postgresql";
  fields.host = input.host;
  fields.port = input.port;
  fields.database = identity->current_database;
  fields.username = identity->current_user;
  fields.server_version = identity->server_version;
  fields.elapsed_ms = elapsed_ms(input.start);
  ConnectionSummary summary = ConnectionSummary::from_fields(std::move(fields));

  // 8. How the session is secured, only when asked.
  if (input.tls_report) {
    TlsReport report;
    if (input.tls_mode == postgres_wire::TlsMode::disable) {
      report.encrypted = false;
    } else {
      auto reporting = connection.client->query(std::string(kTlsReportQuery), {});
      auto reported = co_await std::move(reporting);
      if (reported && !reported->rows.empty()) report = read_tls_report(reported->rows.front());
    }
    const contracts::SshTunnelRequest* tunnel =
        input.caller_request.ssh_tunnel ? &*input.caller_request.ssh_tunnel : nullptr;
    auto verifying = connection_security::verification(std::move(report.protocol), report.encrypted,
                                                       input.caller_request, input.tls_files, tunnel,
                                                       input.verification);
    summary.verification = co_await std::move(verifying);
  }

  PreparedPostgresConnection prepared;
  prepared.client = std::make_shared<WirePostgresClient>(std::move(connection.client));
  prepared.task = std::move(connection.task);
  prepared.summary = std::move(summary);
  prepared.backend_start = std::move(identity->backend_start);
  prepared.cancel = std::move(cancel);
  prepared.backend_pid = identity->backend_pid;
  co_return prepared;
}

}  // namespace orvane::connections
