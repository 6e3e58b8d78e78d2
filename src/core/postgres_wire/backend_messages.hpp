// Framing and decoding of the messages a PostgreSQL server sends (protocol
// 3.0). Frame first, decode second: probe_frame measures the frame at the
// front of the buffered bytes and says how many bytes it needs; a message is
// decoded only once all of it is buffered, so an abandoned read never leaves
// the stream misaligned. Lengths are checked against FrameLimits in 64-bit
// arithmetic before anything is allocated.
//
// Frame layout (every backend message after start-up):
//   OFFSET SIZE DESCRIPTION
//   0      1    message type ('R', 'E', 'D', ...)
//   1      4    length, big-endian, counting itself but not the type byte (>= 4)
//   5      n-4  body
//
// Decoded messages are views: their string_views and spans point into the
// frame's body and are valid until the caller consumes those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/postgres_wire/wire_error.hpp"
#include "core/result.hpp"

namespace orvane::postgres_wire {

using Bytes = std::span<const std::uint8_t>;

// The server never sends more than 1 GiB in one message (its own limit);
// anything above is a lie or garbage.
inline constexpr std::uint64_t kHardMessageCap = std::uint64_t{1} << 30;

struct FrameLimits {
  // Limit for DataRow messages (a row may hold large values); clamped to kHardMessageCap.
  std::uint64_t max_data_row = kHardMessageCap;
  // Limit for every other message (errors, descriptions, status); clamped to kHardMessageCap.
  std::uint64_t max_other = std::uint64_t{8} << 20;
};

struct Frame {
  char type = 0;
  Bytes body;               // without type byte and length field
  std::size_t size = 0;     // bytes the whole frame takes in the buffer (5 + body)
};

// The front of the buffer: a whole frame, or how many bytes in total are
// needed before one can be decoded.
struct FrameProbe {
  std::optional<Frame> frame;
  std::size_t needed = 0;  // when frame is empty: bytes the buffer must hold
};

[[nodiscard]] Result<FrameProbe, WireError> probe_frame(Bytes buffered, const FrameLimits& limits);

// ---- decoded messages ----------------------------------------------------

// Authentication request codes ('R').
enum class AuthCode : std::uint32_t {
  ok = 0,
  kerberos_v5 = 2,
  cleartext_password = 3,
  md5_password = 5,
  scm_credential = 6,
  gss = 7,
  gss_continue = 8,
  sspi = 9,
  sasl = 10,
  sasl_continue = 11,
  sasl_final = 12,
};

struct Authentication {
  std::uint32_t code = 0;  // AuthCode value; unknown codes are kept as they came
  Bytes data;              // what follows the code (MD5 salt, SASL list or data)
};
struct ParameterStatus {
  std::string_view name;
  std::string_view value;
};
struct BackendKeyData {
  std::uint32_t process_id = 0;
  std::uint32_t secret_key = 0;
};
enum class TransactionStatus : char { idle = 'I', in_transaction = 'T', failed = 'E' };
struct ReadyForQuery {
  TransactionStatus status = TransactionStatus::idle;
};
struct ErrorResponse {
  ServerMessage fields;
};
struct NoticeResponse {
  ServerMessage fields;
};
struct FieldDescription {
  std::string_view name;
  std::uint32_t table_oid = 0;
  std::int16_t column_number = 0;
  std::uint32_t type_oid = 0;
  std::int16_t type_size = 0;
  std::int32_t type_modifier = 0;
  std::int16_t format = 0;  // 0 text, 1 binary
};
struct RowDescription {
  std::vector<FieldDescription> fields;
};
struct DataRow {
  std::vector<std::optional<Bytes>> values;  // empty optional: SQL NULL
};
struct CommandComplete {
  std::string_view tag;
};
struct EmptyQueryResponse {};
struct ParseComplete {};
struct BindComplete {};
struct CloseComplete {};
struct NoData {};
struct PortalSuspended {};
struct ParameterDescription {
  std::vector<std::uint32_t> type_oids;
};
struct NotificationResponse {
  std::uint32_t process_id = 0;
  std::string_view channel;
  std::string_view payload;
};
struct NegotiateProtocolVersion {
  std::uint32_t newest_minor = 0;
  std::vector<std::string_view> unrecognized_options;
};

using BackendMessage =
    std::variant<Authentication, ParameterStatus, BackendKeyData, ReadyForQuery, ErrorResponse, NoticeResponse,
                 RowDescription, DataRow, CommandComplete, EmptyQueryResponse, ParseComplete, BindComplete,
                 CloseComplete, NoData, PortalSuspended, ParameterDescription, NotificationResponse,
                 NegotiateProtocolVersion>;

// Decodes one whole frame. Unknown message types are malformed_message.
[[nodiscard]] Result<BackendMessage, WireError> decode_backend(const Frame& frame);

// The individual decoders, for exchanges that expect one kind.
[[nodiscard]] Result<Authentication, WireError> decode_authentication(Bytes body);
[[nodiscard]] Result<std::vector<std::string_view>, WireError> decode_sasl_mechanisms(Bytes data);
[[nodiscard]] Result<ParameterStatus, WireError> decode_parameter_status(Bytes body);
[[nodiscard]] Result<BackendKeyData, WireError> decode_backend_key_data(Bytes body);
[[nodiscard]] Result<ReadyForQuery, WireError> decode_ready_for_query(Bytes body);
[[nodiscard]] Result<ServerMessage, WireError> decode_server_message(Bytes body);
[[nodiscard]] Result<RowDescription, WireError> decode_row_description(Bytes body);
[[nodiscard]] Result<DataRow, WireError> decode_data_row(Bytes body);
[[nodiscard]] Result<CommandComplete, WireError> decode_command_complete(Bytes body);
[[nodiscard]] Result<ParameterDescription, WireError> decode_parameter_description(Bytes body);
[[nodiscard]] Result<NotificationResponse, WireError> decode_notification(Bytes body);
[[nodiscard]] Result<NegotiateProtocolVersion, WireError> decode_negotiate_protocol_version(Bytes body);

// Bytes the runner has read and the exchanges have not consumed yet.
class InputBuffer {
 public:
  void append(Bytes bytes);
  Bytes available() const { return {data_.data() + begin_, data_.size() - begin_}; }
  std::size_t size() const { return data_.size() - begin_; }
  void consume(std::size_t count);

 private:
  std::vector<std::uint8_t> data_;
  std::size_t begin_ = 0;
};

}  // namespace orvane::postgres_wire
