// SQL Server cell readers and type labels (see sqlserver_cells.hpp).
#include "core/connections/sqlserver_cells.hpp"

#include "contracts/postgres_catalog.hpp"

namespace orvane::connections::sqlserver {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Read as the negative magnitude, so the smallest value fits too.
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

}  // namespace

std::optional<std::string> cell_text(const SqlServerRow& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& cell = row[index];
  if (cell.type == SqlServerCell::Type::null) return std::nullopt;
  return cell.text;
}

Result<std::string> required_text(const SqlServerRow& row, std::size_t index) {
  auto text = cell_text(row, index);
  if (!text) return fail(contracts::catalog_metadata_failed());
  return std::move(*text);
}

std::optional<std::int64_t> cell_i64(const SqlServerRow& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& cell = row[index];
  switch (cell.type) {
    case SqlServerCell::Type::int32:
    case SqlServerCell::Type::uint8:
      return cell.number;
    case SqlServerCell::Type::other:
      if (!cell.text) return std::nullopt;
      return parse_integer(*cell.text);
    default:
      return std::nullopt;
  }
}

std::string sqlserver_type_label(std::string_view type_name, std::int64_t max_length, std::int64_t precision,
                                 std::int64_t scale) {
  const std::string name = ascii_lower(type_name);
  auto sized = [&](std::int64_t size) { return name + "(" + std::to_string(size) + ")"; };
  if (name == "char" || name == "varchar" || name == "binary" || name == "varbinary")
    return max_length == -1 ? name + "(max)" : sized(max_length);
  if (name == "nchar" || name == "nvarchar") return max_length == -1 ? name + "(max)" : sized(max_length / 2);
  if (name == "decimal" || name == "numeric")
    return name + "(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
  if (name == "time" || name == "datetime2" || name == "datetimeoffset")
    return scale == 7 ? std::string(type_name) : sized(scale);
  if (name == "timestamp") return "rowversion";
  return std::string(type_name);
}

}  // namespace orvane::connections::sqlserver
