// SSH public host keys: the OpenSSH text form and the SHA-256 fingerprint.
#include "core/ssh_tunnel/public_key.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <utility>

namespace orvane::ssh_tunnel {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(std::string_view bytes, bool padded) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (std::uint32_t(std::uint8_t(bytes[at])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[at + 1])) << 8) | std::uint8_t(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t(std::uint8_t(bytes[at])) << 16;
    if (rest == 2) group |= std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    if (rest == 2) text += kAlphabet[(group >> 6) & 63];
    if (padded) text.append(rest == 1 ? 2 : 1, '=');
  }
  return text;
}

// Strict: the padded form, no white space, zero bits where padding falls.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    const bool last = at + 4 == text.size();
    for (std::size_t digit_idx = 0; digit_idx < 4; ++digit_idx) {
      const char letter = text[at + digit_idx];
      std::uint32_t digit = 0;
      if (last && digit_idx >= 4 - padding) {
        if (letter != '=') return std::nullopt;
      } else {
        const std::size_t found = kAlphabet.find(letter);
        if (found == std::string_view::npos) return std::nullopt;
        digit = static_cast<std::uint32_t>(found);
      }
      group = (group << 6) | digit;
    }
    const std::size_t kept = last ? 3 - padding : 3;
    if (last && padding > 0 && (group & ((padding == 1 ? 0xFFu : 0xFFFFu))) != 0) return std::nullopt;
    for (std::size_t byte_idx = 0; byte_idx < kept; ++byte_idx) {
      bytes += static_cast<char>((group >> (16 - 8 * byte_idx)) & 0xFF);
    }
  }
  return bytes;
}

// The key type at the start of a blob.
std::optional<std::string_view> blob_type(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  const std::uint32_t length = (std::uint32_t(std::uint8_t(blob[0])) << 24) |
                               (std::uint32_t(std::uint8_t(blob[1])) << 16) |
                               (std::uint32_t(std::uint8_t(blob[2])) << 8) | std::uint8_t(blob[3]);
  if (length == 0 || length > blob.size() - 4) return std::nullopt;
  return blob.substr(4, length);
}

bool is_space(char letter) { return letter == ' ' || letter == '\t' || letter == '\r' || letter == '\n'; }

std::string_view next_token(std::string_view& rest) {
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

}  // namespace

std::optional<SshPublicKey> SshPublicKey::from_blob(std::string algorithm, std::string blob, std::string comment) {
  auto type = blob_type(blob);
  if (!type) return std::nullopt;
  const bool rsa_variant = algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512";
  if (rsa_variant ? *type != "ssh-rsa" : *type != algorithm) return std::nullopt;
  for (char letter : algorithm) {
    if (letter <= ' ' || letter > '~') return std::nullopt;
  }
  SshPublicKey key;
  key.algorithm_ = std::move(algorithm);
  key.blob_ = std::move(blob);
  key.comment_ = std::move(comment);
  return key;
}

std::optional<SshPublicKey> SshPublicKey::from_openssh(std::string_view line) {
  std::string_view rest = line;
  const std::string_view algorithm = next_token(rest);
  const std::string_view encoded = next_token(rest);
  if (algorithm.empty() || encoded.empty()) return std::nullopt;
  auto blob = decode_base64(encoded);
  if (!blob) return std::nullopt;
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
  return from_blob(std::string(algorithm), std::move(*blob), std::string(rest));
}

std::string SshPublicKey::openssh_text() const {
  std::string text = algorithm_ + " " + base64(blob_, true);
  if (!comment_.empty()) text += " " + comment_;
  return text;
}

std::string SshPublicKey::sha256_fingerprint() const {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(blob_.data()), blob_.size(), digest.data());
  return "SHA256:" + base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), false);
}

}  // namespace orvane::ssh_tunnel
