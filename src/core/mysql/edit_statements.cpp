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

// How a request's column name is matched to the table's columns: exactly
// (deletes and inserts), or without regard to ASCII case (updates; MySQL
// column names are case-insensitive).
enum class NameMatch : std::uint8_t { exact, any_case };

// The column's type text (the first match), or none when the column is not
// in the list.
std::optional<std::string_view> type_of(const MysqlColumns& columns, std::string_view column, NameMatch match) {
  const std::string wanted = match == NameMatch::any_case ? text::ascii_lower(column) : std::string(column);
  const auto found = std::find_if(columns.begin(), columns.end(), [&](const auto& named) {
    return match == NameMatch::any_case ? text::ascii_lower(named.first) == wanted : named.first == wanted;
  });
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

// The leading letters of a type text, lower-cased ("bigint(20) unsigned"
// -> "bigint").
std::string type_word(std::string_view lowered) {
  std::size_t end = 0;
  while (end < lowered.size() && lowered[end] >= 'a' && lowered[end] <= 'z') ++end;
  return std::string(lowered.substr(0, end));
}

// "(p,s)" or "(p)" right after the type word: DECIMAL(p,s) when it is a
// valid precision (1..65) and scale (0..38 as MariaDB allows, 30 on MySQL,
// at most p); none otherwise.
std::optional<std::string> decimal_cast_type(std::string_view rest) {
  rest = text::trim_unicode_space(rest);
  if (!rest.starts_with("(")) return std::nullopt;
  const std::size_t close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inside = rest.substr(1, close - 1);
  auto number = [](std::string_view digits) -> std::optional<unsigned> {
    digits = text::trim_unicode_space(digits);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
  };
  const std::size_t comma = inside.find(',');
  const auto precision = number(inside.substr(0, comma));
  const auto scale = comma == std::string_view::npos ? std::optional<unsigned>(0) : number(inside.substr(comma + 1));
  if (!precision || !scale || *precision < 1 || *precision > 65 || *scale > 38 || *scale > *precision)
    return std::nullopt;
  return fmt::format("DECIMAL({},{})", *precision, *scale);
}

// The placeholder of a key value. A text parameter compared with an integer
// or DECIMAL column is compared as a double by MySQL, so two keys that
// differ only beyond 2^53 would both match: the value is cast to the
// column's own family first (SIGNED, UNSIGNED, or DECIMAL with the column's
// precision and scale). BIT keys take the number as BIT values do; any
// other type (or a DECIMAL of unknown size) compares as given.
std::string key_placeholder(std::optional<std::string_view> type) {
  if (!type) return "?";
  if (mysql_is_bit(type)) return "CAST(? AS UNSIGNED)";
  const std::string lowered = text::ascii_lower(text::trim_unicode_space(*type));
  const std::string word = type_word(lowered);
  static constexpr std::string_view kIntegers[] = {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"};
  if (std::find(std::begin(kIntegers), std::end(kIntegers), word) != std::end(kIntegers)) {
    const bool is_unsigned = lowered.find("unsigned") != std::string::npos;
    return is_unsigned ? "CAST(? AS UNSIGNED)" : "CAST(? AS SIGNED)";
  }
  if (word == "decimal" || word == "numeric" || word == "dec" || word == "fixed") {
    if (auto cast_type = decimal_cast_type(std::string_view(lowered).substr(word.size())))
      return fmt::format("CAST(? AS {})", *cast_type);
  }
  return "?";
}

// "`c` = ?" naming a row by one key column (the placeholder in the column's
// family, above).
std::string key_predicate(std::string_view column, std::optional<std::string_view> type) {
  return fmt::format("{} = {}", quote_identifier(column), key_placeholder(type));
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
  std::vector<std::optional<std::string_view>> change_types;
  for (const auto& change : row.changes) change_types.push_back(type_of(columns, change.column, NameMatch::any_case));
  for (std::size_t change_idx = 0; change_idx < row.changes.size(); ++change_idx) {
    assignments.push_back(fmt::format("{} = {}", quote_identifier(row.changes[change_idx].column),
                                      value_placeholder(change_types[change_idx])));
  }
  for (const auto& column : identity.columns) {
    predicates.push_back(key_predicate(column, type_of(columns, column, NameMatch::any_case)));
  }
  for (std::size_t change_idx = 0; change_idx < row.changes.size(); ++change_idx) {
    predicates.push_back(guard_predicate(row.changes[change_idx].column, change_types[change_idx]));
  }

  for (std::size_t change_idx = 0; change_idx < row.changes.size(); ++change_idx) {
    const auto& change = row.changes[change_idx];
    auto value = mysql_write_value(change_types[change_idx], param_of(change.proposed));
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
    const auto type = type_of(columns, column, NameMatch::exact);
    if (!type) return fail(table_edits::invalid_edit());
    predicates.push_back(key_predicate(column, type));
    statement.params.emplace_back(identity.values[key_idx]);
  }
  for (const auto& original : removal.original) {
    if (!table_edits::valid_column_name(original.column)) return fail(table_edits::invalid_edit());
    const auto type = type_of(columns, original.column, NameMatch::exact);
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
    auto written = mysql_write_value(type_of(columns, value.column, NameMatch::exact), param_of(value.value));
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
