// Framing and decoding of backend messages; see backend_messages.hpp.
#include "core/postgres_wire/backend_messages.hpp"

#include <algorithm>
#include <cstring>

namespace orvane::postgres_wire {
namespace {

std::uint32_t read_u32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// Reads fields from a message body; any read past the end fails the message.
class Cursor {
 public:
  explicit Cursor(Bytes body) : body_(body) {}
  bool failed() const { return failed_; }
  std::size_t remaining() const { return body_.size() - offset_; }
  bool at_end() const { return !failed_ && offset_ == body_.size(); }

  std::uint32_t u32() {
    if (!need(4)) return 0;
    const auto value = read_u32(body_.data() + offset_);
    offset_ += 4;
    return value;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int16_t i16() {
    if (!need(2)) return 0;
    const auto value = static_cast<std::uint16_t>((body_[offset_] << 8) | body_[offset_ + 1]);
    offset_ += 2;
    return static_cast<std::int16_t>(value);
  }
  std::uint8_t byte() {
    if (!need(1)) return 0;
    return body_[offset_++];
  }
  // A NUL-terminated string; the NUL must be inside the body.
  std::string_view cstring() {
    if (failed_) return {};
    const auto* begin = body_.data() + offset_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, remaining()));
    if (nul == nullptr) {
      failed_ = true;
      return {};
    }
    const auto length = static_cast<std::size_t>(nul - begin);
    offset_ += length + 1;
    return {reinterpret_cast<const char*>(begin), length};
  }
  Bytes bytes(std::size_t count) {
    if (!need(count)) return {};
    Bytes out = body_.subspan(offset_, count);
    offset_ += count;
    return out;
  }
  Bytes rest() { return bytes(remaining()); }

 private:
  bool need(std::size_t count) {
    if (failed_ || remaining() < count) {
      failed_ = true;
      return false;
    }
    return true;
  }
  Bytes body_;
  std::size_t offset_ = 0;
  bool failed_ = false;
};

template <class T>
Result<T, WireError> finish(Cursor& cursor, T value) {
  if (!cursor.at_end()) return fail(WireError::malformed_message);
  return value;
}

template <class T>
Result<BackendMessage, WireError> widen(Result<T, WireError> decoded) {
  if (!decoded) return fail(decoded.error());
  return BackendMessage{std::move(decoded).value()};
}

template <class T>
Result<BackendMessage, WireError> empty_body(Bytes body) {
  if (!body.empty()) return fail(WireError::malformed_message);
  return BackendMessage{T{}};
}

}  // namespace

Result<FrameProbe, WireError> probe_frame(Bytes buffered, const FrameLimits& limits) {
  constexpr std::size_t header = 5;
  if (buffered.size() < header) return FrameProbe{std::nullopt, header};
  const char type = static_cast<char>(buffered[0]);
  const std::uint64_t length = read_u32(buffered.data() + 1);
  if (length < 4) return fail(WireError::malformed_length);
  const std::uint64_t limit = std::min(type == 'D' ? limits.max_data_row : limits.max_other, kHardMessageCap);
  if (length > limit) return fail(WireError::message_too_large);
  const std::uint64_t total = length + 1;
  if (buffered.size() < total) return FrameProbe{std::nullopt, static_cast<std::size_t>(total)};
  return FrameProbe{Frame{type, buffered.subspan(header, static_cast<std::size_t>(length - 4)),
                          static_cast<std::size_t>(total)},
                    0};
}

Result<Authentication, WireError> decode_authentication(Bytes body) {
  Cursor cursor(body);
  Authentication auth;
  auth.code = cursor.u32();
  auth.data = cursor.rest();
  if (cursor.failed()) return fail(WireError::malformed_message);
  // Codes whose layout is fixed are checked here; SASL data is checked by SCRAM.
  switch (static_cast<AuthCode>(auth.code)) {
    case AuthCode::ok:
    case AuthCode::cleartext_password:
    case AuthCode::kerberos_v5:
    case AuthCode::scm_credential:
    case AuthCode::gss:
    case AuthCode::sspi:
      if (!auth.data.empty()) return fail(WireError::malformed_message);
      break;
    case AuthCode::md5_password:
      if (auth.data.size() != 4) return fail(WireError::malformed_message);
      break;
    default:
      break;
  }
  return auth;
}

Result<std::vector<std::string_view>, WireError> decode_sasl_mechanisms(Bytes data) {
  Cursor cursor(data);
  std::vector<std::string_view> mechanisms;
  while (true) {
    const auto name = cursor.cstring();
    if (cursor.failed()) return fail(WireError::malformed_message);
    if (name.empty()) break;
    mechanisms.push_back(name);
  }
  return finish(cursor, std::move(mechanisms));
}

Result<ParameterStatus, WireError> decode_parameter_status(Bytes body) {
  Cursor cursor(body);
  ParameterStatus status;
  status.name = cursor.cstring();
  status.value = cursor.cstring();
  return finish(cursor, status);
}

Result<BackendKeyData, WireError> decode_backend_key_data(Bytes body) {
  Cursor cursor(body);
  BackendKeyData key;
  key.process_id = cursor.u32();
  key.secret_key = cursor.u32();
  return finish(cursor, key);
}

Result<ReadyForQuery, WireError> decode_ready_for_query(Bytes body) {
  Cursor cursor(body);
  const char status = static_cast<char>(cursor.byte());
  if (status != 'I' && status != 'T' && status != 'E') return fail(WireError::malformed_message);
  return finish(cursor, ReadyForQuery{static_cast<TransactionStatus>(status)});
}

Result<ServerMessage, WireError> decode_server_message(Bytes body) {
  Cursor cursor(body);
  ServerMessage message;
  while (true) {
    const char field = static_cast<char>(cursor.byte());
    if (cursor.failed()) return fail(WireError::malformed_message);
    if (field == '\0') break;
    const auto value = cursor.cstring();
    if (cursor.failed()) return fail(WireError::malformed_message);
    std::string* target = nullptr;
    switch (field) {
      case 'S': target = &message.severity; break;
      case 'V': target = &message.severity_nonlocalized; break;
      case 'C': target = &message.code; break;
      case 'M': target = &message.message; break;
      case 'D': target = &message.detail; break;
      case 'H': target = &message.hint; break;
      case 'P': target = &message.position; break;
      case 'p': target = &message.internal_position; break;
      case 'q': target = &message.internal_query; break;
      case 'W': target = &message.where; break;
      case 's': target = &message.schema; break;
      case 't': target = &message.table; break;
      case 'c': target = &message.column; break;
      case 'd': target = &message.data_type; break;
      case 'n': target = &message.constraint; break;
      case 'F': target = &message.file; break;
      case 'L': target = &message.line; break;
      case 'R': target = &message.routine; break;
      default: break;  // later protocol versions may add fields: skip them
    }
    if (target != nullptr) target->assign(value);
  }
  return finish(cursor, std::move(message));
}

Result<RowDescription, WireError> decode_row_description(Bytes body) {
  Cursor cursor(body);
  const auto count = cursor.i16();
  if (cursor.failed() || count < 0) return fail(WireError::malformed_message);
  // Each field takes at least 19 bytes: refuse a count the body cannot hold before reserving.
  if (static_cast<std::uint64_t>(count) * 19 > cursor.remaining()) return fail(WireError::malformed_message);
  RowDescription description;
  description.fields.reserve(static_cast<std::size_t>(count));
  for (int field_idx = 0; field_idx < count; ++field_idx) {
    FieldDescription field;
    field.name = cursor.cstring();
    field.table_oid = cursor.u32();
    field.column_number = cursor.i16();
    field.type_oid = cursor.u32();
    field.type_size = cursor.i16();
    field.type_modifier = cursor.i32();
    field.format = cursor.i16();
    if (cursor.failed() || (field.format != 0 && field.format != 1)) return fail(WireError::malformed_message);
    description.fields.push_back(field);
  }
  return finish(cursor, std::move(description));
}

Result<DataRow, WireError> decode_data_row(Bytes body) {
  Cursor cursor(body);
  const auto count = cursor.i16();
  if (cursor.failed() || count < 0) return fail(WireError::malformed_message);
  // Each value takes at least its 4-byte length.
  if (static_cast<std::uint64_t>(count) * 4 > cursor.remaining()) return fail(WireError::malformed_message);
  DataRow row;
  row.values.reserve(static_cast<std::size_t>(count));
  for (int column_idx = 0; column_idx < count; ++column_idx) {
    const std::int64_t length = cursor.i32();
    if (cursor.failed() || length < -1) return fail(WireError::malformed_message);
    if (length == -1) {
      row.values.emplace_back(std::nullopt);
      continue;
    }
    if (static_cast<std::uint64_t>(length) > cursor.remaining()) return fail(WireError::malformed_message);
    row.values.emplace_back(cursor.bytes(static_cast<std::size_t>(length)));
  }
  return finish(cursor, std::move(row));
}

Result<CommandComplete, WireError> decode_command_complete(Bytes body) {
  Cursor cursor(body);
  CommandComplete complete{cursor.cstring()};
  return finish(cursor, complete);
}

Result<ParameterDescription, WireError> decode_parameter_description(Bytes body) {
  Cursor cursor(body);
  // The count is unsigned 16-bit on the wire (a statement may have up to 65535 parameters).
  const auto count = static_cast<std::uint16_t>(cursor.i16());
  if (cursor.failed() || std::uint64_t{count} * 4 != cursor.remaining()) return fail(WireError::malformed_message);
  ParameterDescription description;
  description.type_oids.reserve(count);
  for (std::size_t param_idx = 0; param_idx < count; ++param_idx) description.type_oids.push_back(cursor.u32());
  return finish(cursor, std::move(description));
}

Result<NotificationResponse, WireError> decode_notification(Bytes body) {
  Cursor cursor(body);
  NotificationResponse notification;
  notification.process_id = cursor.u32();
  notification.channel = cursor.cstring();
  notification.payload = cursor.cstring();
  return finish(cursor, notification);
}

Result<NegotiateProtocolVersion, WireError> decode_negotiate_protocol_version(Bytes body) {
  Cursor cursor(body);
  NegotiateProtocolVersion negotiate;
  negotiate.newest_minor = cursor.u32();
  const auto count = cursor.i32();
  if (cursor.failed() || count < 0 || static_cast<std::uint64_t>(count) > cursor.remaining()) {
    return fail(WireError::malformed_message);
  }
  negotiate.unrecognized_options.reserve(static_cast<std::size_t>(count));
  for (std::int32_t option_idx = 0; option_idx < count; ++option_idx) {
    negotiate.unrecognized_options.push_back(cursor.cstring());
  }
  return finish(cursor, std::move(negotiate));
}

Result<BackendMessage, WireError> decode_backend(const Frame& frame) {
  const Bytes body = frame.body;
  switch (frame.type) {
    case 'R': return widen(decode_authentication(body));
    case 'S': return widen(decode_parameter_status(body));
    case 'K': return widen(decode_backend_key_data(body));
    case 'Z': return widen(decode_ready_for_query(body));
    case 'E': {
      auto fields = decode_server_message(body);
      if (!fields) return fail(fields.error());
      return BackendMessage{ErrorResponse{std::move(fields).value()}};
    }
    case 'N': {
      auto fields = decode_server_message(body);
      if (!fields) return fail(fields.error());
      return BackendMessage{NoticeResponse{std::move(fields).value()}};
    }
    case 'T': return widen(decode_row_description(body));
    case 'D': return widen(decode_data_row(body));
    case 'C': return widen(decode_command_complete(body));
    case 'I': return empty_body<EmptyQueryResponse>(body);
    case '1': return empty_body<ParseComplete>(body);
    case '2': return empty_body<BindComplete>(body);
    case '3': return empty_body<CloseComplete>(body);
    case 'n': return empty_body<NoData>(body);
    case 's': return empty_body<PortalSuspended>(body);
    case 't': return widen(decode_parameter_description(body));
    case 'A': return widen(decode_notification(body));
    case 'v': return widen(decode_negotiate_protocol_version(body));
    default: return fail(WireError::malformed_message);
  }
}

void InputBuffer::append(Bytes bytes) {
  if (begin_ > 0 && begin_ == data_.size()) {
    data_.clear();
    begin_ = 0;
  }
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void InputBuffer::consume(std::size_t count) {
  begin_ += std::min(count, size());
  // Drop consumed bytes once they are the larger part, so the buffer does not grow without bound.
  if (begin_ > 4096 && begin_ * 2 > data_.size()) {
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
}

}  // namespace orvane::postgres_wire
