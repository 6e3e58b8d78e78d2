// The verification summary the window shows after connecting: whether the
// session is encrypted and with which protocol, how far the server's
// certificate was checked, the CA file and client certificate used, the SSH
// hops of the route and where the password came from. Never fails: what
// could not be asked is null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "contracts/connection_request.hpp"
#include "core/connection_security/tls.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connection_security {

struct ConnectionVerification {
  // As the server reported it; null when it could not be asked.
  std::optional<bool> encrypted;
  // The reported TLS protocol name, untrimmed; null when absent or blank.
  std::optional<std::string> protocol;
  // "none", "ca" or "full".
  std::string certificate;
  // The CA file's name; null without a CA file or when certificate is "none".
  std::optional<std::string> ca_file;
  // A client certificate was configured and the session is not known to be
  // unencrypted.
  bool client_certificate = false;
  // Hops of the SSH route, 0 without a tunnel, at most 255.
  std::uint8_t ssh_hops = 0;
  // The request's password source, trimmed; null when absent or blank.
  std::optional<std::string> password_source;

  friend bool operator==(const ConnectionVerification&, const ConnectionVerification&) = default;
};
ORVANE_RECORD(ConnectionVerification, encrypted, protocol, certificate, ca_file, client_certificate, ssh_hops,
              password_source)

// Builds the summary once the connection is established. `tunnel` is the
// validated SSH tunnel of the route, null without one; its hop count is
// planned on the blocking pool, and when that plan cannot be made the count
// is the tunnel's jump hosts plus one. The arguments must outlive the wait.
runtime::Task<ConnectionVerification> verification(std::optional<std::string> protocol,
                                                   std::optional<bool> encrypted,
                                                   const contracts::PostgresConnectionRequest& request,
                                                   const tls::TlsFiles& files,
                                                   const contracts::SshTunnelRequest* tunnel,
                                                   tls::VerificationLevel level);

}  // namespace orvane::connection_security
