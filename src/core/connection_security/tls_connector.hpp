// The client side of TLS for our own protocol clients: an OpenSSL SSL_CTX
// built by a small builder, and the per-connection steps (server name
// indication, host-name check) applied to each SSL session made from it.
//
//   TlsConnectorBuilder  -- options set by the connection opening and by
//        |                  TlsFiles::configure_native_tls (tls.hpp)
//        | build()
//        v
//   TlsConnector         -- shares one SSL_CTX; copyable, read-only
//        | new_session(host) / prepare_session(ssl, host)
//        v
//   SSL*                 -- one connection's session, driven by the client
//
// A fresh builder uses server name indication, checks the certificate chain
// against the system's root certificates and checks the host name; every
// relaxation is off until asked for. Every connector speaks TLS 1.2 or newer. A wire client that drives OpenSSL
// itself takes new_session(); one that wraps the context in another TLS
// stream takes native_handle() (SSL_CTX_up_ref it if that wrapper takes
// ownership) and calls prepare_session() on each session it makes.
//
// Client identities (certificate, key and chain) are built here from a
// PKCS#12 bundle or from a PEM certificate chain with an unencrypted PKCS#8
// key; the caller keeps the secret input in Secret buffers.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvane::tls {

struct X509Free {
  void operator()(X509* certificate) const;
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct SslFree {
  void operator()(SSL* session) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Another owning reference to the same certificate.
X509Ptr share_certificate(const X509Ptr& certificate);

// A client certificate with its private key and the certificates between it
// and the CA, as the TLS handshake presents them.
struct ClientIdentity {
  EvpPkeyPtr key;
  X509Ptr certificate;
  std::vector<X509Ptr> chain;
};

// Opens a PKCS#12 bundle. An empty password also accepts a bundle made
// without one. The error text is OpenSSL's and holds no secret.
Result<ClientIdentity, std::string> identity_from_pkcs12(std::span<const std::uint8_t> bundle,
                                                         std::span<const std::uint8_t> password);
// The first PEM certificate of `certificate_pem` is the client's, the rest
// its chain; `key_pem` holds an unencrypted private key (never prompts for a
// password). Fails when the key does not belong to the certificate.
Result<ClientIdentity, std::string> identity_from_pkcs8(std::span<const std::uint8_t> certificate_pem,
                                                        std::span<const std::uint8_t> key_pem);

class TlsConnector {
 public:
  // The shared context; valid as long as any copy of this connector lives.
  SSL_CTX* native_handle() const { return context_.get(); }
  bool verifies_certificates() const { return verify_certificates_; }
  bool verifies_host_names() const { return verify_host_names_; }
  bool uses_sni() const { return use_sni_; }

  // Sets up a session made from native_handle() to reach `host` (a DNS name
  // or an IP address, IPv6 with or without brackets): the name indication
  // for DNS names, and the host check against the certificate's names or
  // addresses when host names are checked.
  Status<std::string> prepare_session(SSL* session, std::string_view host) const;
  // A new client session for `host`, prepared as above.
  Result<SslPtr, std::string> new_session(std::string_view host) const;

 private:
  friend class TlsConnectorBuilder;
  std::shared_ptr<SSL_CTX> context_;
  bool verify_certificates_ = true;
  bool verify_host_names_ = true;
  bool use_sni_ = true;
};

class TlsConnectorBuilder {
 public:
  TlsConnectorBuilder() = default;
  TlsConnectorBuilder(TlsConnectorBuilder&&) = default;
  TlsConnectorBuilder& operator=(TlsConnectorBuilder&&) = default;

  // No certificate check at all (and so no host-name check either).
  TlsConnectorBuilder& danger_accept_invalid_certs(bool accept);
  // The chain is still checked, the host name is not.
  TlsConnectorBuilder& danger_accept_invalid_hostnames(bool accept);
  // Trust only the roots added below, not the system's.
  TlsConnectorBuilder& disable_built_in_roots(bool disable);
  TlsConnectorBuilder& add_root_certificate(const X509Ptr& certificate);
  TlsConnectorBuilder& identity(ClientIdentity identity);
  TlsConnectorBuilder& use_sni(bool use);

  bool accepts_invalid_certs() const { return accept_invalid_certs_; }
  bool accepts_invalid_hostnames() const { return accept_invalid_hostnames_; }
  bool built_in_roots_disabled() const { return disable_built_in_roots_; }
  std::size_t root_certificate_count() const { return roots_.size(); }
  bool has_identity() const { return identity_.key != nullptr; }

  // The error text is OpenSSL's.
  Result<TlsConnector, std::string> build() const;

 private:
  bool accept_invalid_certs_ = false;
  bool accept_invalid_hostnames_ = false;
  bool disable_built_in_roots_ = false;
  bool use_sni_ = true;
  std::vector<X509Ptr> roots_;
  ClientIdentity identity_;
};

// The text of the oldest error in OpenSSL's queue for this thread, then the
// queue is emptied; `fallback` when it held none.
std::string take_openssl_error(std::string_view fallback);

}  // namespace orvane::tls
