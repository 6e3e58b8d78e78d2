// The reader's complaint texts, worded as serde and serde_json word them for a
// value read from an already-parsed JSON tree. The front end and stored
// messages quote these texts, so every character counts: found values use
// serde_json's display (null as "null", floats as ryu prints them), strings are
// quoted as Rust's Debug quotes a str.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json/codec_detail.hpp"
#include "core/json/utf8.hpp"

namespace orvane::json::detail {

namespace {

// Code points Rust's Debug writes as \u{..}: controls, format characters,
// separators other than the plain space, private use. Rust also escapes
// unassigned code points and grapheme extenders; those are left as they are
// here (they need Unicode tables and do not occur in practice).
bool escaped_in_debug(char32_t code_point) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr std::array<Range, 28> ranges{{
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFF},  {0x100000, 0x10FFFF},
  }};
  for (const Range& range : ranges) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  std::size_t offset = 0;
  while (offset < text.size()) {
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, offset, code_point);
    if (length == 0) {
      // Not UTF-8 (only possible for a tree built in C++): shown the way
      // Rust's lossy conversion would show it.
      quoted += "\xEF\xBF\xBD";
      ++offset;
      continue;
    }
    switch (code_point) {
      case U'"': quoted += "\\\""; break;
      case U'\\': quoted += "\\\\"; break;
      case U'\n': quoted += "\\n"; break;
      case U'\r': quoted += "\\r"; break;
      case U'\t': quoted += "\\t"; break;
      case U'\0': quoted += "\\0"; break;
      default:
        if (escaped_in_debug(code_point)) {
          quoted += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
        } else {
          quoted.append(text.substr(offset, length));
        }
    }
    offset += length;
  }
  quoted.push_back('"');
  return quoted;
}

// ryu's layout (what serde_json uses): plain decimal for magnitudes from 1e-5
// up to below 1e16, always with a fraction ("2.0"); scientific beyond
// ("1e16", "1.5e-7"), exponent without "+" or leading zeros.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits, as ryu computes them.
  std::array<char, 64> buffer{};
  const auto converted = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), converted.ptr - buffer.data());
  std::string result;
  std::size_t position = 0;
  if (scientific[0] == '-') {
    result.push_back('-');
    position = 1;
  }
  const std::size_t exponent_mark = scientific.find('e');
  std::string digits;
  for (std::size_t index = position; index < exponent_mark; ++index) {
    if (scientific[index] != '.') digits.push_back(scientific[index]);
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(exponent_mark + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    result += digits;
    result.append(static_cast<std::size_t>(point - length), '0');
    result += ".0";
  } else if (point > 0 && point <= 16) {
    result += digits.substr(0, static_cast<std::size_t>(point));
    result += '.';
    result += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-point), '0');
    result += digits;
  } else {
    result += digits[0];
    if (length > 1) {
      result += '.';
      result += digits.substr(1);
    }
    result += 'e';
    result += std::to_string(point - 1);
  }
  return result;
}

std::string describe_found(const Value& found) {
  switch (found.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: return "null";
    case Value::value_t::boolean:
      return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", found.get<Value::number_integer_t>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", found.get<Value::number_unsigned_t>());
    case Value::value_t::number_float:
      return "floating point `" + format_float(found.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + debug_quote(found.get_ref<const Value::string_t&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
  }
  return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string message = fmt::format("unknown variant `{}`, ", variant);
  switch (expected.size()) {
    case 0: message += "there are no variants"; break;
    case 1: message += fmt::format("expected `{}`", expected[0]); break;
    case 2: message += fmt::format("expected `{}` or `{}`", expected[0], expected[1]); break;
    default:
      message += "expected one of ";
      for (std::size_t index = 0; index < expected.size(); ++index) {
        if (index > 0) message += ", ";
        message += fmt::format("`{}`", expected[index]);
      }
  }
  return message;
}

std::string record_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string record_length_expectation(std::string_view name, std::size_t member_count) {
  return fmt::format("struct {} with {} element{}", name, member_count,
                     member_count == 1 ? "" : "s");
}

}  // namespace orvane::json::detail
