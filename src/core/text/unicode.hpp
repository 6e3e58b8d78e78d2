// Small UTF-8 text helpers: Unicode white-space trimming, code-point prefixes,
// validity checks and lossy conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::text {

// Removes Unicode white space (White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);
// The first `count` code points (Unicode scalar values) of valid UTF-8 text.
std::string_view prefix_code_points(std::string_view text, std::size_t count);
bool is_valid_utf8(std::string_view text);
// Replaces every invalid sequence by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
std::string ascii_lower(std::string_view text);
// The number of code points (Unicode scalar values) of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

}  // namespace orvane::text
