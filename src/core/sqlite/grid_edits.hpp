// Grid edits on a SQLite file: one change set applied in one immediate
// write transaction on a read-write connection of its own, on a blocking
// thread.
//
//   schema "main", a table name -> open read-write -> relation type (a view
//   is refused) -> PRAGMA table_info (the columns) -> the table's keys ->
//   build every DELETE and INSERT -> "BEGIN IMMEDIATE" -> updates, deletes,
//   inserts in request order -> "COMMIT" (committed; a failed COMMIT is
//   "uncertain")            first failing edit -> "ROLLBACK", that failure
//
// Updates and deletes name their row by its identity ("k" = ?) and are
// guarded by the values the user saw ("c" IS ?, so only NULL matches an
// absent original); each must change exactly one row, else the whole set is
// rolled back as a conflict. An identity must be the table's primary key or
// one of its complete unique indexes, with one value per key column:
// anything else is refused before the transaction begins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/table_edits.hpp"
#include "core/connections/postgres_grid_edits.hpp"
#include "core/sqlite/error.hpp"
#include "core/write_journal/grid_capture.hpp"

namespace orvane::sqlite {

struct GridEditRun {
  connections::TableEditResult result;
  // The capture, handed back to the command.
  capture_grid::Capture::Slot capture;
};

// Blocking: call on the blocking pool.
GridEditRun apply_table_edits_sqlite_journaled(const std::filesystem::path& path,
                                               const contracts::TableEditChangeSet& changes,
                                               capture_grid::Capture::Slot capture);

// A bound value: NULL, an integer or text.
using EditParameter = std::variant<std::monostate, std::int64_t, std::string>;

struct EditStatement {
  std::string sql;
  std::vector<EditParameter> parameters;
};

// (name, declared type) of the table's columns, as PRAGMA table_info gives them.
using EditColumns = std::vector<std::pair<std::string, std::string>>;

// The value to bind for a cell: NULL when absent; for a boolean column
// (display kind) "0"/"false" and "1"/"true" (trimmed, any ASCII case) as
// 0 and 1; otherwise the text unchanged.
EditParameter sqlite_edit_value(const std::optional<std::string>& value, std::optional<std::string_view> declared_type);

// The condition that the cell still holds `original`, appending its
// parameters: "{c} IS ?", or "({c} IS ? OR {c} IS ?)" with the integer and
// the text for a boolean spelling.
std::string sqlite_original_guard(std::string_view column, const std::optional<std::string>& original,
                                  std::optional<std::string_view> declared_type,
                                  std::vector<EditParameter>& parameters);

// "DELETE FROM {t} WHERE {keys} AND {guards}"; table_edit_invalid_value
// for a bad shape or a column the table does not have.
orvane::Result<EditStatement, CommandError> build_sqlite_delete(std::string_view table,
                                                                const contracts::TableEditDelete& row,
                                                                const EditColumns& columns);
// "INSERT INTO {t} ({columns}) VALUES (?, ...)" or "INSERT INTO {t} DEFAULT
// VALUES".
orvane::Result<EditStatement, CommandError> build_sqlite_insert(std::string_view table,
                                                                const contracts::TableEditInsert& row,
                                                                const EditColumns& columns);

// table_edit_constraint_failed "The database rejected one or more table
// edits." with SQLite's own message attached as the server message.
CommandError sqlite_edit_rejection(const Error& error);

}  // namespace orvane::sqlite
