// Encoders for the messages this client sends (protocol 3.0). Each returns the
// whole frame ready to write. Strings travel NUL-terminated, so a NUL inside
// a name, value, query or password would end it early and change the message:
// such input is refused with nul_in_string, never sent. Lengths and counts
// that do not fit their fields are refused with message_too_long_to_send.
//
// Frame layout: type (1 byte; absent for StartupMessage, SSLRequest and
// CancelRequest), length (4 bytes big-endian, counting itself), body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/wire_error.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::postgres_wire {

using Message = std::vector<std::uint8_t>;

// Start-up parameters in the order they are sent ("user", "database", ...).
[[nodiscard]] Result<Message, WireError> encode_startup(
    const std::vector<std::pair<std::string, std::string>>& parameters);
Message encode_ssl_request();
// The password (or MD5 answer) in a wiping buffer.
[[nodiscard]] Result<Secret, WireError> encode_password(std::string_view password);
[[nodiscard]] Result<Message, WireError> encode_sasl_initial_response(std::string_view mechanism, Bytes data);
[[nodiscard]] Result<Message, WireError> encode_sasl_response(Bytes data);
[[nodiscard]] Result<Message, WireError> encode_query(std::string_view sql);
[[nodiscard]] Result<Message, WireError> encode_parse(std::string_view statement, std::string_view sql,
                                                      const std::vector<std::uint32_t>& parameter_type_oids);

struct BindParameter {
  std::optional<Bytes> value;  // empty: SQL NULL
  std::int16_t format = 0;     // 0 text, 1 binary
};
[[nodiscard]] Result<Message, WireError> encode_bind(std::string_view portal, std::string_view statement,
                                                     const std::vector<BindParameter>& parameters,
                                                     const std::vector<std::int16_t>& result_formats);

enum class TargetKind : char { statement = 'S', portal = 'P' };
[[nodiscard]] Result<Message, WireError> encode_describe(TargetKind kind, std::string_view name);
// max_rows 0 means all rows.
[[nodiscard]] Result<Message, WireError> encode_execute(std::string_view portal, std::uint32_t max_rows);
Message encode_sync();
[[nodiscard]] Result<Message, WireError> encode_close(TargetKind kind, std::string_view name);
Message encode_terminate();
Message encode_cancel_request(std::uint32_t process_id, std::uint32_t secret_key);

}  // namespace orvane::postgres_wire
