// minisign verification with OpenSSL's Ed25519 and BLAKE2b-512 (see the header).
#include "core/updates/signature.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

namespace orvane::updates {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSigSize = 64;

struct PublicKey {
  std::string key_id;
  std::string key;
};

struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<PublicKey> parse_public_key(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdSize + kKeySize || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  return PublicKey{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
}

std::optional<Signature> parse_signature(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return std::nullopt;
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return std::nullopt;
  auto raw = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!raw || !global || raw->size() != 2 + kKeyIdSize + kSigSize || global->size() != kSigSize) return std::nullopt;
  Signature signature;
  std::string alg = raw->substr(0, 2);
  if (alg == "ED")
    signature.prehashed = true;
  else if (alg != "Ed")
    return std::nullopt;
  signature.key_id = raw->substr(2, kKeyIdSize);
  signature.signature = raw->substr(2 + kKeyIdSize);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  signature.global_signature = *global;
  return signature;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const std::string& key, std::string_view message, const std::string& signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

int base64_value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  unsigned int buffer = 0;
  int bits = 0;
  bool padding = false;
  for (char ch : text) {
    if (ch == '\n' || ch == '\r' || ch == ' ') continue;
    if (ch == '=') {
      padding = true;
      continue;
    }
    if (padding) return std::nullopt;  // data after padding
    int value = base64_value(ch);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t index = 0;
  while (index + 2 < bytes.size()) {
    unsigned int chunk = (static_cast<unsigned char>(bytes[index]) << 16) |
                         (static_cast<unsigned char>(bytes[index + 1]) << 8) | static_cast<unsigned char>(bytes[index + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(chunk >> shift) & 63]);
    index += 3;
  }
  std::size_t rest = bytes.size() - index;
  if (rest > 0) {
    unsigned int chunk = static_cast<unsigned char>(bytes[index]) << 16;
    if (rest == 2) chunk |= static_cast<unsigned char>(bytes[index + 1]) << 8;
    out.push_back(kAlphabet[(chunk >> 18) & 63]);
    out.push_back(kAlphabet[(chunk >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(chunk >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Status<std::string> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                            std::string_view public_key_base64) {
  auto key = parse_public_key(public_key_base64);
  if (!key) return fail(std::string("The updater's public key could not be read."));
  auto signature = parse_signature(signature_base64);
  if (!signature) return fail(std::string("The update's signature could not be read."));
  if (signature->key_id != key->key_id)
    return fail(std::string("The update was signed with another key than the one this version trusts."));
  std::string digest;
  std::string_view message = package;
  if (signature->prehashed) {
    auto hashed = blake2b512(package);
    if (!hashed) return fail(std::string("The update's signature could not be checked."));
    digest = std::move(*hashed);
    message = digest;
  }
  if (!ed25519_verify(key->key, message, signature->signature))
    return fail(std::string("The update's signature does not match the downloaded package."));
  std::string global_message = signature->signature + signature->trusted_comment;
  if (!ed25519_verify(key->key, global_message, signature->global_signature))
    return fail(std::string("The update's signature does not match its trusted comment."));
  return ok();
}

}  // namespace orvane::updates
