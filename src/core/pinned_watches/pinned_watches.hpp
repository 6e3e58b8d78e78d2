// Pinned watches: the saved per-table change watches and their change log,
// as records, with their checks, their two local-store tables and the row
// mapping of both. The store operations that use them are ProfileStore
// methods (profiles/pinned_watch_records.cpp); every function here that takes
// a connection expects its caller to hold the store lock.
//
// LEAST FORM: the watch commands and the window's checks are built with the
// server-activity feature; this module has what the local store needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::pinned_watches {

// What a watch looks for. Written with all four keys, null for absent.
struct PinnedWatchRule {
  // "insert", "update" and/or "delete".
  std::vector<std::string> ops;
  // Set together: the column watched for one value.
  std::optional<std::string> column;
  std::optional<std::string> to;
  // Kept unchanged, never interpreted; at most 4000 characters.
  std::optional<std::string> filter;
  friend bool operator==(const PinnedWatchRule&, const PinnedWatchRule&) = default;
};
ORVANE_RECORD(PinnedWatchRule, ops, column, to, filter)

struct PinnedWatchDraft {
  // Absent or null for a new watch.
  std::optional<std::string> id;
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
  std::string name;
  PinnedWatchRule rule;
  std::uint32_t interval_seconds = 0;
  bool enabled = true;
};
ORVANE_RECORD(PinnedWatchDraft, id, profile_id, schema_name, table_name, name, rule, interval_seconds, enabled)

struct PinnedWatch {
  std::string id;
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
  std::string name;
  PinnedWatchRule rule;
  std::uint32_t interval_seconds = 0;
  bool enabled = true;
  std::int64_t created_at = 0;  // Unix ms
  std::int64_t updated_at = 0;  // Unix ms
};
ORVANE_RECORD(PinnedWatch, id, profile_id, schema_name, table_name, name, rule, interval_seconds, enabled, created_at,
              updated_at)

// A column's values around a change: a JSON array [before, after] of string
// or null.
struct ChangedValues {
  std::optional<std::string> before;
  std::optional<std::string> after;
  friend bool operator==(const ChangedValues&, const ChangedValues&) = default;
};

// One row change seen by a watch. The maps write their columns in ascending
// byte order, each once.
struct WatchLogEntry {
  std::string watch_id;
  std::int64_t at = 0;  // Unix ms, as the window stamped it
  std::string op;
  std::vector<std::string> key_columns;
  std::vector<std::string> key_values;
  std::optional<std::map<std::string, ChangedValues>> changes;
  std::optional<std::map<std::string, std::optional<std::string>>> row;
};
ORVANE_RECORD(WatchLogEntry, watch_id, at, op, key_columns, key_values, changes, row)

// The stored form of an entry's key (column key_json).
struct StoredKey {
  std::vector<std::string> columns;
  std::vector<std::string> values;
};
ORVANE_RECORD(StoredKey, columns, values)

// The three texts of one log row.
struct StoredEntry {
  std::string key_json;
  std::optional<std::string> changes_json;
  std::optional<std::string> row_json;
};

// The column list of every read of a watch row.
inline constexpr std::string_view kWatchColumns =
    "id, profile_id, schema_name, table_name, name, rule_json, interval_seconds, enabled, created_at, updated_at";

// How long and how many log entries a watch keeps.
inline constexpr std::int64_t kLogKeepMillis = 604'800'000;
inline constexpr std::int64_t kLogKeepEntries = 10'000;

// Creates both tables and their indexes and records store migration 28, in
// one transaction; running it again changes nothing.
Status<> migrate(sqlite::Connection& connection);

// The draft's checks, in order; gives the rule to store.
Result<PinnedWatchRule> validate_draft(const PinnedWatchDraft& draft);
Result<PinnedWatchRule> validated_rule(const PinnedWatchRule& rule);
// Checks one entry and gives its stored texts.
Result<StoredEntry> stored_entry(const WatchLogEntry& entry);

// Row mappings: a row selected with kWatchColumns, and a log row of watch_id,
// at, op, key_json, changes_json, row_json. Damaged JSON reads as empty.
PinnedWatch read_watch(const sqlite::Statement& row);
WatchLogEntry read_entry(const sqlite::Statement& row);

// One watch by id, none when there is no such row.
Result<std::optional<PinnedWatch>> load_watch(sqlite::Connection& connection, std::string_view watch_id);

// Bounds one watch's log: entries older than seven days before now, then all
// but the newest 10,000 (by at, then seq).
Status<> prune(sqlite::Connection& connection, std::string_view watch_id, std::int64_t now_ms);

}  // namespace orvane::pinned_watches

namespace orvane::json {

template <>
struct Codec<pinned_watches::ChangedValues> {
  static bool read(const Value& value, pinned_watches::ChangedValues& out, std::string& error);
  static Value write(const pinned_watches::ChangedValues& value);
  static void write_text(std::string& out, const pinned_watches::ChangedValues& value);
};

}  // namespace orvane::json
