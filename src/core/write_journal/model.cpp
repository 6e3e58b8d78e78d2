// The stored forms of values and cells, the metadata reader, value display
// and the clock.
#include "core/write_journal/model.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace orvane::write_journal {
namespace {

void fill_defaults(json::Value& value, const json::Value& defaults) {
  if (!value.is_object() || !defaults.is_object()) return;
  for (const auto& [key, fallback] : defaults.items()) {
    if (!value.contains(key)) value[key] = fallback;
  }
}

}  // namespace

JournalMeta read_journal_meta(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  fill_defaults(*parsed, json::to_value(JournalMeta{}));
  auto tables = parsed->find("tables");
  if (tables != parsed->end() && tables->is_array()) {
    const json::Value column_defaults = json::to_value(JournalColumn{});
    for (json::Value& table : *tables) {
      if (!table.is_object()) continue;
      auto columns = table.find("columns");
      if (columns == table.end() || !columns->is_array()) continue;
      for (json::Value& column : *columns) fill_defaults(column, column_defaults);
    }
  }
  auto meta = json::read<JournalMeta>(*parsed);
  if (!meta) return {};
  return std::move(meta).value();
}

std::optional<std::string> display(const UndoValue& value) {
  switch (value.kind) {
    case UndoValue::Kind::null:
      return std::nullopt;
    case UndoValue::Kind::text:
      return value.text;
    case UndoValue::Kind::integer:
      return std::to_string(value.integer);
    case UndoValue::Kind::bytes:
      return "0x" + value.text;
    case UndoValue::Kind::real: {
      if (std::isnan(value.real)) return std::string("NaN");
      if (std::isinf(value.real)) return std::string(value.real > 0 ? "inf" : "-inf");
      // Fixed notation of the largest double needs 309 digits.
      char buffer[400];
      auto written = std::to_chars(buffer, buffer + sizeof(buffer), value.real, std::chars_format::fixed);
      return std::string(buffer, written.ptr);
    }
  }
  return std::nullopt;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  auto millis = duration_cast<milliseconds>(since_epoch).count();
  if (millis < 0) return 0;
  return static_cast<std::int64_t>(millis);
}

}  // namespace orvane::write_journal

namespace orvane::json {

using write_journal::JournalCell;
using write_journal::UndoValue;

bool Codec<UndoValue>::read(const Value& value, UndoValue& out, std::string& error) {
  if (!value.is_object()) {
    error = detail::invalid_type(value, "struct UndoValue");
    return false;
  }
  auto kind = value.find("t");
  if (kind == value.end()) {
    error = "missing field `t`";
    return false;
  }
  if (!kind->is_string()) {
    error = detail::invalid_type(*kind, "a string");
    return false;
  }
  const std::string& letter = kind->get_ref<const std::string&>();
  if (letter == "n") {
    out = UndoValue::null();
    return true;
  }
  auto held = value.find("v");
  if (held == value.end()) {
    error = "missing field `v`";
    return false;
  }
  if (letter == "s" || letter == "b") {
    if (!held->is_string()) {
      error = detail::invalid_type(*held, "a string");
      return false;
    }
    out = letter == "s" ? UndoValue::of_text(held->get<std::string>()) : UndoValue::of_hex(held->get<std::string>());
    return true;
  }
  if (letter == "i") {
    std::int64_t number = 0;
    if (!Codec<std::int64_t>::read(*held, number, error)) return false;
    out = UndoValue::of_integer(number);
    return true;
  }
  if (letter == "r") {
    // JSON has no NaN or infinity: the writer leaves null for them.
    if (held->is_null()) {
      out = UndoValue::of_real(std::numeric_limits<double>::quiet_NaN());
      return true;
    }
    if (!held->is_number()) {
      error = detail::invalid_type(*held, "f64");
      return false;
    }
    out = UndoValue::of_real(held->get<double>());
    return true;
  }
  error = "unknown variant `" + letter + "`, expected one of `n`, `s`, `i`, `r`, `b`";
  return false;
}

Value Codec<UndoValue>::write(const UndoValue& value) {
  Value object = Value::object();
  switch (value.kind) {
    case UndoValue::Kind::null:
      object["t"] = "n";
      break;
    case UndoValue::Kind::text:
      object["t"] = "s";
      object["v"] = value.text;
      break;
    case UndoValue::Kind::integer:
      object["t"] = "i";
      object["v"] = value.integer;
      break;
    case UndoValue::Kind::real:
      object["t"] = "r";
      object["v"] = value.real;
      break;
    case UndoValue::Kind::bytes:
      object["t"] = "b";
      object["v"] = value.text;
      break;
  }
  return object;
}

bool Codec<JournalCell>::read(const Value& value, JournalCell& out, std::string& error) {
  if (!value.is_array()) {
    error = detail::invalid_type(value, "a tuple of size 2");
    return false;
  }
  if (value.size() != 2) {
    error = detail::invalid_length(value.size(), "a tuple of size 2");
    return false;
  }
  return Codec<std::uint64_t>::read(value[0], out.column, error) && Codec<UndoValue>::read(value[1], out.value, error);
}

Value Codec<JournalCell>::write(const JournalCell& cell) {
  return Value::array({Codec<std::uint64_t>::write(cell.column), Codec<UndoValue>::write(cell.value)});
}

}  // namespace orvane::json
