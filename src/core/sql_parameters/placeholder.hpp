// Parameter placeholders of editor SQL ($1, :name, ?, @name) and the values
// bound to them. A prepared statement owns its placeholders in source order;
// attach_placeholders (sql_parameters.hpp) finds them, apply_values gives each
// its value, and the engine bindings (binding.hpp) turn them into something
// the engine runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvane::sql_parameters {

// The placeholder syntax of an editor session's engine. MySQL serves MySQL
// and MariaDB sessions.
enum class ParameterDialect { postgres, mysql, sqlite, sqlserver };

// SQL NULL.
struct NullValue {
  friend bool operator==(NullValue, NullValue) { return true; }
};
// A decimal number kept as the user's trimmed text, e.g. "1.5e3".
struct NumberText {
  std::string text;
  friend bool operator==(const NumberText&, const NumberText&) = default;
};
// A value bound to a placeholder: null, text, a signed 64-bit integer, or
// number text.
using PlaceholderValue = std::variant<NullValue, std::string, std::int64_t, NumberText>;

// One occurrence of a parameter in a statement's text.
struct Placeholder {
  std::optional<PlaceholderValue> value;  // absent until apply_values
  std::string key;    // identity of the parameter: "$1", "?3", ":name", "@id" (lower-cased)
  std::string label;  // shown to the user and named in messages, e.g. "@Id"
  std::optional<std::string> cast;  // PostgreSQL: the type written after "::", lower-cased
  std::size_t start = 0;  // byte range of the placeholder in the statement's text
  std::size_t end = 0;
  bool numeric = false;  // stands where a number is expected (LIMIT, TOP, a numeric cast)

  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

}  // namespace orvane::sql_parameters
