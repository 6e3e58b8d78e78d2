// The TLS connector built for a connection: real handshakes (in memory)
// against a server with a certificate from the test CA show what each
// verification level checks, that a CA bundle replaces the system's roots,
// that the client identity in both forms reaches the server, and that the
// name indication carries DNS names only. Also the connector's refusal when
// the stored identity no longer builds.
#include "core/connection_security/tls_connections.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tls_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::ConnectionSecurityOptions;
using orvane::tls::TlsFiles;
using orvane::tls::VerificationLevel;
using orvane::tls::test_support::handshake;
using orvane::tls::test_support::ScopedEnv;
using orvane::tls::test_support::TlsMaterial;

const TlsMaterial& material() { return TlsMaterial::get(); }

TlsFiles files_with(const std::string& ca, const std::string& certificate = "", const std::string& key = "",
                    const char* password = nullptr) {
  ConnectionSecurityOptions options;
  options.ca_certificate_path = ca.empty() ? "" : material().path(ca);
  options.client_certificate_path = certificate.empty() ? "" : material().path(certificate);
  options.client_key_path = key.empty() ? "" : material().path(key);
  if (password != nullptr) options.client_certificate_password = orvane::Secret::from_text(password);
  auto read = TlsFiles::read(&options, true);
  if (!read) throw std::runtime_error(read.error().message());
  return std::move(read).value();
}

orvane::tls::TlsConnector connector(VerificationLevel level, const TlsFiles& files) {
  auto built = orvane::connections::build_tls_connector(level, files);
  if (!built) throw std::runtime_error(built.error().message());
  return std::move(built).value();
}

// The system's roots are the test CA alone, so "built-in roots" can be seen
// to be trusted or dropped. The test server sends its CA along, so a client
// that does not trust that CA sees a self-signed certificate in the chain.
class TlsConnectorHandshake : public ::testing::Test {
 protected:
  ScopedEnv cert_file_{"SSL_CERT_FILE", TlsMaterial::get().path("ca.pem").c_str()};
  ScopedEnv cert_dir_{"SSL_CERT_DIR", TlsMaterial::get().path("no-such-folder").c_str()};
};

// The client's verdict does not matter: it does not stop the handshake.
constexpr long kAny = -1;

TEST_F(TlsConnectorHandshake, each_level_checks_what_it_promises) {
  struct Case {
    VerificationLevel level;
    std::string ca;
    std::string host;
    bool completes;
    long verify_result;
  };
  const Case cases[] = {
      // Level 0: nothing is checked, the CA bundle is not even used.
      {VerificationLevel::encrypt_only, "other-ca.pem", "db.example", true, kAny},
      // Level 1: the chain against the bundle, any host name.
      {VerificationLevel::certificate_chain, "ca.pem", "db.example", true, X509_V_OK},
      {VerificationLevel::certificate_chain, "other-ca.pem", "localhost", false,
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      // Level 2: chain and host name (or address).
      {VerificationLevel::full, "ca.pem", "localhost", true, X509_V_OK},
      {VerificationLevel::full, "ca.pem", "127.0.0.1", true, X509_V_OK},
      {VerificationLevel::full, "ca.pem", "db.example", false, X509_V_ERR_HOSTNAME_MISMATCH},
      {VerificationLevel::full, "ca.pem", "127.0.0.2", false, X509_V_ERR_IP_ADDRESS_MISMATCH},
      {VerificationLevel::full, "ca.pem", "ocalhost", false, X509_V_ERR_HOSTNAME_MISMATCH},
      // Without a bundle the system's roots count; with one, only the bundle.
      {VerificationLevel::full, "", "localhost", true, X509_V_OK},
      {VerificationLevel::full, "other-ca.pem", "localhost", false, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {VerificationLevel::certificate_chain, "", "db.example", true, X509_V_OK},
  };
  for (const Case& item : cases) {
    const auto outcome = handshake(connector(item.level, files_with(item.ca)), item.host);
    const std::string label = std::to_string(static_cast<int>(item.level)) + " " + item.ca + " " + item.host;
    EXPECT_EQ(outcome.completed, item.completes) << label;
    if (item.verify_result != kAny) {
      EXPECT_EQ(outcome.verify_result, item.verify_result) << label;
    }
  }
}

TEST_F(TlsConnectorHandshake, system_roots_alone_refuse_an_unknown_ca) {
  ScopedEnv other_roots("SSL_CERT_FILE", TlsMaterial::get().path("other-ca.pem").c_str());
  const auto outcome = handshake(connector(VerificationLevel::full, files_with("")), "localhost");
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(outcome.verify_result, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);
  // Level 0 connects to the same server, certificate unverifiable or not.
  EXPECT_TRUE(handshake(connector(VerificationLevel::encrypt_only, files_with("")), "db.example").completed);
}

TEST_F(TlsConnectorHandshake, client_identity_reaches_the_server_in_both_forms) {
  const auto pem = handshake(connector(VerificationLevel::full, files_with("ca.pem", "client.pem", "client.key")),
                             "localhost");
  EXPECT_TRUE(pem.completed);
  EXPECT_EQ(pem.client_presented, "orvane-client");

  const auto bundle =
      handshake(connector(VerificationLevel::full, files_with("ca.pem", "client.p12", "", "bundle-pw")), "localhost");
  EXPECT_TRUE(bundle.completed);
  EXPECT_EQ(bundle.client_presented, "orvane-client");

  const auto unprotected =
      handshake(connector(VerificationLevel::encrypt_only, files_with("", "client-nopass.pfx")), "localhost");
  EXPECT_TRUE(unprotected.completed);
  EXPECT_EQ(unprotected.client_presented, "orvane-client");

  const auto none = handshake(connector(VerificationLevel::full, files_with("ca.pem")), "localhost");
  EXPECT_TRUE(none.completed);
  EXPECT_EQ(none.client_presented, "");
}

TEST_F(TlsConnectorHandshake, name_indication_carries_dns_names_only) {
  const TlsFiles files = files_with("ca.pem");
  EXPECT_EQ(handshake(connector(VerificationLevel::full, files), "localhost").server_name, "localhost");
  EXPECT_EQ(handshake(connector(VerificationLevel::full, files), "127.0.0.1").server_name, "");
  EXPECT_EQ(handshake(connector(VerificationLevel::encrypt_only, files), "[::1]").server_name, "");
}

TEST(TlsConnectorOptions, configure_sets_the_listed_options) {
  const TlsFiles files = files_with("ca.pem");
  struct Case {
    VerificationLevel level;
    bool invalid_certs;
    bool invalid_hostnames;
    bool roots_disabled;
    std::size_t roots;
  };
  const Case cases[] = {
      {VerificationLevel::encrypt_only, true, true, false, 0},
      {VerificationLevel::certificate_chain, false, true, true, 1},
      {VerificationLevel::full, false, false, true, 1},
  };
  for (const Case& item : cases) {
    orvane::tls::TlsConnectorBuilder builder;
    ASSERT_TRUE(files.configure_native_tls(builder, item.level));
    EXPECT_EQ(builder.accepts_invalid_certs(), item.invalid_certs);
    EXPECT_EQ(builder.accepts_invalid_hostnames(), item.invalid_hostnames);
    EXPECT_EQ(builder.built_in_roots_disabled(), item.roots_disabled);
    EXPECT_EQ(builder.root_certificate_count(), item.roots);
    EXPECT_FALSE(builder.has_identity());
  }
}

TEST(TlsConnectorOptions, an_identity_that_no_longer_builds_is_refused) {
  TlsFiles files = files_with("", "client.pem", "client.key");
  std::get<orvane::tls::ClientCertificate::Pem>(files.client->form).key =
      orvane::Secret::from_text(material().read_text("stranger.key"));
  auto built = orvane::connections::build_tls_connector(VerificationLevel::full, files);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_EQ(built.error().message(),
            "Orvane could not use the client certificate and key together. Check that the key belongs to the "
            "certificate.");

  TlsFiles bundle = files_with("", "client.p12", "", "bundle-pw");
  std::get<orvane::tls::ClientCertificate::Pkcs12>(bundle.client->form).password = orvane::Secret::from_text("x");
  EXPECT_FALSE(orvane::connections::build_tls_connector(VerificationLevel::encrypt_only, bundle));
}

TEST(TlsConnectorOptions, a_verifying_session_needs_a_host) {
  const auto verifying = connector(VerificationLevel::full, files_with("ca.pem"));
  EXPECT_FALSE(verifying.new_session(""));
  EXPECT_FALSE(verifying.new_session(std::string("local\0host", 10)));
  const auto relaxed = connector(VerificationLevel::encrypt_only, files_with(""));
  EXPECT_TRUE(relaxed.new_session(""));
  EXPECT_FALSE(relaxed.verifies_certificates());
  EXPECT_FALSE(relaxed.verifies_host_names());
}

}  // namespace

TEST(TlsConnectorOptions, every_level_refuses_tls_below_1_2) {
  const TlsFiles files = files_with("ca.pem");
  for (VerificationLevel level :
       {VerificationLevel::encrypt_only, VerificationLevel::certificate_chain, VerificationLevel::full}) {
    auto built = orvane::connections::build_tls_connector(level, files);
    ASSERT_TRUE(built);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(built->native_handle()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(built->native_handle()), 0);
  }
}
