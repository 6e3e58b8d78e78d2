// Test TLS material made with the openssl command into a temporary folder:
// a CA, a second unrelated CA, a server certificate for localhost and
// 127.0.0.1, a client certificate with its key in every form the reader meets
// (PKCS#8, encrypted PKCS#8, legacy encrypted, SEC1, PKCS#1 RSA), PKCS#12
// bundles with and without a password, and a key of another certificate.
// Made once per test process; removed when the process ends.
//
// Also a TLS server context and an in-memory handshake between it and a
// client session of one of our connectors (a BIO pair: both ends in this
// thread, no socket), to prove that a built connector really checks what it
// should.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/connection_security/tls_connector.hpp"

namespace orvane::tls::test_support {

class TlsMaterial {
 public:
  // The shared material of this process, made on first use.
  static const TlsMaterial& get() {
    static const TlsMaterial material;
    return material;
  }

  std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }
  const std::filesystem::path& folder() const { return folder_; }
  std::string path(std::string_view name) const { return (folder_ / name).string(); }

  std::string read_text(std::string_view name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  ~TlsMaterial() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes a file into the folder.
  void write(std::string_view name, std::string_view content) const {
    std::ofstream out(folder_ / name, std::ios::binary);
    out << content;
  }

  // Runs the openssl command in the folder; throws when it fails.
  void run(const std::string& arguments) const {
    const std::string command = "cd '" + folder_.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + arguments);
  }

 private:
  TlsMaterial() {
    char name[] = "/tmp/orvane-tls-XXXXXX";
    const char* made = ::mkdtemp(name);
    if (made == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder_ = made;
    write("server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    write("client.ext", "extendedKeyUsage=clientAuth\n");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string ca_ext = "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign";
    run("req -x509 " + ec + " -keyout ca.key -out ca.pem -days 30 -subj /CN=Orvane-Test-CA " + ca_ext);
    run("req -x509 " + ec + " -keyout other-ca.key -out other-ca.pem -days 30 -subj /CN=Other-CA " + ca_ext);
    run("x509 -in ca.pem -outform DER -out ca.der");
    run("req -new " + ec + " -keyout server.key -out server.csr -subj /CN=localhost");
    run("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 "
        "-extfile server.ext");
    run("req -new " + ec + " -keyout client.key -out client.csr -subj /CN=orvane-client");
    run("x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 30 "
        "-extfile client.ext");
    run("req -new " + ec + " -keyout stranger.key -out stranger.csr -subj /CN=stranger");
    run("pkcs12 -export -inkey client.key -in client.pem -certfile ca.pem -out client.p12 -passout pass:bundle-pw");
    run("pkcs12 -export -inkey client.key -in client.pem -out client-nopass.pfx -passout pass:");
    run("pkcs8 -topk8 -in client.key -out client-encrypted.key -passout pass:key-pw");
    run("ec -in client.key -out client-legacy-encrypted.key -aes128 -passout pass:key-pw");
    run("ec -in client.key -out client-sec1.key");
    run("genrsa -traditional -out rsa-pkcs1.key 1024");
  }

  std::filesystem::path folder_;
};

struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A server context presenting the test server certificate; it asks for a
// client certificate (without requiring one) and trusts the test CA for it.
inline SslCtxPtr server_context() {
  const TlsMaterial& material = TlsMaterial::get();
  SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
  if (SSL_CTX_use_certificate_chain_file(context.get(), material.path("server.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), material.path("server.key").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_load_verify_locations(context.get(), material.path("ca.pem").c_str(), nullptr) != 1) {
    throw std::runtime_error("the test server context cannot be made");
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  return context;
}

struct HandshakeOutcome {
  bool completed = false;
  // The client's verdict on the server certificate (X509_V_OK or an error).
  long verify_result = X509_V_OK;
  // The subject CN of the certificate the client presented, empty for none.
  std::string client_presented;
  // The name indication the server received, empty for none.
  std::string server_name;
};

// Runs a whole handshake between a session of `connector` for `host` and the
// test server, both ends in memory.
inline HandshakeOutcome handshake(const TlsConnector& connector, std::string_view host) {
  SslCtxPtr server_ctx = server_context();
  auto client = connector.new_session(host);
  if (!client) throw std::runtime_error("no client session: " + client.error());
  SslPtr server(SSL_new(server_ctx.get()));
  SSL_set_accept_state(server.get());
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client->get(), client_end, client_end);
  SSL_set_bio(server.get(), server_end, server_end);

  bool client_done = false;
  bool server_done = false;
  bool failed = false;
  for (int round = 0; round < 100 && !failed && !(client_done && server_done); ++round) {
    for (SSL* side : {client->get(), server.get()}) {
      bool& done = side == client->get() ? client_done : server_done;
      if (done) continue;
      const int result = SSL_do_handshake(side);
      if (result == 1) {
        done = true;
        continue;
      }
      const int reason = SSL_get_error(side, result);
      if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) failed = true;
    }
  }
  ERR_clear_error();

  HandshakeOutcome outcome;
  outcome.completed = client_done && server_done && !failed;
  outcome.verify_result = SSL_get_verify_result(client->get());
  if (X509* presented = SSL_get0_peer_certificate(server.get())) {
    char common_name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(presented), NID_commonName, common_name, sizeof common_name);
    outcome.client_presented = common_name;
  }
  if (const char* name = SSL_get_servername(server.get(), TLSEXT_NAMETYPE_host_name)) outcome.server_name = name;
  return outcome;
}

// Sets an environment variable for the life of the object, then puts the
// old state back (unset stays unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value == nullptr)
      ::unsetenv(name);
    else
      ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace orvane::tls::test_support
