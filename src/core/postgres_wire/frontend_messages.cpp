// Encoders for frontend messages; see frontend_messages.hpp.
#include "core/postgres_wire/frontend_messages.hpp"

#include <cstring>
#include <limits>

namespace orvane::postgres_wire {
namespace {

constexpr std::uint32_t kProtocolVersion = 3u << 16;  // 3.0
constexpr std::uint32_t kSslRequestCode = 80877103;
constexpr std::uint32_t kCancelRequestCode = 80877102;

// Builds one frame; the length is patched in by finish().
class Writer {
 public:
  explicit Writer(std::optional<char> type) {
    if (type) out_.push_back(static_cast<std::uint8_t>(*type));
    length_at_ = out_.size();
    u32(0);
  }
  void u32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  void i16(std::int16_t value) {
    const auto raw = static_cast<std::uint16_t>(value);
    out_.push_back(static_cast<std::uint8_t>(raw >> 8));
    out_.push_back(static_cast<std::uint8_t>(raw));
  }
  void byte(std::uint8_t value) { out_.push_back(value); }
  void raw(Bytes bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void cstring(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) bad_ = WireError::nul_in_string;
    out_.insert(out_.end(), text.begin(), text.end());
    out_.push_back(0);
  }
  void refuse(WireError error) { bad_ = error; }
  Result<Message, WireError> finish() {
    if (bad_ != WireError::none) return fail(bad_);
    const std::uint64_t length = out_.size() - length_at_;
    // The server refuses anything past 1 GiB; the field itself is signed 32-bit.
    if (length > kHardMessageCap) return fail(WireError::message_too_long_to_send);
    for (int byte_idx = 0; byte_idx < 4; ++byte_idx) {
      out_[length_at_ + byte_idx] = static_cast<std::uint8_t>(length >> (24 - 8 * byte_idx));
    }
    return std::move(out_);
  }

 private:
  Message out_;
  std::size_t length_at_ = 0;
  WireError bad_ = WireError::none;
};

bool fits_count(std::size_t count) { return count <= std::numeric_limits<std::uint16_t>::max(); }

Message must(Result<Message, WireError> built) { return std::move(built).value(); }

}  // namespace

Result<Message, WireError> encode_startup(const std::vector<std::pair<std::string, std::string>>& parameters) {
  Writer writer(std::nullopt);
  writer.u32(kProtocolVersion);
  for (const auto& [name, value] : parameters) {
    // An empty name would end the list early.
    if (name.empty()) writer.refuse(WireError::nul_in_string);
    writer.cstring(name);
    writer.cstring(value);
  }
  writer.byte(0);
  return writer.finish();
}

Message encode_ssl_request() {
  Writer writer(std::nullopt);
  writer.u32(kSslRequestCode);
  return must(writer.finish());
}

Result<Secret, WireError> encode_password(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return fail(WireError::nul_in_string);
  if (password.size() + 6 > kHardMessageCap) return fail(WireError::message_too_long_to_send);
  // Built in place in the wiping buffer so no copy of the password is left behind.
  Secret frame(password.size() + 6);
  const std::uint32_t length = static_cast<std::uint32_t>(password.size() + 5);
  frame.data()[0] = 'p';
  for (int byte_idx = 0; byte_idx < 4; ++byte_idx) frame.data()[1 + byte_idx] = static_cast<std::uint8_t>(length >> (24 - 8 * byte_idx));
  std::memcpy(frame.data() + 5, password.data(), password.size());
  frame.data()[frame.size() - 1] = 0;
  return frame;
}

Result<Message, WireError> encode_sasl_initial_response(std::string_view mechanism, Bytes data) {
  Writer writer('p');
  writer.cstring(mechanism);
  if (data.size() > std::numeric_limits<std::int32_t>::max()) writer.refuse(WireError::message_too_long_to_send);
  writer.u32(static_cast<std::uint32_t>(data.size()));
  writer.raw(data);
  return writer.finish();
}

Result<Message, WireError> encode_sasl_response(Bytes data) {
  Writer writer('p');
  writer.raw(data);
  return writer.finish();
}

Result<Message, WireError> encode_query(std::string_view sql) {
  Writer writer('Q');
  writer.cstring(sql);
  return writer.finish();
}

Result<Message, WireError> encode_parse(std::string_view statement, std::string_view sql,
                                       const std::vector<std::uint32_t>& parameter_type_oids) {
  Writer writer('P');
  writer.cstring(statement);
  writer.cstring(sql);
  if (!fits_count(parameter_type_oids.size())) writer.refuse(WireError::message_too_long_to_send);
  writer.i16(static_cast<std::int16_t>(parameter_type_oids.size()));
  for (const auto oid : parameter_type_oids) writer.u32(oid);
  return writer.finish();
}

Result<Message, WireError> encode_bind(std::string_view portal, std::string_view statement,
                                      const std::vector<BindParameter>& parameters,
                                      const std::vector<std::int16_t>& result_formats) {
  Writer writer('B');
  writer.cstring(portal);
  writer.cstring(statement);
  if (!fits_count(parameters.size()) || !fits_count(result_formats.size())) {
    return fail(WireError::message_too_long_to_send);
  }
  writer.i16(static_cast<std::int16_t>(parameters.size()));
  for (const auto& parameter : parameters) writer.i16(parameter.format);
  writer.i16(static_cast<std::int16_t>(parameters.size()));
  std::uint64_t total = 0;
  for (const auto& parameter : parameters) {
    if (!parameter.value) {
      writer.u32(0xFFFFFFFFu);  // -1: NULL
      continue;
    }
    total += parameter.value->size() + 4;
    if (total > kHardMessageCap) return fail(WireError::message_too_long_to_send);
    writer.u32(static_cast<std::uint32_t>(parameter.value->size()));
    writer.raw(*parameter.value);
  }
  writer.i16(static_cast<std::int16_t>(result_formats.size()));
  for (const auto format : result_formats) writer.i16(format);
  return writer.finish();
}

Result<Message, WireError> encode_describe(TargetKind kind, std::string_view name) {
  Writer writer('D');
  writer.byte(static_cast<std::uint8_t>(kind));
  writer.cstring(name);
  return writer.finish();
}

Result<Message, WireError> encode_execute(std::string_view portal, std::uint32_t max_rows) {
  Writer writer('E');
  writer.cstring(portal);
  // The field is signed; beyond INT32_MAX it would read as negative.
  if (max_rows > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    writer.refuse(WireError::message_too_long_to_send);
  }
  writer.u32(max_rows);
  return writer.finish();
}

Message encode_sync() { return must(Writer('S').finish()); }

Result<Message, WireError> encode_close(TargetKind kind, std::string_view name) {
  Writer writer('C');
  writer.byte(static_cast<std::uint8_t>(kind));
  writer.cstring(name);
  return writer.finish();
}

Message encode_terminate() { return must(Writer('X').finish()); }

Message encode_cancel_request(std::uint32_t process_id, std::uint32_t secret_key) {
  Writer writer(std::nullopt);
  writer.u32(kCancelRequestCode);
  writer.u32(process_id);
  writer.u32(secret_key);
  return must(writer.finish());
}

}  // namespace orvane::postgres_wire
