// Value and record to JSON text. The compact appenders here serve the codecs'
// write_text, which writes records straight to text without building a tree;
// they reproduce nlohmann's compact dump exactly, so write(x) and
// to_value(x).dump() never differ.
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/json/codec_detail.hpp"
#include "core/json/utf8.hpp"
#include "core/secret/secret.hpp"
#include "core/text/byte_scan.hpp"

namespace orvane::json::detail {

namespace {

// What nlohmann writes for each byte below 0x20 and for '"' and '\\'; an
// empty entry means the byte is written as it is.
constexpr std::array<std::string_view, 0x60> kEscapes = [] {
  std::array<std::string_view, 0x60> escapes{};
  constexpr std::string_view kControls[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (std::size_t byte = 0; byte < 0x20; ++byte) escapes[byte] = kControls[byte];
  escapes['"'] = "\\\"";
  escapes['\\'] = "\\\\";
  return escapes;
}();

// Invalid UTF-8 is rare (text from C++ code, never from parse()); let the
// library apply its own replacement rules so the output cannot differ.
void append_quoted_lossy(std::string& out, std::string_view text) {
  Value copy = std::string(text);
  out += copy.dump(-1, ' ', false, Value::error_handler_t::replace);
  wipe_strings(copy);  // the text may be a secret's
}

}  // namespace

namespace scan = text::byte_scan;

void append_quoted(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.push_back('"');
  std::size_t run_start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    // Eight plain ASCII bytes (nothing to escape) go through as they are.
    if (text.size() - offset >= 8) {
      const std::uint64_t word = scan::load_word(text.data() + offset);
      if (!scan::any_non_ascii(word) && !scan::any_json_escape(word)) {
        offset += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
      if (byte < kEscapes.size() && !kEscapes[byte].empty()) {
        out.append(text.substr(run_start, offset - run_start));
        out.append(kEscapes[byte]);
        run_start = offset + 1;
      }
      ++offset;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, offset, code_point);
    if (length == 0) {
      secure_wipe(out.data() + start, out.size() - start);
      out.resize(start);
      append_quoted_lossy(out, text);
      return;
    }
    offset += length;
  }
  out.append(text.substr(run_start));
  out.push_back('"');
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  std::array<char, 64> digits{};
  char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), end);
}

void append_dump(std::string& out, const Value& value) {
  out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string key_string(std::string_view key) { return std::string(key); }

void wipe_strings(Value& value) {
  switch (value.type()) {
    case Value::value_t::string: {
      auto& text = *value.get_ptr<Value::string_t*>();
      secure_wipe(text.data(), text.size());
      break;
    }
    case Value::value_t::array:
      for (Value& element : *value.get_ptr<Value::array_t*>()) wipe_strings(element);
      break;
    case Value::value_t::object:
      for (auto& entry : *value.get_ptr<Value::object_t*>()) wipe_strings(entry.second);
      break;
    default: break;
  }
}

std::string dump_pretty(const Value& value) {
  return value.dump(2, ' ', false, Value::error_handler_t::replace);
}

}  // namespace orvane::json::detail
