// The probe's requests and answer checks (see server_probe_protocol.hpp).
#include "core/local_integrations/server_probe_protocol.hpp"

#include <algorithm>
#include <string_view>

namespace orvane::local_integrations {

std::vector<std::uint8_t> probe_request(ProbeProtocol protocol) {
  switch (protocol) {
    case ProbeProtocol::postgresql:
      return {0x00, 0x00, 0x00, 0x08, 0x04, 0xD2, 0x16, 0x2F};
    case ProbeProtocol::mysql:
      return {};
    case ProbeProtocol::sqlserver:
      return {
          // header: pre-login, end of message, length 26, SPID 0, packet 1, window 0
          0x12, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,
          // VERSION at payload offset 11, 6 bytes
          0x00, 0x00, 0x0B, 0x00, 0x06,
          // ENCRYPTION at payload offset 17, 1 byte
          0x01, 0x00, 0x11, 0x00, 0x01,
          // terminator
          0xFF,
          // version 0.0.0.0, sub-build 0
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          // encryption: off
          0x00,
      };
  }
  return {};
}

std::optional<std::size_t> mysql_payload_size(std::span<const std::uint8_t> header) {
  if (header.size() < kMysqlHeaderSize) return std::nullopt;
  const std::size_t size = header[0] | (std::size_t{header[1]} << 8) | (std::size_t{header[2]} << 16);
  if (size < 1 || size > 1024) return std::nullopt;
  return size;
}

std::optional<std::size_t> tds_body_size(std::span<const std::uint8_t> header) {
  if (header.size() < kTdsHeaderSize || header[0] != 0x04) return std::nullopt;
  const std::size_t total = (std::size_t{header[2]} << 8) | header[3];
  if (total < 9 || total > 4096) return std::nullopt;
  return total - kTdsHeaderSize;
}

std::optional<std::string> postgres_engine(std::span<const std::uint8_t> answer) {
  if (answer.size() != kPostgresAnswerSize) return std::nullopt;
  if (answer[0] == 'S' || answer[0] == 'N') return std::string("postgresql");
  return std::nullopt;
}

std::optional<std::string> mysql_engine(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  if (payload[0] == 0xFF) return std::string("mysql");
  if (payload[0] != 10) return std::nullopt;
  const auto text_begin = payload.begin() + 1;
  const auto text_end = std::find(text_begin, payload.end(), std::uint8_t{0});
  std::string version(text_begin, text_end);
  std::transform(version.begin(), version.end(), version.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return std::string(version.find("mariadb") != std::string::npos ? "mariadb" : "mysql");
}

std::optional<std::string> sqlserver_engine(std::span<const std::uint8_t> body) {
  bool has_version = false;
  std::size_t at = 0;
  while (true) {
    if (at >= body.size()) return std::nullopt;  // no terminator inside the payload
    const std::uint8_t token = body[at];
    if (token == 0xFF) break;
    if (body.size() - at < 5) return std::nullopt;
    const std::size_t length = (std::size_t{body[at + 3]} << 8) | body[at + 4];
    if (token == 0x00 && length > 5) has_version = true;
    at += 5;
  }
  if (!has_version) return std::nullopt;
  return std::string("sqlserver");
}

}  // namespace orvane::local_integrations
