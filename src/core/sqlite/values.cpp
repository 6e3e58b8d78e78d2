// Shared pieces of the SQLite reads (see values.hpp).
#include "core/sqlite/values.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "core/text/unicode.hpp"

namespace orvane::sqlite {

std::string quote_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string sqlite_real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 0.000001 && magnitude < 1e21)) {
    auto written = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
  }
  auto written = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string text(buffer, written.ptr);
  // to_chars writes at least two exponent digits ("5e-07"): drop the
  // leading zeros of the exponent.
  const auto mark = text.find('e');
  if (mark == std::string::npos || mark + 2 > text.size()) return text;
  std::size_t digits = mark + 2;
  std::size_t first = digits;
  while (first + 1 < text.size() && text[first] == '0') ++first;
  text.erase(digits, first - digits);
  return text;
}

std::optional<std::string> sqlite_value_as_text(const Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case ColumnType::null:
      return std::nullopt;
    case ColumnType::integer:
      return std::to_string(statement.column_int64(column));
    case ColumnType::real:
      return sqlite_real_text(statement.column_double(column));
    case ColumnType::blob:
      return fmt::format("<binary \u00b7 {} bytes>", sqlite3_column_bytes(statement.handle(), column));
    case ColumnType::text:
      break;
  }
  return text::to_utf8_lossy(statement.column_text_view(column));
}

contracts::PostgresPreviewDisplayKind sqlite_display_kind(std::string_view declared_type) {
  using Kind = contracts::PostgresPreviewDisplayKind;
  std::string lower(declared_type);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("bool")) return Kind::boolean;
  if (has("json")) return Kind::json;
  if (has("date") || has("time")) return Kind::temporal;
  if (has("blob")) return Kind::binary;
  if (has("int") || has("real") || has("floa") || has("doub") || has("num") || has("dec")) return Kind::numeric;
  return Kind::text;
}

Result<std::optional<std::string>> relation_type(Connection& connection, const std::string& name) {
  auto statement = connection.prepare("SELECT type FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind(1, name); !bound) return fail(std::move(bound).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<std::string>();
  return statement->column_text(0);
}

Result<std::vector<std::pair<std::string, std::string>>> table_columns(Connection& connection,
                                                                        const std::string& table) {
  auto statement = connection.prepare(fmt::format("PRAGMA table_info({})", quote_identifier(table)));
  if (!statement) return fail(std::move(statement).error());
  if (sqlite3_bind_parameter_count(statement->handle()) != 0) {
    return fail(Error{SQLITE_MISUSE, "the column list statement holds parameters"});
  }
  std::vector<std::pair<std::string, std::string>> columns;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    columns.emplace_back(statement->column_text(1).value_or(std::string()),
                         statement->column_text(2).value_or(std::string()));
  }
  return columns;
}

namespace {

// A signed 64-bit decimal with an optional sign; nothing otherwise.
std::optional<std::int64_t> parse_estimate(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word == "-") return std::nullopt;
  std::int64_t value = 0;
  auto parsed = std::from_chars(word.data(), word.data() + word.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::unordered_map<std::string, std::int64_t> sqlite_stat_row_estimates(Connection& connection) {
  std::unordered_map<std::string, std::int64_t> estimates;
  auto statement = connection.prepare("SELECT tbl, stat FROM sqlite_stat1");
  if (!statement) return estimates;
  for (;;) {
    auto row = statement->step();
    if (!row || !*row) break;
    if (statement->column_is_null(1) || statement->column_is_null(0)) continue;
    std::string table(statement->column_text_view(0));
    std::string_view stat = statement->column_text_view(1);
    std::size_t start = 0;
    while (start < stat.size() && is_white(stat[start])) ++start;
    std::size_t end = start;
    while (end < stat.size() && !is_white(stat[end])) ++end;
    auto estimate = parse_estimate(stat.substr(start, end - start));
    if (!estimate) continue;
    estimates.emplace(std::move(table), *estimate);
  }
  return estimates;
}

}  // namespace orvane::sqlite
