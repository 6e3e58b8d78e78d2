// The cancel handle of a PostgreSQL connection: the server's cancel key with
// the route of the connection, and, when the connection's TLS mode is not
// disable, a copy of its TLS connector (the same roots, client identity and
// checks). cancel() opens a new connection to the same address and port,
// negotiates TLS as the session did and writes the CancelRequest; it never
// touches the session's own connection, so it may run while a statement is
// in flight there. Copies share the TLS context.
#pragma once

#include <optional>

#include "core/connection_security/tls_connector.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

class PostgresCancel {
 public:
  // For a connection opened with TLS mode disable.
  static PostgresCancel without_tls(postgres_wire::CancelToken token);
  // For a connection whose TLS mode is prefer or require (also when a
  // prefer connection went on in plain text).
  static PostgresCancel with_tls(postgres_wire::CancelToken token, tls::TlsConnector connector);

  // True when the cancel request was written to a new connection to the
  // server; false when any step failed (the reason is not kept). Its only
  // time limit is the token's connect limit.
  runtime::Task<bool> cancel() const;

  const postgres_wire::CancelToken& token() const { return token_; }
  bool has_tls() const { return connector_.has_value(); }

 private:
  PostgresCancel(postgres_wire::CancelToken token, std::optional<tls::TlsConnector> connector)
      : token_(std::move(token)), connector_(std::move(connector)) {}

  postgres_wire::CancelToken token_;
  std::optional<tls::TlsConnector> connector_;
};

}  // namespace orvane::connections
