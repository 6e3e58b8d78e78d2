// The pure parts of the MySQL/MariaDB catalog and preview reads: the page
// and count statements, the order keys, the column kinds and value lists
// read from information_schema text, unique-index marks, MariaDB's JSON
// columns, and the display text of one client value. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/table_preview.hpp"
#include "core/result.hpp"

namespace orvane::mysql {

// One row of the unique-index read (STATISTICS, ordered by index name and
// position): the column is none for a functional key part; `prefix` is set
// when the key part indexes only a prefix of the column.
struct UniqueIndexRow {
  std::string index_name;
  std::optional<std::string> column_name;
  std::int32_t position = 0;
  bool prefix = false;
};

// A CHECK constraint of a MariaDB table: its name and clause text.
struct CheckConstraint {
  std::string name;
  std::string clause;
};

// "SELECT {list} FROM {schema}.{table} WHERE ({filter}){order} LIMIT {n+1}
// OFFSET {offset}"; the schema is DATABASE() when empty. A sort naming no
// preview column, or any sort with no columns, fails (table_preview_failed).
Result<std::string> build_preview_query(std::string_view schema, std::string_view table,
                                        const std::vector<contracts::PostgresPreviewColumn>& columns,
                                        const std::vector<contracts::PostgresPreviewSort>& sorts,
                                        const std::vector<std::string>& order_keys, std::string_view filter_sql,
                                        std::uint32_t page_size, std::uint32_t offset);

// The default order: the primary key; else every column when the table may
// be ordered by all of them; else nothing.
std::vector<std::string> mysql_order_keys(const std::vector<std::string>& primary_key,
                                          const std::vector<contracts::PostgresPreviewColumn>& columns,
                                          bool order_by_all_columns);

// Appends (index, position) to each named column's uniqueIndexes, leaving
// out every index with a functional or prefix key part.
void mark_unique_indexes(std::vector<contracts::PostgresPreviewColumn>& columns,
                         const std::vector<UniqueIndexRow>& rows);

// Columns that MariaDB declared JSON: the CHECK clauses "json_valid(`c`)".
std::vector<std::string> mariadb_json_columns(const std::vector<CheckConstraint>& checks);

contracts::PostgresPreviewDisplayKind mysql_display_kind(std::string_view data_type);

// The quoted values of "enum(...)" or "set(...)" (`keyword`), strictly
// read; none when the text is not such a list or a value is not ASCII.
std::optional<std::vector<std::string>> mysql_type_options(std::string_view column_type, std::string_view keyword);

// True when EXTRA marks an auto-increment column ("byDefault" identity).
bool mysql_column_auto_increment(std::string_view extra);
// True when EXTRA marks a generated column (not an expression default).
bool mysql_column_generated(std::string_view extra);

// One non-NULL value as the client library hands it over in binary form.
struct MysqlDateTime {
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
struct MysqlTime {
  bool negative = false;
  std::uint32_t days = 0, hours = 0, minutes = 0, seconds = 0;
};
using MysqlValue = std::variant<std::string, std::int64_t, std::uint64_t, float, double, MysqlDateTime, MysqlTime>;

// The display text of a value: bytes as UTF-8 (invalid sequences replaced),
// numbers in decimal (floats in their shortest round-trip form), a date-time
// as "YYYY-MM-DD hh:mm:ss" (no fraction), a time as "[-]D hh:mm:ss".
std::string mysql_value_as_text(const MysqlValue& value);

}  // namespace orvane::mysql
