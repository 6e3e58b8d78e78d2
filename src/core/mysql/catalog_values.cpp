// Pure parts of the MySQL/MariaDB catalog and preview reads (see
// catalog_values.hpp).
#include "core/mysql/catalog_values.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/mysql/edit_statements.hpp"
#include "core/mysql/table_reads.hpp"
#include "core/text/unicode.hpp"

namespace orvane::mysql {
namespace {

using contracts::PostgresPreviewColumn;
using contracts::PostgresPreviewDisplayKind;

CommandError preview_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\v')) text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\v')) text.remove_suffix(1);
  return text;
}

template <class Number>
std::string shortest(Number value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc{}) return fmt::format("{}", value);
  return std::string(buffer, end);
}

}  // namespace

Result<std::string> build_preview_query(std::string_view schema, std::string_view table,
                                        const std::vector<PostgresPreviewColumn>& columns,
                                        const std::vector<contracts::PostgresPreviewSort>& sorts,
                                        const std::vector<std::string>& order_keys, std::string_view filter_sql,
                                        std::uint32_t page_size, std::uint32_t offset) {
  const std::string select_list = columns.empty() ? std::string("NULL") : preview_select_list(columns);

  std::vector<std::string> terms;
  if (!sorts.empty()) {
    if (columns.empty()) return fail(preview_failed());
    for (const auto& sort : sorts) {
      const bool known = std::any_of(columns.begin(), columns.end(),
                                     [&](const PostgresPreviewColumn& column) { return column.name == sort.column; });
      if (!known) return fail(preview_failed());
      terms.push_back(fmt::format("{} {}", quote_identifier(sort.column),
                                  sort.direction == contracts::PostgresPreviewSortDirection::desc ? "DESC" : "ASC"));
    }
  }
  for (const auto& key : order_keys) {
    const bool named = std::any_of(sorts.begin(), sorts.end(),
                                   [&](const contracts::PostgresPreviewSort& sort) { return sort.column == key; });
    if (!named) terms.push_back(fmt::format("{} ASC", quote_identifier(key)));
  }
  const std::string order = terms.empty() ? std::string() : fmt::format("\n ORDER BY {}", fmt::join(terms, ", "));

  const std::uint32_t limit =
      page_size == std::numeric_limits<std::uint32_t>::max() ? page_size : page_size + 1;
  const std::string schema_part = schema.empty() ? std::string("DATABASE()") : quote_identifier(schema);
  return fmt::format("SELECT {} FROM {}.{} WHERE ({}){} LIMIT {} OFFSET {}", select_list, schema_part,
                     quote_identifier(table), filter_sql, order, limit, offset);
}

std::vector<std::string> mysql_order_keys(const std::vector<std::string>& primary_key,
                                          const std::vector<PostgresPreviewColumn>& columns,
                                          bool order_by_all_columns) {
  if (!primary_key.empty()) return primary_key;
  std::vector<std::string> keys;
  if (order_by_all_columns) {
    keys.reserve(columns.size());
    for (const auto& column : columns) keys.push_back(column.name);
  }
  return keys;
}

void mark_unique_indexes(std::vector<PostgresPreviewColumn>& columns, const std::vector<UniqueIndexRow>& rows) {
  std::vector<std::string_view> excluded;
  for (const auto& row : rows) {
    if (!row.column_name || row.prefix) excluded.push_back(row.index_name);
  }
  for (const auto& row : rows) {
    if (std::find(excluded.begin(), excluded.end(), row.index_name) != excluded.end()) continue;
    auto column = std::find_if(columns.begin(), columns.end(),
                               [&](const PostgresPreviewColumn& candidate) { return candidate.name == *row.column_name; });
    if (column == columns.end()) continue;
    column->unique_indexes.push_back(
        contracts::PostgresPreviewIndex{row.index_name, static_cast<std::uint32_t>(std::max(row.position, 0))});
  }
}

std::vector<std::string> mariadb_json_columns(const std::vector<CheckConstraint>& checks) {
  constexpr std::string_view kOpen = "json_valid(`";
  constexpr std::string_view kClose = "`)";
  std::vector<std::string> names;
  for (const auto& check : checks) {
    const std::string_view clause = text::trim_unicode_space(check.clause);
    if (clause.size() < 14 || !clause.starts_with(kOpen) || !clause.ends_with(kClose)) continue;
    const std::string_view inner = clause.substr(kOpen.size(), clause.size() - kOpen.size() - kClose.size());
    std::string name;
    bool accepted = true;
    for (std::size_t position = 0; position < inner.size(); ++position) {
      if (inner[position] != '`') {
        name += inner[position];
        continue;
      }
      if (position + 1 < inner.size() && inner[position + 1] == '`') {
        name += '`';
        ++position;
        continue;
      }
      accepted = false;
      break;
    }
    if (accepted) names.push_back(std::move(name));
  }
  return names;
}

PostgresPreviewDisplayKind mysql_display_kind(std::string_view data_type) {
  const std::string type = text::ascii_lower(data_type);
  for (std::string_view numeric : {"int", "bit", "float", "bigint", "double", "tinyint", "integer", "decimal",
                                   "numeric", "smallint", "mediumint"}) {
    if (type == numeric) return PostgresPreviewDisplayKind::numeric;
  }
  if (type == "json") return PostgresPreviewDisplayKind::json;
  for (std::string_view temporal : {"date", "time", "year", "datetime", "timestamp"}) {
    if (type == temporal) return PostgresPreviewDisplayKind::temporal;
  }
  for (std::string_view binary : {"blob", "binary", "tinyblob", "longblob", "varbinary", "mediumblob"}) {
    if (type == binary) return PostgresPreviewDisplayKind::binary;
  }
  return PostgresPreviewDisplayKind::text;
}

std::optional<std::vector<std::string>> mysql_type_options(std::string_view column_type, std::string_view keyword) {
  const std::string_view type = trim_ascii(column_type);
  if (type.size() < keyword.size() + 2 || text::ascii_lower(type.substr(0, keyword.size())) != keyword ||
      type[keyword.size()] != '(' || type.back() != ')') {
    return std::nullopt;
  }
  const std::string_view inner = type.substr(keyword.size() + 1, type.size() - keyword.size() - 2);
  std::vector<std::string> values;
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < inner.size() && is_blank(inner[at])) ++at;
  };
  skip_blanks();
  if (at == inner.size()) return values;
  while (true) {
    skip_blanks();
    if (at >= inner.size() || inner[at] != '\'') return std::nullopt;
    ++at;
    std::string value;
    bool closed = false;
    while (at < inner.size()) {
      const char c = inner[at];
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      if (c == '\\') {
        if (at + 1 >= inner.size()) return std::nullopt;
        if (static_cast<unsigned char>(inner[at + 1]) >= 0x80) return std::nullopt;
        value += inner[at + 1];
        at += 2;
      } else if (c == '\'') {
        if (at + 1 < inner.size() && inner[at + 1] == '\'') {
          value += '\'';
          at += 2;
        } else {
          ++at;
          closed = true;
          break;
        }
      } else {
        value += c;
        ++at;
      }
    }
    if (!closed) return std::nullopt;
    values.push_back(std::move(value));
    skip_blanks();
    if (at == inner.size()) return values;
    if (inner[at] != ',') return std::nullopt;
    ++at;
  }
}

bool mysql_column_auto_increment(std::string_view extra) {
  return text::ascii_lower(extra).find("auto_increment") != std::string::npos;
}

bool mysql_column_generated(std::string_view extra) {
  const std::string lowered = text::ascii_lower(extra);
  return lowered.find("generated") != std::string::npos && lowered.find("default_generated") == std::string::npos;
}

std::string mysql_value_as_text(const MysqlValue& value) {
  struct Visitor {
    std::string operator()(const std::string& bytes) const { return text::to_utf8_lossy(bytes); }
    std::string operator()(std::int64_t number) const { return fmt::format("{}", number); }
    std::string operator()(std::uint64_t number) const { return fmt::format("{}", number); }
    std::string operator()(float number) const { return shortest(number); }
    std::string operator()(double number) const { return shortest(number); }
    std::string operator()(const MysqlDateTime& at) const {
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", at.year, at.month, at.day, at.hour, at.minute,
                         at.second);
    }
    std::string operator()(const MysqlTime& span) const {
      return fmt::format("{}{} {:02}:{:02}:{:02}", span.negative ? "-" : "", span.days, span.hours, span.minutes,
                         span.seconds);
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::mysql
