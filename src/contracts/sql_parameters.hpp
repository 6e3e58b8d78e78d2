// The records of SQL parameters and run scope that the window exchanges with
// the prepare and start commands: the parameters a plan lists, the values the
// user supplies for them, and the scope of a prepare request.
#pragma once

#include <optional>
#include <string>

#include "core/json/codec.hpp"
#include "core/json/types.hpp"

namespace orvane {

// Which statements of the editor's text a prepare request runs.
enum class SqlExecutionScope { selection, current_statement, script };
ORVANE_ENUM(SqlExecutionScope, (selection, "selection"), (current_statement, "currentStatement"), (script, "script"))

// How a supplied parameter value is read.
enum class SqlParameterKind { text, number, null };
ORVANE_ENUM(SqlParameterKind, (text, "text"), (number, "number"), (null, "null"))

// One distinct parameter of a prepared plan, as the window asks for it.
struct SqlParameterInfo {
  std::string key;    // identity of the value; every placeholder with it takes one value
  std::string label;  // how the parameter is shown, e.g. ":id", "$1", "?2", "@Id"
  json::Omittable<std::string> type_name;  // omitted when unknown
  bool numeric = false;  // the parameter stands where a number is expected

  friend bool operator==(const SqlParameterInfo&, const SqlParameterInfo&) = default;
};
ORVANE_RECORD(SqlParameterInfo, key, label, type_name, numeric)

// One value the user supplied for a parameter (read only).
struct SqlParameterValue {
  std::string key;
  SqlParameterKind kind = SqlParameterKind::text;
  std::optional<std::string> value;  // absent counts as the empty text
};
ORVANE_RECORD(SqlParameterValue, key, kind, value)

}  // namespace orvane
