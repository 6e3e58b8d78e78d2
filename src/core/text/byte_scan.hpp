// Eight bytes at a time: whether a word of text holds any byte of a kind, so
// that scans over long plain runs (ASCII, nothing to escape) can skip them
// a word at a time and look at single bytes only where something is found.
// Each test is exact for the word as a whole (no false answers either way).
#pragma once

#include <cstdint>
#include <cstring>

namespace orvane::text::byte_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load_word(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether any byte is at or above 0x80.
inline bool any_non_ascii(std::uint64_t word) { return (word & kHighBits) != 0; }

// Whether any byte is below `bound` (at most 0x80).
inline bool any_below(std::uint64_t word, std::uint8_t bound) {
  return ((word - kOnes * bound) & ~word & kHighBits) != 0;
}

// Whether any byte equals `value`.
inline bool any_equal(std::uint64_t word, std::uint8_t value) {
  const std::uint64_t diff = word ^ (kOnes * value);
  return ((diff - kOnes) & ~diff & kHighBits) != 0;
}

// Whether JSON writes any byte other than as it is: a control byte (below
// 0x20), the quote or the backslash.
inline bool any_json_escape(std::uint64_t word) {
  return any_below(word, 0x20) || any_equal(word, '"') || any_equal(word, '\\');
}

}  // namespace orvane::text::byte_scan
