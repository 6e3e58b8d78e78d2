// MySQL/MariaDB opening and read-only switching (see mysql_open.hpp).
#include "core/connections/mysql_open.hpp"

#include <memory>
#include <utility>

#include "core/cloud_auth/options.hpp"
#include "core/connection_security/password.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/postgres_validated_open.hpp"
#include "core/mysql/opening.hpp"
#include "core/runtime/cancelling_limit.hpp"

namespace orvane::connections {

namespace mysql {
namespace {

namespace opening = ::orvane::mysql;

// The race's own deadline is counted from the start instant; the limit
// around the whole phase gives it this much more, so that the race's answer
// (which names the addresses tried) is not overtaken by the plainer
// time-out of the limit.
constexpr std::chrono::milliseconds kRaceAnswerGrace{100};

CommandError timed_out() { return {CommandErrorCode::connection_timeout, "The connection attempt timed out."}; }

CommandError validation_dropped() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."};
}

// Cloud sign-in is not part of this build: a request that asks for it is
// refused after its options are checked, never connected without it.
Status<> cloud_sign_in(const contracts::PostgresConnectionRequest& request, std::string_view engine) {
  if (!request.cloud_auth) return ok();
  Status<> checked = cloud_auth::check_options(engine, *request.cloud_auth);
  if (!checked) return checked;
  return fail(CommandError(CommandErrorCode::cloud_sign_in_failed,
                           "Orvane can't sign in to cloud databases yet. Edit the connection and choose another "
                           "way to sign in."));
}

// The validated request with the TLS options of its attempts.
struct Checked {
  opening::ValidatedMysqlRequest request;
  std::optional<opening::TlsOptions> tls;
};

Result<Checked> check(const contracts::PostgresConnectionRequest& request, bool database_required) {
  auto validated = opening::validate_mysql_request(request, database_required);
  if (!validated) return fail(std::move(validated).error());
  Checked checked{std::move(validated).value(), std::nullopt};
  if (checked.request.tls_use != opening::TlsUse::off) {
    auto tls = opening::ssl_opts(checked.request);
    if (!tls) return fail(std::move(tls).error());
    checked.tls = std::move(tls).value();
  }
  return checked;
}

// Steps 1 to 6; every failure as the step reported it.
runtime::Task<Result<PreparedMysqlConnection>> open_steps(const contracts::PostgresConnectionRequest& request,
                                                         const std::string& engine, MysqlOpenOptions options) {
  // 1. Password from a secret manager.
  auto resolving = connection_security::resolve_password(request);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return fail(std::move(resolved).error());
  const contracts::PostgresConnectionRequest& to_connect = resolved->request();

  // 2. Cloud sign-in.
  Status<> signed_in = cloud_sign_in(to_connect, engine);
  if (!signed_in) co_return fail(std::move(signed_in).error());

  // 3. Validation, on the blocking pool: it reads the TLS files.
  const bool database_required = options.database_required;
  auto validate = [&to_connect, database_required]() { return check(to_connect, database_required); };
  auto checked = co_await run_blocking<Result<Checked>>(std::move(validate));
  if (!checked) co_return fail(validation_dropped());
  if (!*checked) co_return fail(std::move(*checked).error());
  Checked validated = std::move(*checked).value();

  // 4. The start instant and the race's deadline.
  const auto start = address_race::Clock::now();
  const auto deadline = start + validated.request.connect_timeout;

  // 5. SSH tunnel: not part of this build; a checked tunnel is refused.
  if (validated.request.ssh_tunnel) co_return fail(ssh_tunnel::tunnels_unavailable());

  // 6. The validated open, owning its input so that the limit can abandon it.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(validated.request.connect_timeout) +
                     kRaceAnswerGrace;
  opening::ValidatedOpenInput input;
  input.engine = engine;
  input.target_host = validated.request.host;
  input.target_port = validated.request.port;
  input.deadline = deadline;
  input.start = start;
  input.read_only = options.read_only;
  input.verification = options.verification;
  input.ssl_mode = to_connect.ssl_mode;
  input.caller_request = without_secrets(request);
  input.resolver = std::move(options.resolver);
  auto settings = std::make_shared<opening::AttemptSettings>();
  settings->host = validated.request.host;
  settings->port = validated.request.port;
  settings->request = std::move(validated.request);
  settings->tls = std::move(validated.tls);
  input.settings = std::move(settings);
  auto running = runtime::with_time_limit_cancelling(opening::open_validated_mysql(std::move(input)), limit);
  auto opened = co_await std::move(running);
  if (!opened) co_return fail(timed_out());
  if (!*opened) co_return fail(std::move(*opened).error());
  PreparedMysqlConnection prepared = std::move(*opened).value();
  prepared.database_required = database_required;
  co_return prepared;
}

}  // namespace

CommandError map_mysql_error(const MysqlDriverError& error, std::string_view engine) {
  return opening::map_mysql_error(error).for_engine(engine);
}

runtime::Task<Result<PreparedMysqlConnection>> open_mysql_checked(contracts::PostgresConnectionRequest request,
                                                                  std::string engine, MysqlOpenOptions options) {
  if (engine != "mysql" && engine != "mariadb") {
    co_return fail(CommandError(CommandErrorCode::connection_invalid_input, "The connection settings are invalid."));
  }
  auto opening_steps = open_steps(request, engine, std::move(options));
  auto opened = co_await std::move(opening_steps);
  if (opened) co_return opened;
  // 7. The engine's wording; 8. a rejected secret is read again next time.
  CommandError error = std::move(opened).error().for_engine(engine);
  connection_security::forget_rejected_password(request, error);
  co_return fail(std::move(error));
}

runtime::Task<Result<PreparedMysqlConnection>> open_mysql_or_mariadb_connection(
    std::string engine, contracts::PostgresConnectionRequest request, bool read_only, bool database_required) {
  MysqlOpenOptions options;
  options.read_only = read_only;
  options.database_required = database_required;
  auto opening_run = open_mysql_checked(std::move(request), std::move(engine), std::move(options));
  co_return co_await std::move(opening_run);
}

runtime::Task<Result<PreparedMysqlConnection>> open_mysql_connection(contracts::PostgresConnectionRequest request,
                                                                     bool read_only, bool database_required) {
  // Named first: temporaries inside a co_await expression are destroyed
  // twice by g++ 12.
  std::string engine = "mysql";
  auto opening_run = open_mysql_or_mariadb_connection(std::move(engine), std::move(request), read_only,
                                                      database_required);
  co_return co_await std::move(opening_run);
}

runtime::Task<Result<PreparedMysqlConnection>> open_mariadb_connection(contracts::PostgresConnectionRequest request,
                                                                       bool read_only, bool database_required) {
  std::string engine = "mariadb";
  auto opening_run = open_mysql_or_mariadb_connection(std::move(engine), std::move(request), read_only,
                                                      database_required);
  co_return co_await std::move(opening_run);
}

}  // namespace mysql

runtime::Task<Status<>> PreparedMysqlConnection::set_read_only() {
  const std::string engine = summary.engine.empty() ? std::string("mysql") : summary.engine;
  auto runner = std::dynamic_pointer_cast<mysql::MysqlStatementConnection>(connection);
  if (!runner) co_return fail(mysql::map_mysql_error({}, engine));
  auto trying = runner->execute(std::string(::orvane::mysql::kReadOnlyStatement));
  auto first = co_await std::move(trying);
  if (!first) {
    // Servers that know only the older variable.
    auto falling_back = runner->execute(std::string(::orvane::mysql::kOldReadOnlyStatement));
    auto second = co_await std::move(falling_back);
    if (!second) co_return fail(mysql::map_mysql_error(second.error(), engine));
  }
  read_only = true;
  co_return ok();
}

}  // namespace orvane::connections
