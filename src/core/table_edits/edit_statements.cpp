// PostgreSQL grid-edit statements, the PostgreSQL refusal mapping, and the
// MySQL and SQLite per-value pieces.
#include "core/table_edits/edit_statements.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/mysql/edit_statements.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/table_edits/edit_columns.hpp"
#include "core/text/unicode.hpp"

namespace orvane::table_edits {
namespace {

std::optional<std::string> param_of(const contracts::TableEditValue& value) {
  if (const auto* text = value.text_value()) return *text;
  return std::nullopt;
}

std::string qualified(std::string_view schema, std::string_view table) {
  return fmt::format("{}.{}", quote_identifier(schema), quote_identifier(table));
}

const std::string* type_of(const PostgresColumnTypes& column_types, std::string_view column) {
  const auto found = column_types.find(column);
  return found == column_types.end() ? nullptr : &found->second;
}

// "(${n}::text)::{type}" when the column has a type, "${n}" otherwise.
std::string placeholder(const PostgresColumnTypes& column_types, std::string_view column, std::size_t number) {
  if (const auto* type = type_of(column_types, column)) return fmt::format("(${}::text)::{}", number, *type);
  return fmt::format("${}", number);
}

bool is_json_type(std::string_view type) { return text::ascii_lower(text::trim_unicode_space(type)) == "json"; }

// Types without an equality operator: a typed guard would fail with
// "operator does not exist", so their guards compare the text forms the
// preview loaded.
bool compares_as_text(std::string_view type) {
  static constexpr std::string_view kNoEquality[] = {"xml", "point", "line", "lseg", "box", "path", "polygon", "circle"};
  const std::string lowered = text::ascii_lower(text::trim_unicode_space(type));
  return std::find(std::begin(kNoEquality), std::end(kNoEquality), lowered) != std::end(kNoEquality);
}

bool names_identity_column(const contracts::TableRowIdentity& identity, std::string_view column) {
  return std::find(identity.columns.begin(), identity.columns.end(), column) != identity.columns.end();
}

}  // namespace

CommandError invalid_edit() {
  return CommandError{CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."};
}

Result<EditStatement> build_postgres_insert(std::string_view schema, std::string_view table,
                                            const contracts::TableEditInsert& insert,
                                            const PostgresColumnTypes& column_types) {
  EditStatement statement;
  if (insert.values.empty()) {
    statement.sql = fmt::format("INSERT INTO {} DEFAULT VALUES", qualified(schema, table));
    return statement;
  }
  std::vector<std::string> column_parts;
  std::vector<std::string> value_parts;
  for (std::size_t value_idx = 0; value_idx < insert.values.size(); ++value_idx) {
    const auto& value = insert.values[value_idx];
    const auto* type = type_of(column_types, value.column);
    if (type == nullptr) return fail(invalid_edit());
    column_parts.push_back(quote_identifier(value.column));
    value_parts.push_back(fmt::format("(${}::text)::{}", value_idx + 1, *type));
    statement.params.push_back(param_of(value.value));
  }
  statement.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified(schema, table),
                              fmt::join(column_parts, ", "), fmt::join(value_parts, ", "));
  return statement;
}

Result<EditStatement> build_postgres_update(std::string_view schema, std::string_view table,
                                            const contracts::TableEditRowChange& row,
                                            const PostgresColumnTypes& column_types) {
  const auto& identity = row.identity;
  const std::size_t key_count = identity.columns.size();
  const std::size_t change_count = row.changes.size();
  if (key_count == 0 || identity.values.size() != key_count || change_count == 0) return fail(invalid_edit());
  for (const auto& column : identity.columns) {
    if (!valid_column_name(column)) return fail(invalid_edit());
  }
  for (const auto& change : row.changes) {
    if (!valid_column_name(change.column) || names_identity_column(identity, change.column)) {
      return fail(invalid_edit());
    }
  }

  std::vector<std::string> assignments;
  std::vector<std::string> predicates;
  EditStatement statement;
  for (std::size_t change_idx = 0; change_idx < change_count; ++change_idx) {
    const auto& column = row.changes[change_idx].column;
    assignments.push_back(
        fmt::format("{} = {}", quote_identifier(column), placeholder(column_types, column, change_idx + 1)));
  }
  for (std::size_t key_idx = 0; key_idx < key_count; ++key_idx) {
    const auto& column = identity.columns[key_idx];
    predicates.push_back(fmt::format("{} = {}", quote_identifier(column),
                                     placeholder(column_types, column, change_count + key_idx + 1)));
  }
  for (std::size_t change_idx = 0; change_idx < change_count; ++change_idx) {
    const auto& column = row.changes[change_idx].column;
    const std::size_t number = change_count + key_count + change_idx + 1;
    const auto* type = type_of(column_types, column);
    if (type == nullptr) {
      predicates.push_back(fmt::format("{} IS NOT DISTINCT FROM ${}", quote_identifier(column), number));
    } else if (compares_as_text(*type)) {
      predicates.push_back(fmt::format("{}::text IS NOT DISTINCT FROM ${}::text", quote_identifier(column), number));
    } else if (is_json_type(*type)) {
      // json has no equality operator; jsonb compares the values.
      predicates.push_back(
          fmt::format("{}::jsonb IS NOT DISTINCT FROM (${}::text)::jsonb", quote_identifier(column), number));
    } else {
      predicates.push_back(
          fmt::format("{} IS NOT DISTINCT FROM (${}::text)::{}", quote_identifier(column), number, *type));
    }
  }

  for (const auto& change : row.changes) statement.params.push_back(param_of(change.proposed));
  for (const auto& value : identity.values) statement.params.emplace_back(value);
  for (const auto& change : row.changes) statement.params.push_back(param_of(change.original));

  statement.sql = fmt::format("UPDATE {}.{} SET {} WHERE {}", quote_identifier(schema), quote_identifier(table),
                              fmt::join(assignments, ", "), fmt::join(predicates, " AND "));
  return statement;
}

Result<EditStatement> build_postgres_delete(std::string_view schema, std::string_view table,
                                            const contracts::TableEditDelete& removal,
                                            const PostgresColumnTypes& column_types) {
  const auto& identity = removal.identity;
  const std::size_t key_count = identity.columns.size();
  // The change-set check has refused these already; a builder called on its
  // own must not write a DELETE that names no row.
  if (key_count == 0 || identity.values.size() != key_count) return fail(invalid_edit());

  std::vector<std::string> predicates;
  EditStatement statement;
  for (std::size_t key_idx = 0; key_idx < key_count; ++key_idx) {
    const auto& column = identity.columns[key_idx];
    const auto* type = type_of(column_types, column);
    if (type == nullptr) return fail(invalid_edit());
    predicates.push_back(fmt::format("{} = (${}::text)::{}", quote_identifier(column), key_idx + 1, *type));
    statement.params.emplace_back(identity.values[key_idx]);
  }
  for (std::size_t original_idx = 0; original_idx < removal.original.size(); ++original_idx) {
    const auto& original = removal.original[original_idx];
    if (type_of(column_types, original.column) == nullptr) return fail(invalid_edit());
    predicates.push_back(fmt::format("{}::text IS NOT DISTINCT FROM ${}::text", quote_identifier(original.column),
                                     key_count + original_idx + 1));
    statement.params.push_back(param_of(original.value));
  }
  statement.sql = fmt::format("DELETE FROM {}.{} WHERE {}", quote_identifier(schema), quote_identifier(table),
                              fmt::join(predicates, " AND "));
  return statement;
}

CommandError postgres_edit_rejection(const postgres_wire::DriverError& error) {
  CommandError rejection{CommandErrorCode::table_edit_constraint_failed,
                         "The database rejected one or more table edits."};
  if (error.server) return std::move(rejection).with_server_message(error.server->message);
  return rejection;
}

Result<std::vector<std::pair<std::string, std::string>>> mysql_insert_values(
    const std::vector<contracts::TableEditInsertValue>& values, const MysqlColumns& columns) {
  std::vector<std::pair<std::string, std::string>> parts;
  parts.reserve(values.size());
  for (const auto& value : values) {
    if (!valid_column_name(value.column)) return fail(invalid_edit());
    const auto column = std::find_if(columns.begin(), columns.end(),
                                     [&](const auto& named) { return named.first == value.column; });
    if (column == columns.end()) return fail(invalid_edit());
    parts.emplace_back(mysql::quote_identifier(value.column),
                       mysql::mysql_is_bit(column->second) ? "CAST(? AS UNSIGNED)" : "?");
  }
  return parts;
}

Result<std::vector<std::string>> sqlite_insert_columns(const std::vector<contracts::TableEditInsertValue>& values,
                                                       const std::vector<std::string>& columns) {
  std::vector<std::string> parts;
  parts.reserve(values.size());
  for (const auto& value : values) {
    if (!valid_column_name(value.column)) return fail(invalid_edit());
    if (std::find(columns.begin(), columns.end(), value.column) == columns.end()) return fail(invalid_edit());
    parts.push_back(quote_identifier(value.column));
  }
  return parts;
}

std::vector<std::string> sqlite_update_assignments(const std::vector<contracts::TableEditCellChange>& changes) {
  std::vector<std::string> assignments;
  assignments.reserve(changes.size());
  for (const auto& change : changes) assignments.push_back(fmt::format("{} = ?", quote_identifier(change.column)));
  return assignments;
}

Result<std::string> build_sqlite_insert(std::string_view table,
                                        const std::vector<contracts::TableEditInsertValue>& values,
                                        const std::vector<std::string>& columns) {
  if (values.empty()) return fmt::format("INSERT INTO {} DEFAULT VALUES", quote_identifier(table));
  auto quoted = sqlite_insert_columns(values, columns);
  if (!quoted) return fail(std::move(quoted).error());
  const std::vector<std::string_view> placeholders(values.size(), "?");
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_identifier(table), fmt::join(*quoted, ", "),
                     fmt::join(placeholders, ", "));
}

}  // namespace orvane::table_edits
