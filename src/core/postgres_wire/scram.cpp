// SCRAM-SHA-256 client; see scram.hpp.
#include "core/postgres_wire/scram.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>

namespace orvane::postgres_wire {
namespace {

constexpr std::size_t kHashSize = 32;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool hmac(std::span<const std::uint8_t> key, std::string_view data, std::uint8_t* out) {
  unsigned int size = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size) != nullptr &&
         size == kHashSize;
}

// Splits "a=..,b=..": returns the value of attribute `name` at position `index`.
std::optional<std::string_view> attribute(std::string_view message, std::size_t index, char name) {
  std::size_t start = 0;
  for (std::size_t part_idx = 0; part_idx < index; ++part_idx) {
    const auto comma = message.find(',', start);
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
  auto end = message.find(',', start);
  if (end == std::string_view::npos) end = message.size();
  const auto part = message.substr(start, end - start);
  if (part.size() < 2 || part[0] != name || part[1] != '=') return std::nullopt;
  return part.substr(2);
}

std::string gs2_header(ChannelBinding binding) {
  switch (binding) {
    case ChannelBinding::none: return "n,,";
    case ChannelBinding::unused: return "y,,";
    case ChannelBinding::server_end_point: return "p=tls-server-end-point,,";
  }
  return "n,,";
}

// Escapes ',' and '=' in the user name as RFC 5802 asks.
std::string escape_name(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == ',') out += "=2C";
    else if (c == '=') out += "=3D";
    else out += c;
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::uint32_t chunk = (std::uint32_t{bytes[at]} << 16) |
                                (at + 1 < bytes.size() ? std::uint32_t{bytes[at + 1]} << 8 : 0) |
                                (at + 2 < bytes.size() ? std::uint32_t{bytes[at + 2]} : 0);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += at + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += at + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (std::size_t char_idx = 0; char_idx < 4; ++char_idx) {
      const char c = text[at + char_idx];
      std::uint32_t value = 0;
      if (c == '=') {
        // Padding only at the very end, at most two.
        if (at + 4 != text.size() || char_idx < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;
        const char* found = std::char_traits<char>::find(kAlphabet, 64, c);
        if (found == nullptr) return std::nullopt;
        value = static_cast<std::uint32_t>(found - kAlphabet);
      }
      chunk = (chunk << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(chunk >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
  }
  return out;
}

ScramClient::ScramClient(std::string user, const Secret& password, ChannelBinding binding,
                         std::vector<std::uint8_t> end_point_hash, std::string nonce)
    : user_(std::move(user)),
      password_(password.clone()),
      binding_(binding),
      end_point_hash_(std::move(end_point_hash)),
      nonce_(std::move(nonce)) {}

Result<std::string, WireError> ScramClient::client_first() {
  if (nonce_.empty()) {
    std::array<std::uint8_t, 18> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return fail(WireError::crypto_failure);
    nonce_ = base64_encode(random);
  }
  client_first_bare_ = "n=" + escape_name(user_) + ",r=" + nonce_;
  return gs2_header(binding_) + client_first_bare_;
}

Result<std::string, WireError> ScramClient::client_final(std::string_view server_first) {
  if (client_first_bare_.empty() || final_sent_) return fail(WireError::scram_protocol_violation);
  // A mandatory extension ("m=") before r= is one we cannot honour.
  const auto server_nonce = attribute(server_first, 0, 'r');
  const auto salt_text = attribute(server_first, 1, 's');
  const auto iterations_text = attribute(server_first, 2, 'i');
  if (!server_nonce || !salt_text || !iterations_text) return fail(WireError::scram_protocol_violation);
  // The server's nonce must extend ours: otherwise this is a replayed or foreign exchange.
  if (server_nonce->size() <= nonce_.size() || server_nonce->substr(0, nonce_.size()) != nonce_) {
    return fail(WireError::scram_protocol_violation);
  }
  for (const char c : *server_nonce) {
    if (c < 0x21 || c > 0x7e) return fail(WireError::scram_protocol_violation);
  }
  const auto salt = base64_decode(*salt_text);
  if (!salt || salt->empty()) return fail(WireError::scram_protocol_violation);
  std::uint64_t iterations = 0;
  const auto* end = iterations_text->data() + iterations_text->size();
  const auto parsed = std::from_chars(iterations_text->data(), end, iterations);
  if (iterations_text->empty() || parsed.ec != std::errc{} || parsed.ptr != end) {
    // Digits beyond 64 bits are still an iteration count, just an absurd one.
    if (parsed.ec == std::errc::result_out_of_range) return fail(WireError::scram_iteration_count_refused);
    return fail(WireError::scram_protocol_violation);
  }
  if (iterations < kScramMinIterations || iterations > kScramMaxIterations) {
    return fail(WireError::scram_iteration_count_refused);
  }

  Secret salted(kHashSize);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password_.data()), static_cast<int>(password_.size()),
                        salt->data(), static_cast<int>(salt->size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(kHashSize), salted.data()) != 1) {
    return fail(WireError::crypto_failure);
  }
  Secret client_key(kHashSize);
  Secret stored_key(kHashSize);
  server_key_ = Secret(kHashSize);
  if (!hmac(salted.bytes(), "Client Key", client_key.data()) ||
      !hmac(salted.bytes(), "Server Key", server_key_.data()) ||
      SHA256(client_key.data(), kHashSize, stored_key.data()) == nullptr) {
    return fail(WireError::crypto_failure);
  }

  std::vector<std::uint8_t> binding_input;
  const auto header = gs2_header(binding_);
  binding_input.assign(header.begin(), header.end());
  if (binding_ == ChannelBinding::server_end_point) {
    binding_input.insert(binding_input.end(), end_point_hash_.begin(), end_point_hash_.end());
  }
  std::string without_proof = "c=" + base64_encode(binding_input) + ",r=" + std::string(*server_nonce);
  auth_message_ = client_first_bare_ + "," + std::string(server_first) + "," + without_proof;

  Secret signature(kHashSize);
  if (!hmac(stored_key.bytes(), auth_message_, signature.data())) return fail(WireError::crypto_failure);
  std::array<std::uint8_t, kHashSize> proof{};
  for (std::size_t byte_idx = 0; byte_idx < kHashSize; ++byte_idx) {
    proof[byte_idx] = client_key.data()[byte_idx] ^ signature.data()[byte_idx];
  }
  final_sent_ = true;
  return without_proof + ",p=" + base64_encode(proof);
}

Status<WireError> ScramClient::verify_server_final(std::string_view server_final) const {
  if (!final_sent_) return fail(WireError::scram_protocol_violation);
  // "e=<reason>": the server refuses; it has not proven anything.
  const auto verifier = attribute(server_final, 0, 'v');
  if (!verifier) return fail(WireError::scram_server_signature_mismatch);
  const auto received = base64_decode(*verifier);
  std::array<std::uint8_t, kHashSize> expected{};
  if (!hmac(server_key_.bytes(), auth_message_, expected.data())) return fail(WireError::crypto_failure);
  if (!received || received->size() != kHashSize ||
      CRYPTO_memcmp(received->data(), expected.data(), kHashSize) != 0) {
    return fail(WireError::scram_server_signature_mismatch);
  }
  return ok();
}

}  // namespace orvane::postgres_wire
