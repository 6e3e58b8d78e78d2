// The records a SQL run exchanges with the window: result cells and columns,
// the result and failure of each statement, the prepared plan as the window
// sees it, the prepare request and the run events; and the small conversions
// built on them (PostgreSQL text rows into cells within the display limits,
// column records, preview text columns, unique export column names, Parquet
// fields). The parameter records and the run scope are in
// contracts/sql_parameters.hpp.
//
// JSON rules for every record here: keys in declared order; a std::optional
// member is written as null when empty, a json::Omittable member is left out.
// Offsets, counts, sequence numbers and durations are unsigned 64-bit;
// "protocolVersion" 16-bit; "typeOid" and "position" 32-bit. Offsets count
// UTF-16 code units from the start of the submitted SQL text.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/sql_parameters.hpp"
#include "contracts/sql_safety.hpp"
#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace orvane::contracts {

// ---------------------------------------------------------------------------
// Cells.

enum class SqlValueKind : std::uint8_t { null, text, number, boolean, json, unavailable };
ORVANE_ENUM(SqlValueKind, (null, "null"), (text, "text"), (number, "number"), (boolean, "boolean"),
            (json, "json"), (unavailable, "unavailable"))

// One result cell, written {"kind": ..., "value": ...}:
//   null         {"kind":"null"}                       (no "value")
//   text         {"kind":"text","value":"abc"}
//   number       {"kind":"number","value":"12.50"}     (decimal text)
//   boolean      {"kind":"boolean","value":true}
//   json         {"kind":"json","value":"{\"a\":1}"}   (JSON text)
//   unavailable  {"kind":"unavailable","value":{"reason":"..."}}
// Read back from the window as that object ("kind" and "value" in either
// order, other keys ignored, "value" absent or null for "null") or as the
// array [kind, value] of exactly two elements.
struct SqlValue {
  SqlValueKind kind = SqlValueKind::null;
  // The text of a text, number or json cell; the reason of an unavailable
  // cell; empty otherwise.
  std::string text;
  // The value of a boolean cell; false otherwise.
  bool flag = false;

  static SqlValue null_value() { return {}; }
  static SqlValue text_value(std::string text) { return {SqlValueKind::text, std::move(text), false}; }
  static SqlValue number_value(std::string text) { return {SqlValueKind::number, std::move(text), false}; }
  static SqlValue boolean_value(bool flag) { return {SqlValueKind::boolean, {}, flag}; }
  static SqlValue json_value(std::string text) { return {SqlValueKind::json, std::move(text), false}; }
  static SqlValue unavailable(std::string reason) { return {SqlValueKind::unavailable, std::move(reason), false}; }

  // The cell's weight in a result batch: twice the length of its compact
  // JSON form plus 64 (null 94, true 126, false 128). Computed from lengths
  // and an escape table; allocates nothing.
  std::uint64_t batch_bytes() const;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;
};

}  // namespace orvane::contracts

// The cell's two JSON forms (sql_run.cpp); complaints as the JSON reader
// words them ("missing field `kind`", "unknown variant `x`, expected one of
// ...", "invalid length 1, expected adjacently tagged enum SqlValue").
namespace orvane::json {
template <>
struct Codec<contracts::SqlValue> {
  static bool read(const Value& value, contracts::SqlValue& out, std::string& error);
  static Value write(const contracts::SqlValue& value);
  static void write_text(std::string& out, const contracts::SqlValue& value);
};
}  // namespace orvane::json

namespace orvane::contracts {

// ---------------------------------------------------------------------------
// Display budget of result cells.
//
// A cell whose text is longer than the value limit, or that no longer fits
// its row's budget, is not cut: it is replaced by an "unavailable" cell whose
// reason names the limit. Runs with the full-values flag (exports) lift both
// limits.

// The reasons the back end gives for cells it did not send.
inline constexpr std::string_view kValueOverDisplayLimit = "Value exceeds the SQL display limit (256 KiB).";
inline constexpr std::string_view kValueOverRowBudget = "Value exceeds the SQL row display budget.";
// The same text under the name earlier callers use.
inline constexpr std::string_view kRowOverDisplayBudget = kValueOverRowBudget;
// The per-value byte limit of editor runs; a text of exactly this size is kept.
inline constexpr std::uint64_t kEditorValueByteLimit = 256 * 1024;
// The per-row display budget of editor runs.
inline constexpr std::uint64_t kEditorRowByteBudget = 1024 * 1024;
// Both limits with the full-values flag.
inline constexpr std::uint64_t kUnlimitedBytes = std::numeric_limits<std::uint64_t>::max();

// The length of a cell's compact JSON form ({"kind":"text","value":"..."}),
// escapes included, computed from lengths alone (saturating). Bytes that are
// not valid UTF-8 count as one byte each.
std::uint64_t encoded_size_estimate(const SqlValue& value);

// The display budget of one row. Each cell costs its weight
// (SqlValue::batch_bytes); a cell that fits what is left (an exact fit
// included) is admitted and moved through unchanged. A cell that does not
// fit is dropped and replaced by an "unavailable" cell with the budget's
// reason, whose own weight is then taken from what is left (stopping at 0):
// a later, smaller cell may still fit. Everything returned is added to
// used_bytes() (saturating), which is the row's weight.
class RowBudget {
 public:
  // A budget of `bytes` per row. The reason is borrowed: it must outlive
  // the budget (the reasons above are constants).
  RowBudget(std::uint64_t bytes, std::string_view reason) : remaining_(bytes), reason_(reason) {}
  RowBudget(std::uint64_t bytes, const char* reason) : RowBudget(bytes, std::string_view(reason)) {}
  // A temporary text would not outlive the budget.
  RowBudget(std::uint64_t bytes, std::string&& reason) = delete;
  // No limit: every cell is admitted.
  static RowBudget unlimited() { return RowBudget(kUnlimitedBytes, kValueOverRowBudget); }
  // The editor runs' budget: 1 MiB, "Value exceeds the SQL row display budget.".
  static RowBudget editor() { return RowBudget(kEditorRowByteBudget, kValueOverRowBudget); }

  // The cell unchanged when it fits, else the "unavailable" cell. Never fails.
  SqlValue admit(SqlValue cell);

  std::uint64_t remaining() const { return remaining_; }
  std::uint64_t used_bytes() const { return used_; }
  std::string_view reason() const { return reason_; }

 private:
  std::uint64_t remaining_;
  std::uint64_t used_ = 0;
  std::string_view reason_;
};

// Binary values as text: `prefix` followed by two digits per byte, high
// nibble first ("0x" and {0x00, 0xAB} give "0x00ab").
std::string hex_text(std::string_view prefix, std::span<const std::uint8_t> bytes);
std::string hex_text(std::string_view prefix, std::string_view bytes);
// Appends two digits per byte from `alphabet` (16 characters: lower or upper
// case digits) to `target`.
void push_hex_digits(std::string& target, std::span<const std::uint8_t> bytes, std::string_view alphabet);

// ---------------------------------------------------------------------------
// Columns and statement results.

struct SqlColumn {
  std::string name;                        // as the server reports it; may be empty
  std::optional<std::string> database_type;  // the server's type name
  std::optional<std::uint32_t> type_oid;     // PostgreSQL only
  std::optional<bool> nullable;              // where the engine reports it

  friend bool operator==(const SqlColumn&, const SqlColumn&) = default;
};
ORVANE_RECORD(SqlColumn, name, database_type, type_oid, nullable)

struct SqlResultSetDescriptor {
  std::string result_set_id;
  std::vector<SqlColumn> columns;

  friend bool operator==(const SqlResultSetDescriptor&, const SqlResultSetDescriptor&) = default;
};
ORVANE_RECORD(SqlResultSetDescriptor, result_set_id, columns)

enum class SqlStatementStatus : std::uint8_t { completed, failed, skipped };
ORVANE_ENUM(SqlStatementStatus, (completed, "completed"), (failed, "failed"), (skipped, "skipped"))

// The details of a failed statement; every key always written, null when
// unknown.
struct SqlStatementError {
  std::optional<std::string> code;  // the engine's error code (SQLSTATE for PostgreSQL)
  std::optional<std::string> severity;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::string> context;  // where the error arose, in the server's words
  // Character position of the error in the statement, from 1.
  std::optional<std::uint32_t> position;
  // The error's position in the submitted SQL text, in UTF-16 code units.
  std::optional<std::uint64_t> offset;

  friend bool operator==(const SqlStatementError&, const SqlStatementError&) = default;
};
ORVANE_RECORD(SqlStatementError, code, severity, detail, hint, context, position, offset)

// One cell of the plain row form: text, or null for SQL NULL.
using SqlTextRow = std::vector<std::optional<std::string>>;

struct SqlStatementResult {
  std::string statement_id;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  SqlStatementStatus status = SqlStatementStatus::completed;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> rows_affected;
  std::vector<std::string> columns;
  std::vector<SqlTextRow> rows;
  std::vector<SqlResultSetDescriptor> result_sets;
  std::vector<std::string> notices;
  std::optional<std::string> message;
  // Left out when the statement did not fail.
  json::Omittable<SqlStatementError> error;

  friend bool operator==(const SqlStatementResult&, const SqlStatementResult&) = default;
};
ORVANE_RECORD(SqlStatementResult, statement_id, start_offset, end_offset, status, elapsed_ms, rows_affected,
              columns, rows, result_sets, notices, message, error)

// ---------------------------------------------------------------------------
// Prepared plans and parameters.

// One statement of a prepared plan as the window sees it.
struct PreparedSqlStatement {
  std::string statement_id;
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  SqlSafetyLevel safety = SqlSafetyLevel::high_risk;
  std::string reason;
  // The statement's lock forecast, written as its own subsystem forms it;
  // left out when there is none.
  json::Omittable<json::Value> forecast;
  SqlStatementClass statement_class = SqlStatementClass::other;

  friend bool operator==(const PreparedSqlStatement&, const PreparedSqlStatement&) = default;
};
ORVANE_RECORD(PreparedSqlStatement, statement_id, start_offset, end_offset, safety, reason, forecast,
              statement_class)

// The prepare command's argument (read only).
struct PrepareSqlRequest {
  std::string editor_id;
  std::string profile_id;
  std::string sql;
  SqlExecutionScope scope = SqlExecutionScope::script;
  std::optional<std::uint64_t> cursor_offset;  // UTF-16 code units
  std::optional<std::string> default_schema;
  std::optional<std::uint64_t> statement_timeout_ms;
  std::optional<std::uint64_t> ddl_lock_timeout_ms;
};
ORVANE_RECORD(PrepareSqlRequest, editor_id, profile_id, sql, scope, cursor_offset, default_schema,
              statement_timeout_ms, ddl_lock_timeout_ms)

// ---------------------------------------------------------------------------
// Run events.

inline constexpr std::uint16_t kSqlRunProtocolVersion = 2;
inline constexpr std::string_view kSqlQueryBatchEvent = "sql-query-batch";
inline constexpr std::string_view kSqlQueryCompleteEvent = "sql-query-complete";
inline constexpr std::string_view kSqlQueryCancelledEvent = "sql-query-cancelled";
inline constexpr std::string_view kSqlQueryFailedEvent = "sql-query-failed";

// One batch of rows of one result set.
struct SqlQueryBatchEvent {
  std::uint16_t protocol_version = kSqlRunProtocolVersion;
  std::string job_id;
  std::string generation;
  std::string statement_id;
  std::string result_set_id;
  // Echoed by the window in its acknowledgement.
  std::uint64_t sequence = 0;
  std::uint64_t row_offset = 0;
  // The statement's offsets.
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::vector<std::string> columns;
  std::vector<SqlColumn> column_metadata;
  std::vector<std::vector<SqlValue>> values;

  friend bool operator==(const SqlQueryBatchEvent&, const SqlQueryBatchEvent&) = default;
};
ORVANE_RECORD(SqlQueryBatchEvent, protocol_version, job_id, generation, statement_id, result_set_id, sequence,
              row_offset, start_offset, end_offset, columns, column_metadata, values)

// The end of a run that completed; a cancelled run ends with the same form.
struct SqlQueryCompleteEvent {
  std::uint16_t protocol_version = kSqlRunProtocolVersion;
  std::string job_id;
  std::string generation;
  std::uint64_t sequence = 0;
  std::uint64_t elapsed_ms = 0;
  std::vector<SqlStatementResult> statements;
  bool row_limit_reached = false;
  bool row_limit_stopped_on_server = false;

  friend bool operator==(const SqlQueryCompleteEvent&, const SqlQueryCompleteEvent&) = default;
};
ORVANE_RECORD(SqlQueryCompleteEvent, protocol_version, job_id, generation, sequence, elapsed_ms, statements,
              row_limit_reached, row_limit_stopped_on_server)

using SqlQueryCancelledEvent = SqlQueryCompleteEvent;

struct SqlQueryFailedEvent {
  std::uint16_t protocol_version = kSqlRunProtocolVersion;
  std::string job_id;
  std::string generation;
  std::uint64_t sequence = 0;
  std::uint64_t elapsed_ms = 0;
  std::string message;
  std::vector<SqlStatementResult> statements;
  bool row_limit_reached = false;
  bool row_limit_stopped_on_server = false;

  friend bool operator==(const SqlQueryFailedEvent&, const SqlQueryFailedEvent&) = default;
};
ORVANE_RECORD(SqlQueryFailedEvent, protocol_version, job_id, generation, sequence, elapsed_ms, message, statements,
              row_limit_reached, row_limit_stopped_on_server)

// ---------------------------------------------------------------------------
// SQL file folders.

struct SqlRootRecord {
  std::string id;
  std::string workspace_id;
  std::string label;
  std::string path;

  friend bool operator==(const SqlRootRecord&, const SqlRootRecord&) = default;
};
ORVANE_RECORD(SqlRootRecord, id, workspace_id, label, path)

struct SqlFileRecord {
  std::string root_id;
  std::string relative_path;

  friend bool operator==(const SqlFileRecord&, const SqlFileRecord&) = default;
};
ORVANE_RECORD(SqlFileRecord, root_id, relative_path)

// ---------------------------------------------------------------------------
// Conversions.

// A PostgreSQL row read with the simple-query protocol: each column as text,
// or empty for NULL.
using PostgresTextRow = std::vector<std::optional<std::string>>;

// One cell per column: NULL -> "null"; a text longer than `value_byte_limit`
// -> "unavailable" with kValueOverDisplayLimit (the text names 256 KiB
// whatever the limit); any other text -> "text". Every cell then passes
// `budget.admit`. An empty `value_byte_limit` lifts the per-value limit.
std::vector<SqlValue> postgres_row_cells(const PostgresTextRow& row, std::optional<std::uint64_t> value_byte_limit,
                                         RowBudget& budget);

// The type of one column of a prepared statement, as the client reports it:
// its OID and its display name (the SQL name of the type, e.g. "integer",
// "character varying[]").
struct PostgresColumnType {
  std::uint32_t oid = 0;
  std::string display_name;
};

// One SqlColumn per name. With `types` holding one entry per name, the
// column's "databaseType" and "typeOid" come from it; otherwise (no
// descriptions, or a count that does not match) both are null. "nullable"
// is always null for PostgreSQL.
std::vector<SqlColumn> postgres_column_records(std::span<const std::string> names,
                                               std::optional<std::span<const PostgresColumnType>> types);

// Column 0 of every row as text. The first row whose column 0 is missing or
// NULL fails the whole read: table_preview_failed, "Orvane could not load
// data from this table.".
Result<std::vector<std::string>, CommandError> first_text_column(std::span<const PostgresTextRow> rows);

// One distinct name per column: the name, or "column_{i+1}" when empty;
// a name already taken becomes "{base}_{n}" with n from 2 up, always built
// on the base name. Exact comparison.
std::vector<std::string> unique_export_column_names(std::span<const SqlColumn> columns);

// The kind the export writers give a result column.
enum class ExportCellKind : std::uint8_t {
  text,
  decimal,  // with ExportCellType::scale
  integer,
  floating_point,
  boolean,
  date,
  timestamp,     // without time zone
  timestamp_tz,  // with time zone
  json,
  array,
  unknown,  // no usable type
};
struct ExportCellType {
  ExportCellKind kind = ExportCellKind::text;
  std::uint8_t scale = 0;  // decimal only, 0 to 38
};

enum class ParquetType : std::uint8_t {
  int64,
  float64,
  decimal128,  // precision 38, the column's scale
  boolean,
  date32,
  timestamp_us,     // no time zone
  timestamp_us_utc,  // time zone "UTC"
  utf8,
};
struct ParquetField {
  std::string name;
  ParquetType type = ParquetType::utf8;
  std::uint8_t precision = 0;  // decimal128: 38
  std::uint8_t scale = 0;      // decimal128: the column's scale
  bool nullable = true;

  friend bool operator==(const ParquetField&, const ParquetField&) = default;
};

// One nullable field per column with its unique export name and the type of
// its cell kind. `kinds` holds one entry per column; a column without one is
// written as text.
std::vector<ParquetField> parquet_columns(std::span<const SqlColumn> columns, std::span<const ExportCellType> kinds);

}  // namespace orvane::contracts

