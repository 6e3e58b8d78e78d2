// OpenSSL client contexts, sessions and client identities.
#include "core/connection_security/tls_connector.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>

#include "core/secret/secret.hpp"

namespace orvane::tls {

void X509Free::operator()(X509* certificate) const { X509_free(certificate); }
void EvpPkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void SslFree::operator()(SSL* session) const { SSL_free(session); }

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct Pkcs12Free {
  void operator()(PKCS12* bundle) const { PKCS12_free(bundle); }
};

struct X509StackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// A read-only memory BIO over the caller's bytes; nothing is copied.
BioPtr memory_reader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Refuses to prompt on the terminal for the password of an encrypted key.
int no_password(char*, int, int, void*) { return -1; }

bool is_end_of_pem(unsigned long error) {
  return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

// "[::1]" -> "::1"; other text unchanged.
std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_address(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

std::string take_openssl_error(std::string_view fallback) {
  const unsigned long error = ERR_peek_error();
  ERR_clear_error();
  if (error == 0) return std::string(fallback);
  char text[256];
  ERR_error_string_n(error, text, sizeof text);
  return text;
}

X509Ptr share_certificate(const X509Ptr& certificate) {
  if (!certificate) return nullptr;
  X509_up_ref(certificate.get());
  return X509Ptr(certificate.get());
}

Result<ClientIdentity, std::string> identity_from_pkcs12(std::span<const std::uint8_t> bundle,
                                                         std::span<const std::uint8_t> password) {
  ERR_clear_error();
  BioPtr reader = memory_reader(bundle);
  if (!reader) return fail(take_openssl_error("the bundle is too large"));
  std::unique_ptr<PKCS12, Pkcs12Free> parsed(d2i_PKCS12_bio(reader.get(), nullptr));
  if (!parsed) return fail(take_openssl_error("not a PKCS#12 bundle"));

  // OpenSSL takes the password as a C string.
  Secret terminated(password.size() + 1);
  if (!password.empty()) std::memcpy(terminated.data(), password.data(), password.size());
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  const int opened = PKCS12_parse(parsed.get(), reinterpret_cast<const char*>(terminated.data()), &key,
                                  &certificate, &chain);
  ClientIdentity identity{EvpPkeyPtr(key), X509Ptr(certificate), {}};
  std::unique_ptr<STACK_OF(X509), X509StackFree> chain_owner(chain);
  if (opened != 1) return fail(take_openssl_error("the bundle cannot be opened"));
  if (!identity.key || !identity.certificate) {
    ERR_clear_error();
    return fail(std::string("the bundle holds no certificate with its key"));
  }
  if (chain != nullptr) {
    for (int index = 0; index < sk_X509_num(chain); ++index) {
      X509* link = sk_X509_value(chain, index);
      X509_up_ref(link);
      identity.chain.emplace_back(link);
    }
  }
  ERR_clear_error();
  return identity;
}

Result<ClientIdentity, std::string> identity_from_pkcs8(std::span<const std::uint8_t> certificate_pem,
                                                        std::span<const std::uint8_t> key_pem) {
  ERR_clear_error();
  BioPtr certificates = memory_reader(certificate_pem);
  BioPtr key_reader = memory_reader(key_pem);
  if (!certificates || !key_reader) return fail(take_openssl_error("the files are too large"));

  ClientIdentity identity;
  while (true) {
    X509Ptr next(PEM_read_bio_X509(certificates.get(), nullptr, no_password, nullptr));
    if (!next) {
      const unsigned long error = ERR_peek_last_error();
      if (identity.certificate && is_end_of_pem(error)) break;
      return fail(take_openssl_error("the certificate file holds no PEM certificate"));
    }
    if (!identity.certificate)
      identity.certificate = std::move(next);
    else
      identity.chain.push_back(std::move(next));
  }
  ERR_clear_error();

  identity.key.reset(PEM_read_bio_PrivateKey(key_reader.get(), nullptr, no_password, nullptr));
  if (!identity.key) return fail(take_openssl_error("the key file holds no readable private key"));
  if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1) {
    return fail(take_openssl_error("the key does not belong to the certificate"));
  }
  ERR_clear_error();
  return identity;
}

TlsConnectorBuilder& TlsConnectorBuilder::danger_accept_invalid_certs(bool accept) {
  accept_invalid_certs_ = accept;
  return *this;
}

TlsConnectorBuilder& TlsConnectorBuilder::danger_accept_invalid_hostnames(bool accept) {
  accept_invalid_hostnames_ = accept;
  return *this;
}

TlsConnectorBuilder& TlsConnectorBuilder::disable_built_in_roots(bool disable) {
  disable_built_in_roots_ = disable;
  return *this;
}

TlsConnectorBuilder& TlsConnectorBuilder::add_root_certificate(const X509Ptr& certificate) {
  if (certificate) roots_.push_back(share_certificate(certificate));
  return *this;
}

TlsConnectorBuilder& TlsConnectorBuilder::identity(ClientIdentity identity) {
  identity_ = std::move(identity);
  return *this;
}

TlsConnectorBuilder& TlsConnectorBuilder::use_sni(bool use) {
  use_sni_ = use;
  return *this;
}

Result<TlsConnector, std::string> TlsConnectorBuilder::build() const {
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context) return fail(take_openssl_error("no TLS context"));
  SSL_CTX* ctx = context.get();

  if (!disable_built_in_roots_ && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return fail(take_openssl_error("the system's root certificates cannot be loaded"));
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const X509Ptr& root : roots_) {
    if (X509_STORE_add_cert(store, root.get()) != 1) {
      const unsigned long error = ERR_peek_last_error();
      // The same root given twice is no error.
      if (ERR_GET_REASON(error) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        return fail(take_openssl_error("a root certificate cannot be added"));
      }
      ERR_clear_error();
    }
  }

  if (identity_.key) {
    if (SSL_CTX_use_certificate(ctx, identity_.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity_.key.get()) != 1) {
      return fail(take_openssl_error("the client identity cannot be used"));
    }
    for (const X509Ptr& link : identity_.chain) {
      if (SSL_CTX_add1_chain_cert(ctx, link.get()) != 1) {
        return fail(take_openssl_error("the client certificate chain cannot be used"));
      }
    }
    if (SSL_CTX_check_private_key(ctx) != 1) return fail(take_openssl_error("the client key does not fit"));
  }

  // TLS 1.2 at least, whatever the system's OpenSSL configuration allows;
  // no highest version.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return fail(take_openssl_error("the lowest TLS version cannot be set"));
  }
  SSL_CTX_set_verify(ctx, accept_invalid_certs_ ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  ERR_clear_error();

  TlsConnector connector;
  connector.context_ = std::move(context);
  connector.verify_certificates_ = !accept_invalid_certs_;
  connector.verify_host_names_ = !accept_invalid_certs_ && !accept_invalid_hostnames_;
  connector.use_sni_ = use_sni_;
  return connector;
}

Status<std::string> TlsConnector::prepare_session(SSL* session, std::string_view host) const {
  const std::string name(without_brackets(host));
  if (name.find('\0') != std::string::npos) return fail(std::string("the host name is not valid"));
  const bool address = is_ip_address(name);
  ERR_clear_error();
  // Name indication carries DNS names only, never an address.
  if (use_sni_ && !address && !name.empty() && SSL_set_tlsext_host_name(session, name.c_str()) != 1) {
    return fail(take_openssl_error("the server name cannot be set"));
  }
  if (verify_host_names_) {
    if (name.empty()) return fail(std::string("there is no host name to check the certificate against"));
    X509_VERIFY_PARAM* parameters = SSL_get0_param(session);
    const int set = address ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str())
                            : X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size());
    if (set != 1) return fail(take_openssl_error("the host name check cannot be set"));
    if (!address) X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  return ok();
}

Result<SslPtr, std::string> TlsConnector::new_session(std::string_view host) const {
  ERR_clear_error();
  SslPtr session(SSL_new(context_.get()));
  if (!session) return fail(take_openssl_error("no TLS session"));
  Status<std::string> prepared = prepare_session(session.get(), host);
  if (!prepared) return fail(std::move(prepared).error());
  SSL_set_connect_state(session.get());
  return session;
}

}  // namespace orvane::tls
