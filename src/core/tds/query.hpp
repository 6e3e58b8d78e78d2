// A parameterised SQL Server request as the TDS client runs it: the text is
// sent through sp_executesql and the values become @P1, @P2, ... in order,
// each declared with the SQL Server type of its value.
//
// Only the value kinds that parameter binding needs exist so far: a Unicode
// string (or null) and a signed 64-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::tds {

// One TDS value.
struct ColumnData {
  enum class Kind { string, i64 };

  Kind kind = Kind::string;
  std::optional<std::string> text;  // String: the UTF-8 text, none for null
  std::int64_t integer = 0;         // I64

  static ColumnData string(std::optional<std::string> value) {
    ColumnData data;
    data.text = std::move(value);
    return data;
  }
  static ColumnData i64(std::int64_t value) {
    ColumnData data;
    data.kind = Kind::i64;
    data.integer = value;
    return data;
  }

  friend bool operator==(const ColumnData&, const ColumnData&) = default;
};

struct Query {
  std::string text;
  std::vector<ColumnData> values;  // @P1, @P2, ... in order

  friend bool operator==(const Query&, const Query&) = default;
};

}  // namespace orvane::tds
