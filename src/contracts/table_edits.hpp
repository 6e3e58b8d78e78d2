// The records of a grid edit batch: the request of apply_table_edits, the
// change set and its members, a cell value, and how a batch ends (the
// outcome of a batch that went through, the failure of one that did not).
// Shared by every engine.
//
// Read leniently (unknown keys ignored; the lists marked "absent means
// empty" may be left out); a missing required key or a wrong JSON type
// refuses the whole argument. Every engine handles the lists in the order
// rows (updates), deletes, inserts, each from index 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_preview.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {

// A list that may be left out of a request (meaning empty) but not given
// as null.
template <class T>
struct ListOrEmpty : std::vector<T> {
  using std::vector<T>::vector;
  ListOrEmpty() = default;
  ListOrEmpty(std::vector<T> items) : std::vector<T>(std::move(items)) {}
};

}  // namespace orvane::contracts

namespace orvane::json {
namespace detail {
template <class T>
inline constexpr Presence presence_of<contracts::ListOrEmpty<T>> = Presence::defaulted;
}  // namespace detail

template <class T>
struct Codec<contracts::ListOrEmpty<T>> {
  static bool read(const Value& value, contracts::ListOrEmpty<T>& out, std::string& error) {
    return Codec<std::vector<T>>::read(value, static_cast<std::vector<T>&>(out), error);
  }
  static Value write(const contracts::ListOrEmpty<T>& value) {
    return Codec<std::vector<T>>::write(static_cast<const std::vector<T>&>(value));
  }
};
}  // namespace orvane::json

namespace orvane::contracts {

// A cell value: {"kind":"text","value":...} or {"kind":"null"}. Every
// non-null value travels as text; the database converts it.
struct TableEditValue {
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  std::variant<Text, Null> value = Null{};

  static TableEditValue text(std::string value) { return {Text{std::move(value)}}; }
  static TableEditValue null() { return {Null{}}; }
  bool is_null() const { return std::holds_alternative<Null>(value); }
  // The text of a Text value; none for NULL.
  const std::string* text_value() const {
    const auto* held = std::get_if<Text>(&value);
    return held ? &held->value : nullptr;
  }

  friend bool operator==(const TableEditValue&, const TableEditValue&) = default;
};

}  // namespace orvane::contracts

namespace orvane::json {
template <>
struct Codec<contracts::TableEditValue> {
  static bool read(const Value& value, contracts::TableEditValue& out, std::string& error);
  static Value write(const contracts::TableEditValue& value);
};
}  // namespace orvane::json

namespace orvane::contracts {

struct TableEditCellChange {
  std::string column;
  TableEditValue original;
  TableEditValue proposed;

  friend bool operator==(const TableEditCellChange&, const TableEditCellChange&) = default;
};
ORVANE_RECORD(TableEditCellChange, column, original, proposed)

struct TableEditRowChange {
  TableRowIdentity identity;
  std::vector<TableEditCellChange> changes;

  friend bool operator==(const TableEditRowChange&, const TableEditRowChange&) = default;
};
ORVANE_RECORD(TableEditRowChange, identity, changes)

// TableEditInsertValue and TableEditCellValue have one shape.
struct TableEditInsertValue {
  std::string column;
  TableEditValue value;

  friend bool operator==(const TableEditInsertValue&, const TableEditInsertValue&) = default;
};
ORVANE_RECORD(TableEditInsertValue, column, value)
using TableEditCellValue = TableEditInsertValue;

struct TableEditInsert {
  std::vector<TableEditInsertValue> values;  // empty: a row of defaults

  friend bool operator==(const TableEditInsert&, const TableEditInsert&) = default;
};
ORVANE_RECORD(TableEditInsert, values)

struct TableEditDelete {
  TableRowIdentity identity;
  ListOrEmpty<TableEditCellValue> original;  // further loaded values, as guards

  friend bool operator==(const TableEditDelete&, const TableEditDelete&) = default;
};
ORVANE_RECORD(TableEditDelete, identity, original)

struct TableEditChangeSet {
  std::string pane_id;
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
  std::string session_generation;
  ListOrEmpty<TableEditRowChange> rows;
  ListOrEmpty<TableEditInsert> inserts;
  ListOrEmpty<TableEditDelete> deletes;

  friend bool operator==(const TableEditChangeSet&, const TableEditChangeSet&) = default;
};
ORVANE_RECORD(TableEditChangeSet, pane_id, profile_id, schema_name, table_name, session_generation, rows, inserts,
              deletes)

struct ApplyTableEditsRequest {
  TableEditChangeSet changes;
  // One per change (rows, then deletes, then inserts) to match them up.
  ListOrEmpty<std::string> history_sql;
};
ORVANE_RECORD(ApplyTableEditsRequest, changes, history_sql)

enum class TableEditChangeKind { update, delete_, insert };
ORVANE_ENUM(TableEditChangeKind, (update, "update"), (delete_, "delete"), (insert, "insert"))

struct TableEditFailedChange {
  TableEditChangeKind kind = TableEditChangeKind::update;
  std::uint64_t index = 0;  // position in its list, from 0

  friend bool operator==(const TableEditFailedChange&, const TableEditFailedChange&) = default;
};
ORVANE_RECORD(TableEditFailedChange, kind, index)

// What a rejected batch reports in place of a plain CommandError. Written
// {"code","message"} plus "failedChange" when known and "keptChanges" when
// not 0.
struct TableEditFailure {
  CommandErrorCode code = CommandErrorCode::table_edit_invalid_value;
  std::string message;
  std::optional<TableEditFailedChange> failed_change;
  std::uint32_t kept_changes = 0;

  // The error's code and message with the failed change; a conflict on an
  // update or delete whose identity is whole names the row instead.
  static TableEditFailure in_change_set(CommandError error, std::optional<TableEditFailedChange> failed_change,
                                        const TableEditChangeSet& changes);
  // Adds the sentence about the changes that stayed saved on a table whose
  // storage engine cannot roll back; a count of 0 changes nothing.
  static TableEditFailure with_kept_changes(TableEditFailure failure, std::uint32_t kept, std::string_view engine);

  // The JSON object the command is rejected with.
  json::Value to_json() const;
  std::string to_json_text() const;

  friend bool operator==(const TableEditFailure&, const TableEditFailure&) = default;
};

// "id = 42, region = eu-west": the pairs in step, values longer than 40
// characters cut to 39 and "…".
std::string row_label(const std::vector<std::string>& columns, const std::vector<std::string>& values);

enum class TableEditOutcomeStatus { committed, uncertain };
ORVANE_ENUM(TableEditOutcomeStatus, (committed, "committed"), (uncertain, "uncertain"))

// A batch that went through, as each engine's application answers it.
struct TableEditOutcome {
  std::uint32_t rows_affected = 0;  // additions saturate
  TableEditOutcomeStatus status = TableEditOutcomeStatus::committed;

  // Adds with saturation at the largest 32-bit count.
  void add_rows(std::uint64_t count);

  friend bool operator==(const TableEditOutcome&, const TableEditOutcome&) = default;
};

}  // namespace orvane::contracts
