// JSON text to Value. Parsing goes through our own
// SAX tree builder rather than nlohmann's: a parsed Value cannot show a key
// given twice, so repeated keys must be refused while the text is read, and
// the nesting depth is capped (as serde_json caps it) so that hostile text
// cannot make the recursive copy, dump and destroy paths overflow the stack.
//
// Escapes of lone UTF-16 surrogates ("\ud83d" with no low half after it) are
// read as U+FFFD. Browsers write them: JSON.stringify escapes a string cut in
// the middle of an emoji that way, and such text must still be readable.
// Duplicate detection uses a hash set once an object grows, so reading stays
// linear in the number of keys.
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"

namespace orvane::json {

namespace {

bool read_hex4(std::string_view text, std::size_t at, unsigned& value) {
  if (at + 4 > text.size()) return false;
  value = 0;
  for (std::size_t index = at; index < at + 4; ++index) {
    const char ch = text[index];
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  return true;
}

// The text with every escape of an unpaired surrogate turned into "\ufffd",
// or nothing when it holds none (the common case: no copy is made). The
// replacement has the same length, so error positions do not move. A
// backslash is only valid inside a string, so escapes can be found without
// tracking strings: "\\" is skipped as a pair, and anything outside a string
// stays the syntax error it was.
std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> mended;
  auto replace = [&](std::size_t digits_at) {
    if (!mended) mended.emplace(text);
    mended->replace(digits_at, 4, "fffd");
  };
  std::size_t at = 0;
  while ((at = text.find('\\', at)) != std::string_view::npos) {
    unsigned unit = 0;
    if (at + 1 >= text.size() || text[at + 1] != 'u' || !read_hex4(text, at + 2, unit)) {
      at += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned low = 0;
      const bool paired = at + 12 <= text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' &&
                          read_hex4(text, at + 8, low) && low >= 0xDC00 && low <= 0xDFFF;
      if (paired) {
        at += 12;
        continue;
      }
      replace(at + 2);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      replace(at + 2);
    }
    at += 6;
  }
  return mended;
}

// serde_json refuses the 128th nested array or object.
constexpr std::size_t kMaxOpenContainers = 127;
// Objects with more keys than this get a hash set for the duplicate check;
// smaller ones are scanned, which is faster at request sizes.
constexpr std::size_t kIndexedObjectSize = 32;

class TreeBuilder {
 public:
  TreeBuilder(Value& root, RepeatedKeys repeated) : root_(root), repeated_(repeated) {}

  bool null() { return place(Value(nullptr)) != nullptr; }
  bool boolean(bool value) { return place(Value(value)) != nullptr; }
  // The library keeps non-negative integers unsigned, so a signed zero can
  // only have been written "-0"; serde_json reads that as the float -0.0.
  bool number_integer(Value::number_integer_t value) {
    if (value == 0) return place(Value(-0.0)) != nullptr;
    return place(Value(value)) != nullptr;
  }
  bool number_unsigned(Value::number_unsigned_t value) { return place(Value(value)) != nullptr; }
  bool number_float(Value::number_float_t value, const std::string&) {
    return place(Value(value)) != nullptr;
  }
  // Moved out of the lexer's buffer: no second copy of the text is left.
  bool string(std::string& value) { return place(Value(std::move(value))) != nullptr; }
  bool binary(Value::binary_t& value) { return place(Value::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    Level& level = levels_.back();
    auto& object = *level.container->get_ptr<Value::object_t*>();
    if (level.index != nullptr) {
      auto [found, inserted] = level.index->try_emplace(key, object.size());
      if (!inserted) return repeated(key, std::next(object.begin(), static_cast<std::ptrdiff_t>(found->second))->second);
    } else {
      for (auto& entry : object) {
        if (entry.first == key) return repeated(key, entry.second);
      }
      if (object.size() + 1 >= kIndexedObjectSize) {
        level.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        std::size_t entry_idx = 0;
        for (const auto& entry : object) level.index->emplace(entry.first, entry_idx++);
        level.index->emplace(key, object.size());
      }
    }
    object.emplace_back(std::move(key), nullptr);
    pending_member_ = &object.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string_view text = failure.what();
    if (const std::size_t end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
    error_ = std::string(text);
    return false;
  }

  std::string& error() { return error_; }

 private:
  struct Level {
    Value* container;
    // Large objects only: each key's position in the object.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  // A container's elements are only appended to while it is the innermost
  // open one, so pointers to open containers stay valid.
  Value* place(Value&& value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *levels_.back().container;
    if (auto* array = parent.get_ptr<Value::array_t*>()) {
      array->push_back(std::move(value));
      return &array->back();
    }
    *pending_member_ = std::move(value);
    return pending_member_;
  }

  bool open(Value::value_t type) {
    if (levels_.size() >= kMaxOpenContainers) {
      error_ = "recursion limit exceeded";
      return false;
    }
    levels_.push_back(Level{place(Value(type)), nullptr});
    return true;
  }

  bool close() {
    levels_.pop_back();
    return true;
  }

  // A key given before in the same object, whose member is `earlier`:
  // refused, or, when the last of repeated keys wins, the coming value
  // replaces the earlier one, which keeps its place.
  bool repeated(std::string_view key, Value& earlier) {
    if (repeated_ == RepeatedKeys::last_wins) {
      pending_member_ = &earlier;
      return true;
    }
    error_ = detail::duplicate_field(key);
    return false;
  }

  Value& root_;
  RepeatedKeys repeated_;
  std::vector<Level> levels_;
  Value* pending_member_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Value, std::string> parse(std::string_view text, RepeatedKeys repeated) {
  std::optional<std::string> mended = mend_lone_surrogates(text);
  if (mended) text = *mended;
  Value root;
  TreeBuilder builder(root, repeated);
  const bool parsed = Value::sax_parse(text.data(), text.data() + text.size(), &builder);
  // The mended copy is the whole text, which may hold a secret.
  if (mended) secure_wipe(mended->data(), mended->size());
  if (!parsed) return fail(std::move(builder.error()));
  return Result<Value, std::string>(std::move(root));
}

}  // namespace orvane::json
