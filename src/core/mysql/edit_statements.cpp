// MySQL and MariaDB grid-edit statements and column-type readers.
#include "core/mysql/edit_statements.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/table_edits/edit_columns.hpp"
#include "core/text/unicode.hpp"

namespace orvane::mysql {
namespace {

std::optional<std::string> param_of(const contracts::TableEditValue& value) {
  if (const auto* text = value.text_value()) return *text;
  return std::nullopt;
}

std::string qualified(std::string_view schema, std::string_view table) {
  return fmt::format("{}.{}", quote_identifier(schema), quote_identifier(table));
}

// The column's type text, or none when the column is not in the list.
std::optional<std::string_view> type_of(const MysqlColumns& columns, std::string_view column) {
  const auto found =
      std::find_if(columns.begin(), columns.end(), [&](const auto& named) { return named.first == column; });
  if (found == columns.end()) return std::nullopt;
  return std::string_view(found->second);
}

// The same, names compared without regard to ASCII case (MySQL column
// names are case-insensitive); the first match.
std::optional<std::string_view> type_of_any_case(const MysqlColumns& columns, std::string_view column) {
  const std::string wanted = text::ascii_lower(column);
  const auto found = std::find_if(columns.begin(), columns.end(),
                                  [&](const auto& named) { return text::ascii_lower(named.first) == wanted; });
  if (found == columns.end()) return std::nullopt;
  return std::string_view(found->second);
}

// The width of a BIT column: the number in "bit(n)" when it is 1..64, else 1.
unsigned bit_width(std::string_view type) {
  const std::string lowered = text::ascii_lower(text::trim_unicode_space(type));
  std::string_view rest(lowered);
  if (!rest.starts_with("bit(") || !rest.ends_with(")")) return 1;
  rest = rest.substr(4, rest.size() - 5);
  rest = text::trim_unicode_space(rest);
  if (rest.starts_with("+")) rest.remove_prefix(1);
  unsigned width = 0;
  if (rest.empty() || rest.size() > 3) return 1;
  for (char c : rest) {
    if (c < '0' || c > '9') return 1;
    width = width * 10 + static_cast<unsigned>(c - '0');
  }
  return width >= 1 && width <= 64 ? width : 1;
}

std::string value_placeholder(std::optional<std::string_view> type) {
  return mysql_is_bit(type) ? "CAST(? AS UNSIGNED)" : "?";
}

// "`c` = ?" naming a row by one key column.
std::string key_predicate(std::string_view column, std::optional<std::string_view> type) {
  return fmt::format("{} = {}", quote_identifier(column), value_placeholder(type));
}

// The column still holds the value the grid loaded: BIT as a number,
// anything else by its text form, which is how the grid read it (a FLOAT
// compared as a number would never equal its own decimal text). NULL
// matches NULL.
std::string guard_predicate(std::string_view column, std::optional<std::string_view> type) {
  if (mysql_is_bit(type)) return fmt::format("{} <=> CAST(? AS UNSIGNED)", quote_identifier(column));
  return fmt::format("CAST({} AS CHAR) <=> ?", quote_identifier(column));
}

// At least one key column, one value per column, every name acceptable.
bool whole_identity(const contracts::TableRowIdentity& identity) {
  if (identity.columns.empty() || identity.values.size() != identity.columns.size()) return false;
  return std::all_of(identity.columns.begin(), identity.columns.end(),
                     [](const std::string& column) { return table_edits::valid_column_name(column); });
}

bool names_identity_column(const contracts::TableRowIdentity& identity, std::string_view column) {
  return std::find(identity.columns.begin(), identity.columns.end(), column) != identity.columns.end();
}

}  // namespace

Result<std::optional<std::string>> mysql_write_value(std::optional<std::string_view> type,
                                                     const std::optional<std::string>& value) {
  if (!value || !mysql_is_bit(type)) return value;
  const unsigned width = bit_width(*type);
  const std::string_view digits = text::trim_unicode_space(*value);
  bool fits = !digits.empty();
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      fits = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) {
      fits = false;
      break;
    }
    number = number * 10 + digit;
  }
  const std::uint64_t largest = width == 64 ? UINT64_MAX : (std::uint64_t{1} << width) - 1;
  if (fits && number <= largest) return std::optional<std::string>(std::to_string(number));
  return fail(CommandError{CommandErrorCode::table_edit_invalid_value,
                           fmt::format("One or more table edits are invalid. A BIT({}) value is a whole number "
                                       "from 0 to {}, and \"{}\" is not.",
                                       width, largest, text::prefix_code_points(digits, 40))});
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

bool mysql_is_bit(std::optional<std::string_view> type) {
  if (!type) return false;
  const std::string normalised = text::ascii_lower(text::trim_unicode_space(*type));
  return normalised == "bit" || normalised.rfind("bit(", 0) == 0;
}

std::vector<std::string> mysql_enum_values(std::string_view column_type) {
  constexpr std::string_view kOpen = "enum(";
  if (column_type.size() < kOpen.size() + 1 || text::ascii_lower(column_type.substr(0, kOpen.size())) != kOpen ||
      column_type.back() != ')') {
    return {};
  }
  const std::string_view inner = column_type.substr(kOpen.size(), column_type.size() - kOpen.size() - 1);

  std::vector<std::string> values;
  std::size_t pos = 0;
  while (pos < inner.size()) {
    if (inner[pos] != '\'') {
      ++pos;  // commas and spaces between values
      continue;
    }
    ++pos;
    std::string value;
    bool closed = false;
    while (pos < inner.size()) {
      const char c = inner[pos];
      if (c == '\\' && pos + 1 < inner.size()) {
        value += inner[pos + 1];
        pos += 2;
      } else if (c == '\\') {
        ++pos;  // a backslash with nothing after it: the value never closes
      } else if (c == '\'' && pos + 1 < inner.size() && inner[pos + 1] == '\'') {
        value += '\'';
        pos += 2;
      } else if (c == '\'') {
        ++pos;
        closed = true;
        break;
      } else {
        value += c;
        ++pos;
      }
    }
    if (!closed) break;
    values.push_back(std::move(value));
  }
  return values;
}

Result<table_edits::EditStatement> build_mysql_update(std::string_view schema, std::string_view table,
                                                      const contracts::TableEditRowChange& row,
                                                      const MysqlColumns& columns) {
  const auto& identity = row.identity;
  if (!whole_identity(identity) || row.changes.empty()) return fail(table_edits::invalid_edit());
  for (const auto& change : row.changes) {
    if (!table_edits::valid_column_name(change.column) || names_identity_column(identity, change.column)) {
      return fail(table_edits::invalid_edit());
    }
  }

  std::vector<std::string> assignments;
  std::vector<std::string> predicates;
  table_edits::EditStatement statement;
  for (const auto& change : row.changes) {
    assignments.push_back(fmt::format("{} = {}", quote_identifier(change.column),
                                      value_placeholder(type_of_any_case(columns, change.column))));
  }
  for (const auto& column : identity.columns) {
    predicates.push_back(key_predicate(column, type_of_any_case(columns, column)));
  }
  for (const auto& change : row.changes) {
    predicates.push_back(guard_predicate(change.column, type_of_any_case(columns, change.column)));
  }

  for (const auto& change : row.changes) {
    auto value = mysql_write_value(type_of_any_case(columns, change.column), param_of(change.proposed));
    if (!value) return fail(std::move(value).error());
    statement.params.push_back(std::move(*value));
  }
  for (const auto& value : identity.values) statement.params.emplace_back(value);
  for (const auto& change : row.changes) statement.params.push_back(param_of(change.original));

  statement.sql = fmt::format("UPDATE {} SET {} WHERE {}", qualified(schema, table), fmt::join(assignments, ", "),
                              fmt::join(predicates, " AND "));
  return statement;
}

Result<table_edits::EditStatement> build_mysql_delete(std::string_view schema, std::string_view table,
                                                      const contracts::TableEditDelete& removal,
                                                      const MysqlColumns& columns) {
  const auto& identity = removal.identity;
  if (!whole_identity(identity)) return fail(table_edits::invalid_edit());

  std::vector<std::string> predicates;
  table_edits::EditStatement statement;
  for (std::size_t key_idx = 0; key_idx < identity.columns.size(); ++key_idx) {
    const auto& column = identity.columns[key_idx];
    const auto type = type_of(columns, column);
    if (!type) return fail(table_edits::invalid_edit());
    predicates.push_back(key_predicate(column, type));
    statement.params.emplace_back(identity.values[key_idx]);
  }
  for (const auto& original : removal.original) {
    if (!table_edits::valid_column_name(original.column)) return fail(table_edits::invalid_edit());
    const auto type = type_of(columns, original.column);
    if (!type) return fail(table_edits::invalid_edit());
    predicates.push_back(guard_predicate(original.column, type));
    statement.params.push_back(param_of(original.value));
  }
  statement.sql =
      fmt::format("DELETE FROM {} WHERE {}", qualified(schema, table), fmt::join(predicates, " AND "));
  return statement;
}

Result<table_edits::EditStatement> build_mysql_insert(std::string_view schema, std::string_view table,
                                                      const contracts::TableEditInsert& insert,
                                                      const MysqlColumns& columns) {
  auto parts = table_edits::mysql_insert_values(insert.values, columns);
  if (!parts) return fail(std::move(parts).error());
  std::vector<std::string_view> column_parts;
  std::vector<std::string_view> placeholders;
  for (const auto& [column, placeholder] : *parts) {
    column_parts.push_back(column);
    placeholders.push_back(placeholder);
  }
  table_edits::EditStatement statement;
  statement.sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", qualified(schema, table),
                              fmt::join(column_parts, ", "), fmt::join(placeholders, ", "));
  for (const auto& value : insert.values) {
    auto written = mysql_write_value(type_of(columns, value.column), param_of(value.value));
    if (!written) return fail(std::move(written).error());
    statement.params.push_back(std::move(*written));
  }
  return statement;
}

CommandError mysql_edit_rejection(const DriverError& error) {
  CommandError rejection{CommandErrorCode::table_edit_constraint_failed,
                         "The database rejected one or more table edits."};
  if (error.server) return std::move(rejection).with_server_message(error.server->message);
  return rejection;
}

}  // namespace orvane::mysql
