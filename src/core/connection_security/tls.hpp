// A connection's TLS files: the CA bundle to trust and the client
// certificate (a PEM certificate with its own PEM key, or one PKCS#12 bundle
// with a password), read and checked once before any network traffic, and put
// into a TLS connector for the chosen verification level.
//
// Reading answers every usual mistake (missing file, folder, huge file,
// encrypted or old-style key, key of another certificate, wrong bundle
// password) with a message that says what to do, code
// connection_invalid_input; the first failure ends the reading. Paths are
// shown in messages after "~" expansion.
//
// Secret parts (the client key's bytes, the PKCS#12 bundle and its
// password) live in Secret buffers, wiped when the TlsFiles goes; the
// certificates are not secret. A TlsFiles is read-only once built and may be
// shared by the tasks that open the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/connection_security/tls_connector.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::tls {

// How far the server is checked; chosen from the TLS mode by the connection
// opening once the files have been read.
enum class VerificationLevel : std::uint8_t {
  // "prefer", "require": encrypt, accept any certificate and host name.
  encrypt_only = 0,
  // "verify-ca" with a CA file: the chain, not the host name.
  certificate_chain = 1,
  // "verify-full", and "verify-ca" without a CA file: chain and host name.
  full = 2,
};

// The largest file read as a certificate, key or bundle (1 MiB).
inline constexpr std::uint64_t kMaxFileSize = 1'048'576;

struct ClientCertificate {
  struct Pem {
    std::vector<std::uint8_t> certificate;  // the certificate file as read
    Secret key;                             // the key file as read
  };
  struct Pkcs12 {
    Secret bundle;    // the bundle file as read
    Secret password;  // empty when none was given
  };
  std::variant<Pem, Pkcs12> form;
};

struct CaBundle {
  std::string path;  // expanded
  std::vector<std::uint8_t> bytes;
  std::vector<X509Ptr> certificates;  // in file order; at least one
};

struct TlsFiles {
  std::optional<ClientCertificate> client;
  std::optional<CaBundle> ca;

  // Reads the files named by `options`; nothing when TLS is not used or
  // there are no options. Blocking file reads: run where blocking is
  // allowed (request validation on the blocking pool).
  static Result<TlsFiles> read(const contracts::ConnectionSecurityOptions* options, bool uses_tls);
  // The same for a request's optional security options.
  static Result<TlsFiles> read(const std::optional<contracts::ConnectionSecurityOptions>& options, bool uses_tls) {
    return read(options ? &*options : nullptr, uses_tls);
  }

  // The CA file's name for display: its last path component, or the whole
  // path when it has none; nothing without a CA bundle.
  std::optional<std::string> ca_file_name() const;

  // Applies the files to a builder whose defaults the connection opening
  // set: level 0 accepts any certificate and host name and ignores the CA
  // bundle; level 1 accepts any host name; at levels 1 and 2 a CA bundle
  // replaces the system's roots. A client certificate becomes the identity.
  Status<> configure_native_tls(TlsConnectorBuilder& builder, VerificationLevel level) const;
};

// The file named by the user, with "~" and "%d" expanded from HOME (or
// USERPROFILE only when HOME is not set at all); unchanged when the home
// folder found is empty or there is none.
std::string expand(std::string_view path);

// The whole file at an expanded path, at most kMaxFileSize bytes. `kind` is
// "CA certificate file", "client certificate" or "client key".
Result<Secret> read_file(const std::string& path, std::string_view kind);

// Expands and reads a CA file: PEM certificates when it holds "-----BEGIN ",
// otherwise one DER certificate.
Result<CaBundle> read_ca_bundle(std::string_view path);

}  // namespace orvane::tls
