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
#include "contracts/connection_summary.hpp"
#include "core/connection_security/tls.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connection_security {

// The record is shared with the connection summary that carries it.
using ConnectionVerification = contracts::ConnectionVerification;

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
