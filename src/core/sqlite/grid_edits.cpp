// Grid edits on a SQLite file (see grid_edits.hpp).
#include "core/sqlite/grid_edits.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

#include "core/sqlite/connection.hpp"
#include "core/sqlite/open_file.hpp"
#include "core/sqlite/statement.hpp"
#include "core/sqlite/values.hpp"
#include "core/table_edits/edit_columns.hpp"

namespace orvane::sqlite {
namespace {

using contracts::TableEditChangeKind;
using contracts::TableEditChangeSet;
using contracts::TableEditFailedChange;
using contracts::TableEditFailure;
using contracts::TableEditOutcome;
using contracts::TableEditOutcomeStatus;
using contracts::TableRowIdentity;
using contracts::TableRowIdentityKind;

CommandError invalid_edits() {
  return {CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."};
}
CommandError cannot_open() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}
CommandError table_gone() { return {CommandErrorCode::table_not_found, "This SQLite table is no longer available."}; }
CommandError views_read_only() {
  return {CommandErrorCode::table_edit_permission_denied, "Views are read-only here; no rows were changed."};
}
CommandError no_update_permission() {
  return {CommandErrorCode::table_edit_permission_denied,
          "The connection does not have permission to update this table."};
}
CommandError file_busy() {
  return {CommandErrorCode::table_edit_constraint_failed,
          "Another connection or program is writing to this database file; no rows were changed. Try again once "
          "it finishes."};
}
CommandError file_read_only() {
  return {CommandErrorCode::table_edit_permission_denied, "This database file is read-only; no rows were changed."};
}
CommandError row_conflict() {
  return {CommandErrorCode::table_edit_conflict, "A row changed before these edits could be applied."};
}

TableEditFailure plain_failure(const CommandError& error) {
  return TableEditFailure{error.code(), error.message(), std::nullopt, 0};
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Not blank and free of NUL.
bool acceptable_name(std::string_view name) {
  return !is_blank(name) && name.find('\0') == std::string_view::npos;
}

const std::string* declared_type_of(const EditColumns& columns, std::string_view name) {
  for (const auto& [column, type] : columns) {
    if (column == name) return &type;
  }
  return nullptr;
}

std::optional<std::string_view> type_view(const std::string* type) {
  return type ? std::optional<std::string_view>(*type) : std::nullopt;
}

std::optional<std::string> text_of(const contracts::TableEditValue& value) {
  if (const auto* text = value.text_value()) return *text;
  return std::nullopt;
}

std::string trimmed_lower(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (start < end && space(text[start])) ++start;
  while (end > start && space(text[end - 1])) --end;
  std::string out(text.substr(start, end - start));
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The keys a row may be named by: the primary key in key order, and every
// unique index that is not partial and whose members are all columns.
struct TableKeys {
  std::vector<std::string> primary;
  std::vector<std::pair<std::string, std::vector<std::string>>> unique;
};

Result<TableKeys> read_table_keys(Connection& connection, const std::string& table) {
  TableKeys keys;
  {
    auto statement = connection.prepare(fmt::format("PRAGMA table_info({})", quote_identifier(table)));
    if (!statement) return fail(std::move(statement).error());
    std::vector<std::pair<std::int64_t, std::string>> positions;
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(std::move(row).error());
      if (!*row) break;
      const std::int64_t pk = statement->column_int64(5);
      if (pk > 0) positions.emplace_back(pk, statement->column_text(1).value_or(std::string()));
    }
    std::stable_sort(positions.begin(), positions.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : positions) keys.primary.push_back(std::move(entry.second));
  }
  std::vector<std::string> unique_names;
  {
    auto statement = connection.prepare(fmt::format("PRAGMA index_list({})", quote_identifier(table)));
    if (!statement) return fail(std::move(statement).error());
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(std::move(row).error());
      if (!*row) break;
      if (statement->column_int64(2) != 0 && statement->column_int64(4) == 0) {
        unique_names.push_back(statement->column_text(1).value_or(std::string()));
      }
    }
  }
  for (auto& name : unique_names) {
    auto statement = connection.prepare(fmt::format("PRAGMA index_info({})", quote_identifier(name)));
    if (!statement) return fail(std::move(statement).error());
    std::vector<std::string> members;
    bool complete = true;
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(std::move(row).error());
      if (!*row) break;
      auto column = statement->column_text(2);
      if (!column) complete = false;
      members.push_back(column.value_or(std::string()));
    }
    if (complete && !members.empty()) keys.unique.emplace_back(std::move(name), std::move(members));
  }
  return keys;
}

// The identity names exactly one of the table's keys, with one value per
// key column. A partial or foreign key could touch rows the user never saw.
bool matches_a_key(const TableRowIdentity& identity, const TableKeys& keys) {
  if (identity.columns.empty() || identity.columns.size() != identity.values.size()) return false;
  if (identity.kind == TableRowIdentityKind::primary_key) return identity.columns == keys.primary;
  if (!identity.name) return false;
  return std::any_of(keys.unique.begin(), keys.unique.end(), [&](const auto& index) {
    return index.first == *identity.name && index.second == identity.columns;
  });
}

// "{k} = ?" per key column, the key values as text.
std::optional<std::string> key_conditions(const TableRowIdentity& identity, const EditColumns& columns,
                                          std::vector<EditParameter>& parameters) {
  std::vector<std::string> conditions;
  for (std::size_t index = 0; index < identity.columns.size(); ++index) {
    const auto& name = identity.columns[index];
    if (!acceptable_name(name) || declared_type_of(columns, name) == nullptr) return std::nullopt;
    conditions.push_back(quote_identifier(name) + " = ?");
    parameters.emplace_back(identity.values[index]);
  }
  return fmt::format("{}", fmt::join(conditions, " AND "));
}

orvane::Result<EditStatement, CommandError> build_update(std::string_view table,
                                                         const contracts::TableEditRowChange& row,
                                                         const EditColumns& columns) {
  const auto& identity = row.identity;
  if (identity.columns.empty() || identity.columns.size() != identity.values.size() || row.changes.empty()) {
    return fail(invalid_edits());
  }
  for (const auto& key : identity.columns) {
    if (!acceptable_name(key)) return fail(invalid_edits());
  }
  EditStatement statement;
  std::vector<std::string> assignments;
  for (const auto& change : row.changes) {
    if (!acceptable_name(change.column)) return fail(invalid_edits());
    if (std::find(identity.columns.begin(), identity.columns.end(), change.column) != identity.columns.end()) {
      return fail(invalid_edits());
    }
    assignments.push_back(quote_identifier(change.column) + " = ?");
    statement.parameters.push_back(
        sqlite_edit_value(text_of(change.proposed), type_view(declared_type_of(columns, change.column))));
  }
  auto where = key_conditions(identity, columns, statement.parameters);
  if (!where) return fail(invalid_edits());
  std::vector<std::string> conditions{*where};
  for (const auto& change : row.changes) {
    conditions.push_back(sqlite_original_guard(change.column, text_of(change.original),
                                               type_view(declared_type_of(columns, change.column)),
                                               statement.parameters));
  }
  statement.sql = fmt::format("UPDATE {} SET {} WHERE {}", quote_identifier(table), fmt::join(assignments, ", "),
                              fmt::join(conditions, " AND "));
  return statement;
}

// Binds the parameters and runs the statement; the rows it changed.
Result<std::int64_t> run(Connection& connection, const EditStatement& statement) {
  auto prepared = connection.prepare(statement.sql);
  if (!prepared) return fail(std::move(prepared).error());
  for (std::size_t index = 0; index < statement.parameters.size(); ++index) {
    const int position = static_cast<int>(index + 1);
    const auto& parameter = statement.parameters[index];
    Status bound = ok();
    if (const auto* number = std::get_if<std::int64_t>(&parameter)) {
      bound = prepared->bind(position, *number);
    } else if (const auto* text = std::get_if<std::string>(&parameter)) {
      bound = prepared->bind(position, std::string_view(*text));
    } else {
      bound = prepared->bind(position, std::nullopt);
    }
    if (!bound) return fail(std::move(bound).error());
  }
  auto ran = prepared->run();
  if (!ran) return fail(std::move(ran).error());
  return connection.changes();
}

connections::TableEditResult apply(Connection& connection, const TableEditChangeSet& changes,
                                   capture_grid::Capture::Slot& capture) {
  const std::string& table = changes.table_name;
  {
    auto relation = relation_type(connection, table);
    if (!relation) return fail(plain_failure(no_update_permission()));
    if (*relation && **relation == "view") return fail(plain_failure(views_read_only()));
  }
  auto columns = table_columns(connection, table);
  if (!columns) return fail(plain_failure(no_update_permission()));
  if (columns->empty()) return fail(plain_failure(table_gone()));
  auto keys = read_table_keys(connection, table);
  if (!keys) return fail(plain_failure(no_update_permission()));

  auto refuse = [&](CommandError error, TableEditChangeKind kind, std::size_t index) {
    return TableEditFailure::in_change_set(std::move(error), TableEditFailedChange{kind, index}, changes);
  };
  // Every identity must name a key of the table before anything is written.
  for (std::size_t index = 0; index < changes.rows.size(); ++index) {
    if (!matches_a_key(changes.rows[index].identity, *keys)) {
      return fail(refuse(invalid_edits(), TableEditChangeKind::update, index));
    }
  }
  std::vector<EditStatement> deletes;
  for (std::size_t index = 0; index < changes.deletes.size(); ++index) {
    if (!matches_a_key(changes.deletes[index].identity, *keys)) {
      return fail(refuse(invalid_edits(), TableEditChangeKind::delete_, index));
    }
    auto built = build_sqlite_delete(table, changes.deletes[index], *columns);
    if (!built) return fail(refuse(std::move(built).error(), TableEditChangeKind::delete_, index));
    deletes.push_back(std::move(built).value());
  }
  std::vector<EditStatement> inserts;
  for (std::size_t index = 0; index < changes.inserts.size(); ++index) {
    auto built = build_sqlite_insert(table, changes.inserts[index], *columns);
    if (!built) return fail(refuse(std::move(built).error(), TableEditChangeKind::insert, index));
    inserts.push_back(std::move(built).value());
  }

  // The journal's capture has no SQLite reader yet (see grid_capture.hpp):
  // an inactive capture needs no prepare, begin or finish.
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) {
    const int primary = begun.error().primary_code();
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return fail(plain_failure(file_busy()));
    if (primary == SQLITE_READONLY) return fail(plain_failure(file_read_only()));
    return fail(plain_failure(no_update_permission()));
  }

  TableEditOutcome outcome;
  auto roll_back = [&](CommandError error, TableEditChangeKind kind, std::size_t index) {
    (void)connection.exec("ROLLBACK");
    return refuse(std::move(error), kind, index);
  };
  // Updates and deletes must each change exactly one row.
  auto run_one_row = [&](const EditStatement& statement) -> std::optional<CommandError> {
    auto ran = run(connection, statement);
    if (!ran) return sqlite_edit_rejection(ran.error());
    if (*ran != 1) return row_conflict();
    outcome.add_rows(1);
    return std::nullopt;
  };
  for (std::size_t index = 0; index < changes.rows.size(); ++index) {
    auto built = build_update(table, changes.rows[index], *columns);
    if (!built) return fail(roll_back(std::move(built).error(), TableEditChangeKind::update, index));
    if (auto failure = run_one_row(*built)) return fail(roll_back(std::move(*failure), TableEditChangeKind::update, index));
  }
  for (std::size_t index = 0; index < deletes.size(); ++index) {
    if (auto failure = run_one_row(deletes[index])) {
      return fail(roll_back(std::move(*failure), TableEditChangeKind::delete_, index));
    }
  }
  for (std::size_t index = 0; index < inserts.size(); ++index) {
    auto ran = run(connection, inserts[index]);
    if (!ran) return fail(roll_back(sqlite_edit_rejection(ran.error()), TableEditChangeKind::insert, index));
    if (capture && capture->active()) {
      const std::int64_t rowid = sqlite3_last_insert_rowid(connection.handle());
      std::optional<std::uint64_t> generated;
      if (rowid > 0) generated = static_cast<std::uint64_t>(rowid);
      if (auto reason = capture->note_insert(changes.inserts[index], generated)) capture->fail(std::move(*reason));
    }
    outcome.add_rows(1);
  }

  if (auto committed = connection.exec("COMMIT"); !committed) {
    // A COMMIT that failed with the transaction still open (a reader kept
    // the file busy, say) wrote nothing; once ROLLBACK confirms that, it is
    // a plain failure. Only when SQLite had already left the transaction,
    // or the ROLLBACK fails too, is the outcome unknown.
    if (!connection.autocommit() && connection.exec("ROLLBACK")) {
      const int primary = committed.error().primary_code();
      if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return fail(plain_failure(file_busy()));
      return fail(plain_failure(sqlite_edit_rejection(committed.error())));
    }
    outcome.status = TableEditOutcomeStatus::uncertain;
    return outcome;
  }
  return outcome;
}

}  // namespace

EditParameter sqlite_edit_value(const std::optional<std::string>& value, std::optional<std::string_view> declared_type) {
  if (!value) return std::monostate{};
  if (declared_type && sqlite_display_kind(*declared_type) == contracts::PostgresPreviewDisplayKind::boolean) {
    const std::string spelled = trimmed_lower(*value);
    if (spelled == "0" || spelled == "false") return std::int64_t{0};
    if (spelled == "1" || spelled == "true") return std::int64_t{1};
  }
  return *value;
}

std::string sqlite_original_guard(std::string_view column, const std::optional<std::string>& original,
                                  std::optional<std::string_view> declared_type,
                                  std::vector<EditParameter>& parameters) {
  const std::string quoted = quote_identifier(column);
  EditParameter value = sqlite_edit_value(original, declared_type);
  if (original && std::holds_alternative<std::int64_t>(value)) {
    parameters.push_back(std::move(value));
    parameters.emplace_back(*original);
    return fmt::format("({0} IS ? OR {0} IS ?)", quoted);
  }
  parameters.push_back(std::move(value));
  return quoted + " IS ?";
}

orvane::Result<EditStatement, CommandError> build_sqlite_delete(std::string_view table,
                                                                const contracts::TableEditDelete& row,
                                                                const EditColumns& columns) {
  const auto& identity = row.identity;
  if (identity.columns.empty() || identity.columns.size() != identity.values.size()) return fail(invalid_edits());
  EditStatement statement;
  auto where = key_conditions(identity, columns, statement.parameters);
  if (!where) return fail(invalid_edits());
  std::vector<std::string> conditions{*where};
  for (const auto& original : row.original) {
    const std::string* type = declared_type_of(columns, original.column);
    if (!acceptable_name(original.column) || type == nullptr) return fail(invalid_edits());
    conditions.push_back(sqlite_original_guard(original.column, text_of(original.value), *type, statement.parameters));
  }
  statement.sql = fmt::format("DELETE FROM {} WHERE {}", quote_identifier(table), fmt::join(conditions, " AND "));
  return statement;
}

orvane::Result<EditStatement, CommandError> build_sqlite_insert(std::string_view table,
                                                                const contracts::TableEditInsert& row,
                                                                const EditColumns& columns) {
  EditStatement statement;
  if (row.values.empty()) {
    statement.sql = fmt::format("INSERT INTO {} DEFAULT VALUES", quote_identifier(table));
    return statement;
  }
  std::vector<std::string> names;
  std::vector<std::string> marks;
  for (const auto& value : row.values) {
    const std::string* type = declared_type_of(columns, value.column);
    if (!acceptable_name(value.column) || type == nullptr) return fail(invalid_edits());
    names.push_back(quote_identifier(value.column));
    marks.emplace_back("?");
    statement.parameters.push_back(sqlite_edit_value(text_of(value.value), *type));
  }
  statement.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_identifier(table), fmt::join(names, ", "),
                              fmt::join(marks, ", "));
  return statement;
}

CommandError sqlite_edit_rejection(const Error& error) {
  CommandError rejected(CommandErrorCode::table_edit_constraint_failed, "The database rejected one or more table edits.");
  if (error.message.empty()) return rejected;
  return std::move(rejected).with_server_message(error.message);
}

GridEditRun apply_table_edits_sqlite_journaled(const std::filesystem::path& path, const TableEditChangeSet& changes,
                                               capture_grid::Capture::Slot capture) {
  if (changes.schema_name != "main" || is_blank(changes.table_name)) {
    return GridEditRun{fail(plain_failure(invalid_edits())), std::move(capture)};
  }
  auto connection = open_database_file(path, kReadWriteFlags);
  if (!connection) return GridEditRun{fail(plain_failure(cannot_open())), std::move(capture)};
  connections::TableEditResult result = apply(*connection, changes, capture);
  connection->close();
  return GridEditRun{std::move(result), std::move(capture)};
}

}  // namespace orvane::sqlite
