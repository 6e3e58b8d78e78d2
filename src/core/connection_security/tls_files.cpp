// Reading and checking a connection's TLS files, and applying them to a
// connector builder.
#include "core/connection_security/tls.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/ssh_tunnel/io_reason.hpp"
#include "core/ssh_tunnel/ssh_config.hpp"
#include "core/text/unicode.hpp"

namespace orvane::tls {
namespace {

constexpr std::string_view kCaKind = "CA certificate file";
constexpr std::string_view kCertificateKind = "client certificate";
constexpr std::string_view kKeyKind = "client key";

constexpr std::string_view kPemBegin = "-----BEGIN ";
// RFC 7468 labels, and the RFC 1421 header of an encrypted legacy key.
constexpr std::string_view kPkcs8Begin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEncryptedPkcs8Begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kEncryptedLegacyHeader = "Proc-Type: 4,ENCRYPTED";
constexpr std::string_view kRsaBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kEcBegin = "-----BEGIN EC PRIVATE KEY-----";

CommandError invalid_input(std::string message) {
  return {CommandErrorCode::connection_invalid_input, std::move(message)};
}

CommandError unreadable(std::string_view kind, const std::string& path, std::string_view reason) {
  return invalid_input(fmt::format("Orvane could not read the {} {}: {}.", kind, path, reason));
}

CommandError unreadable(std::string_view kind, const std::string& path, int error_number) {
  return unreadable(kind, path, ssh_tunnel::io_reason(std::error_code(error_number, std::generic_category())));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Searching the raw bytes finds exactly what a search of the text with
// invalid UTF-8 replaced would find, since the labels are ASCII, and makes
// no copy of a key.
bool contains(std::span<const std::uint8_t> bytes, std::string_view label) {
  return as_text(bytes).find(label) != std::string_view::npos;
}

bool looks_like_pem(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPemBegin.size() && contains(bytes, kPemBegin);
}

// Never prompts on the terminal for the password of an encrypted PEM block.
int no_password(char*, int, int, void*) { return -1; }

// Every PEM certificate in order; an unreadable one fails the whole list.
std::optional<std::vector<X509Ptr>> pem_certificates(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> reader(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())),
                                                   BIO_free);
  if (!reader) return std::nullopt;
  std::vector<X509Ptr> certificates;
  while (true) {
    X509Ptr certificate(PEM_read_bio_X509(reader.get(), nullptr, no_password, nullptr));
    if (!certificate) {
      const unsigned long error = ERR_peek_last_error();
      const bool at_end = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (!at_end) return std::nullopt;
      break;
    }
    certificates.push_back(std::move(certificate));
  }
  if (certificates.empty()) return std::nullopt;
  return certificates;
}

// One DER certificate filling the whole content.
std::optional<X509Ptr> der_certificate(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(LONG_MAX)) return std::nullopt;
  const unsigned char* cursor = bytes.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())));
  ERR_clear_error();
  if (!certificate || cursor != bytes.data() + bytes.size()) return std::nullopt;
  return certificate;
}

bool is_pkcs12_extension(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension.size() != 4 || extension[0] != '.') return false;
  const std::string lowered = text::ascii_lower(extension.substr(1));
  return lowered == "p12" || lowered == "pfx";
}

std::string refused_key(const std::string& key_path, std::string_view description) {
  return fmt::format(
      "The client key {} is {}. Orvane reads unencrypted PKCS#8 keys ({}); convert it with: openssl pkcs8 "
      "-topk8 {}-in {} -out client-key.pk8.pem",
      key_path, description, kPkcs8Begin, "-nocrypt ", key_path);
}

Result<ClientCertificate> read_pkcs12(const std::string& path, Secret bundle,
                                      const std::optional<Secret>& given_password) {
  Secret password = given_password ? given_password->clone() : Secret();
  auto opened = identity_from_pkcs12(bundle.bytes(), password.bytes());
  if (!opened) {
    // `bundle` and `password` are wiped on the way out.
    return fail(invalid_input(fmt::format(
        "Orvane could not open the client certificate bundle {}: the password is wrong, or it is not a "
        "PKCS#12 (.p12, .pfx) file.",
        path)));
  }
  return ClientCertificate{ClientCertificate::Pkcs12{std::move(bundle), std::move(password)}};
}

Result<ClientCertificate> read_pem_pair(const std::string& certificate_path, Secret certificate,
                                        std::string_view key_path_given) {
  if (key_path_given.empty()) {
    return fail(invalid_input(fmt::format(
        "The client certificate {} needs its private key. Choose the key file, or use a PKCS#12 (.p12) bundle "
        "that holds both.",
        certificate_path)));
  }
  const std::string key_path = expand(key_path_given);
  Result<Secret> key = read_file(key_path, kKeyKind);
  if (!key) return fail(std::move(key).error());
  const std::span<const std::uint8_t> key_bytes = key->bytes();
  if (contains(key_bytes, kEncryptedPkcs8Begin) || contains(key_bytes, kEncryptedLegacyHeader)) {
    return fail(invalid_input(
        refused_key(key_path, "encrypted (or use a PKCS#12 bundle, whose password Orvane keeps)")));
  }
  if (contains(key_bytes, kRsaBegin) || contains(key_bytes, kEcBegin)) {
    return fail(invalid_input(refused_key(key_path, "in the older PKCS#1 or SEC1 form")));
  }
  if (!contains(key_bytes, kPkcs8Begin)) {
    return fail(invalid_input(fmt::format("The client key {} holds no PEM private key ({}).", key_path, kPkcs8Begin)));
  }
  auto identity = identity_from_pkcs8(certificate.bytes(), key_bytes);
  if (!identity) {
    return fail(invalid_input(fmt::format(
        "Orvane could not use the client certificate {} with the key {}. Check that the key belongs to the "
        "certificate.",
        certificate_path, key_path)));
  }
  const auto certificate_bytes = certificate.bytes();
  return ClientCertificate{ClientCertificate::Pem{
      std::vector<std::uint8_t>(certificate_bytes.begin(), certificate_bytes.end()), std::move(key).value()}};
}

}  // namespace

std::string expand(std::string_view path) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::string(path);
  return ssh_config::expand_home(path, home);
}

Result<Secret> read_file(const std::string& path, std::string_view kind) {
  // A NUL would end the name early and so name another file.
  if (path.find('\0') != std::string::npos) return fail(unreadable(kind, path, EINVAL));

  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return fail(unreadable(kind, path, errno));
  if (!S_ISREG(metadata.st_mode)) return fail(unreadable(kind, path, "not a file"));
  if (static_cast<std::uint64_t>(metadata.st_size) > kMaxFileSize) {
    return fail(unreadable(kind, path, "larger than 1 MB, so not a certificate file"));
  }

  // Non-blocking, so a FIFO swapped in after the check cannot hang the open.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return fail(unreadable(kind, path, errno));
  struct Closer {
    int descriptor;
    ~Closer() { ::close(descriptor); }
  } closer{descriptor};
  if (::fstat(descriptor, &metadata) != 0) return fail(unreadable(kind, path, errno));
  if (!S_ISREG(metadata.st_mode)) return fail(unreadable(kind, path, "not a file"));

  // One byte more than allowed tells a file that grew past the limit.
  Secret buffer(static_cast<std::size_t>(kMaxFileSize) + 1);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::read(descriptor, buffer.data() + filled, buffer.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(unreadable(kind, path, errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxFileSize) return fail(unreadable(kind, path, "larger than 1 MB, so not a certificate file"));
  return Secret::from_bytes(buffer.bytes().first(filled));
}

Result<CaBundle> read_ca_bundle(std::string_view given_path) {
  std::string path = expand(given_path);
  Result<Secret> content = read_file(path, kCaKind);
  if (!content) return fail(std::move(content).error());
  const std::span<const std::uint8_t> bytes = content->bytes();

  std::optional<std::vector<X509Ptr>> certificates;
  if (looks_like_pem(bytes)) {
    certificates = pem_certificates(bytes);
  } else if (std::optional<X509Ptr> single = der_certificate(bytes)) {
    certificates.emplace();
    certificates->push_back(std::move(*single));
  }
  if (!certificates) {
    return fail(invalid_input(fmt::format(
        "The CA certificate file {} holds no certificate Orvane can read. Use a PEM file (-----BEGIN "
        "CERTIFICATE-----) or a DER certificate.",
        path)));
  }
  return CaBundle{std::move(path), std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(*certificates)};
}

Result<TlsFiles> TlsFiles::read(const contracts::ConnectionSecurityOptions* options, bool uses_tls) {
  TlsFiles files;
  if (!uses_tls || options == nullptr) return files;

  const std::string_view ca_path = text::trim_unicode_space(options->ca_certificate_path);
  if (!ca_path.empty()) {
    Result<CaBundle> bundle = read_ca_bundle(ca_path);
    if (!bundle) return fail(std::move(bundle).error());
    files.ca = std::move(bundle).value();
  }

  const std::string_view certificate_given = text::trim_unicode_space(options->client_certificate_path);
  if (certificate_given.empty()) return files;
  const std::string_view key_given = text::trim_unicode_space(options->client_key_path);
  const std::string certificate_path = expand(certificate_given);
  Result<Secret> certificate = read_file(certificate_path, kCertificateKind);
  if (!certificate) return fail(std::move(certificate).error());

  const bool pkcs12 = is_pkcs12_extension(certificate_path) || !looks_like_pem(certificate->bytes());
  Result<ClientCertificate> client =
      pkcs12 ? read_pkcs12(certificate_path, std::move(certificate).value(), options->client_certificate_password)
             : read_pem_pair(certificate_path, std::move(certificate).value(), key_given);
  if (!client) return fail(std::move(client).error());
  files.client = std::move(client).value();
  return files;
}

std::optional<std::string> TlsFiles::ca_file_name() const {
  if (!ca) return std::nullopt;
  const std::filesystem::path path(ca->path);
  const std::filesystem::path name = path.filename();
  if (name.empty()) return text::to_utf8_lossy(ca->path);
  return text::to_utf8_lossy(name.string());
}

Status<> TlsFiles::configure_native_tls(TlsConnectorBuilder& builder, VerificationLevel level) const {
  switch (level) {
    case VerificationLevel::encrypt_only:
      builder.danger_accept_invalid_certs(true);
      builder.danger_accept_invalid_hostnames(true);
      break;
    case VerificationLevel::certificate_chain:
      builder.danger_accept_invalid_hostnames(true);
      break;
    case VerificationLevel::full:
      break;
  }
  if (level != VerificationLevel::encrypt_only && ca) {
    builder.disable_built_in_roots(true);
    for (const X509Ptr& certificate : ca->certificates) builder.add_root_certificate(certificate);
  }
  if (client) {
    auto identity = std::visit(
        [](const auto& form) -> Result<ClientIdentity, std::string> {
          if constexpr (std::is_same_v<std::decay_t<decltype(form)>, ClientCertificate::Pkcs12>) {
            return identity_from_pkcs12(form.bundle.bytes(), form.password.bytes());
          } else {
            return identity_from_pkcs8(form.certificate, form.key.bytes());
          }
        },
        client->form);
    if (!identity) {
      return fail(invalid_input(
          "Orvane could not use the client certificate and key together. Check that the key belongs to the "
          "certificate."));
    }
    builder.identity(std::move(identity).value());
  }
  return ok();
}

}  // namespace orvane::tls
