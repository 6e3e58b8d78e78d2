// UTF-8 decoding shared by the codec's text writer and its complaint texts.
// Internal to core/json: not included by codec.hpp.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::json::detail {

// Decodes the sequence starting at text[offset]. Returns its length, or 0
// when the bytes there are not well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included), as nlohmann's writer judges them.
inline std::size_t decode_utf8(std::string_view text, std::size_t offset, char32_t& code_point) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(offset);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (offset + length > text.size()) return 0;
  for (std::size_t index = 1; index < length; ++index) {
    const unsigned char next = byte(offset + index);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

}  // namespace orvane::json::detail
