// MySQL/MariaDB result values, warnings and diagnostics tests (see
// values.hpp).
#include "core/mysql_sql/values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/text/unicode.hpp"

namespace orvane::mysql_sql {
namespace {

constexpr std::size_t kMaxWarningNotes = 100;
constexpr std::size_t kMaxNoteBytes = 4096;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

std::string_view with_suffix(std::uint32_t flags, std::string_view base, std::string& storage) {
  if ((flags & kUnsignedFlag) == 0) return base;
  storage = fmt::format("{} unsigned", base);
  return storage;
}

// The protocol name of a type code without "MYSQL_TYPE_", lower case.
std::string protocol_name(std::uint32_t type) {
  switch (type) {
    case 20: return "typed_array";
    case 243: return "bool";
    case 244: return "invalid";
    default: return "unknown";
  }
}

bool is_binary_string_type(std::uint32_t type) { return type == 15 || (type >= 249 && type <= 254); }

bool is_number_type(std::uint32_t type) {
  switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9: case 13: case 246: return true;
    default: return false;
  }
}

template <class Float>
std::string shortest_plain(Float value) {
  char buffer[512];
  const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (written.ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, written.ptr);
}

bool unsigned_decimal(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return false;
  std::uint64_t parsed = 0;
  const auto read = std::from_chars(part.data(), part.data() + part.size(), parsed);
  return read.ec == std::errc() && read.ptr == part.data() + part.size();
}

bool valid_alias(std::string_view alias) {
  if (alias.empty()) return false;
  return std::all_of(alias.begin(), alias.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '"' ||
           c == '\'' || c == '`';
  });
}

}  // namespace

contracts::SqlColumn column_metadata(const mysql::ColumnInfo& column) {
  contracts::SqlColumn mapped;
  mapped.name = text::to_utf8_lossy(column.name);
  mapped.nullable = (column.flags & kNotNullFlag) == 0;
  const bool binary = column.charset == kBinaryCharset;
  const auto blob = [&](std::string_view bytes_name, std::string_view text_name) {
    return std::string(binary ? bytes_name : text_name);
  };
  std::string suffixed;
  std::string name;
  switch (column.type) {
    case 0: case 246: name = with_suffix(column.flags, "decimal", suffixed); break;
    case 1: name = with_suffix(column.flags, "tinyint", suffixed); break;
    case 2: name = with_suffix(column.flags, "smallint", suffixed); break;
    case 3: name = with_suffix(column.flags, "int", suffixed); break;
    case 4: name = with_suffix(column.flags, "float", suffixed); break;
    case 5: name = with_suffix(column.flags, "double", suffixed); break;
    case 6: name = "null"; break;
    case 7: case 17: name = "timestamp"; break;
    case 8: name = with_suffix(column.flags, "bigint", suffixed); break;
    case 9: name = with_suffix(column.flags, "mediumint", suffixed); break;
    case 10: case 14: name = "date"; break;
    case 11: case 19: name = "time"; break;
    case 12: case 18: name = "datetime"; break;
    case 13: name = "year"; break;
    case 15: case 253:
      name = (column.flags & kEnumFlag) ? "enum" : (column.flags & kSetFlag) ? "set" : binary ? "varbinary" : "varchar";
      break;
    case 16: name = "bit"; break;
    case 242: name = "vector"; break;
    case 245: name = "json"; break;
    case 247: name = "enum"; break;
    case 248: name = "set"; break;
    case 249: name = blob("tinyblob", "tinytext"); break;
    case 250: name = blob("mediumblob", "mediumtext"); break;
    case 251: name = blob("longblob", "longtext"); break;
    case 252: name = blob("blob", "text"); break;
    case 254:
      name = (column.flags & kEnumFlag) ? "enum" : (column.flags & kSetFlag) ? "set" : binary ? "binary" : "char";
      break;
    case 255: name = "geometry"; break;
    default: name = protocol_name(column.type); break;
  }
  mapped.database_type = std::move(name);
  return mapped;
}

contracts::SqlValue cell_value(const CellInput& value, const mysql::ColumnInfo& column,
                               std::optional<std::uint64_t> value_limit) {
  using contracts::SqlValue;
  return std::visit(
      [&](const auto& held) -> SqlValue {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          return SqlValue::null_value();
        } else if constexpr (std::is_same_v<Held, std::string_view>) {
          if (value_limit && held.size() > *value_limit)
            return SqlValue::unavailable(std::string(contracts::kValueOverDisplayLimit));
          const bool binary_string = column.charset == kBinaryCharset && is_binary_string_type(column.type);
          if (column.type == 16 || column.type == 255 || binary_string)
            return SqlValue::text_value(contracts::hex_text("0x", held));
          if (!text::is_valid_utf8(held)) return SqlValue::unavailable(std::string(kValueNotUtf8));
          if (is_number_type(column.type)) return SqlValue::number_value(std::string(held));
          if (column.type == 245) return SqlValue::json_value(std::string(held));
          return SqlValue::text_value(std::string(held));
        } else if constexpr (std::is_same_v<Held, std::int64_t> || std::is_same_v<Held, std::uint64_t>) {
          return SqlValue::number_value(std::to_string(held));
        } else if constexpr (std::is_same_v<Held, float> || std::is_same_v<Held, double>) {
          return SqlValue::number_value(shortest_plain(held));
        } else if constexpr (std::is_same_v<Held, DateTimeValue>) {
          return SqlValue::text_value(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", held.year, held.month,
                                                  held.day, held.hour, held.minute, held.second, held.microsecond));
        } else {
          const std::uint64_t hours = std::uint64_t{held.days} * 24 + held.hours;
          return SqlValue::text_value(fmt::format("{}{}:{:02}:{:02}.{:06}", held.negative ? "-" : "", hours,
                                                  held.minutes, held.seconds, held.microseconds));
        }
      },
      value);
}

std::vector<contracts::SqlValue> row_values_within(const mysql::RowView& row,
                                                   const std::vector<mysql::ColumnInfo>& columns,
                                                   std::optional<std::uint64_t> value_limit,
                                                   contracts::RowBudget& budget) {
  std::vector<contracts::SqlValue> values;
  values.reserve(columns.size());
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    CellInput input;
    if (column_idx < row.size()) {
      if (const std::optional<std::string_view> bytes = row[column_idx]) input = *bytes;
    }
    values.push_back(budget.admit(cell_value(input, columns[column_idx], value_limit)));
  }
  return values;
}

std::string warning_field(const mysql::TextRow& row, std::size_t column_idx) {
  if (column_idx >= row.size() || !row[column_idx]) return {};
  return text::to_utf8_lossy(*row[column_idx]);
}

std::string warning_count_note(std::uint64_t count) { return fmt::format("The server reported {} warning(s).", count); }

std::string bounded_note(std::string text) {
  if (text.size() <= kMaxNoteBytes) return text;
  std::size_t cut = kMaxNoteBytes;
  // Step back over continuation bytes to the start of the character at the cut.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\xE2\x80\xA6";
  return text;
}

std::vector<std::string> warning_notes(const std::vector<mysql::TextRow>& rows, std::uint64_t count) {
  std::vector<std::string> notes;
  for (std::size_t row_idx = 0; row_idx < rows.size() && row_idx < kMaxWarningNotes; ++row_idx) {
    const mysql::TextRow& row = rows[row_idx];
    notes.push_back(bounded_note(
        fmt::format("{} {}: {}", warning_field(row, 0), warning_field(row, 1), warning_field(row, 2))));
  }
  const std::uint64_t total = std::max<std::uint64_t>(count, rows.size());
  if (notes.size() < total) notes.push_back(fmt::format("\xE2\x80\xA6" "and {} more not shown.", total - notes.size()));
  return notes;
}

runtime::Task<std::vector<std::string>> statement_warnings(RowsQuery query, std::uint64_t count) {
  auto reading = query("SHOW WARNINGS");
  auto rows = co_await std::move(reading);
  if (!rows) co_return std::vector<std::string>{warning_count_note(count)};
  co_return warning_notes(*rows, count);
}

bool reads_statement_diagnostics(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  static constexpr std::string_view kMarks[] = {"row_count(", "warning",     "show errors",
                                                "show count", "diagnostics", "@@error_count"};
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

bool only_reads_one_diagnostic(std::string_view item) {
  const std::vector<std::string_view> words = split_words(item);
  if (words.empty()) return false;
  static constexpr std::string_view kReads[] = {"row_count()", "@@error_count", "@@warning_count",
                                                "@@session.error_count", "@@session.warning_count"};
  if (std::find(std::begin(kReads), std::end(kReads), words[0]) == std::end(kReads)) return false;
  if (words.size() == 1) return true;
  if (words.size() == 2) return words[1] != "as" && valid_alias(words[1]);
  if (words.size() == 3) return words[1] == "as" && valid_alias(words[2]);
  return false;
}

bool only_reads_statement_diagnostics(std::string_view raw) {
  std::string_view trimmed = trim_ascii(raw);
  while (!trimmed.empty() && trimmed.back() == ';') trimmed.remove_suffix(1);
  trimmed = trim_ascii(trimmed);
  const std::string text = text::ascii_lower(trimmed);
  if (text.find("/*") != std::string::npos || text.find("--") != std::string::npos ||
      text.find('#') != std::string::npos)
    return false;
  const std::vector<std::string_view> words = split_words(text);
  if (words.empty()) return false;
  const auto errors_or_warnings = [](std::string_view word) { return word == "errors" || word == "warnings"; };
  if (words[0] == "show") {
    if (words.size() == 2) return errors_or_warnings(words[1]);
    if (words.size() == 3) return words[1] == "count(*)" && errors_or_warnings(words[2]);
    if (words.size() >= 4) {
      if (!errors_or_warnings(words[1]) || words[2] != "limit") return false;
      std::string joined;
      for (std::size_t word_idx = 3; word_idx < words.size(); ++word_idx) joined += words[word_idx];
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = joined.find(',', start);
        const std::string_view part = std::string_view(joined).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!unsigned_decimal(part)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
      }
    }
    return false;
  }
  if (words[0] == "select") {
    const std::string_view rest = trim_ascii(std::string_view(text).substr(6));
    if (rest.empty()) return false;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = rest.find(',', start);
      const std::string_view item = rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (!only_reads_one_diagnostic(item)) return false;
      if (comma == std::string_view::npos) return true;
      start = comma + 1;
    }
  }
  if (words[0] == "get") {
    const bool names_diagnostics =
        std::find(words.begin() + 1, words.end(), std::string_view("diagnostics")) != words.end();
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ' ||
             c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '=' || c == '@';
    });
    return names_diagnostics && plain;
  }
  return false;
}

}  // namespace orvane::mysql_sql
