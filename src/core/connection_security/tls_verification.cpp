// The connection verification summary.
#include "core/connection_security/tls_verification.hpp"

#include <exception>

#include "core/ssh_tunnel/hop_plan.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connection_security {
namespace {

std::uint8_t at_most_255(std::uint64_t hops) { return hops > 255 ? 255 : static_cast<std::uint8_t>(hops); }

}  // namespace

runtime::Task<ConnectionVerification> verification(std::optional<std::string> protocol,
                                                   std::optional<bool> encrypted,
                                                   const contracts::PostgresConnectionRequest& request,
                                                   const tls::TlsFiles& files,
                                                   const contracts::SshTunnelRequest* tunnel,
                                                   tls::VerificationLevel level) {
  ConnectionVerification summary;
  if (tunnel != nullptr) {
    std::optional<std::uint64_t> planned;
    try {
      planned = co_await ssh_tunnel::planned_hop_count(*tunnel);
    } catch (const std::exception&) {
      // The pool dropped the plan (the application is closing): fall back.
    }
    summary.ssh_hops = at_most_255(planned.value_or(static_cast<std::uint64_t>(tunnel->jump_hosts.size()) + 1));
  }

  // A session known to be unencrypted checked nothing, whatever was asked.
  const bool not_encrypted = encrypted.has_value() && !*encrypted;
  const tls::VerificationLevel effective = not_encrypted ? tls::VerificationLevel::encrypt_only : level;

  if (protocol && !text::trim_unicode_space(*protocol).empty()) summary.protocol = std::move(protocol);
  switch (effective) {
    case tls::VerificationLevel::encrypt_only:
      summary.certificate = "none";
      break;
    case tls::VerificationLevel::certificate_chain:
      summary.certificate = "ca";
      summary.ca_file = files.ca_file_name();
      break;
    case tls::VerificationLevel::full:
      summary.certificate = "full";
      summary.ca_file = files.ca_file_name();
      break;
  }
  if (request.security) {
    const std::string_view source = text::trim_unicode_space(request.security->password_source);
    if (!source.empty()) summary.password_source = std::string(source);
  }
  summary.client_certificate = files.client.has_value() && !not_encrypted;
  summary.encrypted = encrypted;
  co_return summary;
}

}  // namespace orvane::connection_security
