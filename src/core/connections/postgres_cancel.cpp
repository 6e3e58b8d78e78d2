// PostgreSQL cancel requests; see postgres_cancel.hpp.
#include "core/connections/postgres_cancel.hpp"

namespace orvane::connections {

PostgresCancel PostgresCancel::without_tls(postgres_wire::CancelToken token) {
  return PostgresCancel(std::move(token), std::nullopt);
}

PostgresCancel PostgresCancel::with_tls(postgres_wire::CancelToken token, tls::TlsConnector connector) {
  return PostgresCancel(std::move(token), std::move(connector));
}

namespace {

runtime::Task<bool> send_owned_cancel(postgres_wire::CancelToken token, std::optional<tls::TlsConnector> connector) {
  if (token.tls_mode != postgres_wire::TlsMode::disable && !connector) co_return false;
  if (token.tls_mode == postgres_wire::TlsMode::disable) connector.reset();
  auto sending = postgres_wire::send_cancel(token, std::move(connector));
  const bool sent = co_await std::move(sending);
  co_return sent;
}

}  // namespace

// Not a coroutine: the token and connector are copied when the task is
// made, so the request runs on its own connection whatever happens to this
// handle before or while the task runs.
runtime::Task<bool> PostgresCancel::cancel() const { return send_owned_cancel(token_, connector_); }

}  // namespace orvane::connections
