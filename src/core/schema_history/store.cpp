// Schema-history tables, their row readers, retention and per-profile
// settings.
#include "core/schema_history/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/schema_history/errors.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::schema_history::store {
namespace {

constexpr std::size_t kMaxNameCharacters = 255;
constexpr std::size_t kMaxWatched = 20;
constexpr std::size_t kMaxSummaryChanges = 500;

// schema_snapshots as version 24 has it: the first form plus where the graph
// is kept ('inline' whole, 'blobs' split) and the schema fingerprint.
constexpr std::string_view kSnapshotsTable = R"sql(
CREATE TABLE schema_snapshots_v24 (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL,
  schema_name TEXT NOT NULL,
  engine TEXT NOT NULL,
  label TEXT NOT NULL,
  origin TEXT NOT NULL CHECK (origin IN ('manual', 'beforeApply', 'history')),
  graph_version INTEGER NOT NULL CHECK (graph_version > 0),
  graph_json TEXT NOT NULL,
  table_count INTEGER NOT NULL CHECK (table_count >= 0),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  storage TEXT NOT NULL DEFAULT 'inline' CHECK (storage IN ('inline', 'blobs')),
  fingerprint TEXT
);
INSERT INTO schema_snapshots_v24 (rowid, id, workspace_id, profile_id, database_name, schema_name, engine, label,
                                  origin, graph_version, graph_json, table_count, created_at)
  SELECT rowid, id, workspace_id, profile_id, database_name, schema_name, engine, label, origin, graph_version,
         graph_json, table_count, created_at
  FROM schema_snapshots ORDER BY rowid;
DROP TABLE schema_snapshots;
ALTER TABLE schema_snapshots_v24 RENAME TO schema_snapshots;
CREATE INDEX IF NOT EXISTS schema_snapshots_profile_schema ON schema_snapshots(profile_id, schema_name, created_at DESC);
)sql";

constexpr std::string_view kHistoryTables = R"sql(
CREATE TABLE IF NOT EXISTS schema_blobs (
  hash TEXT PRIMARY KEY,
  body BLOB NOT NULL,
  byte_length INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS schema_snapshot_blobs (
  snapshot_id TEXT NOT NULL REFERENCES schema_snapshots(id) ON DELETE CASCADE,
  hash TEXT NOT NULL REFERENCES schema_blobs(hash),
  PRIMARY KEY (snapshot_id, hash)
);
CREATE INDEX IF NOT EXISTS schema_snapshot_blobs_hash ON schema_snapshot_blobs(hash);
CREATE TRIGGER IF NOT EXISTS schema_snapshot_blobs_release AFTER DELETE ON schema_snapshot_blobs
WHEN NOT EXISTS (SELECT 1 FROM schema_snapshot_blobs WHERE hash = OLD.hash)
BEGIN
  DELETE FROM schema_blobs WHERE hash = OLD.hash;
END;
CREATE TABLE IF NOT EXISTS schema_history_checks (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL,
  schema_name TEXT NOT NULL,
  checked_at TEXT NOT NULL,
  reason TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('unchanged', 'changed', 'first', 'failed')),
  fingerprint TEXT,
  snapshot_id TEXT REFERENCES schema_snapshots(id) ON DELETE SET NULL,
  migrations_json TEXT,
  target_fingerprint TEXT NOT NULL,
  error_code TEXT
);
CREATE INDEX IF NOT EXISTS schema_history_checks_schema ON schema_history_checks(profile_id, schema_name, checked_at DESC);
CREATE INDEX IF NOT EXISTS schema_history_checks_snapshot ON schema_history_checks(snapshot_id);
CREATE TABLE IF NOT EXISTS schema_history_events (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  database_name TEXT NOT NULL,
  schema_name TEXT NOT NULL,
  from_snapshot_id TEXT REFERENCES schema_snapshots(id),
  to_snapshot_id TEXT NOT NULL REFERENCES schema_snapshots(id),
  window_start TEXT NOT NULL,
  window_end TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('orvane', 'migration', 'outside', 'baseline')),
  migrations_json TEXT,
  run_id TEXT,
  summary_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS schema_history_events_schema ON schema_history_events(profile_id, schema_name, window_end DESC);
CREATE UNIQUE INDEX IF NOT EXISTS schema_history_events_pair
  ON schema_history_events(COALESCE(from_snapshot_id, ''), to_snapshot_id);
CREATE INDEX IF NOT EXISTS schema_history_events_to ON schema_history_events(to_snapshot_id);
CREATE INDEX IF NOT EXISTS schema_history_events_from ON schema_history_events(from_snapshot_id);
CREATE TABLE IF NOT EXISTS schema_history_settings (
  profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) ON DELETE CASCADE,
  enabled INTEGER NOT NULL DEFAULT 1,
  watched_json TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE IF NOT EXISTS schema_drift_rules (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  app_group TEXT NOT NULL,
  object_key TEXT NOT NULL,
  values_hash TEXT NOT NULL,
  accepted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE UNIQUE INDEX IF NOT EXISTS schema_drift_rules_object ON schema_drift_rules(workspace_id, app_group, object_key);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (24);
)sql";

sqlite::Result<bool> table_has_column(sqlite::Connection& connection, std::string_view table, std::string_view column) {
  auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind_all(table, column); !bound) return fail(std::move(bound).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  return *row && statement->column_int64(0) != 0;
}

sqlite::Status migrate_in_transaction(sqlite::Connection& connection) {
  auto recorded = connection.query_int64("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = 24)");
  if (!recorded) return fail(std::move(recorded).error());
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(std::move(transaction).error());
  if (*recorded == 0) {
    auto split_ready = table_has_column(connection, "schema_snapshots", "storage");
    if (!split_ready) return fail(std::move(split_ready).error());
    if (!*split_ready) {
      if (auto rebuilt = connection.exec(kSnapshotsTable); !rebuilt) return rebuilt;
    }
    if (auto created = connection.exec(kHistoryTables); !created) return created;
  }
  // Stores that ran the first form of this step already have the column.
  auto grouped = table_has_column(connection, "connection_profiles", "app_group");
  if (!grouped) return fail(std::move(grouped).error());
  if (!*grouped) {
    if (auto added = connection.exec("ALTER TABLE connection_profiles ADD COLUMN app_group TEXT;"); !added) {
      return added;
    }
  }
  return transaction->commit();
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xc0) != 0x80) ++count;
  }
  return count;
}

std::optional<std::string> optional_text(const sqlite::Statement& row, int column) { return row.column_text(column); }

std::uint64_t unsigned_count(const json::Value& counts, const char* key) {
  auto found = counts.find(key);
  if (found == counts.end() || !found->is_number_unsigned()) return 0;
  return found->get<std::uint64_t>();
}

std::uint32_t saturated_u32(std::int64_t value) {
  if (value <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Status<> migrate(sqlite::Connection& connection) {
  if (!migrate_in_transaction(connection)) return fail(profile_store_unavailable());
  return ok();
}

Status<> apply_retention(sqlite::Connection& connection, const std::optional<std::string>& keep_snapshot_id,
                         std::uint32_t keep_days) {
  auto old_checks = connection.prepare(R"sql(
DELETE FROM schema_history_checks
WHERE checked_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1)
  AND rowid NOT IN (
    SELECT row_key FROM (
      SELECT rowid AS row_key,
             ROW_NUMBER() OVER (PARTITION BY profile_id, schema_name ORDER BY checked_at DESC, rowid DESC) AS place
      FROM schema_history_checks)
    WHERE place = 1)
  AND rowid NOT IN (
    SELECT row_key FROM (
      SELECT rowid AS row_key,
             ROW_NUMBER() OVER (PARTITION BY profile_id, schema_name, target_fingerprint
                                ORDER BY checked_at DESC, rowid DESC) AS place
      FROM schema_history_checks WHERE status <> 'failed')
    WHERE place = 1)
)sql");
  if (!old_checks || !old_checks->bind_all(fmt::format("-{} days", keep_days)) || !old_checks->run()) {
    return fail(profile_store_unavailable());
  }

  auto unused_snapshots = connection.prepare(R"sql(
DELETE FROM schema_snapshots
WHERE origin = 'history'
  AND (?1 IS NULL OR id <> ?1)
  AND NOT EXISTS (SELECT 1 FROM schema_history_events AS event
                  WHERE event.from_snapshot_id = schema_snapshots.id OR event.to_snapshot_id = schema_snapshots.id)
  AND NOT EXISTS (SELECT 1 FROM schema_history_checks AS checks
                  WHERE checks.snapshot_id = schema_snapshots.id AND checks.status IN ('changed', 'first'))
  AND rowid NOT IN (
    SELECT row_key FROM (
      SELECT rowid AS row_key,
             ROW_NUMBER() OVER (PARTITION BY profile_id, schema_name ORDER BY created_at DESC, rowid DESC) AS place
      FROM schema_snapshots WHERE origin = 'history')
    WHERE place = 1)
)sql");
  if (!unused_snapshots || !unused_snapshots->bind_all(keep_snapshot_id) || !unused_snapshots->run()) {
    return fail(profile_store_unavailable());
  }

  if (!connection.exec("DELETE FROM schema_blobs WHERE NOT EXISTS "
                       "(SELECT 1 FROM schema_snapshot_blobs AS link WHERE link.hash = schema_blobs.hash);")) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

HistoryCheck check_from_row(const sqlite::Statement& row) {
  HistoryCheck check;
  check.id = std::string(row.column_text_view(0));
  check.checked_at = std::string(row.column_text_view(1));
  check.reason = parse_capture_reason(row.column_text_view(2)).value_or(CaptureReason::connect);
  check.status = parse_capture_status(row.column_text_view(3)).value_or(CaptureStatus::failed);
  check.snapshot_id = optional_text(row, 4);
  check.migrations = heads_from_json(optional_text(row, 5));
  check.error_code = optional_text(row, 6);
  return check;
}

HistoryEvent event_from_row(const sqlite::Statement& row) {
  HistoryEvent event;
  event.id = std::string(row.column_text_view(0));
  event.profile_id = std::string(row.column_text_view(1));
  event.database_name = std::string(row.column_text_view(2));
  event.schema_name = std::string(row.column_text_view(3));
  event.from_snapshot_id = optional_text(row, 4);
  event.to_snapshot_id = std::string(row.column_text_view(5));
  event.window_start = std::string(row.column_text_view(6));
  event.window_end = std::string(row.column_text_view(7));
  event.source = parse_history_source(row.column_text_view(8)).value_or(HistorySource::outside);
  if (auto migrations = optional_text(row, 9)) {
    auto parsed = json::read_text<std::vector<NewMigration>>(*migrations);
    if (parsed) event.migrations = std::move(*parsed);
  }
  event.run_id = optional_text(row, 10);
  auto summary = json::parse(row.column_text_view(11));
  event.summary = summary ? std::move(*summary) : json::Value(nullptr);
  event.created_at = std::string(row.column_text_view(12));
  return event;
}

DriftRule drift_rule_from_row(const sqlite::Statement& row) {
  DriftRule rule;
  rule.id = std::string(row.column_text_view(0));
  rule.workspace_id = std::string(row.column_text_view(1));
  rule.app_group = std::string(row.column_text_view(2));
  rule.object_key = std::string(row.column_text_view(3));
  rule.values_hash = std::string(row.column_text_view(4));
  rule.accepted_at = std::string(row.column_text_view(5));
  return rule;
}

std::vector<MigrationHead> heads_from_json(const std::optional<std::string>& migrations_json) {
  if (!migrations_json) return {};
  auto heads = json::read_text<std::vector<MigrationHead>>(*migrations_json);
  if (!heads) return {};
  return std::move(*heads);
}

std::vector<CheckinRun> fold_checkins(const std::vector<std::pair<std::string, std::string>>& checks) {
  std::vector<CheckinRun> runs;
  bool run_open = false;
  for (const auto& [checked_at, status] : checks) {
    if (status == "first" || status == "changed") {
      run_open = false;
      continue;
    }
    if (!run_open) {
      runs.push_back(CheckinRun{0, checked_at, checked_at, 0});
      run_open = true;
    }
    CheckinRun& run = runs.back();
    if (run.count < std::numeric_limits<std::uint32_t>::max()) ++run.count;
    run.first = checked_at;
    if (status == "failed" && run.failed < std::numeric_limits<std::uint32_t>::max()) ++run.failed;
  }
  return runs;
}

HistoryChangeCounts summary_counts(std::string_view summary_json) {
  auto summary = json::parse(summary_json);
  if (!summary || !summary->is_object()) return {};
  auto counts = summary->find("counts");
  if (counts == summary->end() || !counts->is_object()) return {};
  return {unsigned_count(*counts, "add"), unsigned_count(*counts, "change"), unsigned_count(*counts, "drop")};
}

bool valid_name(std::string_view text) {
  if (text::trim_unicode_space(text).empty()) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  return count_characters(text) <= kMaxNameCharacters;
}

bool valid_summary(const json::Value& summary) {
  if (!summary.is_object()) return false;
  auto changes = summary.find("changes");
  if (changes == summary.end() || !changes->is_array() || changes->size() > kMaxSummaryChanges) return false;
  auto counts = summary.find("counts");
  return counts != summary.end() && counts->is_object();
}

Result<std::vector<std::string>> normalized_watched(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  std::set<std::string_view> seen;
  for (const std::string& name : names) {
    if (!valid_name(name)) return fail(schema_history_invalid());
    if (!seen.insert(name).second) continue;
    kept.push_back(name);
  }
  if (kept.size() > kMaxWatched) return fail(schema_history_invalid());
  return kept;
}

std::vector<std::string> default_watched(std::string_view engine, std::string_view database_name) {
  if (engine == "postgresql") return {"public"};
  if (engine == "sqlserver") return {"dbo"};
  if (engine == "sqlite") return {"main"};
  if (database_name.empty()) return {};
  return {std::string(database_name)};
}

Result<bool> profile_exists(sqlite::Connection& connection, std::string_view profile_id) {
  auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE id = ?1)");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  return statement->column_int64(0) != 0;
}

Result<StoredSettings> stored_settings(sqlite::Connection& connection, std::string_view profile_id) {
  auto statement =
      connection.prepare("SELECT enabled, watched_json FROM schema_history_settings WHERE profile_id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  StoredSettings settings;
  if (!*row) return settings;
  settings.enabled = statement->column_int64(0) != 0;
  auto watched = json::read_text<std::vector<std::string>>(statement->column_text_view(1));
  if (watched) settings.watched = std::move(*watched);
  return settings;
}

Status<> save_settings(sqlite::Connection& connection, std::string_view profile_id, bool enabled,
                       const std::vector<std::string>& watched) {
  auto statement = connection.prepare(
      "INSERT INTO schema_history_settings (profile_id, enabled, watched_json) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(profile_id) DO UPDATE SET enabled = excluded.enabled, watched_json = excluded.watched_json");
  if (!statement || !statement->bind_all(profile_id, enabled ? 1 : 0, json::write(watched)) || !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Result<SchemaHistoryProfileSettings> profile_settings(sqlite::Connection& connection, std::string_view profile_id) {
  auto stored = stored_settings(connection, profile_id);
  if (!stored) return fail(std::move(stored).error());
  SchemaHistoryProfileSettings settings;
  settings.profile_id = std::string(profile_id);
  settings.enabled = stored->enabled;
  settings.watched = std::move(stored->watched);

  // Sums are read as integers: SUM gives a real only past 64 bits, which no
  // store reaches, and a NULL (no rows) reads as 0.
  auto snapshots = connection.prepare(
      "SELECT COUNT(*), COALESCE(SUM(length(graph_json)), 0) FROM schema_snapshots WHERE profile_id = ?1");
  if (!snapshots || !snapshots->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto snapshot_row = snapshots->step();
  if (!snapshot_row || !*snapshot_row) return fail(profile_store_unavailable());
  settings.snapshot_count = saturated_u32(snapshots->column_int64(0));
  const std::int64_t graph_bytes = std::max<std::int64_t>(snapshots->column_int64(1), 0);

  auto blobs = connection.prepare(
      "SELECT COALESCE(SUM(length(body)), 0) FROM schema_blobs WHERE hash IN ("
      "SELECT link.hash FROM schema_snapshot_blobs AS link JOIN schema_snapshots AS snapshot "
      "ON snapshot.id = link.snapshot_id WHERE snapshot.profile_id = ?1)");
  if (!blobs || !blobs->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto blob_row = blobs->step();
  if (!blob_row || !*blob_row) return fail(profile_store_unavailable());
  const std::int64_t blob_bytes = std::max<std::int64_t>(blobs->column_int64(0), 0);
  const auto graph_total = static_cast<std::uint64_t>(graph_bytes);
  const auto blob_total = static_cast<std::uint64_t>(blob_bytes);
  settings.bytes_used = graph_total > std::numeric_limits<std::uint64_t>::max() - blob_total
                            ? std::numeric_limits<std::uint64_t>::max()
                            : graph_total + blob_total;

  auto events = connection.prepare("SELECT COUNT(*) FROM schema_history_events WHERE profile_id = ?1");
  if (!events || !events->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto event_row = events->step();
  if (!event_row || !*event_row) return fail(profile_store_unavailable());
  settings.event_count = saturated_u32(events->column_int64(0));

  auto failure = connection.prepare(
      "SELECT checked_at, COALESCE(error_code, '') FROM schema_history_checks "
      "WHERE profile_id = ?1 AND status = 'failed' ORDER BY checked_at DESC, rowid DESC LIMIT 1");
  if (!failure || !failure->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto failure_row = failure->step();
  if (!failure_row) return fail(profile_store_unavailable());
  if (*failure_row) {
    settings.last_failure =
        HistoryFailure{std::string(failure->column_text_view(0)), std::string(failure->column_text_view(1))};
  }
  return settings;
}

Result<std::optional<std::string>> snapshot_database(sqlite::Connection& connection, std::string_view snapshot_id,
                                                     std::string_view profile_id, std::string_view schema_name) {
  auto statement = connection.prepare(
      "SELECT database_name FROM schema_snapshots WHERE id = ?1 AND profile_id = ?2 AND schema_name = ?3");
  if (!statement || !statement->bind_all(snapshot_id, profile_id, schema_name)) {
    return fail(profile_store_unavailable());
  }
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(std::string(statement->column_text_view(0)));
}

}  // namespace orvane::schema_history::store
