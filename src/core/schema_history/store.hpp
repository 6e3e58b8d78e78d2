// The schema-history tables of the local store and the small pieces that the
// store's record methods share: row readers, the retention pass, the watched
// list rules and the per-profile settings.
//
// Every function runs on a connection whose store lock the caller holds;
// none opens a transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/schema_history/types.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::schema_history::store {

// Creates the history tables (and rebuilds schema_snapshots with its
// `storage` and `fingerprint` columns), records version 24 and adds
// connection_profiles.app_group when it is missing. Safe to run again.
Status<> migrate(sqlite::Connection& connection);

// The retention pass, inside the caller's transaction:
//   1. checks older than keep_days days, except per (profile, schema) the
//      newest check and per (profile, schema, target) the newest usable one;
//   2. history snapshots that nothing needs: not keep_snapshot_id, named by
//      no event, referenced by no first/changed check, and not the newest
//      history snapshot of their (profile, schema);
//   3. blobs that no link references.
Status<> apply_retention(sqlite::Connection& connection, const std::optional<std::string>& keep_snapshot_id,
                         std::uint32_t keep_days);

// Rows read with the column list
//   id, checked_at, reason, status, snapshot_id, migrations_json, error_code.
// An unknown reason reads as connect, an unknown status as failed.
HistoryCheck check_from_row(const sqlite::Statement& row);
// Rows read with the column list
//   id, profile_id, database_name, schema_name, from_snapshot_id,
//   to_snapshot_id, window_start, window_end, source, migrations_json,
//   run_id, summary_json, created_at.
// An unknown source reads as outside, unreadable migrations as none, an
// unreadable summary as null.
HistoryEvent event_from_row(const sqlite::Statement& row);
// Rows read with the column list
//   id, workspace_id, app_group, object_key, values_hash, accepted_at.
DriftRule drift_rule_from_row(const sqlite::Statement& row);

// The heads stored with a check; empty when absent or unreadable.
std::vector<MigrationHead> heads_from_json(const std::optional<std::string>& migrations_json);

// (checked_at, status text) of one schema's checks, newest first, folded into
// runs of quiet checks, newest first. A first or changed check closes the
// current run and belongs to none.
std::vector<CheckinRun> fold_checkins(const std::vector<std::pair<std::string, std::string>>& checks);

// (add, change, drop) of an event summary's "counts"; 0 for what is missing
// or not an unsigned number, all 0 for text that is not JSON.
HistoryChangeCounts summary_counts(std::string_view summary_json);

// Not blank after trimming, at most 255 characters (counted on the untrimmed
// text), no NUL.
bool valid_name(std::string_view text);
// An object with a "changes" array of at most 500 entries and a "counts"
// object.
bool valid_summary(const json::Value& summary);

// Exact duplicates dropped (first kept); every name valid; at most 20 left.
// Otherwise schema_history_invalid.
Result<std::vector<std::string>> normalized_watched(const std::vector<std::string>& names);
// The engine's usual schema: public, dbo, main; otherwise the database
// name (nothing when it is empty).
std::vector<std::string> default_watched(std::string_view engine, std::string_view database_name);

Result<bool> profile_exists(sqlite::Connection& connection, std::string_view profile_id);

struct StoredSettings {
  bool enabled = true;
  std::vector<std::string> watched;
};
// No row: enabled, nothing watched. An unreadable list: nothing watched.
Result<StoredSettings> stored_settings(sqlite::Connection& connection, std::string_view profile_id);
// Inserts or replaces the profile's row.
Status<> save_settings(sqlite::Connection& connection, std::string_view profile_id, bool enabled,
                       const std::vector<std::string>& watched);
// The stored settings with the storage the profile's history uses.
Result<SchemaHistoryProfileSettings> profile_settings(sqlite::Connection& connection, std::string_view profile_id);

// database_name of the snapshot with that id, profile and schema; none when
// there is no such snapshot.
Result<std::optional<std::string>> snapshot_database(sqlite::Connection& connection, std::string_view snapshot_id,
                                                     std::string_view profile_id, std::string_view schema_name);

}  // namespace orvane::schema_history::store
