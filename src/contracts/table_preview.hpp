// One page of a table preview as the grid receives it (every engine fills
// the same records), the sort a preview request carries, and the
// editability records the page's columns, rows and table carry.
//
// Written with every key in declaration order; absent optional values are
// written as null, never left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace orvane::contracts {

enum class PostgresPreviewDisplayKind { text, numeric, boolean, json, temporal, binary };
ORVANE_ENUM(PostgresPreviewDisplayKind, (text, "text"), (numeric, "numeric"), (boolean, "boolean"), (json, "json"),
            (temporal, "temporal"), (binary, "binary"))

// --- Editability (filled by core/table_edits) --------------------------------
enum class TableCellEditKind { text, integer, decimal, float_, boolean, enum_, set, date, time, timestamp, uuid, unsupported };
ORVANE_ENUM(TableCellEditKind, (text, "text"), (integer, "integer"), (decimal, "decimal"), (float_, "float"),
            (boolean, "boolean"), (enum_, "enum"), (set, "set"), (date, "date"), (time, "time"),
            (timestamp, "timestamp"), (uuid, "uuid"), (unsupported, "unsupported"))

struct TableEditColumn {
  TableCellEditKind kind = TableCellEditKind::unsupported;
  // Allowed values of "enum" and "set" columns, in the order given.
  std::vector<std::string> options;
  bool editable = false;
  std::optional<std::string> read_only_reason;

  friend bool operator==(const TableEditColumn&, const TableEditColumn&) = default;
};
ORVANE_RECORD(TableEditColumn, kind, options, editable, read_only_reason)

struct TableEditability {
  bool enabled = false;
  std::optional<std::string> reason;

  friend bool operator==(const TableEditability&, const TableEditability&) = default;
};
ORVANE_RECORD(TableEditability, enabled, reason)

enum class TableRowIdentityKind { primary_key, unique_index };
ORVANE_ENUM(TableRowIdentityKind, (primary_key, "primaryKey"), (unique_index, "uniqueIndex"))

// How a loaded row is named for an update or a delete: the key's columns in
// key order (unquoted) and the row's values of them as text.
struct TableRowIdentity {
  TableRowIdentityKind kind = TableRowIdentityKind::primary_key;
  std::optional<std::string> name;  // the unique index's name; none for the primary key
  std::vector<std::string> columns;
  std::vector<std::string> values;

  friend bool operator==(const TableRowIdentity&, const TableRowIdentity&) = default;
};
ORVANE_RECORD(TableRowIdentity, kind, name, columns, values)

// --- The page ------------------------------------------------------------------
struct PostgresPreviewIndex {
  std::string name;
  std::uint32_t position = 0;  // 1-based position of the column in the index key

  friend bool operator==(const PostgresPreviewIndex&, const PostgresPreviewIndex&) = default;
};
ORVANE_RECORD(PostgresPreviewIndex, name, position)

struct PreviewForeignKey {
  std::string schema_name;
  std::string table_name;
  std::string column_name;

  friend bool operator==(const PreviewForeignKey&, const PreviewForeignKey&) = default;
};
ORVANE_RECORD(PreviewForeignKey, schema_name, table_name, column_name)

struct PostgresPreviewColumn {
  std::string name;
  std::string database_type;
  bool is_enum = false;
  std::optional<std::vector<std::string>> enum_values;
  PostgresPreviewDisplayKind display_kind = PostgresPreviewDisplayKind::text;
  bool nullable = true;
  std::optional<std::string> default_expression;
  std::optional<std::string> comment;
  std::optional<std::uint32_t> primary_key_position;
  std::optional<std::string> underlying_type;
  std::vector<PostgresPreviewIndex> unique_indexes;
  std::optional<PreviewForeignKey> foreign_key;
  bool indexed = false;
  TableEditColumn edit;

  friend bool operator==(const PostgresPreviewColumn&, const PostgresPreviewColumn&) = default;
};
ORVANE_RECORD(PostgresPreviewColumn, name, database_type, is_enum, enum_values, display_kind, nullable,
              default_expression, comment, primary_key_position, underlying_type, unique_indexes, foreign_key,
              indexed, edit)

struct PostgresPreviewRow {
  // One per column, in column order; none for SQL NULL.
  std::vector<std::optional<std::string>> cells;
  std::optional<TableRowIdentity> identity;

  friend bool operator==(const PostgresPreviewRow&, const PostgresPreviewRow&) = default;
};
ORVANE_RECORD(PostgresPreviewRow, cells, identity)

struct PostgresTablePreview {
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
  std::string session_generation;
  std::string query_sql;
  std::vector<std::string> query_parameters;
  std::uint32_t offset = 0;
  std::uint32_t page_size = 0;
  bool has_more = false;
  std::optional<std::int64_t> estimated_row_count;
  std::vector<std::string> ordered_by;
  bool unstable_order = false;
  std::vector<PostgresPreviewColumn> columns;
  std::vector<PostgresPreviewRow> rows;
  TableEditability editability;
};
ORVANE_RECORD(PostgresTablePreview, profile_id, schema_name, table_name, session_generation, query_sql,
              query_parameters, offset, page_size, has_more, estimated_row_count, ordered_by, unstable_order,
              columns, rows, editability)

// --- The request's sorts (read only) -----------------------------------------
enum class PostgresPreviewSortDirection { asc, desc };
ORVANE_ENUM(PostgresPreviewSortDirection, (asc, "asc"), (desc, "desc"))

// Read from {"column", "direction"} or from the array [column, direction].
struct PostgresPreviewSort {
  std::string column;
  PostgresPreviewSortDirection direction = PostgresPreviewSortDirection::asc;

  friend bool operator==(const PostgresPreviewSort&, const PostgresPreviewSort&) = default;
};
ORVANE_RECORD(PostgresPreviewSort, column, direction)

// The effective sorts of a preview request: the list when it is given and
// not empty, else the single sort, else none; a column already taken (byte
// equality) is skipped, so its first direction wins; at most four.
std::vector<PostgresPreviewSort> resolve_preview_sorts(const std::optional<PostgresPreviewSort>& sort,
                                                       const std::optional<std::vector<PostgresPreviewSort>>& sorts);

}  // namespace orvane::contracts
