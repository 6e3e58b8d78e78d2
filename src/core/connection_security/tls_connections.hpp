// The TLS connector of one server connection: the connection opening's
// defaults (server name indication on, every relaxation off) with the
// connection's TLS files applied for the chosen verification level.
#pragma once

#include "core/connection_security/tls.hpp"
#include "core/connection_security/tls_connector.hpp"
#include "core/result.hpp"

namespace orvane::connections {

// The error of configure_native_tls as it is; a connector OpenSSL cannot
// build is connection_unavailable "Orvane could not connect to the server.".
Result<tls::TlsConnector> build_tls_connector(tls::VerificationLevel level, const tls::TlsFiles& files);

}  // namespace orvane::connections
