// Byte positions of a UTF-8 script as UTF-16 positions (the offsets the
// editor marks statements by), counted in one forward pass: each call counts
// only the bytes since the previous one, so a splitter that asks for growing
// positions pays for the script once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sql_statements/sql_statements.hpp"

namespace orvane {

class Utf16Counter {
 public:
  explicit Utf16Counter(std::string_view script) : script_(script) {}

  // The UTF-16 position of `byte_pos` (clamped to the script's end). A
  // position before the last one asked for counts again from the start.
  std::uint64_t at(std::size_t byte_pos) {
    byte_pos = std::min(byte_pos, script_.size());
    if (byte_pos < byte_pos_) {
      byte_pos_ = 0;
      units_ = 0;
    }
    units_ += utf16_length(script_.substr(byte_pos_, byte_pos - byte_pos_));
    byte_pos_ = byte_pos;
    return units_;
  }

 private:
  std::string_view script_;
  std::size_t byte_pos_ = 0;
  std::uint64_t units_ = 0;
};

}  // namespace orvane
