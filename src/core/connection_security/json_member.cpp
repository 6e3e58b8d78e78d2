// An in-place JSON walk that picks one top-level member.
//
// The walk is iterative (an explicit stack of open containers), so a deeply
// nested document cannot exhaust the thread's stack.
#include "core/connection_security/json_member.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text/unicode.hpp"

namespace orvane::connection_security::secret_source {
namespace {

class Walker {
 public:
  Walker(std::string_view text, std::string_view key) : text_(text), key_(key) {}

  JsonMember run() {
    JsonMember result;
    if (!text::is_valid_utf8(text_)) return result;
    if (!walk()) return result;
    result.valid = true;
    result.value = std::move(picked_);
    return result;
  }

 private:
  enum class Open : std::uint8_t { object, array };

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool walk() {
    std::vector<Open> open;
    // One value, then (inside containers) separators and more values.
    bool expect_value = true;
    while (true) {
      skip_space();
      if (!expect_value && open.empty()) return at_end();
      if (at_end()) return false;
      if (expect_value) {
        // Whether this value is the wanted member: set by the key just read.
        const bool wanted = wanted_next_;
        wanted_next_ = false;
        const char lead = peek();
        if (lead == '{' || lead == '[') {
          if (wanted) picked_.reset();
          ++pos_;
          open.push_back(lead == '{' ? Open::object : Open::array);
          skip_space();
          if (at_end()) return false;
          if (peek() == (lead == '{' ? '}' : ']')) {
            ++pos_;
            open.pop_back();
            expect_value = false;
          } else if (lead == '{') {
            if (!member_key(open.size())) return false;
          }
          continue;
        }
        if (lead == '"') {
          if (!string_value(wanted)) return false;
        } else if (lead == '-' || (lead >= '0' && lead <= '9')) {
          if (!number_value(wanted)) return false;
        } else if (!literal()) {
          return false;
        } else if (wanted) {
          picked_.reset();
        }
        expect_value = false;
        continue;
      }
      // After a value inside a container.
      const char next = peek();
      ++pos_;
      if (next == ',') {
        if (open.back() == Open::object) {
          skip_space();
          if (at_end() || !member_key(open.size())) return false;
        }
        expect_value = true;
      } else if ((next == '}' && open.back() == Open::object) || (next == ']' && open.back() == Open::array)) {
        open.pop_back();
        if (open.empty()) {
          skip_space();
          return at_end();
        }
      } else {
        return false;
      }
    }
  }

  // At a member's key inside an object `depth` containers deep: reads the
  // key and the ":" after it.
  bool member_key(std::size_t depth) {
    if (at_end() || peek() != '"') return false;
    const std::size_t start = pos_;
    if (!scan_string(nullptr)) return false;
    if (depth == 1) {
      // Keys are not secret; decode to compare only when the raw text could
      // match (escapes make the raw text longer, never shorter).
      const std::size_t raw_length = pos_ - start - 2;
      if (raw_length >= key_.size()) {
        Secret decoded(raw_length);
        std::size_t size = 0;
        pos_ = start;
        scan_string(&decoded, &size);
        wanted_next_ = std::string_view(reinterpret_cast<const char*>(decoded.data()), size) == key_;
      }
    }
    skip_space();
    if (at_end() || peek() != ':') return false;
    ++pos_;
    return true;
  }

  bool string_value(bool wanted) {
    if (!wanted) return scan_string(nullptr);
    const std::size_t start = pos_;
    if (!scan_string(nullptr)) return false;
    // Decoded text is never longer than the raw text between the quotes.
    Secret decoded(pos_ - start - 2);
    std::size_t size = 0;
    pos_ = start;
    scan_string(&decoded, &size);
    picked_ = Secret::from_bytes(decoded.bytes().first(size));
    return true;
  }

  bool number_value(bool wanted) {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t first = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ > first;
    };
    if (peek() == '-') ++pos_;
    if (at_end()) return false;
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return false;
    }
    if (wanted) picked_ = Secret::from_text(text_.substr(start, pos_ - start));
    return true;
  }

  bool literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_).starts_with(word)) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& unit) {
    if (pos_ + 4 > text_.size()) return false;
    unit = 0;
    for (int idx = 0; idx < 4; ++idx) {
      const int digit = hex_digit(text_[pos_ + idx]);
      if (digit < 0) return false;
      unit = (unit << 4) | static_cast<char32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  static void put(Secret* out, std::size_t* size, char byte) {
    if (out != nullptr) out->data()[(*size)++] = static_cast<std::uint8_t>(byte);
  }

  static void put_code_point(Secret* out, std::size_t* size, char32_t cp) {
    if (cp < 0x80) {
      put(out, size, static_cast<char>(cp));
    } else if (cp < 0x800) {
      put(out, size, static_cast<char>(0xC0 | (cp >> 6)));
      put(out, size, static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      put(out, size, static_cast<char>(0xE0 | (cp >> 12)));
      put(out, size, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      put(out, size, static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      put(out, size, static_cast<char>(0xF0 | (cp >> 18)));
      put(out, size, static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      put(out, size, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      put(out, size, static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // At an opening quote: checks the string up to and past its closing quote
  // and, with `out`, writes its decoded bytes there.
  bool scan_string(Secret* out, std::size_t* size = nullptr) {
    ++pos_;
    while (true) {
      if (at_end()) return false;
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        put(out, size, c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return false;
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"': put(out, size, '"'); break;
        case '\\': put(out, size, '\\'); break;
        case '/': put(out, size, '/'); break;
        case 'b': put(out, size, '\b'); break;
        case 'f': put(out, size, '\f'); break;
        case 'n': put(out, size, '\n'); break;
        case 'r': put(out, size, '\r'); break;
        case 't': put(out, size, '\t'); break;
        case 'u': {
          char32_t unit = 0;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          put_code_point(out, size, unit);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view text_;
  std::string_view key_;
  std::size_t pos_ = 0;
  bool wanted_next_ = false;
  std::optional<Secret> picked_;
};

}  // namespace

JsonMember read_json_member(std::string_view document, std::string_view key) {
  return Walker(document, key).run();
}

}  // namespace orvane::connection_security::secret_source
