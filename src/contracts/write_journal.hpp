// The write journal's records as the window sees them (an entry, a page of
// entries, a page of an entry's rows, the kept totals), and the two that are
// also stored: JournalFlags in the entries' flags column and JournalRowOp
// inside every stored row image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace orvane::contracts {

// Where a journaled write came from; stored as the same texts.
enum class JournalSource { grid, editor, revert, agent, data_sync };
ORVANE_ENUM(JournalSource, (grid, "grid"), (editor, "editor"), (revert, "revert"), (agent, "agent"),
            (data_sync, "dataSync"))

// An entry's state; stored as the same texts.
//
//   pending --settle committed--> committed | uncertain (savepoint rollback seen) | notRevertable (no rows)
//   pending --settle rolled back--> (deleted)
//   pending --settle unknown / store opened--> uncertain | notRevertable (no rows)
//   committed, notRevertable (editor) --run reopened--> pending
//   committed, uncertain, partlyReverted --rows forgotten--> forgotten
//   (a pending entry whose rows are forgotten stays pending until it settles)
enum class JournalState { pending, committed, uncertain, reverted, partly_reverted, not_revertable, forgotten };
ORVANE_ENUM(JournalState, (pending, "pending"), (committed, "committed"), (uncertain, "uncertain"),
            (reverted, "reverted"), (partly_reverted, "partlyReverted"), (not_revertable, "notRevertable"),
            (forgotten, "forgotten"))

enum class JournalRowOp { insert, update, delete_ };
ORVANE_ENUM(JournalRowOp, (insert, "insert"), (update, "update"), (delete_, "delete"))

std::string_view journal_source_text(JournalSource source);
std::string_view journal_state_text(JournalState state);
// Unknown texts read as editor and notRevertable.
JournalSource journal_source_of(std::string_view text);
JournalState journal_state_of(std::string_view text);

struct JournalCounts {
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  friend bool operator==(const JournalCounts&, const JournalCounts&) = default;
};
ORVANE_RECORD(JournalCounts, inserted, updated, deleted)

// A child table that a cascading delete reached.
struct JournalCascadeTable {
  std::string schema;
  std::string table;
  std::uint64_t rows = 0;
  friend bool operator==(const JournalCascadeTable&, const JournalCascadeTable&) = default;
};
ORVANE_RECORD(JournalCascadeTable, schema, table, rows)

struct JournalAgent {
  std::string client_name;
  std::string proposal_id;
  std::string proposal_name;
  std::optional<std::string> file_copy;
  friend bool operator==(const JournalAgent&, const JournalAgent&) = default;
};
ORVANE_RECORD(JournalAgent, client_name, proposal_id, proposal_name, file_copy)

// Written with all seven keys in this order, so a set savepoint flag is
// always the text "savepointRollback":true (the commit settlement searches
// for it). Read with every key optional; text that does not read gives the
// defaults (read_journal_flags).
struct JournalFlags {
  bool cascade = false;
  std::vector<JournalCascadeTable> cascade_tables;
  std::vector<std::string> children_not_kept;
  bool triggers = false;
  bool truncated_text = false;
  bool savepoint_rollback = false;
  std::optional<JournalAgent> agent;
  friend bool operator==(const JournalFlags&, const JournalFlags&) = default;
};
ORVANE_RECORD(JournalFlags, cascade, cascade_tables, children_not_kept, triggers, truncated_text,
              savepoint_rollback, agent)

JournalFlags read_journal_flags(std::string_view text);

struct JournalEntry {
  std::string id;
  std::string profile_id;
  JournalSource source = JournalSource::editor;
  std::optional<std::string> run_id;
  std::optional<std::uint32_t> statement_index;
  std::optional<std::string> editor_id;
  std::string schema_name;
  std::string table_name;
  std::string sql_text;
  // Unix milliseconds.
  std::int64_t started_at = 0;
  JournalCounts counts;
  JournalState state = JournalState::not_revertable;
  std::optional<std::string> reason;
  JournalFlags flags;
  std::optional<std::string> reverts;
  std::uint64_t row_count = 0;
  // Can be reverted now: committed, uncertain or partlyReverted, keeps rows,
  // and the profile still points where it pointed at the write.
  bool revertable = false;
  // "Connection changed" when only the target stands in the way.
  std::optional<std::string> blocked;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};
ORVANE_RECORD(JournalEntry, id, profile_id, source, run_id, statement_index, editor_id, schema_name, table_name,
              sql_text, started_at, counts, state, reason, flags, reverts, row_count, revertable, blocked)

// Per profile, the entries that still keep rows.
struct JournalKept {
  std::string profile_id;
  std::uint64_t entries = 0;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const JournalKept&, const JournalKept&) = default;
};
ORVANE_RECORD(JournalKept, profile_id, entries, rows, bytes)

struct JournalPage {
  // Newest first.
  std::vector<JournalEntry> entries;
  bool has_more = false;
  std::uint32_t retention_hours = 720;
};
ORVANE_RECORD(JournalPage, entries, has_more, retention_hours)

struct JournalColumnInfo {
  std::string name;
  std::string type_name;
  bool generated = false;
  friend bool operator==(const JournalColumnInfo&, const JournalColumnInfo&) = default;
};
ORVANE_RECORD(JournalColumnInfo, name, type_name, generated)

struct JournalTableInfo {
  std::string schema;
  std::string table;
  std::vector<JournalColumnInfo> columns;
  std::vector<std::uint32_t> key_columns;
  friend bool operator==(const JournalTableInfo&, const JournalTableInfo&) = default;
};
ORVANE_RECORD(JournalTableInfo, schema, table, columns, key_columns)

struct JournalCellView {
  std::uint32_t column = 0;
  // Display text; none for SQL NULL.
  std::optional<std::string> value;
  friend bool operator==(const JournalCellView&, const JournalCellView&) = default;
};
ORVANE_RECORD(JournalCellView, column, value)

struct JournalRowView {
  std::uint32_t table = 0;
  JournalRowOp op = JournalRowOp::insert;
  std::vector<std::optional<std::string>> key;
  // None for an insert.
  std::optional<std::vector<std::optional<std::string>>> before;
  std::vector<JournalCellView> after;
  friend bool operator==(const JournalRowView&, const JournalRowView&) = default;
};
ORVANE_RECORD(JournalRowView, table, op, key, before, after)

struct JournalRowsPage {
  std::vector<JournalTableInfo> tables;
  // In row-number order.
  std::vector<JournalRowView> rows;
  std::uint64_t offset = 0;
  // The entry's row count.
  std::uint64_t total = 0;
};
ORVANE_RECORD(JournalRowsPage, tables, rows, offset, total)

}  // namespace orvane::contracts
