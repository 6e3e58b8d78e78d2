// What the local server probe sends and how it reads the answers, without
// any socket: a port "speaks" PostgreSQL, MySQL or SQL Server when its first
// answer has the shape below.
//
//   PostgreSQL  we send an SSL request:
//                 OFFSET SIZE  DESCRIPTION
//                 0      4     length 8 (big-endian)
//                 4      4     request code 80877103 (0x04D2162F)
//               and read one byte: "S" or "N" -> "postgresql"
//   MySQL       we send nothing and read the greeting packet:
//                 0      3     payload length, little-endian; 1 to 1024
//                 3      1     sequence number
//                 4      n     payload: protocol 10, then the server
//                              version text up to a NUL; "mariadb" in it
//                              (any ASCII case) -> "mariadb", else
//                              "mysql"; an error packet (0xFF) -> "mysql"
//   SQL Server  we send a 26-byte pre-login packet (type 0x12) with a
//               VERSION option (6 bytes) and an ENCRYPTION option (1 byte),
//               and read a reply of type 4 whose total length is 9 to 4096
//               and whose option list (5-byte entries: token, offset,
//               length, big-endian) reaches its 0xFF terminator inside the
//               payload and holds a VERSION option (token 0) longer than 5
//               bytes -> "sqlserver"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::local_integrations {

enum class ProbeProtocol { postgresql, mysql, sqlserver };

// The bytes sent first (empty for MySQL: the server speaks first).
std::vector<std::uint8_t> probe_request(ProbeProtocol protocol);

// The answer a protocol needs before it can be judged: the fixed header
// first, then the rest the header announces.
inline constexpr std::size_t kPostgresAnswerSize = 1;
inline constexpr std::size_t kMysqlHeaderSize = 4;
inline constexpr std::size_t kTdsHeaderSize = 8;

// The payload length a MySQL header announces, when it is 1 to 1024.
std::optional<std::size_t> mysql_payload_size(std::span<const std::uint8_t> header);
// The bytes after the header a TDS reply announces, when its type is 4 and
// its total length 9 to 4096.
std::optional<std::size_t> tds_body_size(std::span<const std::uint8_t> header);

// The engine the answers identify, or none.
std::optional<std::string> postgres_engine(std::span<const std::uint8_t> answer);
std::optional<std::string> mysql_engine(std::span<const std::uint8_t> payload);
std::optional<std::string> sqlserver_engine(std::span<const std::uint8_t> body);

}  // namespace orvane::local_integrations
