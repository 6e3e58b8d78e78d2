// The JSON record codec: one mechanism for every request, reply and stored
// record, over plain structs described with Boost.Describe.
//
//   struct WorkspaceChoiceRequest {
//     std::optional<std::string> id;
//     std::optional<std::string> new_name;
//     std::string color;
//   };
//   ORVANE_RECORD(WorkspaceChoiceRequest, id, new_name, color)
//
// ORVANE_RECORD goes at namespace scope after the struct, in the struct's own
// namespace (up to 52 members). Keys are the camelCase form of the member
// names ("new_name" -> "newName"; a trailing underscore is dropped, so a
// member "type_" has the key "type"). Where a format needs another key:
//
//   ORVANE_RECORD_KEYS(WorkspaceChoiceRequest, (new_name, "new-name"))
//
// also at namespace scope, in the same namespace (up to 64 pairs).
// Enumerations are written as strings with explicit texts (up to 64):
//
//   enum class SslMode { disable, verify_full };
//   ORVANE_ENUM(SslMode, (disable, "disable"), (verify_full, "verify-full"))
//
// Reading follows serde/serde_json and gives their complaint texts exactly
// (as for an already-parsed value: no line and column): "missing field
// `host`", "invalid type: string \"x\", expected struct Name", "invalid
// length 7, expected struct Name with 11 elements", "invalid value: integer
// `70000`, expected u16", "unknown variant `x`, expected `a` or `b`".
// A record is read from an object (unknown keys ignored) or from an array of
// its members in declared order. Written objects keep declared member order.
//
// Supported member types: bool, the fixed-width integers (range-checked per
// width), float, double, std::string, Secret, Value (any JSON), Unit (null),
// std::vector<T>, std::map<std::string, T>, std::optional<T>, Omittable<T>,
// Patch<T> (core/json/types.hpp), records and enumerations. Specialise
// orvane::json::Codec<T> (core/json/codec_detail.hpp) for anything else.
//
// Secrets: read() copies a string into a Secret without another copy; the
// trees that read_text() and write_pretty() build for themselves are wiped
// when the type holds a Secret, and write() builds none. A Value passed in or
// returned stays the caller's to wipe.
#pragma once

#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

#include "core/json/codec_detail.hpp"
#include "core/json/types.hpp"
#include "core/result.hpp"

namespace orvane::json {

// Parses JSON text into a Value. Refuses a key repeated inside one object
// ("duplicate field `key`") and more than 127 nested arrays and objects
// ("recursion limit exceeded"); a syntax error gives the parser's position
// and reason ("parse error at line 1, column 9: ..."). An escaped lone
// surrogate ("\udc00") reads as U+FFFD. Linear in the size of the text.
//
// With RepeatedKeys::last_wins a repeated key is accepted instead: its last
// value counts, at the place of its first appearance (for stored documents
// that must be read as fully as possible).
enum class RepeatedKeys { refuse, last_wins };
Result<Value, std::string> parse(std::string_view text, RepeatedKeys repeated = RepeatedKeys::refuse);

template <class T>
Result<T, std::string> read(const Value& value) {
  T out{};
  std::string error;
  if (!Codec<T>::read(value, out, error)) return fail(std::move(error));
  return Result<T, std::string>(std::move(out));
}

// Goes through parse(), so repeated keys are refused.
template <class T>
Result<T, std::string> read_text(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return fail(std::move(parsed).error());
  Result<T, std::string> result = read<T>(*parsed);
  if constexpr (detail::holds_secret<T>) detail::wipe_strings(parsed.value());
  return result;
}

template <class T>
Value to_value(const T& value) {
  return Codec<T>::write(value);
}

// Compact text, no blanks: the same text as to_value(value).dump(), written
// without building the tree.
template <class T>
std::string write(const T& value) {
  std::string text;
  detail::append_text<T>(text, value);
  return text;
}

// Indented by two spaces.
template <class T>
std::string write_pretty(const T& value) {
  Value tree = to_value(value);
  std::string text = detail::dump_pretty(tree);
  if constexpr (detail::holds_secret<T>) detail::wipe_strings(tree);
  return text;
}

}  // namespace orvane::json

#define ORVANE_RECORD(Type, ...)                                                  \
  BOOST_DESCRIBE_STRUCT(Type, (), (__VA_ARGS__))                                  \
  constexpr const char* orvane_json_record_name(const Type*) noexcept { return #Type; }

#define ORVANE_RECORD_KEYS(Type, ...)                                               \
  constexpr auto orvane_json_key_overrides(const Type*) noexcept {                  \
    return std::array{BOOST_PP_SEQ_FOR_EACH(ORVANE_JSON_DETAIL_KEY_ENTRY, Type,       \
                                            BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))}; \
  }

#define ORVANE_ENUM(Type, ...)                                                       \
  constexpr auto orvane_json_enum_table(const Type*) noexcept {                      \
    return std::array{BOOST_PP_SEQ_FOR_EACH(ORVANE_JSON_DETAIL_ENUM_ENTRY, Type,       \
                                            BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))}; \
  }

#define ORVANE_JSON_DETAIL_KEY_ENTRY(r, Type, pair)                                 \
  ::orvane::json::detail::key_override<decltype(&Type::BOOST_PP_TUPLE_ELEM(2, 0, pair))>( \
      BOOST_PP_STRINGIZE(BOOST_PP_TUPLE_ELEM(2, 0, pair)), BOOST_PP_TUPLE_ELEM(2, 1, pair)),

#define ORVANE_JSON_DETAIL_ENUM_ENTRY(r, Type, pair) \
  ::orvane::json::detail::EnumEntry<Type>{Type::BOOST_PP_TUPLE_ELEM(2, 0, pair), \
                                          BOOST_PP_TUPLE_ELEM(2, 1, pair)},
