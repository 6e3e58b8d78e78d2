// The machinery behind core/json/codec.hpp: one Codec<T> per supported type,
// each with
//   static bool read(const Value&, T& out, std::string& error);
//   static Value write(const T&);
// A failed read leaves the reader's complaint in `error` (the inner complaint
// alone, as serde gives it: no path to the failing member). Codecs of the
// types requests and replies are made of also have
//   static void write_text(std::string& out, const T&);
// which appends compact JSON text without building a tree; its output is
// byte for byte what dumping write()'s tree gives. Types without it are
// written through their tree.
//
// Records (ORVANE_RECORD) get a per-type table built at compile time: member
// keys in camelCase, presence rules and one reader per member. Reading an
// object walks its entries once, matching each key against the table starting
// just after the previous match, so keys given in declared order cost one
// comparison each.
//
// Other types can join by specialising orvane::json::Codec<T> with read and
// write (write_text is optional).
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include "core/json/types.hpp"
#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::json {

template <class T>
struct Codec {
  static_assert(sizeof(T) == 0,
                "orvane::json has no codec for this type: declare records with ORVANE_RECORD, "
                "enumerations with ORVANE_ENUM, or specialise orvane::json::Codec");
};

namespace detail {

// ---------------------------------------------------------------------------
// Complaint texts (messages.cpp). `expected` is what the reader wanted, in
// serde's words ("u16", "a string", "struct Name").

// serde's display of a found value: `string "x"`, "integer `5`", "map", ...
std::string describe_found(const Value& found);
// "invalid type: <found>, expected <expected>"
std::string invalid_type(const Value& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(const Value& found, std::string_view expected);
// "invalid length <length>, expected <expected>"
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// "struct Name" and "struct Name with N elements"
std::string record_expectation(std::string_view name);
std::string record_length_expectation(std::string_view name, std::size_t member_count);
// A float as serde_json shows it in a complaint: "2.0", "1.5", "1e20".
std::string format_float(double value);
// Text quoted the way Rust's Debug shows a str: "a\"b\n".
std::string debug_quote(std::string_view text);

// Overwrites every string value in the tree (used where a DOM copy may hold a
// secret).
void wipe_strings(Value& value);
std::string dump_pretty(const Value& value);

// Compact text appenders (write.cpp), matching nlohmann's dump: strings
// quoted and escaped (invalid UTF-8 replaced by U+FFFD), doubles in its
// shortest form, non-finite doubles as null.
void append_quoted(std::string& out, std::string_view text);
void append_double(std::string& out, double value);
void append_dump(std::string& out, const Value& value);
// An object key as a std::string; out of line, which also keeps g++ 12's
// -Warray-bounds false alarm on inlined long string copies away.
std::string key_string(std::string_view key);

template <class T>
void append_integer(std::string& out, T value) {
  char digits[24];
  const auto converted = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, converted.ptr);
}

template <class T>
void append_text(std::string& out, const T& value) {
  if constexpr (requires { Codec<T>::write_text(out, value); }) {
    Codec<T>::write_text(out, value);
  } else {
    append_dump(out, Codec<T>::write(value));
  }
}

// ---------------------------------------------------------------------------
// Member presence.

enum class Presence : std::uint8_t {
  required,  // missing key: "missing field"; short array: "invalid length"
  nullable,  // missing key: empty; short array: "invalid length"
  defaulted  // missing key or short array: empty
};

template <class T>
inline constexpr Presence presence_of = Presence::required;
template <class T>
inline constexpr Presence presence_of<std::optional<T>> = Presence::nullable;
template <class T>
inline constexpr Presence presence_of<Omittable<T>> = Presence::defaulted;
template <class T>
inline constexpr Presence presence_of<Patch<T>> = Presence::defaulted;

template <class T>
bool omitted_on_write(const T&) {
  return false;
}
template <class T>
bool omitted_on_write(const Omittable<T>& member) {
  return !member.has_value();
}
template <class T>
bool omitted_on_write(const Patch<T>& member) {
  return member.is_absent();
}

// ---------------------------------------------------------------------------
// Compile-time text helpers.

constexpr std::size_t text_length(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// serde's rename_all = "camelCase" for snake_case names: every underscore is
// dropped and the letter after it upper-cased, then the first letter is
// lower-cased. "ca_certificate_path" -> "caCertificatePath", "type_" -> "type".
constexpr std::size_t camel_case_length(const char* name) {
  std::size_t length = 0;
  for (; *name != '\0'; ++name) {
    if (*name != '_') ++length;
  }
  return length;
}

template <std::size_t Length>
constexpr std::array<char, Length + 1> camel_case(const char* name) {
  std::array<char, Length + 1> key{};
  std::size_t out = 0;
  bool capitalise = false;
  for (; *name != '\0'; ++name) {
    char c = *name;
    if (c == '_') {
      capitalise = true;
      continue;
    }
    if (capitalise && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (out == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    capitalise = false;
    key[out++] = c;
  }
  return key;
}

template <std::size_t Length>
constexpr std::array<char, Length + 1> copy_text(const char* text) {
  std::array<char, Length + 1> copy{};
  for (std::size_t index = 0; index < Length; ++index) copy[index] = text[index];
  return copy;
}

// Keys are written without escaping, so they may not need any.
constexpr bool plain_key(std::string_view key) {
  for (const char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// "\"key\":", the text that opens a member in a written object.
template <std::size_t Length>
constexpr std::array<char, Length + 3> member_opening(std::string_view key) {
  std::array<char, Length + 3> opening{};
  opening[0] = '"';
  for (std::size_t index = 0; index < Length; ++index) opening[index + 1] = key[index];
  opening[Length + 1] = '"';
  opening[Length + 2] = ':';
  return opening;
}

// ---------------------------------------------------------------------------
// Records.

struct KeyOverride {
  const char* member;
  const char* key;
};
// The template argument only makes ORVANE_RECORD_KEYS fail to compile when
// it names a member the type does not have.
template <class MemberPointer>
constexpr KeyOverride key_override(const char* member, const char* key) {
  return {member, key};
}

template <class T>
concept Record = requires { orvane_json_record_name(static_cast<const T*>(nullptr)); };

template <class T>
concept HasKeyOverrides = requires { orvane_json_key_overrides(static_cast<const T*>(nullptr)); };

template <class T, class D>
constexpr const char* overridden_key() {
  if constexpr (HasKeyOverrides<T>) {
    for (const KeyOverride& entry : orvane_json_key_overrides(static_cast<const T*>(nullptr))) {
      if (same_text(entry.member, D::name)) return entry.key;
    }
  }
  return nullptr;
}

template <class T, class D>
struct MemberKey {
  static constexpr const char* override_text = overridden_key<T, D>();
  static constexpr std::size_t length =
      override_text != nullptr ? text_length(override_text) : camel_case_length(D::name);
  static constexpr std::array<char, length + 1> text =
      override_text != nullptr ? copy_text<length>(override_text) : camel_case<length>(D::name);
  static constexpr std::string_view value{text.data(), length};
  static_assert(plain_key(value), "a JSON key may not hold quotes, backslashes or controls");
  static constexpr std::array<char, length + 3> opening_text = member_opening<length>(value);
  static constexpr std::string_view opening{opening_text.data(), length + 3};
};

template <class T, class D>
using member_type = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

template <class T, class D>
bool read_member(const Value& value, T& record, std::string& error) {
  return Codec<member_type<T, D>>::read(value, record.*D::pointer, error);
}

template <class T, class D>
void clear_member(T& record) {
  record.*D::pointer = member_type<T, D>{};
}

template <class T>
using RecordMembers = boost::describe::describe_members<T, boost::describe::mod_public>;

// Per-member parts, gathered in a class of their own: RecordTable's constant
// tables call these while RecordTable itself is still incomplete.
template <class T>
struct RecordParts {
  using Members = RecordMembers<T>;
  static constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
  using Reader = bool (*)(const Value&, T&, std::string&);
  using Clearer = void (*)(T&);

  template <std::size_t... Index>
  static constexpr auto keys(std::index_sequence<Index...>) {
    return std::array<std::string_view, count>{
        MemberKey<T, boost::mp11::mp_at_c<Members, Index>>::value...};
  }
  template <std::size_t... Index>
  static constexpr auto presence(std::index_sequence<Index...>) {
    return std::array<Presence, count>{
        presence_of<member_type<T, boost::mp11::mp_at_c<Members, Index>>>...};
  }
  template <std::size_t... Index>
  static constexpr auto readers(std::index_sequence<Index...>) {
    return std::array<Reader, count>{&read_member<T, boost::mp11::mp_at_c<Members, Index>>...};
  }
  template <class D>
  static constexpr Clearer clearer_for() {
    if constexpr (presence_of<member_type<T, D>> == Presence::required) {
      return nullptr;
    } else {
      return &clear_member<T, D>;
    }
  }
  template <std::size_t... Index>
  static constexpr auto clearers(std::index_sequence<Index...>) {
    return std::array<Clearer, count>{clearer_for<boost::mp11::mp_at_c<Members, Index>>()...};
  }

  static constexpr bool keys_unique(const std::array<std::string_view, count>& keys) {
    for (std::size_t first = 0; first < count; ++first) {
      for (std::size_t second = first + 1; second < count; ++second) {
        if (keys[first] == keys[second]) return false;
      }
    }
    return true;
  }

  static constexpr bool overrides_name_members() {
    if constexpr (HasKeyOverrides<T>) {
      for (const KeyOverride& entry : orvane_json_key_overrides(static_cast<const T*>(nullptr))) {
        bool found = false;
        boost::mp11::mp_for_each<Members>([&](auto descriptor) {
          if (same_text(entry.member, decltype(descriptor)::name)) found = true;
        });
        if (!found) return false;
      }
    }
    return true;
  }
};

template <class T>
class RecordTable {
  using Parts = RecordParts<T>;
  using Members = typename Parts::Members;
  static constexpr std::size_t count = Parts::count;
  using Sequence = std::make_index_sequence<count>;

  static constexpr std::array<std::string_view, count> keys = Parts::keys(Sequence{});
  static constexpr std::array<Presence, count> presence = Parts::presence(Sequence{});
  static constexpr std::array<typename Parts::Reader, count> readers = Parts::readers(Sequence{});
  static constexpr std::array<typename Parts::Clearer, count> clearers =
      Parts::clearers(Sequence{});

  static_assert(Parts::keys_unique(keys), "two members of this record have the same JSON key");
  static_assert(Parts::overrides_name_members(),
                "ORVANE_RECORD_KEYS names a member that ORVANE_RECORD does not list");

 public:
  static std::string_view name() { return orvane_json_record_name(static_cast<const T*>(nullptr)); }

  static bool read(const Value& value, T& record, std::string& error) {
    if (const auto* object = value.template get_ptr<const Value::object_t*>()) {
      return read_object(*object, record, error);
    }
    if (const auto* array = value.template get_ptr<const Value::array_t*>()) {
      return read_array(*array, record, error);
    }
    error = invalid_type(value, record_expectation(name()));
    return false;
  }

  static Value write(const T& record) {
    Value result(Value::value_t::object);
    auto& object = *result.template get_ptr<Value::object_t*>();
    object.reserve(count);
    boost::mp11::mp_for_each<Members>([&](auto descriptor) {
      using D = decltype(descriptor);
      const auto& member = record.*D::pointer;
      if (omitted_on_write(member)) return;
      // Keys are unique by construction, so append without ordered_map's
      // linear look-up.
      object.emplace_back(key_string(MemberKey<T, D>::value),
                          Codec<member_type<T, D>>::write(member));
    });
    return result;
  }

  static void write_text(std::string& out, const T& record) {
    out.push_back('{');
    bool first = true;
    boost::mp11::mp_for_each<Members>([&](auto descriptor) {
      using D = decltype(descriptor);
      const auto& member = record.*D::pointer;
      if (omitted_on_write(member)) return;
      if (!first) out.push_back(',');
      first = false;
      out.append(MemberKey<T, D>::opening);
      append_text<member_type<T, D>>(out, member);
    });
    out.push_back('}');
  }

 private:
  static std::size_t find_key(std::string_view key, std::size_t hint) {
    for (std::size_t step = 0; step < count; ++step) {
      std::size_t index = hint + step;
      if (index >= count) index -= count;
      if (keys[index] == key) return index;
    }
    return count;
  }

  // Entries are read in the object's order, so the first bad value in the
  // text is the one reported; missing members are reported afterwards in
  // declared order.
  static bool read_object(const Value::object_t& object, T& record, std::string& error) {
    std::array<bool, count> seen{};
    std::size_t hint = 0;
    for (const auto& [key, member_value] : object) {
      const std::size_t index = find_key(key, hint);
      if (index == count) continue;  // keys no member names are ignored
      hint = index + 1;
      if (seen[index]) {
        error = duplicate_field(keys[index]);
        return false;
      }
      seen[index] = true;
      if (!readers[index](member_value, record, error)) return false;
    }
    for (std::size_t index = 0; index < count; ++index) {
      if (seen[index]) continue;
      if (presence[index] == Presence::required) {
        error = missing_field(keys[index]);
        return false;
      }
      clearers[index](record);
    }
    return true;
  }

  // Elements in declared member order. Excess elements are reported only
  // after every member is read, as serde_json does.
  static bool read_array(const Value::array_t& array, T& record, std::string& error) {
    const std::size_t given = array.size();
    for (std::size_t index = 0; index < count; ++index) {
      if (index < given) {
        if (!readers[index](array[index], record, error)) return false;
      } else if (presence[index] == Presence::defaulted) {
        clearers[index](record);
      } else {
        error = invalid_length(index, record_length_expectation(name(), count));
        return false;
      }
    }
    if (given > count) {
      error = invalid_length(given, "fewer elements in array");
      return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Enumerations.

template <class E>
struct EnumEntry {
  E value;
  const char* text;
};

template <class E>
concept DescribedEnum =
    std::is_enum_v<E> && requires { orvane_json_enum_table(static_cast<const E*>(nullptr)); };

template <class E>
inline constexpr auto enum_table = orvane_json_enum_table(static_cast<const E*>(nullptr));

template <class E, std::size_t... Index>
constexpr auto make_enum_texts(std::index_sequence<Index...>) {
  return std::array<std::string_view, sizeof...(Index)>{
      std::string_view(enum_table<E>[Index].text)...};
}
template <class E>
inline constexpr auto enum_texts =
    make_enum_texts<E>(std::make_index_sequence<enum_table<E>.size()>{});

template <class E>
constexpr bool enum_entries_unique() {
  constexpr auto& table = enum_table<E>;
  constexpr auto& texts = enum_texts<E>;
  for (std::size_t first = 0; first < table.size(); ++first) {
    for (std::size_t second = first + 1; second < table.size(); ++second) {
      if (texts[first] == texts[second] || table[first].value == table[second].value) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Integers: every width checked; names as serde spells them.

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                  !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                  !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

template <Integer T>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

// Whether reading T may copy a secret into a DOM string (read_text and write
// then wipe their temporary DOM). `Seen` stops the walk at recursive records.
template <class T, class... Seen>
struct SecretScan : std::false_type {};
template <class... Seen>
struct SecretScan<Secret, Seen...> : std::true_type {};
template <class T, class... Seen>
struct SecretScan<std::optional<T>, Seen...> : SecretScan<T, Seen...> {};
template <class T, class... Seen>
struct SecretScan<Omittable<T>, Seen...> : SecretScan<T, Seen...> {};
template <class T, class... Seen>
struct SecretScan<Patch<T>, Seen...> : SecretScan<T, Seen...> {};
template <class T, class A, class... Seen>
struct SecretScan<std::vector<T, A>, Seen...> : SecretScan<T, Seen...> {};
template <class T, class C, class A, class... Seen>
struct SecretScan<std::map<std::string, T, C, A>, Seen...> : SecretScan<T, Seen...> {};

template <class T, class... Seen>
struct RecordSecretScan {
  template <class D>
  using member_holds = SecretScan<member_type<T, D>, T, Seen...>;
  static constexpr bool value = boost::mp11::mp_any_of<
      boost::mp11::mp_transform<member_holds, RecordMembers<T>>, boost::mp11::mp_to_bool>::value;
};

template <class T, class... Seen>
  requires Record<T>
struct SecretScan<T, Seen...>
    : std::conditional_t<(std::is_same_v<T, Seen> || ...), std::false_type,
                         RecordSecretScan<T, Seen...>> {};

template <class T>
inline constexpr bool holds_secret = SecretScan<T>::value;

}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs.

template <>
struct Codec<bool> {
  static bool read(const Value& value, bool& out, std::string& error) {
    if (const auto* flag = value.get_ptr<const Value::boolean_t*>()) {
      out = *flag;
      return true;
    }
    error = detail::invalid_type(value, "a boolean");
    return false;
  }
  static Value write(bool value) { return value; }
  static void write_text(std::string& out, bool value) { out.append(value ? "true" : "false"); }
};

template <detail::Integer T>
struct Codec<T> {
  static bool read(const Value& value, T& out, std::string& error) {
    if (const auto* number = value.get_ptr<const Value::number_unsigned_t*>()) {
      if (std::in_range<T>(*number)) {
        out = static_cast<T>(*number);
        return true;
      }
      error = detail::invalid_value(value, detail::integer_name<T>());
      return false;
    }
    if (const auto* number = value.get_ptr<const Value::number_integer_t*>()) {
      if (std::in_range<T>(*number)) {
        out = static_cast<T>(*number);
        return true;
      }
      error = detail::invalid_value(value, detail::integer_name<T>());
      return false;
    }
    error = detail::invalid_type(value, detail::integer_name<T>());
    return false;
  }
  static Value write(T value) { return value; }
  static void write_text(std::string& out, T value) { detail::append_integer(out, value); }
};

template <class T>
  requires std::is_floating_point_v<T>
struct Codec<T> {
  static bool read(const Value& value, T& out, std::string& error) {
    switch (value.type()) {
      case Value::value_t::number_float:
        out = static_cast<T>(*value.get_ptr<const Value::number_float_t*>());
        return true;
      case Value::value_t::number_unsigned:
        out = static_cast<T>(*value.get_ptr<const Value::number_unsigned_t*>());
        return true;
      case Value::value_t::number_integer:
        out = static_cast<T>(*value.get_ptr<const Value::number_integer_t*>());
        return true;
      default:
        error = detail::invalid_type(value, sizeof(T) == 4 ? "f32" : "f64");
        return false;
    }
  }
  static Value write(T value) { return static_cast<double>(value); }
  static void write_text(std::string& out, T value) {
    detail::append_double(out, static_cast<double>(value));
  }
};

template <>
struct Codec<std::string> {
  static bool read(const Value& value, std::string& out, std::string& error) {
    if (const auto* text = value.get_ptr<const Value::string_t*>()) {
      out = *text;
      return true;
    }
    error = detail::invalid_type(value, "a string");
    return false;
  }
  static Value write(const std::string& value) { return value; }
  static void write_text(std::string& out, const std::string& value) {
    detail::append_quoted(out, value);
  }
};

// Read straight from the DOM's string, so no extra copy of the secret exists.
template <>
struct Codec<Secret> {
  static bool read(const Value& value, Secret& out, std::string& error) {
    if (const auto* text = value.get_ptr<const Value::string_t*>()) {
      out = Secret::from_text(*text);
      return true;
    }
    error = detail::invalid_type(value, "a string");
    return false;
  }
  static Value write(const Secret& value) { return std::string(value.text()); }
  static void write_text(std::string& out, const Secret& value) {
    detail::append_quoted(out, value.text());
  }
};

// Any JSON, passed through unchanged.
template <>
struct Codec<Value> {
  static bool read(const Value& value, Value& out, std::string&) {
    out = value;
    return true;
  }
  static Value write(const Value& value) { return value; }
  static void write_text(std::string& out, const Value& value) { detail::append_dump(out, value); }
};

template <>
struct Codec<Unit> {
  static bool read(const Value& value, Unit&, std::string& error) {
    if (value.is_null()) return true;
    error = detail::invalid_type(value, "unit");
    return false;
  }
  static Value write(Unit) { return nullptr; }
  static void write_text(std::string& out, Unit) { out.append("null"); }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(const Value& value, std::optional<T>& out, std::string& error) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(value, out.emplace(), error);
  }
  static Value write(const std::optional<T>& value) {
    if (!value.has_value()) return nullptr;
    return Codec<T>::write(*value);
  }
  static void write_text(std::string& out, const std::optional<T>& value) {
    if (value.has_value()) {
      detail::append_text<T>(out, *value);
    } else {
      out.append("null");
    }
  }
};

template <class T>
struct Codec<Omittable<T>> : Codec<std::optional<T>> {};

template <class T>
struct Codec<Patch<T>> {
  static bool read(const Value& value, Patch<T>& out, std::string& error) {
    if (value.is_null()) {
      out.set_null();
      return true;
    }
    return Codec<T>::read(value, out.emplace(), error);
  }
  static Value write(const Patch<T>& value) {
    if (!value.has_value()) return nullptr;
    return Codec<T>::write(*value);
  }
  static void write_text(std::string& out, const Patch<T>& value) {
    if (value.has_value()) {
      detail::append_text<T>(out, *value);
    } else {
      out.append("null");
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static bool read(const Value& value, std::vector<T, A>& out, std::string& error) {
    const auto* array = value.get_ptr<const Value::array_t*>();
    if (array == nullptr) {
      error = detail::invalid_type(value, "a sequence");
      return false;
    }
    out.clear();
    out.reserve(array->size());
    for (const Value& element : *array) {
      // Through a local: std::vector<bool> has no element references.
      T item{};
      if (!Codec<T>::read(element, item, error)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }
  static Value write(const std::vector<T, A>& value) {
    Value result(Value::value_t::array);
    auto& array = *result.get_ptr<Value::array_t*>();
    array.reserve(value.size());
    for (const auto& element : value) array.push_back(Codec<T>::write(element));
    return result;
  }
  static void write_text(std::string& out, const std::vector<T, A>& value) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      detail::append_text<T>(out, element);
    }
    out.push_back(']');
  }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  static bool read(const Value& value, std::map<std::string, T, C, A>& out, std::string& error) {
    const auto* object = value.get_ptr<const Value::object_t*>();
    if (object == nullptr) {
      error = detail::invalid_type(value, "a map");
      return false;
    }
    out.clear();
    for (const auto& [key, element] : *object) {
      if (!Codec<T>::read(element, out[key], error)) return false;
    }
    return true;
  }
  static Value write(const std::map<std::string, T, C, A>& value) {
    Value result(Value::value_t::object);
    auto& object = *result.get_ptr<Value::object_t*>();
    object.reserve(value.size());
    for (const auto& [key, element] : value) object.emplace_back(key, Codec<T>::write(element));
    return result;
  }
  static void write_text(std::string& out, const std::map<std::string, T, C, A>& value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.push_back(',');
      first = false;
      detail::append_quoted(out, key);
      out.push_back(':');
      detail::append_text<T>(out, element);
    }
    out.push_back('}');
  }
};

template <class T>
  requires detail::Record<T>
struct Codec<T> : detail::RecordTable<T> {};

template <class E>
  requires detail::DescribedEnum<E>
struct Codec<E> {
  static_assert(detail::enum_entries_unique<E>(), "ORVANE_ENUM repeats an enumerator or a text");

  static bool read(const Value& value, E& out, std::string& error) {
    const auto* text = value.get_ptr<const Value::string_t*>();
    if (text == nullptr) {
      error = detail::invalid_type(value, "variant identifier");
      return false;
    }
    for (const auto& entry : detail::enum_table<E>) {
      if (*text == entry.text) {
        out = entry.value;
        return true;
      }
    }
    error = detail::unknown_variant(*text, detail::enum_texts<E>);
    return false;
  }
  // An enumerator missing from the table (a value cast in from elsewhere) has
  // no text and is written as null.
  static Value write(E value) {
    for (const auto& entry : detail::enum_table<E>) {
      if (entry.value == value) return entry.text;
    }
    return nullptr;
  }
  static void write_text(std::string& out, E value) {
    for (const auto& entry : detail::enum_table<E>) {
      if (entry.value == value) return detail::append_quoted(out, entry.text);
    }
    out.append("null");
  }
};

}  // namespace orvane::json
