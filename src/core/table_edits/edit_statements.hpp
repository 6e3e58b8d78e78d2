// The SQL of grid edits: one statement per change of a validated change set.
// PostgreSQL inserts, updates and deletes are built whole here; for MySQL
// and MariaDB (core/mysql/edit_statements.hpp) and SQLite the per-value
// pieces are built here and the drivers put them together.
//
// No value is ever written into a statement: every value is a bound
// parameter, and every identifier is quoted (PostgreSQL and SQLite: double
// quotes, inner double quotes doubled; MySQL: backticks, inner backticks
// doubled). PostgreSQL values travel as text and are cast on the server to
// the column's type read from the catalog, "(${n}::text)::{type}"; the type
// name is written unquoted.
//
// Every refusal is the invalid-edit error (table_edit_invalid_value, "One
// or more table edits are invalid."). Every function is pure.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_edits.hpp"
#include "core/result.hpp"

namespace orvane::postgres_wire {
struct DriverError;
}

namespace orvane::table_edits {

// One statement and its parameters in binding order; none binds SQL NULL.
struct EditStatement {
  std::string sql;
  std::vector<std::optional<std::string>> params;

  friend bool operator==(const EditStatement&, const EditStatement&) = default;
};

// The invalid-edit error every builder refuses with.
CommandError invalid_edit();

// --- PostgreSQL ------------------------------------------------------------------

// Column name (exact, case-sensitive) -> the column's type name as the
// catalog gives it.
using PostgresColumnTypes = std::map<std::string, std::string, std::less<>>;

// "INSERT INTO s.t DEFAULT VALUES" without values; otherwise every column
// must have a type, and each value is a typed placeholder. Binds the values
// in order.
Result<EditStatement> build_postgres_insert(std::string_view schema, std::string_view table,
                                            const contracts::TableEditInsert& insert,
                                            const PostgresColumnTypes& column_types);

// "UPDATE s.t SET c = $i ... WHERE key = $g+j ... AND guard(c, $g+e+i) ...":
// sets the proposed values of the row named by its identity, guarded by the
// changed cells' values as loaded (NULL matches NULL; json compared as
// jsonb). Columns without a type get untyped placeholders. Refuses an empty
// or uneven identity, no changes, an unacceptable name, or a change of an
// identity column. Binds proposed values, identity values, original values.
Result<EditStatement> build_postgres_update(std::string_view schema, std::string_view table,
                                            const contracts::TableEditRowChange& row,
                                            const PostgresColumnTypes& column_types);

// "DELETE FROM s.t WHERE key = (typed $j) ... AND c::text IS NOT DISTINCT
// FROM $e+i::text ...": every identity and "original" column must have a
// type. Binds identity values, then the "original" values.
Result<EditStatement> build_postgres_delete(std::string_view schema, std::string_view table,
                                            const contracts::TableEditDelete& removal,
                                            const PostgresColumnTypes& column_types);

// table_edit_constraint_failed, "The database rejected one or more table
// edits.", followed by the server's text when the server refused the
// statement; other failures keep the plain message.
CommandError postgres_edit_rejection(const postgres_wire::DriverError& error);

// --- MySQL and MariaDB pieces ------------------------------------------------------

// The table's columns as (name, type text) pairs: the data type, or the
// full column type for BIT columns.
using MysqlColumns = std::vector<std::pair<std::string, std::string>>;

// For each insert value in order: (backtick-quoted column, placeholder),
// the placeholder "CAST(? AS UNSIGNED)" for BIT columns and "?" otherwise.
// Refuses an unacceptable name or one not in the column list.
Result<std::vector<std::pair<std::string, std::string>>> mysql_insert_values(
    const std::vector<contracts::TableEditInsertValue>& values, const MysqlColumns& columns);

// --- SQLite pieces --------------------------------------------------------------------

// For each insert value in order: the double-quoted column. Refuses an
// unacceptable name or one not in the table's column names.
Result<std::vector<std::string>> sqlite_insert_columns(const std::vector<contracts::TableEditInsertValue>& values,
                                                       const std::vector<std::string>& columns);

// For each change in order: "\"column\" = ?".
std::vector<std::string> sqlite_update_assignments(const std::vector<contracts::TableEditCellChange>& changes);

// "INSERT INTO \"t\" DEFAULT VALUES" without values; otherwise
// "INSERT INTO \"t\" (columns) VALUES (?, ...)" with the columns of
// sqlite_insert_columns (whose refusal it returns). The values are bound in
// order by the caller.
Result<std::string> build_sqlite_insert(std::string_view table,
                                        const std::vector<contracts::TableEditInsertValue>& values,
                                        const std::vector<std::string>& columns);

}  // namespace orvane::table_edits
