// Random version-4 UUIDs.
#include "core/profiles/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace orvane::profiles {
namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

std::string uuid_text(UuidBytes bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t byte_idx = 0; byte_idx < bytes.size(); ++byte_idx) {
    if (byte_idx == 4 || byte_idx == 6 || byte_idx == 8 || byte_idx == 10) text += '-';
    text += kHex[bytes[byte_idx] >> 4];
    text += kHex[bytes[byte_idx] & 0x0f];
  }
  return text;
}

}  // namespace

std::optional<std::string> new_uuid_v4() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return uuid_text(bytes);
}

std::string new_tag_uuid_v4() {
  if (auto uuid = new_uuid_v4()) return std::move(*uuid);
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  UuidBytes bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine());
  return uuid_text(bytes);
}

}  // namespace orvane::profiles
