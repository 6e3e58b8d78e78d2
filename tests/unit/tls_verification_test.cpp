// The verification summary after connecting: how the reported encryption
// changes what it claims (certificate check, CA file, client certificate),
// the protocol and password source texts, SSH hops with their cap, and the
// JSON form the window reads (key order, nulls).
#include "core/connection_security/tls_verification.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "tls_test_support.hpp"

namespace {

using orvane::connection_security::ConnectionVerification;
using orvane::contracts::ConnectionSecurityOptions;
using orvane::contracts::PostgresConnectionRequest;
using orvane::contracts::SshTunnelRequest;
using orvane::tls::TlsFiles;
using orvane::tls::VerificationLevel;
using orvane::tls::test_support::TlsMaterial;

TlsFiles ca_and_client() {
  ConnectionSecurityOptions options;
  options.ca_certificate_path = TlsMaterial::get().path("ca.pem");
  options.client_certificate_path = TlsMaterial::get().path("client.pem");
  options.client_key_path = TlsMaterial::get().path("client.key");
  auto read = TlsFiles::read(&options, true);
  if (!read) throw std::runtime_error(read.error().message());
  return std::move(read).value();
}

PostgresConnectionRequest request_with_source(const char* source) {
  PostgresConnectionRequest request;
  if (source != nullptr) {
    request.security.emplace();
    request.security->password_source = source;
  }
  return request;
}

ConnectionVerification summarise(std::optional<std::string> protocol, std::optional<bool> encrypted,
                                 const PostgresConnectionRequest& request, const TlsFiles& files,
                                 const SshTunnelRequest* tunnel, VerificationLevel level) {
  return orvane::runtime::Runtime::shared().block_on(orvane::connection_security::verification(
      std::move(protocol), encrypted, request, files, tunnel, level));
}

TEST(ConnectionVerificationSummary, reported_encryption_decides_what_is_claimed) {
  const TlsFiles files = ca_and_client();
  const PostgresConnectionRequest request = request_with_source(nullptr);

  // Unencrypted at level 2 with a client certificate: nothing was checked.
  const auto plain = summarise("", false, request, files, nullptr, VerificationLevel::full);
  EXPECT_EQ(plain.encrypted, false);
  EXPECT_EQ(plain.certificate, "none");
  EXPECT_EQ(plain.ca_file, std::nullopt);
  EXPECT_FALSE(plain.client_certificate);
  EXPECT_EQ(plain.protocol, std::nullopt);

  // Not asked: the level stands, the configured certificate counts.
  const auto unknown = summarise(std::nullopt, std::nullopt, request, files, nullptr, VerificationLevel::full);
  EXPECT_EQ(unknown.encrypted, std::nullopt);
  EXPECT_EQ(unknown.certificate, "full");
  EXPECT_EQ(unknown.ca_file, "ca.pem");
  EXPECT_TRUE(unknown.client_certificate);

  const auto chain = summarise(" TLSv1.3 ", true, request, files, nullptr, VerificationLevel::certificate_chain);
  EXPECT_EQ(chain.certificate, "ca");
  EXPECT_EQ(chain.ca_file, "ca.pem");
  EXPECT_EQ(chain.protocol, " TLSv1.3 ");  // kept untrimmed

  const auto relaxed = summarise("TLSv1.3", true, request, files, nullptr, VerificationLevel::encrypt_only);
  EXPECT_EQ(relaxed.certificate, "none");
  EXPECT_EQ(relaxed.ca_file, std::nullopt);
  EXPECT_TRUE(relaxed.client_certificate);

  // Level 2 without a CA file: a full check against the system's roots.
  const auto no_ca = summarise("TLSv1.2", true, request, TlsFiles{}, nullptr, VerificationLevel::full);
  EXPECT_EQ(no_ca.certificate, "full");
  EXPECT_EQ(no_ca.ca_file, std::nullopt);
  EXPECT_FALSE(no_ca.client_certificate);
}

TEST(ConnectionVerificationSummary, password_source_and_ssh_hops) {
  const TlsFiles none;
  EXPECT_EQ(summarise("", true, request_with_source("  vault \t"), none, nullptr, VerificationLevel::full)
                .password_source,
            "vault");
  EXPECT_EQ(summarise("", true, request_with_source("   "), none, nullptr, VerificationLevel::full).password_source,
            std::nullopt);
  EXPECT_EQ(summarise("", true, request_with_source(nullptr), none, nullptr, VerificationLevel::full).password_source,
            std::nullopt);

  const PostgresConnectionRequest request;
  EXPECT_EQ(summarise("", true, request, none, nullptr, VerificationLevel::full).ssh_hops, 0);
  SshTunnelRequest tunnel;
  tunnel.host = "bastion";
  EXPECT_EQ(summarise("", true, request, none, &tunnel, VerificationLevel::full).ssh_hops, 1);
  tunnel.jump_hosts.resize(2);
  EXPECT_EQ(summarise("", true, request, none, &tunnel, VerificationLevel::full).ssh_hops, 3);
  tunnel.jump_hosts.resize(300);
  EXPECT_EQ(summarise("", true, request, none, &tunnel, VerificationLevel::full).ssh_hops, 255);
}

TEST(ConnectionVerificationSummary, written_with_every_key_in_order) {
  ConnectionVerification summary;
  summary.certificate = "none";
  EXPECT_EQ(orvane::json::write(summary),
            R"({"encrypted":null,"protocol":null,"certificate":"none","caFile":null,"clientCertificate":false,)"
            R"("sshHops":0,"passwordSource":null})");
  summary = {true, "TLSv1.3", "full", "ca.pem", true, 3, "vault"};
  EXPECT_EQ(orvane::json::write(summary),
            R"({"encrypted":true,"protocol":"TLSv1.3","certificate":"full","caFile":"ca.pem",)"
            R"("clientCertificate":true,"sshHops":3,"passwordSource":"vault"})");
}

}  // namespace
