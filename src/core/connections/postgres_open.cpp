// Opening a PostgreSQL connection (see postgres_open.hpp).
#include "core/connections/postgres_open.hpp"

#include "core/cloud_auth/options.hpp"
#include "core/connection_security/password.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/postgres_validated_open.hpp"
#include "core/runtime/cancelling_limit.hpp"

namespace orvane::connections {
namespace {

// The race's own deadline is counted from the start instant, a moment before
// the validated open starts; its time-out names the addresses it tried. The
// limit around the whole phase gives the phase this much more, so that the
// race's answer, already on its way, is not overtaken by the plainer
// time-out of the limit.
constexpr std::chrono::milliseconds kRaceAnswerGrace{100};

CommandError timed_out() { return {CommandErrorCode::connection_timeout, "The connection attempt timed out."}; }

CommandError validation_dropped() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."};
}

// Cloud sign-in is not part of this build: a request that asks for it is
// refused after its options are checked, never connected without it.
Status<> cloud_sign_in(const contracts::PostgresConnectionRequest& request) {
  if (!request.cloud_auth) return ok();
  Status<> checked = cloud_auth::check_options("postgresql", *request.cloud_auth);
  if (!checked) return checked;
  return fail(CommandError(CommandErrorCode::cloud_sign_in_failed,
                           "Orvane can't sign in to cloud databases yet. Edit the connection and choose another "
                           "way to sign in."));
}

// Steps 1 to 6; every failure as the step reported it.
runtime::Task<Result<PreparedPostgresConnection>> open_steps(const contracts::PostgresConnectionRequest& request,
                                                            PostgresOpenOptions options) {
  // 1. Password from a secret manager.
  auto resolving = connection_security::resolve_password(request);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return fail(std::move(resolved).error());
  const contracts::PostgresConnectionRequest& to_connect = resolved->request();

  // 2. Cloud sign-in.
  Status<> signed_in = cloud_sign_in(to_connect);
  if (!signed_in) co_return fail(std::move(signed_in).error());

  // 3. Validation, on the blocking pool: it reads the TLS files.
  auto validate = [&to_connect]() { return validate_request(to_connect); };
  auto checked = co_await run_blocking<Result<ValidatedPostgresRequest>>(std::move(validate));
  if (!checked) co_return fail(validation_dropped());
  if (!*checked) co_return fail(std::move(*checked).error());
  ValidatedPostgresRequest validated = std::move(*checked).value();

  // 4. The attempt's start instant and the race's deadline.
  const auto start = address_race::Clock::now();
  const auto deadline = start + validated.connect_timeout;

  // 5. SSH tunnel: not part of this build; a checked tunnel is refused.
  if (validated.ssh_tunnel) co_return fail(ssh_tunnel::tunnels_unavailable());

  // 6. The validated open, owning its input so that the limit can abandon it.
  ValidatedOpenInput input;
  input.host = std::move(validated.host);
  input.port = validated.port;
  input.database = std::move(validated.database);
  input.username = std::move(validated.username);
  input.password = std::move(validated.password);
  input.tls_mode = validated.tls_mode;
  input.verification = validated.verification;
  input.tls_files = std::move(validated.tls_files);
  input.connect_timeout = validated.connect_timeout;
  input.deadline = deadline;
  input.start = start;
  input.read_only = options.read_only;
  input.tls_report = options.tls_report;
  input.caller_request = without_secrets(request);
  input.resolver = std::move(options.resolver);
  const auto limit = validated.connect_timeout + kRaceAnswerGrace;
  auto opening = runtime::with_time_limit_cancelling(open_validated_postgres_connection(std::move(input)), limit);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(timed_out());
  co_return std::move(*opened);
}

}  // namespace

runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection_checked(
    const contracts::PostgresConnectionRequest& request, PostgresOpenOptions options) {
  auto opening = open_steps(request, std::move(options));
  auto opened = co_await std::move(opening);
  if (opened) co_return opened;
  // 7. PostgreSQL's wording; 8. a rejected secret is not asked for again
  // from the cache.
  CommandError error = std::move(opened).error().for_engine("postgresql");
  connection_security::forget_rejected_password(request, error);
  co_return fail(std::move(error));
}

runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection_checked(
    const contracts::PostgresConnectionRequest& request, bool read_only, bool tls_report) {
  PostgresOpenOptions options;
  options.read_only = read_only;
  options.tls_report = tls_report;
  auto opening = open_postgres_connection_checked(request, std::move(options));
  co_return co_await std::move(opening);
}

runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection(
    const contracts::PostgresConnectionRequest& request, bool read_only) {
  auto opening = open_postgres_connection_checked(request, read_only, false);
  co_return co_await std::move(opening);
}

runtime::Task<Result<PreparedPostgresConnection>> open_postgres_connection_owned(
    contracts::PostgresConnectionRequest request, bool read_only) {
  auto opening = open_postgres_connection_checked(request, read_only, false);
  co_return co_await std::move(opening);
}

}  // namespace orvane::connections
