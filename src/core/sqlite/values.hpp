// Small shared pieces of the SQLite driver's reads: identifier quoting,
// value text for the grid and the pages, the display kind of a declared
// type, and the catalog look-ups the preview, the count, the grid edits and
// the diagram read share. The look-ups take a connection the caller opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contracts/table_preview.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/statement.hpp"

namespace orvane::sqlite {

// The name in double quotes, inner double quotes doubled. Names are never
// qualified with a schema.
std::string quote_identifier(std::string_view name);

// The text of a 64-bit float: plain shortest decimal for 0, inf, nan and
// magnitudes in [0.000001, 1e21) ("1", "0.1", "-0"); otherwise shortest
// exponent form with an explicit "+" on positive exponents ("1e+21",
// "2.5e-7").
std::string sqlite_real_text(double value);

// The value of column `column` of the current row: integer in decimal, real
// through sqlite_real_text, text (invalid UTF-8 replaced), a blob as
// "<binary · {n} bytes>", NULL as nothing.
std::optional<std::string> sqlite_value_as_text(const Statement& statement, int column);

// The grid's display kind of a declared type: the first of "bool", "json",
// "date"/"time", "blob", "int"/"real"/"floa"/"doub"/"num"/"dec" the lower-case
// type contains; text otherwise.
contracts::PostgresPreviewDisplayKind sqlite_display_kind(std::string_view declared_type);

// "table", "view", or nothing when no table or view has exactly that name.
Result<std::optional<std::string>> relation_type(Connection& connection, const std::string& name);

// (name, declared type) of each column "PRAGMA table_info" reports.
Result<std::vector<std::pair<std::string, std::string>>> table_columns(Connection& connection,
                                                                        const std::string& table);

// Table name -> the row estimate of its first usable sqlite_stat1 row; empty
// when the database was never analysed. Never fails.
std::unordered_map<std::string, std::int64_t> sqlite_stat_row_estimates(Connection& connection);

}  // namespace orvane::sqlite
