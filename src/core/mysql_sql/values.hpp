// What the MySQL/MariaDB editor makes of the server's answers: a result
// column as the editor's column record, a value as a result cell within the
// display limits, the warnings of a statement as notes, and two tests that
// tell whether a statement reads the server's diagnostics area (warnings,
// error counts, row counts), so the run knows when its own queries between
// statements would disturb what the user asked to see.
//
// Everything here is pure except statement_warnings, which runs one query.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/sql_run.hpp"
#include "core/mysql/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::mysql_sql {

// Column flags and type codes of the client protocol that the mapping reads.
inline constexpr std::uint32_t kNotNullFlag = 0x0001;
inline constexpr std::uint32_t kUnsignedFlag = 0x0020;
inline constexpr std::uint32_t kEnumFlag = 0x0100;
inline constexpr std::uint32_t kSetFlag = 0x0800;
// The character set number of binary strings.
inline constexpr std::uint32_t kBinaryCharset = 63;

inline constexpr std::string_view kValueNotUtf8 = "Value is not valid UTF-8 text.";

// A date-time value of the binary protocol.
struct DateTimeValue {
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
};
// A time value of the binary protocol.
struct TimeValue {
  bool negative = false;
  std::uint32_t days = 0, hours = 0, minutes = 0, seconds = 0, microseconds = 0;
};
// One value as the client library hands it over: NULL (monostate), bytes
// (every value of the text protocol), or a decoded binary-protocol value.
using CellInput = std::variant<std::monostate, std::string_view, std::int64_t, std::uint64_t, float, double,
                               DateTimeValue, TimeValue>;

// The editor's column record: name, type name, nullability (no type oid).
contracts::SqlColumn column_metadata(const mysql::ColumnInfo& column);
// One cell. Bytes longer than `value_limit` become "unavailable" with the
// display-limit text (whatever the limit); none lifts the limit.
contracts::SqlValue cell_value(const CellInput& value, const mysql::ColumnInfo& column,
                               std::optional<std::uint64_t> value_limit);
// One row's cells, each through cell_value and then the row budget; the
// budget's used bytes are then the row's weight. Missing values read as NULL.
std::vector<contracts::SqlValue> row_values_within(const mysql::RowView& row,
                                                   const std::vector<mysql::ColumnInfo>& columns,
                                                   std::optional<std::uint64_t> value_limit,
                                                   contracts::RowBudget& budget);

// One field of a SHOW WARNINGS row (Level 0, Code 1, Message 2): bytes as
// UTF-8 with invalid sequences replaced; none and a missing field as "".
std::string warning_field(const mysql::TextRow& row, std::size_t column_idx);
// "The server reported {} warning(s)."
std::string warning_count_note(std::uint64_t count);
// Cuts a note longer than 4,096 bytes at the last character boundary at or
// before byte 4,096 and appends "…".
std::string bounded_note(std::string text);
// The notes of SHOW WARNINGS rows for a statement that reported `count`
// warnings: at most 100 "{Level} {Code}: {Message}" notes, then "…and {}
// more not shown." when fewer notes than max(count, rows) were made.
std::vector<std::string> warning_notes(const std::vector<mysql::TextRow>& rows, std::uint64_t count);

// Runs one text query and answers its rows (SHOW WARNINGS on the editor
// connection).
using RowsQuery =
    std::function<runtime::Task<Result<std::vector<mysql::TextRow>, mysql::MysqlDriverError>>(std::string)>;
// Runs "SHOW WARNINGS" and turns its rows into notes; a failed query gives
// the single warning-count note.
runtime::Task<std::vector<std::string>> statement_warnings(RowsQuery query, std::uint64_t count);

// Whether the statement may read what the statement before it left in the
// diagnostics area (comments and quoted text count too).
bool reads_statement_diagnostics(std::string_view text);
// Whether the statement does nothing but read the diagnostics area (it may
// run on a locked profile without the read-only setting being reapplied,
// which would clear that area).
bool only_reads_statement_diagnostics(std::string_view text);
// One item of such a SELECT list: a diagnostics variable with an optional
// alias.
bool only_reads_one_diagnostic(std::string_view item);

}  // namespace orvane::mysql_sql
