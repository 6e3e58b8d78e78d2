// JSON text to Value. Parsing goes through our own
// SAX tree builder rather than nlohmann's: a parsed Value cannot show a key
// given twice, so repeated keys must be refused while the text is read, and
// the nesting depth is capped (as serde_json caps it) so that hostile text
// cannot make the recursive copy, dump and destroy paths overflow the stack.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"

namespace orvane::json {

namespace {

// serde_json refuses the 128th nested array or object.
constexpr std::size_t kMaxOpenContainers = 127;
// Objects with more keys than this get a hash set for the duplicate check;
// smaller ones are scanned, which is faster at request sizes.
constexpr std::size_t kIndexedObjectSize = 32;

class TreeBuilder {
 public:
  explicit TreeBuilder(Value& root) : root_(root) {}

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
      if (!level.index->insert(key).second) return refuse_duplicate(key);
    } else {
      for (const auto& entry : object) {
        if (entry.first == key) return refuse_duplicate(key);
      }
      if (object.size() + 1 >= kIndexedObjectSize) {
        level.index = std::make_unique<std::unordered_set<std::string>>();
        for (const auto& entry : object) level.index->insert(entry.first);
        level.index->insert(key);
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
    std::unique_ptr<std::unordered_set<std::string>> index;  // large objects only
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

  bool refuse_duplicate(std::string_view key) {
    error_ = detail::duplicate_field(key);
    return false;
  }

  Value& root_;
  std::vector<Level> levels_;
  Value* pending_member_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Value, std::string> parse(std::string_view text) {
  Value root;
  TreeBuilder builder(root);
  if (!Value::sax_parse(text.data(), text.data() + text.size(), &builder)) {
    return fail(std::move(builder.error()));
  }
  return Result<Value, std::string>(std::move(root));
}

}  // namespace orvane::json
