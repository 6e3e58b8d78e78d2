// SQL run records: the cell codec and the conversions of sql_run.hpp.
#include "contracts/sql_run.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/text/byte_scan.hpp"

namespace orvane::contracts {
namespace {

// The object an "unavailable" cell carries as its value.
struct SqlValueUnavailable {
  std::string reason;
};
ORVANE_RECORD(SqlValueUnavailable, reason)

constexpr std::string_view kCellExpectation = "adjacently tagged enum SqlValue";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string_view kind_text(SqlValueKind kind) {
  switch (kind) {
    case SqlValueKind::null: return "null";
    case SqlValueKind::text: return "text";
    case SqlValueKind::number: return "number";
    case SqlValueKind::boolean: return "boolean";
    case SqlValueKind::json: return "json";
    case SqlValueKind::unavailable: return "unavailable";
  }
  return "null";
}

// Reads the content of a cell whose kind is known. `content` is null when
// the object form left "value" out (allowed for "null" only).
bool read_content(SqlValueKind kind, const json::Value* content, SqlValue& out, std::string& error) {
  out = SqlValue{};
  out.kind = kind;
  if (kind == SqlValueKind::null) {
    if (content == nullptr) return true;
    Unit unit;
    return json::Codec<Unit>::read(*content, unit, error);
  }
  if (content == nullptr) {
    error = json::detail::missing_field("value");
    return false;
  }
  switch (kind) {
    case SqlValueKind::text:
    case SqlValueKind::number:
    case SqlValueKind::json:
      return json::Codec<std::string>::read(*content, out.text, error);
    case SqlValueKind::boolean:
      return json::Codec<bool>::read(*content, out.flag, error);
    case SqlValueKind::unavailable: {
      SqlValueUnavailable unavailable;
      if (!json::Codec<SqlValueUnavailable>::read(*content, unavailable, error)) return false;
      out.text = std::move(unavailable.reason);
      return true;
    }
    case SqlValueKind::null:
      break;
  }
  return true;
}

}  // namespace

namespace {

// What standard JSON escaping adds to one byte: a six-character escape (5
// more) for the control characters without a short form; 1 for backspace,
// tab, line feed, form feed and carriage return, for the quote and for the
// backslash; nothing for any other byte.
constexpr std::array<std::uint8_t, 256> kEscapeSurplus = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) table[byte] = 5;
  for (const std::size_t byte : {0x08, 0x09, 0x0A, 0x0C, 0x0D}) table[byte] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  return table;
}();

namespace scan = text::byte_scan;

// The JSON string length of `text` without its quotes (saturating).
std::uint64_t escaped_length(std::string_view text) {
  std::uint64_t surplus = 0;
  std::size_t offset = 0;
  // Words without a byte to escape add nothing.
  for (; text.size() - offset >= 8; offset += 8) {
    const std::uint64_t word = scan::load_word(text.data() + offset);
    if (!scan::any_json_escape(word)) continue;
    for (std::size_t index = offset; index < offset + 8; ++index)
      surplus += kEscapeSurplus[static_cast<unsigned char>(text[index])];
  }
  for (; offset < text.size(); ++offset) surplus += kEscapeSurplus[static_cast<unsigned char>(text[offset])];
  return saturating_add(text.size(), surplus);
}

// Compact lengths of the fixed text around a cell's string:
// {"kind":"text","value":""}, {"kind":"number","value":""},
// {"kind":"unavailable","value":{"reason":""}}.
constexpr std::uint64_t kTextFrame = 26;
constexpr std::uint64_t kNumberFrame = 28;
constexpr std::uint64_t kUnavailableFrame = 44;

}  // namespace

std::uint64_t encoded_size_estimate(const SqlValue& value) {
  switch (value.kind) {
    case SqlValueKind::null:
      return 15;  // {"kind":"null"}
    case SqlValueKind::boolean:
      return value.flag ? 31 : 32;  // {"kind":"boolean","value":true}
    case SqlValueKind::text:
    case SqlValueKind::json:
      return saturating_add(kTextFrame, escaped_length(value.text));
    case SqlValueKind::number:
      return saturating_add(kNumberFrame, escaped_length(value.text));
    case SqlValueKind::unavailable:
      return saturating_add(kUnavailableFrame, escaped_length(value.text));
  }
  return 15;
}

std::uint64_t SqlValue::batch_bytes() const {
  const std::uint64_t length = encoded_size_estimate(*this);
  return saturating_add(saturating_add(length, length), 64);
}

SqlValue RowBudget::admit(SqlValue cell) {
  const std::uint64_t cost = cell.batch_bytes();
  if (remaining_ >= cost) {
    remaining_ -= cost;
    used_ = saturating_add(used_, cost);
    return cell;
  }
  SqlValue marker = SqlValue::unavailable(std::string(reason_));
  const std::uint64_t marker_cost = marker.batch_bytes();
  remaining_ = remaining_ > marker_cost ? remaining_ - marker_cost : 0;
  used_ = saturating_add(used_, marker_cost);
  return marker;
}

void push_hex_digits(std::string& target, std::span<const std::uint8_t> bytes, std::string_view alphabet) {
  // Chunks of 512 bytes through a fixed scratch buffer: one append per
  // chunk, never one per digit.
  constexpr std::size_t kChunk = 512;
  char scratch[kChunk * 2];
  target.reserve(target.size() + bytes.size() * 2);
  for (std::size_t start = 0; start < bytes.size(); start += kChunk) {
    const std::size_t count = std::min(kChunk, bytes.size() - start);
    for (std::size_t index = 0; index < count; ++index) {
      const std::uint8_t byte = bytes[start + index];
      scratch[index * 2] = alphabet[byte >> 4];
      scratch[index * 2 + 1] = alphabet[byte & 0x0F];
    }
    target.append(scratch, count * 2);
  }
}

std::string hex_text(std::string_view prefix, std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(prefix.size() + bytes.size() * 2);
  text.append(prefix);
  push_hex_digits(text, bytes, "0123456789abcdef");
  return text;
}

std::string hex_text(std::string_view prefix, std::string_view bytes) {
  return hex_text(prefix, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size()));
}

std::vector<SqlValue> postgres_row_cells(const PostgresTextRow& row, std::optional<std::uint64_t> value_byte_limit,
                                         RowBudget& budget) {
  std::vector<SqlValue> cells;
  cells.reserve(row.size());
  for (const auto& column : row) {
    SqlValue cell;
    if (!column.has_value()) {
      cell = SqlValue::null_value();
    } else if (value_byte_limit.has_value() && column->size() > *value_byte_limit) {
      cell = SqlValue::unavailable(std::string(kValueOverDisplayLimit));
    } else {
      cell = SqlValue::text_value(*column);
    }
    cells.push_back(budget.admit(std::move(cell)));
  }
  return cells;
}

std::vector<SqlColumn> postgres_column_records(std::span<const std::string> names,
                                               std::optional<std::span<const PostgresColumnType>> types) {
  const bool typed = types.has_value() && types->size() == names.size();
  std::vector<SqlColumn> columns;
  columns.reserve(names.size());
  for (std::size_t column_idx = 0; column_idx < names.size(); ++column_idx) {
    SqlColumn column;
    column.name = names[column_idx];
    if (typed) {
      column.database_type = (*types)[column_idx].display_name;
      column.type_oid = (*types)[column_idx].oid;
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

Result<std::vector<std::string>, CommandError> first_text_column(std::span<const PostgresTextRow> rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.empty() || !row.front().has_value()) {
      return fail(CommandError(CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."));
    }
    texts.push_back(*row.front());
  }
  return texts;
}

std::vector<std::string> unique_export_column_names(std::span<const SqlColumn> columns) {
  std::set<std::string, std::less<>> used;
  // Per base name, the counter to try next: every smaller one was found
  // taken, and names are never given back, so the search resumes there
  // (many equal names stay linear).
  std::map<std::string, std::uint64_t, std::less<>> next_counter;
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    std::string base =
        columns[column_idx].name.empty() ? fmt::format("column_{}", column_idx + 1) : columns[column_idx].name;
    std::string chosen;
    if (!used.contains(base)) {
      chosen = base;
    } else {
      auto& counter = next_counter.try_emplace(base, 2).first->second;
      for (;; ++counter) {
        std::string candidate = fmt::format("{}_{}", base, counter);
        if (!used.contains(candidate)) {
          chosen = std::move(candidate);
          ++counter;
          break;
        }
      }
    }
    used.insert(chosen);
    names.push_back(std::move(chosen));
  }
  return names;
}

std::vector<ParquetField> parquet_columns(std::span<const SqlColumn> columns, std::span<const ExportCellType> kinds) {
  const std::vector<std::string> names = unique_export_column_names(columns);
  std::vector<ParquetField> fields;
  fields.reserve(columns.size());
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    ParquetField field;
    field.name = names[column_idx];
    const ExportCellType kind = column_idx < kinds.size() ? kinds[column_idx] : ExportCellType{};
    switch (kind.kind) {
      case ExportCellKind::integer: field.type = ParquetType::int64; break;
      case ExportCellKind::floating_point: field.type = ParquetType::float64; break;
      case ExportCellKind::decimal:
        field.type = ParquetType::decimal128;
        field.precision = 38;
        field.scale = kind.scale > 38 ? std::uint8_t{38} : kind.scale;
        break;
      case ExportCellKind::boolean: field.type = ParquetType::boolean; break;
      case ExportCellKind::date: field.type = ParquetType::date32; break;
      case ExportCellKind::timestamp: field.type = ParquetType::timestamp_us; break;
      case ExportCellKind::timestamp_tz: field.type = ParquetType::timestamp_us_utc; break;
      case ExportCellKind::text:
      case ExportCellKind::json:
      case ExportCellKind::array:
      case ExportCellKind::unknown: field.type = ParquetType::utf8; break;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace orvane::contracts

namespace orvane::json {

using contracts::SqlValue;
using contracts::SqlValueKind;

bool Codec<SqlValue>::read(const Value& value, SqlValue& out, std::string& error) {
  if (const auto* object = value.get_ptr<const Value::object_t*>()) {
    const Value* kind_value = nullptr;
    const Value* content = nullptr;
    for (const auto& [key, member] : *object) {
      if (key == "kind") {
        if (kind_value != nullptr) {
          error = detail::duplicate_field("kind");
          return false;
        }
        kind_value = &member;
      } else if (key == "value") {
        if (content != nullptr) {
          error = detail::duplicate_field("value");
          return false;
        }
        content = &member;
      }
    }
    if (kind_value == nullptr) {
      error = detail::missing_field("kind");
      return false;
    }
    SqlValueKind kind{};
    if (!Codec<SqlValueKind>::read(*kind_value, kind, error)) return false;
    return contracts::read_content(kind, content, out, error);
  }
  if (const auto* array = value.get_ptr<const Value::array_t*>()) {
    if (array->size() < 2) {
      if (array->size() == 1) {
        SqlValueKind kind{};
        if (!Codec<SqlValueKind>::read((*array)[0], kind, error)) return false;
      }
      error = detail::invalid_length(array->size(), contracts::kCellExpectation);
      return false;
    }
    SqlValueKind kind{};
    if (!Codec<SqlValueKind>::read((*array)[0], kind, error)) return false;
    if (!contracts::read_content(kind, &(*array)[1], out, error)) return false;
    if (array->size() > 2) {
      error = detail::invalid_length(array->size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  error = detail::invalid_type(value, contracts::kCellExpectation);
  return false;
}

Value Codec<SqlValue>::write(const SqlValue& value) {
  Value result(Value::value_t::object);
  auto& object = *result.get_ptr<Value::object_t*>();
  object.emplace_back("kind", std::string(contracts::kind_text(value.kind)));
  switch (value.kind) {
    case SqlValueKind::null: break;
    case SqlValueKind::text:
    case SqlValueKind::number:
    case SqlValueKind::json: object.emplace_back("value", value.text); break;
    case SqlValueKind::boolean: object.emplace_back("value", value.flag); break;
    case SqlValueKind::unavailable: {
      Value reason(Value::value_t::object);
      reason.get_ptr<Value::object_t*>()->emplace_back("reason", value.text);
      object.emplace_back("value", std::move(reason));
      break;
    }
  }
  return result;
}

void Codec<SqlValue>::write_text(std::string& out, const SqlValue& value) {
  out.append(R"({"kind":")");
  out.append(contracts::kind_text(value.kind));
  out.push_back('"');
  switch (value.kind) {
    case SqlValueKind::null: break;
    case SqlValueKind::text:
    case SqlValueKind::number:
    case SqlValueKind::json:
      out.append(R"(,"value":)");
      detail::append_quoted(out, value.text);
      break;
    case SqlValueKind::boolean:
      out.append(R"(,"value":)");
      out.append(value.flag ? "true" : "false");
      break;
    case SqlValueKind::unavailable:
      out.append(R"(,"value":{"reason":)");
      detail::append_quoted(out, value.text);
      out.push_back('}');
      break;
  }
  out.push_back('}');
}

}  // namespace orvane::json
