// The write journal's model: the image of one written row (JournalRow), the
// description of a journaled table (JournalTable, JournalColumn), an entry's
// metadata (JournalMeta) and one captured write before it is stored
// (CapturedEntry). JournalRow and JournalMeta are stored formats: row images
// live as JSON arrays inside the compressed chunks of write_journal_chunks,
// the metadata as the columns text of write_journal_entries, so their JSON
// forms never change key by key.
//
// This is the part of the model that the local store needs; building row
// images and describing tables join with the capture paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/write_journal.hpp"
#include "core/json/codec.hpp"

namespace orvane::write_journal {

// One column value kept for undo. Stored as {"t": kind letter, "v": value}
// ("v" left out for null); bytes are kept as lower-case hexadecimal text.
struct UndoValue {
  enum class Kind { null, text, integer, real, bytes };
  Kind kind = Kind::null;
  // The text, or the hexadecimal digits of bytes.
  std::string text;
  std::int64_t integer = 0;
  double real = 0.0;

  static UndoValue null() { return {}; }
  static UndoValue of_text(std::string value) { return {Kind::text, std::move(value), 0, 0.0}; }
  static UndoValue of_integer(std::int64_t value) { return {Kind::integer, {}, value, 0.0}; }
  static UndoValue of_real(double value) { return {Kind::real, {}, 0, value}; }
  static UndoValue of_hex(std::string hex) { return {Kind::bytes, std::move(hex), 0, 0.0}; }

  friend bool operator==(const UndoValue&, const UndoValue&) = default;
};

// One value after the write with its column index; stored as the two-element
// array [column index, value].
struct JournalCell {
  std::uint64_t column = 0;
  UndoValue value;
  friend bool operator==(const JournalCell&, const JournalCell&) = default;
};

// The image of one written row. insert: no before, after holds every column;
// update: before holds the whole row, after the changed columns; delete:
// before holds the whole row, after is empty.
struct JournalRow {
  // Index into the tables of the entry's JournalMeta (0: the written table).
  std::uint64_t table = 0;
  contracts::JournalRowOp op = contracts::JournalRowOp::insert;
  // In the order of the table's key.
  std::vector<UndoValue> key;
  std::optional<std::vector<UndoValue>> before;
  std::vector<JournalCell> after;
  friend bool operator==(const JournalRow&, const JournalRow&) = default;
};
ORVANE_RECORD(JournalRow, table, op, key, before, after)
ORVANE_RECORD_KEYS(JournalRow, (table, "t"), (op, "o"), (key, "k"), (before, "b"), (after, "a"))

enum class ColumnIdentity { always, identity_insert, auto_, plain };
ORVANE_ENUM(ColumnIdentity, (always, "always"), (identity_insert, "identityInsert"), (auto_, "auto"),
            (plain, "plain"))

struct JournalColumn {
  std::string name;
  std::string type_name;
  // The type that parameter values are cast to; empty when none.
  std::string cast;
  bool generated = false;
  std::optional<ColumnIdentity> identity;
  friend bool operator==(const JournalColumn&, const JournalColumn&) = default;
};
ORVANE_RECORD(JournalColumn, name, type_name, cast, generated, identity)

struct JournalTable {
  std::string schema;
  std::string table;
  // In ordinal order; column indexes anywhere in the journal point here.
  std::vector<JournalColumn> columns;
  // Column indexes that identify a row, in key order; may be empty.
  std::vector<std::uint64_t> key;
  friend bool operator==(const JournalTable&, const JournalTable&) = default;
};
ORVANE_RECORD(JournalTable, schema, table, columns, key)

// The journal's own engine names.
enum class Engine { postgres, mysql, sqlite, sql_server };
ORVANE_ENUM(Engine, (postgres, "postgres"), (mysql, "mysql"), (sqlite, "sqlite"), (sql_server, "sqlServer"))

struct JournalMeta {
  std::optional<Engine> engine;
  // Index 0 is the written table; cascade child tables follow.
  std::vector<JournalTable> tables;
  // Session settings the values were read under, as [name, value] pairs.
  std::vector<std::vector<std::string>> settings;
  friend bool operator==(const JournalMeta&, const JournalMeta&) = default;
};
ORVANE_RECORD(JournalMeta, engine, tables, settings)

// Reads the stored metadata text with every key optional; text that does not
// read gives an empty JournalMeta (so does the '{}' left after the rows were
// forgotten).
JournalMeta read_journal_meta(std::string_view text);

// One captured write, complete but not yet stored.
struct CapturedEntry {
  std::string profile_id;
  contracts::JournalSource source = contracts::JournalSource::editor;
  std::optional<std::string> run_id;
  std::optional<std::uint32_t> statement_index;
  std::optional<std::string> editor_id;
  std::optional<std::string> session_generation;
  std::string schema_name;
  std::string table_name;
  // Already redacted and capped.
  std::string sql_text;
  // Unix milliseconds when the capture began.
  std::int64_t started_at = 0;
  contracts::JournalCounts counts;
  contracts::JournalState state = contracts::JournalState::committed;
  std::optional<std::string> reason;
  contracts::JournalFlags flags;
  JournalMeta meta;
  // The id of the entry that a revert entry reverted.
  std::optional<std::string> reverts;
  std::vector<JournalRow> rows;
};

// The text the window shows for a value; none for null. Reals in the
// shortest decimal form that reads back the same, without exponent ("NaN",
// "inf", "-inf" for the others); bytes as "0x" and their hex digits.
std::optional<std::string> display(const UndoValue& value);

// The system clock in Unix milliseconds: 0 before 1970, the largest signed
// 64-bit value past its range.
std::int64_t now_ms();

}  // namespace orvane::write_journal

namespace orvane::json {
template <>
struct Codec<write_journal::UndoValue> {
  static bool read(const Value& value, write_journal::UndoValue& out, std::string& error);
  static Value write(const write_journal::UndoValue& value);
};
template <>
struct Codec<write_journal::JournalCell> {
  static bool read(const Value& value, write_journal::JournalCell& out, std::string& error);
  static Value write(const write_journal::JournalCell& cell);
};
}  // namespace orvane::json
