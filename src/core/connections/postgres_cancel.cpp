// PostgreSQL cancel requests; see postgres_cancel.hpp.
#include "core/connections/postgres_cancel.hpp"

namespace orvane::connections {

PostgresCancel PostgresCancel::without_tls(postgres_wire::CancelToken token) {
  return PostgresCancel(std::move(token), std::nullopt);
}

PostgresCancel PostgresCancel::with_tls(postgres_wire::CancelToken token, tls::TlsConnector connector) {
  return PostgresCancel(std::move(token), std::move(connector));
}

runtime::Task<bool> PostgresCancel::cancel() const {
  // Copies: the request runs on its own connection whatever happens to this handle meanwhile.
  postgres_wire::CancelToken token = token_;
  std::optional<tls::TlsConnector> connector = connector_;
  if (token.tls_mode != postgres_wire::TlsMode::disable && !connector) co_return false;
  if (token.tls_mode == postgres_wire::TlsMode::disable) connector.reset();
  const bool sent = co_await postgres_wire::send_cancel(token, std::move(connector));
  co_return sent;
}

}  // namespace orvane::connections
