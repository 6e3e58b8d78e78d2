// The records of schema history: what a check, an event and a drift rule are
// as the store keeps and returns them, and the inputs of the capture's
// writers. JSON forms use camelCase keys in declared order.
//
// Times are history time texts: UTC "%Y-%m-%dT%H:%M:%fZ" from the store's
// own clock (e.g. "2024-05-01T09:30:12.345Z"), so text order is time order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/json/codec.hpp"

namespace orvane::schema_history {

// Why a schema was looked at.
enum class CaptureReason { connect, interval, refresh, before_orvane, after_orvane };
ORVANE_ENUM(CaptureReason, (connect, "connect"), (interval, "interval"), (refresh, "refresh"),
            (before_orvane, "beforeOrvane"), (after_orvane, "afterOrvane"))

// What a look found. `disabled` is a capture result only and never stored.
enum class CaptureStatus { unchanged, changed, first, failed, disabled };
ORVANE_ENUM(CaptureStatus, (unchanged, "unchanged"), (changed, "changed"), (first, "first"), (failed, "failed"),
            (disabled, "disabled"))

// Who changed the schema between two snapshots. A baseline event has no
// "from" snapshot.
enum class HistorySource { orvane, migration, outside, baseline };
ORVANE_ENUM(HistorySource, (orvane, "orvane"), (migration, "migration"), (outside, "outside"),
            (baseline, "baseline"))

std::string_view to_text(CaptureReason reason);
std::string_view to_text(CaptureStatus status);
std::string_view to_text(HistorySource source);
std::optional<CaptureReason> parse_capture_reason(std::string_view text);
// The status of a stored or given text; none for any other text.
std::optional<CaptureStatus> parse_capture_status(std::string_view text);
std::optional<HistorySource> parse_history_source(std::string_view text);

// One applied version in a migration tool's table.
struct MigrationVersion {
  std::string version;
  std::optional<std::string> applied_at;
};
ORVANE_RECORD(MigrationVersion, version, applied_at)

// The newest state of one migration tool's table in a schema.
struct MigrationHead {
  std::string kind;
  std::string schema_name;
  std::string table_name;
  std::uint64_t count = 0;
  std::vector<MigrationVersion> versions;
};
ORVANE_RECORD(MigrationHead, kind, schema_name, table_name, count, versions)

// A migration seen in an event's window.
struct NewMigration {
  std::string kind;
  std::string table_name;
  std::string version;
  std::optional<std::string> applied_at;
};
ORVANE_RECORD(NewMigration, kind, table_name, version, applied_at)

// --- Checks and history snapshots (the capture's writers and readers).

// A graph split into content-addressed blobs: `graph_json` is the graph with
// each table replaced by {"$blob": hash, "$volatile": {...}} and the extra
// objects by a top-level "$extras": hash; `blobs` are (hash, canonical JSON
// text) in the order they were split off, hash = SHA-256 hex of the text.
struct SplitGraph {
  std::string graph_json;
  std::vector<std::pair<std::string, std::string>> blobs;
};

struct NewHistoryCheck {
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  // Where the profile pointed when the schema was read; never empty.
  std::string target_fingerprint;
  // 64 lowercase hex digits; none for a failed check.
  std::optional<std::string> fingerprint;
  // The history snapshot that shows the schema at this check.
  std::optional<std::string> snapshot_id;
  // The failure's error code, for a failed check.
  std::optional<std::string> error_code;
  // None is stored as NULL; an empty list as "[]".
  std::optional<std::vector<MigrationHead>> migrations;
  CaptureReason reason = CaptureReason::connect;
  CaptureStatus status = CaptureStatus::unchanged;
};

// The history snapshot written together with a first or changed check.
struct NewHistorySnapshot {
  std::string id;
  std::string workspace_id;
  std::string engine;
  SplitGraph graph;
  std::uint32_t graph_version = 0;
  std::uint32_t table_count = 0;
};

struct WrittenCheck {
  std::string id;
  std::string checked_at;
};

// The newest usable (not failed) check of a schema under one target.
struct LatestCheck {
  std::string checked_at;
  std::optional<std::string> fingerprint;
  std::optional<std::string> snapshot_id;
  std::vector<MigrationHead> migrations;
};

// The newest history snapshot of a schema under one target, with the time of
// the newest usable check.
struct LatestHistorySnapshot {
  std::string snapshot_id;
  std::string checked_at;
};

// --- Events and listings.

struct HistoryEvent {
  std::string id;
  std::string profile_id;
  std::string database_name;
  std::string schema_name;
  std::optional<std::string> from_snapshot_id;
  std::string to_snapshot_id;
  std::string window_start;
  std::string window_end;
  HistorySource source = HistorySource::outside;
  std::vector<NewMigration> migrations;
  std::optional<std::string> run_id;
  // Null when the stored summary cannot be read.
  json::Value summary;
  std::string created_at;
};
ORVANE_RECORD(HistoryEvent, id, profile_id, database_name, schema_name, from_snapshot_id, to_snapshot_id,
              window_start, window_end, source, migrations, run_id, summary, created_at)

struct HistoryCheck {
  std::string id;
  std::string checked_at;
  CaptureReason reason = CaptureReason::connect;
  CaptureStatus status = CaptureStatus::failed;
  std::optional<std::string> snapshot_id;
  std::vector<MigrationHead> migrations;
  std::optional<std::string> error_code;
};
ORVANE_RECORD(HistoryCheck, id, checked_at, reason, status, snapshot_id, migrations, error_code)

// A run of consecutive quiet (not first, not changed) checks.
struct CheckinRun {
  std::uint32_t count = 0;
  // Oldest and newest checked_at of the run.
  std::string first;
  std::string last;
  // Failed checks in the run.
  std::uint32_t failed = 0;
};
ORVANE_RECORD(CheckinRun, count, first, last, failed)

// A snapshot pair that still waits for its event.
struct PendingHistoryPair {
  std::optional<std::string> from_snapshot_id;
  std::string to_snapshot_id;
};
ORVANE_RECORD(PendingHistoryPair, from_snapshot_id, to_snapshot_id)

struct SchemaHistoryList {
  std::vector<HistoryEvent> events;
  std::vector<CheckinRun> checkins;
  std::optional<HistoryCheck> latest_check;
  std::vector<PendingHistoryPair> pending_pairs;
};
ORVANE_RECORD(SchemaHistoryList, events, checkins, latest_check, pending_pairs)

struct LatestSchemaCheck {
  std::string profile_id;
  std::string schema_name;
  std::string database_name;
  std::string checked_at;
  CaptureStatus status = CaptureStatus::failed;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> snapshot_at;
  std::vector<MigrationHead> migrations;
};
ORVANE_RECORD(LatestSchemaCheck, profile_id, schema_name, database_name, checked_at, status, snapshot_id,
              snapshot_at, migrations)

struct HistoryChangeCounts {
  std::uint64_t add = 0;
  std::uint64_t change = 0;
  std::uint64_t drop = 0;
};
ORVANE_RECORD(HistoryChangeCounts, add, change, drop)

struct ConnectionChangeCount {
  std::string profile_id;
  std::string schema_name;
  std::uint32_t events = 0;
  HistoryChangeCounts counts;
};
ORVANE_RECORD(ConnectionChangeCount, profile_id, schema_name, events, counts)

struct ListSchemaHistoryRequest {
  std::string profile_id;
  std::string schema_name;
  std::optional<std::string> since;
  std::optional<std::string> until;
};
ORVANE_RECORD(ListSchemaHistoryRequest, profile_id, schema_name, since, until)

struct RecordSchemaHistoryEventRequest {
  std::string profile_id;
  std::string schema_name;
  std::optional<std::string> from_snapshot_id;
  std::string to_snapshot_id;
  std::string window_start;
  std::string window_end;
  HistorySource source = HistorySource::outside;
  std::vector<NewMigration> migrations;
  std::optional<std::string> run_id;
  json::Value summary;
};
ORVANE_RECORD(RecordSchemaHistoryEventRequest, profile_id, schema_name, from_snapshot_id, to_snapshot_id,
              window_start, window_end, source, migrations, run_id, summary)

// --- Per-profile settings and targets.

struct HistoryFailure {
  std::string at;
  // Empty when the failed check stored none.
  std::string error_code;
};
ORVANE_RECORD(HistoryFailure, at, error_code)

struct SchemaHistoryProfileSettings {
  std::string profile_id;
  bool enabled = true;
  std::vector<std::string> watched;
  // Graph text of the profile's snapshots plus the compressed bodies of the
  // distinct blobs they link, in bytes.
  std::uint64_t bytes_used = 0;
  std::uint32_t snapshot_count = 0;
  std::uint32_t event_count = 0;
  // The newest failed check; left out when there is none.
  json::Omittable<HistoryFailure> last_failure;
};
ORVANE_RECORD(SchemaHistoryProfileSettings, profile_id, enabled, watched, bytes_used, snapshot_count, event_count,
              last_failure)

// What the capture needs to know about a profile before it reads anything.
struct HistoryTarget {
  std::string workspace_id;
  std::string engine;
  // Where the profile points now (its database name and target key).
  catalog_snapshots::Target catalog;
  bool enabled = true;
  std::vector<std::string> watched;
};

// --- Drift rules.

struct DriftRule {
  std::string id;
  std::string workspace_id;
  std::string app_group;
  std::string object_key;
  std::string values_hash;
  std::string accepted_at;
};
ORVANE_RECORD(DriftRule, id, workspace_id, app_group, object_key, values_hash, accepted_at)

}  // namespace orvane::schema_history
