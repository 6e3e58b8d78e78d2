// Grid edits on a SQLite file (see grid_edits.hpp).
#include "core/sqlite/grid_edits.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "core/sqlite/connection.hpp"
#include "core/sqlite/statement.hpp"
#include "core/table_edits/edit_statements.hpp"

namespace orvane::sqlite {
namespace {

using contracts::TableEditChangeKind;
using contracts::TableEditChangeSet;
using contracts::TableEditFailedChange;
using contracts::TableEditFailure;
using contracts::TableEditOutcome;
using contracts::TableEditOutcomeStatus;

CommandError cannot_open() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}
CommandError table_gone() {
  return {CommandErrorCode::table_not_found, "This SQLite table is no longer available."};
}
CommandError views_read_only() {
  return {CommandErrorCode::table_edit_permission_denied, "Views are read-only here; no rows were changed."};
}
CommandError no_update_permission() {
  return {CommandErrorCode::table_edit_permission_denied,
          "The connection does not have permission to update this table."};
}
CommandError row_conflict() {
  return {CommandErrorCode::table_edit_conflict, "A row changed before these edits could be applied."};
}
CommandError rejection(const Error& error) {
  return CommandError(CommandErrorCode::table_edit_constraint_failed,
                      "The database rejected one or more table edits.")
      .with_server_message(error.message);
}

TableEditFailure plain_failure(const CommandError& error) {
  return TableEditFailure{error.code(), error.message(), std::nullopt, 0};
}

std::string quote_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool has_column(const std::vector<std::string>& columns, const std::string& name) {
  for (const auto& column : columns) {
    if (column == name) return true;
  }
  return false;
}

// One statement with its values; binds text or NULL in order.
struct Bound {
  std::string sql;
  std::vector<std::optional<std::string>> values;
};

Result<std::vector<std::string>> table_columns(Connection& connection, const std::string& table) {
  auto statement = connection.prepare("PRAGMA table_info(" + quote_name(table) + ")");
  if (!statement) return fail(std::move(statement).error());
  std::vector<std::string> columns;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    columns.push_back(statement->column_text(1).value_or(std::string()));
  }
  return columns;
}

// The WHERE text of a row named by its identity and guarded by loaded
// values; refuses what the builders refuse for the other engines.
std::optional<std::string> row_predicate(const contracts::TableRowIdentity& identity,
                                         const std::vector<std::string>& guards,
                                         const std::vector<std::string>& columns) {
  if (identity.columns.empty() || identity.columns.size() != identity.values.size()) return std::nullopt;
  std::string where;
  for (const auto& key : identity.columns) {
    if (!has_column(columns, key)) return std::nullopt;
    if (!where.empty()) where += " AND ";
    where += quote_name(key) + " = ?";
  }
  for (const auto& guard : guards) {
    if (!has_column(columns, guard)) return std::nullopt;
    where += " AND " + quote_name(guard) + " IS ?";
  }
  return where;
}

std::optional<std::string> text_of(const contracts::TableEditValue& value) {
  if (const auto* text = value.text_value()) return *text;
  return std::nullopt;
}

orvane::Result<Bound, CommandError> build_update(const std::string& table, const contracts::TableEditRowChange& row,
                                         const std::vector<std::string>& columns) {
  if (row.changes.empty()) return fail(table_edits::invalid_edit());
  std::vector<std::string> changed;
  for (const auto& change : row.changes) {
    if (!has_column(columns, change.column)) return fail(table_edits::invalid_edit());
    for (const auto& key : row.identity.columns) {
      if (key == change.column) return fail(table_edits::invalid_edit());
    }
    changed.push_back(change.column);
  }
  auto where = row_predicate(row.identity, changed, columns);
  if (!where) return fail(table_edits::invalid_edit());
  std::string set;
  for (const auto& assignment : table_edits::sqlite_update_assignments(row.changes)) {
    if (!set.empty()) set += ", ";
    set += assignment;
  }
  Bound bound{"UPDATE " + quote_name(table) + " SET " + set + " WHERE " + *where, {}};
  for (const auto& change : row.changes) bound.values.push_back(text_of(change.proposed));
  for (const auto& value : row.identity.values) bound.values.push_back(value);
  for (const auto& change : row.changes) bound.values.push_back(text_of(change.original));
  return bound;
}

orvane::Result<Bound, CommandError> build_delete(const std::string& table, const contracts::TableEditDelete& removal,
                                         const std::vector<std::string>& columns) {
  std::vector<std::string> guards;
  for (const auto& original : removal.original) guards.push_back(original.column);
  auto where = row_predicate(removal.identity, guards, columns);
  if (!where) return fail(table_edits::invalid_edit());
  Bound bound{"DELETE FROM " + quote_name(table) + " WHERE " + *where, {}};
  for (const auto& value : removal.identity.values) bound.values.push_back(value);
  for (const auto& original : removal.original) bound.values.push_back(text_of(original.value));
  return bound;
}

orvane::Result<Bound, CommandError> build_insert(const std::string& table, const contracts::TableEditInsert& insert,
                                         const std::vector<std::string>& columns) {
  auto sql = table_edits::build_sqlite_insert(table, insert.values, columns);
  if (!sql) return fail(std::move(sql).error());
  Bound bound{std::move(*sql), {}};
  for (const auto& value : insert.values) bound.values.push_back(text_of(value.value));
  return bound;
}

// Runs the statement; the rows it changed.
Result<std::int64_t> run(Connection& connection, const Bound& bound) {
  auto statement = connection.prepare(bound.sql);
  if (!statement) return fail(std::move(statement).error());
  for (std::size_t index = 0; index < bound.values.size(); ++index) {
    auto bound_value = statement->bind(static_cast<int>(index + 1), bound.values[index]);
    if (!bound_value) return fail(std::move(bound_value).error());
  }
  auto ran = statement->run();
  if (!ran) return fail(std::move(ran).error());
  return connection.changes();
}

connections::TableEditResult apply(Connection& connection, const TableEditChangeSet& changes,
                                   capture_grid::Capture::Slot& capture) {
  if (changes.schema_name != "main") return fail(plain_failure(table_gone()));
  {
    auto kind = connection.prepare("SELECT type FROM sqlite_schema WHERE name = ?1 AND type IN ('table', 'view')");
    if (!kind || !kind->bind(1, changes.table_name)) return fail(plain_failure(no_update_permission()));
    auto row = kind->step();
    if (!row) return fail(plain_failure(no_update_permission()));
    if (!*row) return fail(plain_failure(table_gone()));
    if (kind->column_text_view(0) == "view") return fail(plain_failure(views_read_only()));
  }
  auto columns = table_columns(connection, changes.table_name);
  if (!columns) return fail(plain_failure(no_update_permission()));
  if (columns->empty()) return fail(plain_failure(table_gone()));

  if (!connection.exec("BEGIN IMMEDIATE")) return fail(plain_failure(no_update_permission()));

  TableEditOutcome outcome;
  std::optional<TableEditFailedChange> marker;
  std::optional<CommandError> failure;
  auto guarded = [&](orvane::Result<Bound, CommandError> built) {
    if (!built) {
      failure = std::move(built).error();
      return;
    }
    auto ran = run(connection, *built);
    if (!ran) {
      failure = rejection(ran.error());
      return;
    }
    if (*ran != 1) {
      failure = row_conflict();
      return;
    }
    outcome.add_rows(1);
  };
  for (std::size_t index = 0; index < changes.rows.size() && !failure; ++index) {
    marker = TableEditFailedChange{TableEditChangeKind::update, index};
    guarded(build_update(changes.table_name, changes.rows[index], *columns));
  }
  for (std::size_t index = 0; index < changes.deletes.size() && !failure; ++index) {
    marker = TableEditFailedChange{TableEditChangeKind::delete_, index};
    guarded(build_delete(changes.table_name, changes.deletes[index], *columns));
  }
  for (std::size_t index = 0; index < changes.inserts.size() && !failure; ++index) {
    marker = TableEditFailedChange{TableEditChangeKind::insert, index};
    auto built = build_insert(changes.table_name, changes.inserts[index], *columns);
    if (!built) {
      failure = std::move(built).error();
      break;
    }
    auto ran = run(connection, *built);
    if (!ran) {
      failure = rejection(ran.error());
      break;
    }
    if (capture && capture->active()) {
      const std::int64_t rowid = sqlite3_last_insert_rowid(connection.handle());
      std::optional<std::uint64_t> generated;
      if (rowid > 0) generated = static_cast<std::uint64_t>(rowid);
      if (auto reason = capture->note_insert(changes.inserts[index], generated)) capture->fail(std::move(*reason));
    }
    outcome.add_rows(static_cast<std::uint64_t>(*ran < 0 ? 0 : *ran));
  }

  if (failure) {
    (void)connection.exec("ROLLBACK");
    return fail(TableEditFailure::in_change_set(std::move(*failure), marker, changes));
  }
  if (!connection.exec("COMMIT")) {
    // A COMMIT that fails (the file busy, a deferred constraint) leaves the
    // transaction open on this connection: end it, the outcome is unknown
    // to the grid.
    if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
    outcome.status = TableEditOutcomeStatus::uncertain;
    return outcome;
  }
  return outcome;
}

}  // namespace

GridEditRun apply_table_edits_sqlite_journaled(const std::filesystem::path& path, const TableEditChangeSet& changes,
                                               capture_grid::Capture::Slot capture) {
  auto connection = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!connection) return GridEditRun{fail(plain_failure(cannot_open())), std::move(capture)};
  connections::TableEditResult result = apply(*connection, changes, capture);
  return GridEditRun{std::move(result), std::move(capture)};
}

}  // namespace orvane::sqlite
