#include "core/connections/sqlserver_pages.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <set>
#include <utility>

namespace orvane::sqlserver {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> column_data_text(const tds::ColumnData& cell) {
  if (cell.kind == tds::ColumnData::Kind::i64) return std::to_string(cell.integer);
  return cell.text;
}

std::optional<std::int64_t> cell_i64(std::span<const tds::ColumnData> row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& cell = row[index];
  if (cell.kind == tds::ColumnData::Kind::i64) return cell.integer;
  if (!cell.text) return std::nullopt;
  std::string_view text = trim(*cell.text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace orvane::sqlserver

namespace orvane::sqlserver_object_pages {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> cell_text(std::span<const tds::ColumnData> row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  return sqlserver::column_data_text(row[index]);
}

std::optional<std::int32_t> read_i32(std::string_view digits) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string like_contains(std::string_view text) {
  std::string pattern = "%";
  pattern.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '%': pattern += "[%]"; break;
      case '_': pattern += "[_]"; break;
      case '[': pattern += "[[]"; break;
      default: pattern += c;
    }
  }
  pattern += '%';
  return pattern;
}

std::int32_t version_number(std::string_view version) {
  std::vector<std::string_view> runs;
  std::size_t i = 0;
  while (i < version.size() && runs.size() < 2) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') ++i;
    runs.push_back(version.substr(start, i - start));
  }
  // The major part cannot exceed 214748 without overflowing the product, so
  // the arithmetic is done wide and saturated rather than wrapped.
  std::int64_t result = 0;
  if (!runs.empty())
    if (auto major = read_i32(runs[0])) result = static_cast<std::int64_t>(*major) * 10000;
  if (runs.size() > 1)
    if (auto minor = read_i32(runs[1])) result += static_cast<std::int64_t>(std::min<std::int32_t>(*minor, 99)) * 100;
  if (result > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(result);
}

std::optional<Permission> permission_from(std::span<const tds::ColumnData> row) {
  Permission permission;
  auto grantee = cell_text(row, 0);
  if (!grantee) return std::nullopt;
  permission.grantee = equals_ignoring_ascii_case(*grantee, "public") ? std::string("PUBLIC") : std::move(*grantee);
  permission.grantor = cell_text(row, 1).value_or(std::string());
  auto name = cell_text(row, 2);
  if (!name) return std::nullopt;
  permission.permission = ascii_upper(trimmed(*name));
  auto state = cell_text(row, 3);
  if (!state) return std::nullopt;
  std::string code = trimmed(*state);
  if (code == "G")
    permission.state = PermissionState::granted;
  else if (code == "W")
    permission.state = PermissionState::granted_with_grant_option;
  else if (code == "D")
    permission.state = PermissionState::denied;
  else
    return std::nullopt;
  permission.class_ = sqlserver::cell_i64(row, 4).value_or(1);
  permission.column = cell_text(row, 5);
  return permission;
}

std::string qualified(std::string_view schema, std::string_view name) {
  auto quote = [](std::string& out, std::string_view part) {
    out += '[';
    for (char c : part) {
      out += c;
      if (c == ']') out += ']';
    }
    out += ']';
  };
  std::string out;
  out.reserve(schema.size() + name.size() + 5);
  quote(out, schema);
  out += '.';
  quote(out, name);
  return out;
}

}  // namespace orvane::sqlserver_object_pages

namespace orvane::engine_pages::sequence::sqlserver {

std::vector<contracts::PostgresSequenceGrant> grants(std::span<const sqlserver_object_pages::Permission> permissions,
                                                     std::span<const std::string> shown) {
  using sqlserver_object_pages::PermissionState;
  std::vector<contracts::PostgresSequenceGrant> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& permission : permissions) {
    if (permission.column) continue;
    bool listed = false;
    for (const auto& name : shown) listed = listed || name == permission.permission;
    if (!listed) continue;
    std::string privilege = permission.state == PermissionState::denied ? "DENY " + permission.permission
                                                                        : permission.permission;
    if (!seen.emplace(permission.grantee, privilege).second) continue;
    out.push_back({permission.grantee, std::move(privilege),
                   permission.state == PermissionState::granted_with_grant_option});
  }
  return out;
}

}  // namespace orvane::engine_pages::sequence::sqlserver
