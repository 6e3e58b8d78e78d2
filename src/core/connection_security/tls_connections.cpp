// Building a server connection's TLS connector.
#include "core/connection_security/tls_connections.hpp"

namespace orvane::connections {

Result<tls::TlsConnector> build_tls_connector(tls::VerificationLevel level, const tls::TlsFiles& files) {
  tls::TlsConnectorBuilder builder;
  builder.use_sni(true);
  Status<> configured = files.configure_native_tls(builder, level);
  if (!configured) return fail(std::move(configured).error());
  auto built = builder.build();
  if (!built) {
    return fail(CommandError(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."));
  }
  return std::move(built).value();
}

}  // namespace orvane::connections
