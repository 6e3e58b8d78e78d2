// SCRAM-SHA-256 client (RFC 5802, RFC 7677), with optional tls-server-end-point
// channel binding (SCRAM-SHA-256-PLUS, RFC 5929). Pure computation: the
// start-up exchange carries its messages.
//
//   client_first()            -> "n,,n=<user>,r=<nonce>"   (gs2 header per binding)
//   client_final(server_first)-> "c=...,r=...,p=<proof>"   (checks nonce, salt, iterations)
//   verify_server_final(text) -> ok only if "v=" matches ServerSignature
//
// SASLprep is minimal: the password's bytes are used as given. ASCII passwords
// (and any already in NFKC form without mapped characters) match what the
// server derives; a password that SASLprep would change may fail to log in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/postgres_wire/wire_error.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::postgres_wire {

// RFC 7677 asks for at least 4096. Above the cap one PBKDF2 run would hold the
// connection for seconds of CPU: a hostile server could stall us with it.
inline constexpr std::uint32_t kScramMinIterations = 4096;
inline constexpr std::uint32_t kScramMaxIterations = 1'000'000;

enum class ChannelBinding : std::uint8_t {
  none,         // "n": the client does not support binding (no TLS)
  unused,       // "y": the client supports it, the server did not offer it
  server_end_point,  // "p=tls-server-end-point": bound to the server certificate's hash
};

class ScramClient {
 public:
  // nonce: printable ASCII without ','; empty means 18 bytes from the OS
  // random source, base64-encoded. end_point_hash: the certificate hash,
  // used only with ChannelBinding::server_end_point.
  ScramClient(std::string user, const Secret& password, ChannelBinding binding,
              std::vector<std::uint8_t> end_point_hash, std::string nonce = {});

  [[nodiscard]] Result<std::string, WireError> client_first();
  [[nodiscard]] Result<std::string, WireError> client_final(std::string_view server_first);
  [[nodiscard]] Status<WireError> verify_server_final(std::string_view server_final) const;

 private:
  std::string user_;
  Secret password_;
  ChannelBinding binding_;
  std::vector<std::uint8_t> end_point_hash_;
  std::string nonce_;
  std::string client_first_bare_;
  Secret server_key_;
  std::string auth_message_;
  bool final_sent_ = false;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace orvane::postgres_wire
