// The store's schema-history records: checks with their content-addressed
// history snapshots and retention, events and the listings built on them,
// per-profile settings and targets, drift rules and profiles' app groups.
#include <algorithm>
#include <limits>

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/uuid.hpp"
#include "core/schema_history/blobs.hpp"
#include "core/schema_history/errors.hpp"
#include "core/schema_history/store.hpp"
#include "core/schema_history/types.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

using namespace schema_history;

constexpr std::size_t kMaxTimeBytes = 64;
constexpr std::size_t kMaxEventMigrations = 500;
constexpr std::size_t kMaxSummaryBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxObjectKeyBytes = 1024;
constexpr std::size_t kMaxWatched = 20;

// The history time of the store's clock, as every history row stores it.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

constexpr std::string_view kEventColumns =
    "id, profile_id, database_name, schema_name, from_snapshot_id, to_snapshot_id, window_start, window_end, "
    "source, migrations_json, run_id, summary_json, created_at";
constexpr std::string_view kCheckColumns = "id, checked_at, reason, status, snapshot_id, migrations_json, error_code";
constexpr std::string_view kDriftRuleColumns = "id, workspace_id, app_group, object_key, values_hash, accepted_at";

std::string sql(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

bool valid_time(std::string_view time) { return !time.empty() && time.size() <= kMaxTimeBytes; }

// Compact JSON of a value; none when it holds text that is not UTF-8.
std::optional<std::string> compact_json(const json::Value& value) {
  try {
    return value.dump();
  } catch (const json::Value::exception&) {
    return std::nullopt;
  }
}

std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) {
  return left > std::numeric_limits<std::uint64_t>::max() - right ? std::numeric_limits<std::uint64_t>::max()
                                                                  : left + right;
}

// Writes the history snapshot row, its new blobs and its links.
Status<> insert_history_snapshot(sqlite::Connection& connection, const NewHistoryCheck& check,
                                 const NewHistorySnapshot& snapshot) {
  auto insert = connection.prepare(
      "INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, origin, "
      "graph_version, graph_json, table_count, storage, fingerprint) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'History', 'history', ?7, ?8, ?9, 'blobs', ?10)");
  if (!insert ||
      !insert->bind_all(snapshot.id, snapshot.workspace_id, check.profile_id, check.database_name, check.schema_name,
                        snapshot.engine, static_cast<std::int64_t>(snapshot.graph_version), snapshot.graph.graph_json,
                        static_cast<std::int64_t>(snapshot.table_count), check.fingerprint) ||
      !insert->run()) {
    return fail(profile_store_unavailable());
  }

  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM schema_blobs WHERE hash = ?1)");
  auto add_blob = connection.prepare("INSERT INTO schema_blobs (hash, body, byte_length) VALUES (?1, ?2, ?3)");
  auto link = connection.prepare("INSERT OR IGNORE INTO schema_snapshot_blobs (snapshot_id, hash) VALUES (?1, ?2)");
  if (!exists || !add_blob || !link) return fail(profile_store_unavailable());
  for (const auto& [hash, text] : snapshot.graph.blobs) {
    if (!exists->reset() || !exists->bind_all(hash)) return fail(profile_store_unavailable());
    auto row = exists->step();
    if (!row || !*row) return fail(profile_store_unavailable());
    if (exists->column_int64(0) == 0) {
      auto body = blobs::deflate_raw(text);
      if (!body) return fail(profile_store_unavailable());
      if (!add_blob->reset() ||
          !add_blob->bind_all(hash, std::span<const std::uint8_t>(*body), static_cast<std::int64_t>(text.size())) ||
          !add_blob->run()) {
        return fail(profile_store_unavailable());
      }
    }
    if (!link->reset() || !link->bind_all(snapshot.id, hash) || !link->run()) {
      return fail(profile_store_unavailable());
    }
  }
  return ok();
}

// Runs a prepared statement and collects its rows through `read`.
template <class T, class Read>
Result<std::vector<T>> collect(sqlite::Statement& statement, Read read) {
  std::vector<T> items;
  while (true) {
    auto row = statement.step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) return items;
    items.push_back(read(statement));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks.

Result<WrittenCheck> ProfileStore::write_schema_history_check(const NewHistoryCheck& check,
                                                              const std::optional<NewHistorySnapshot>& snapshot,
                                                              const std::optional<std::string>& keep_snapshot_id,
                                                              std::uint32_t keep_days) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());

  if (snapshot) {
    if (auto written = insert_history_snapshot(connection, check, *snapshot); !written) return fail(written.error());
  }

  auto id = new_uuid_v4();
  if (!id) return fail(profile_store_unavailable());
  std::optional<std::string> migrations_json;
  if (check.migrations) migrations_json = json::write(*check.migrations);

  auto insert = connection.prepare(sql(
      {"INSERT INTO schema_history_checks (id, profile_id, database_name, schema_name, checked_at, reason, status, "
       "fingerprint, snapshot_id, migrations_json, target_fingerprint, error_code) VALUES (?1, ?2, ?3, ?4, ",
       kNow, ", ?5, ?6, ?7, ?8, ?9, ?10, ?11)"}));
  if (!insert ||
      !insert->bind_all(*id, check.profile_id, check.database_name, check.schema_name, to_text(check.reason),
                        to_text(check.status), check.fingerprint, check.snapshot_id, migrations_json,
                        check.target_fingerprint, check.error_code) ||
      !insert->run()) {
    return fail(profile_store_unavailable());
  }

  auto read_back = connection.prepare("SELECT checked_at FROM schema_history_checks WHERE id = ?1");
  if (!read_back || !read_back->bind_all(*id)) return fail(profile_store_unavailable());
  auto row = read_back->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  WrittenCheck written{*id, std::string(read_back->column_text_view(0))};
  read_back = sqlite::Statement();

  if (auto retained = store::apply_retention(connection, keep_snapshot_id, keep_days); !retained) {
    return fail(retained.error());
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return written;
}

Result<std::optional<LatestCheck>> ProfileStore::latest_schema_history_check(std::string_view profile_id,
                                                                             std::string_view schema_name,
                                                                             std::string_view target_fingerprint) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT checked_at, fingerprint, snapshot_id, migrations_json FROM schema_history_checks "
      "WHERE profile_id = ?1 AND schema_name = ?2 AND target_fingerprint = ?3 AND status <> 'failed' "
      "ORDER BY checked_at DESC, rowid DESC LIMIT 1");
  if (!statement || !statement->bind_all(profile_id, schema_name, target_fingerprint)) {
    return fail(profile_store_unavailable());
  }
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<LatestCheck>();
  LatestCheck latest{std::string(statement->column_text_view(0)), statement->column_text(1),
                     statement->column_text(2), store::heads_from_json(statement->column_text(3))};
  return std::optional<LatestCheck>(std::move(latest));
}

Result<std::optional<LatestHistorySnapshot>> ProfileStore::latest_schema_history_snapshot(
    std::string_view profile_id, std::string_view schema_name, std::string_view target_fingerprint) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT snapshot_id, (SELECT MAX(newest.checked_at) FROM schema_history_checks AS newest "
      "  WHERE newest.profile_id = ?1 AND newest.schema_name = ?2 AND newest.target_fingerprint = ?3 "
      "  AND newest.status <> 'failed') "
      "FROM schema_history_checks "
      "WHERE profile_id = ?1 AND schema_name = ?2 AND target_fingerprint = ?3 AND status <> 'failed' "
      "AND snapshot_id IS NOT NULL ORDER BY checked_at DESC, rowid DESC LIMIT 1");
  if (!statement || !statement->bind_all(profile_id, schema_name, target_fingerprint)) {
    return fail(profile_store_unavailable());
  }
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<LatestHistorySnapshot>();
  LatestHistorySnapshot latest{std::string(statement->column_text_view(0)),
                               std::string(statement->column_text_view(1))};
  return std::optional<LatestHistorySnapshot>(std::move(latest));
}

Result<std::string> ProfileStore::schema_history_now() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto now = guard->connection().query_text(sql({"SELECT ", kNow}));
  if (!now || !*now) return fail(profile_store_unavailable());
  return std::move(**now);
}

// ---------------------------------------------------------------------------
// Events and listings.

Result<HistoryEvent> ProfileStore::record_schema_history_event(const RecordSchemaHistoryEventRequest& request) {
  auto summary_json = compact_json(request.summary);
  if (!summary_json) return fail(profile_store_unavailable());
  const std::string migrations_json = json::write(request.migrations);

  const bool valid =
      store::valid_name(request.profile_id) && store::valid_name(request.schema_name) &&
      store::valid_name(request.to_snapshot_id) && valid_time(request.window_start) &&
      valid_time(request.window_end) && request.window_start <= request.window_end &&
      request.migrations.size() <= kMaxEventMigrations && (!request.run_id || store::valid_name(*request.run_id)) &&
      !(request.source == HistorySource::baseline && request.from_snapshot_id) &&
      store::valid_summary(request.summary) && summary_json->size() <= kMaxSummaryBytes;
  if (!valid) return fail(schema_history_invalid());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());

  auto database =
      store::snapshot_database(connection, request.to_snapshot_id, request.profile_id, request.schema_name);
  if (!database) return fail(std::move(database).error());
  if (!*database) return fail(schema_snapshot_not_found());
  if (request.from_snapshot_id) {
    auto from = store::snapshot_database(connection, *request.from_snapshot_id, request.profile_id,
                                         request.schema_name);
    if (!from) return fail(std::move(from).error());
    if (!*from) return fail(schema_snapshot_not_found());
  }

  auto id = new_uuid_v4();
  if (!id) return fail(profile_store_unavailable());
  auto insert = connection.prepare(
      "INSERT OR IGNORE INTO schema_history_events (id, profile_id, database_name, schema_name, from_snapshot_id, "
      "to_snapshot_id, window_start, window_end, source, migrations_json, run_id, summary_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!insert ||
      !insert->bind_all(*id, request.profile_id, **database, request.schema_name, request.from_snapshot_id,
                        request.to_snapshot_id, request.window_start, request.window_end, to_text(request.source),
                        migrations_json, request.run_id, *summary_json) ||
      !insert->run()) {
    return fail(profile_store_unavailable());
  }

  auto read_back = connection.prepare(
      sql({"SELECT ", kEventColumns,
           " FROM schema_history_events WHERE COALESCE(from_snapshot_id, '') = COALESCE(?1, '') "
           "AND to_snapshot_id = ?2"}));
  if (!read_back || !read_back->bind_all(request.from_snapshot_id, request.to_snapshot_id)) {
    return fail(profile_store_unavailable());
  }
  auto row = read_back->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  HistoryEvent event = store::event_from_row(*read_back);
  read_back = sqlite::Statement();
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return event;
}

Result<SchemaHistoryList> ProfileStore::list_schema_history(const ListSchemaHistoryRequest& request) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  SchemaHistoryList list;

  auto events = connection.prepare(sql(
      {"SELECT ", kEventColumns,
       " FROM schema_history_events WHERE profile_id = ?1 AND schema_name = ?2 "
       "AND (?3 IS NULL OR window_end >= ?3) AND (?4 IS NULL OR window_end <= ?4) "
       "ORDER BY window_end DESC, created_at DESC, rowid DESC"}));
  if (!events || !events->bind_all(request.profile_id, request.schema_name, request.since, request.until)) {
    return fail(profile_store_unavailable());
  }
  auto event_rows = collect<HistoryEvent>(*events, store::event_from_row);
  if (!event_rows) return fail(std::move(event_rows).error());
  list.events = std::move(*event_rows);

  auto checks = connection.prepare(
      "SELECT checked_at, status FROM schema_history_checks WHERE profile_id = ?1 AND schema_name = ?2 "
      "AND (?3 IS NULL OR checked_at >= ?3) AND (?4 IS NULL OR checked_at <= ?4) "
      "ORDER BY checked_at DESC, rowid DESC");
  if (!checks || !checks->bind_all(request.profile_id, request.schema_name, request.since, request.until)) {
    return fail(profile_store_unavailable());
  }
  auto check_rows = collect<std::pair<std::string, std::string>>(*checks, [](const sqlite::Statement& row) {
    return std::pair<std::string, std::string>(row.column_text_view(0), row.column_text_view(1));
  });
  if (!check_rows) return fail(std::move(check_rows).error());
  list.checkins = store::fold_checkins(*check_rows);

  auto newest = connection.prepare(
      sql({"SELECT ", kCheckColumns,
           " FROM schema_history_checks WHERE profile_id = ?1 AND schema_name = ?2 "
           "ORDER BY checked_at DESC, rowid DESC LIMIT 1"}));
  if (!newest || !newest->bind_all(request.profile_id, request.schema_name)) return fail(profile_store_unavailable());
  auto newest_row = newest->step();
  if (!newest_row) return fail(profile_store_unavailable());
  if (*newest_row) list.latest_check = store::check_from_row(*newest);

  // A first check starts the history afresh; any other takes as "from" the
  // snapshot of the newest earlier usable check under the same target.
  auto pending = connection.prepare(
      "SELECT CASE WHEN changed.status = 'first' THEN NULL ELSE ("
      "  SELECT earlier.snapshot_id FROM schema_history_checks AS earlier "
      "  WHERE earlier.profile_id = changed.profile_id AND earlier.schema_name = changed.schema_name "
      "    AND earlier.target_fingerprint = changed.target_fingerprint AND earlier.status <> 'failed' "
      "    AND (earlier.checked_at < changed.checked_at "
      "         OR (earlier.checked_at = changed.checked_at AND earlier.rowid < changed.rowid)) "
      "  ORDER BY earlier.checked_at DESC, earlier.rowid DESC LIMIT 1) END, "
      "changed.snapshot_id "
      "FROM schema_history_checks AS changed "
      "JOIN schema_snapshots AS snapshot ON snapshot.id = changed.snapshot_id AND snapshot.origin = 'history' "
      "WHERE changed.profile_id = ?1 AND changed.schema_name = ?2 AND changed.status IN ('changed', 'first') "
      "  AND NOT EXISTS (SELECT 1 FROM schema_history_events AS event "
      "                  WHERE event.to_snapshot_id = changed.snapshot_id) "
      "ORDER BY changed.checked_at ASC, changed.rowid ASC");
  if (!pending || !pending->bind_all(request.profile_id, request.schema_name)) {
    return fail(profile_store_unavailable());
  }
  auto pairs = collect<PendingHistoryPair>(*pending, [](const sqlite::Statement& row) {
    return PendingHistoryPair{row.column_text(0), std::string(row.column_text_view(1))};
  });
  if (!pairs) return fail(std::move(pairs).error());
  list.pending_pairs = std::move(*pairs);
  return list;
}

Result<std::vector<LatestSchemaCheck>> ProfileStore::list_latest_schema_checks(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();

  auto newest = connection.prepare(
      "SELECT schema_name, database_name, checked_at, status FROM ("
      "  SELECT schema_name, database_name, checked_at, status, "
      "    ROW_NUMBER() OVER (PARTITION BY schema_name ORDER BY checked_at DESC, rowid DESC) AS place "
      "  FROM schema_history_checks WHERE profile_id = ?1) "
      "WHERE place = 1 ORDER BY schema_name");
  if (!newest || !newest->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto latest = collect<LatestSchemaCheck>(*newest, [&](const sqlite::Statement& row) {
    LatestSchemaCheck check;
    check.profile_id = std::string(profile_id);
    check.schema_name = std::string(row.column_text_view(0));
    check.database_name = std::string(row.column_text_view(1));
    check.checked_at = std::string(row.column_text_view(2));
    check.status = parse_capture_status(row.column_text_view(3)).value_or(CaptureStatus::failed);
    return check;
  });
  if (!latest) return fail(std::move(latest).error());

  auto snapshot = connection.prepare(
      "SELECT id, created_at FROM schema_snapshots WHERE profile_id = ?1 AND schema_name = ?2 "
      "ORDER BY created_at DESC, rowid DESC LIMIT 1");
  auto heads = connection.prepare(
      "SELECT migrations_json FROM schema_history_checks WHERE profile_id = ?1 AND schema_name = ?2 "
      "AND migrations_json IS NOT NULL ORDER BY checked_at DESC, rowid DESC LIMIT 1");
  if (!snapshot || !heads) return fail(profile_store_unavailable());
  for (LatestSchemaCheck& check : *latest) {
    if (!snapshot->reset() || !snapshot->bind_all(profile_id, check.schema_name)) {
      return fail(profile_store_unavailable());
    }
    auto snapshot_row = snapshot->step();
    if (!snapshot_row) return fail(profile_store_unavailable());
    if (*snapshot_row) {
      check.snapshot_id = std::string(snapshot->column_text_view(0));
      check.snapshot_at = std::string(snapshot->column_text_view(1));
    }
    if (!heads->reset() || !heads->bind_all(profile_id, check.schema_name)) return fail(profile_store_unavailable());
    auto heads_row = heads->step();
    if (!heads_row) return fail(profile_store_unavailable());
    if (*heads_row) check.migrations = store::heads_from_json(heads->column_text(0));
  }
  return std::move(*latest);
}

Result<std::vector<ConnectionChangeCount>> ProfileStore::list_schema_history_since(std::string_view since) {
  if (!valid_time(since)) return fail(schema_history_invalid());
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT profile_id, schema_name, summary_json FROM schema_history_events "
      "WHERE window_end >= ?1 AND source <> 'baseline' ORDER BY profile_id, schema_name");
  if (!statement || !statement->bind_all(since)) return fail(profile_store_unavailable());

  std::vector<ConnectionChangeCount> counts;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    std::string_view profile = statement->column_text_view(0);
    std::string_view schema = statement->column_text_view(1);
    if (counts.empty() || counts.back().profile_id != profile || counts.back().schema_name != schema) {
      counts.push_back(ConnectionChangeCount{std::string(profile), std::string(schema), 0, {}});
    }
    ConnectionChangeCount& entry = counts.back();
    if (entry.events < std::numeric_limits<std::uint32_t>::max()) ++entry.events;
    const HistoryChangeCounts summary = store::summary_counts(statement->column_text_view(2));
    entry.counts.add = saturating_add(entry.counts.add, summary.add);
    entry.counts.change = saturating_add(entry.counts.change, summary.change);
    entry.counts.drop = saturating_add(entry.counts.drop, summary.drop);
  }
  return counts;
}

Status<> ProfileStore::delete_schema_history(std::string_view profile_id,
                                             const std::optional<std::string>& schema_name) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  // Events first: they hold their snapshots.
  constexpr std::string_view kDeletes[] = {
      "DELETE FROM schema_history_events WHERE profile_id = ?1 AND (?2 IS NULL OR schema_name = ?2)",
      "DELETE FROM schema_history_checks WHERE profile_id = ?1 AND (?2 IS NULL OR schema_name = ?2)",
      "DELETE FROM schema_snapshots WHERE profile_id = ?1 AND (?2 IS NULL OR schema_name = ?2) "
      "AND origin = 'history'",
  };
  for (std::string_view text : kDeletes) {
    auto statement = connection.prepare(text);
    if (!statement || !statement->bind_all(profile_id, schema_name) || !statement->run()) {
      return fail(profile_store_unavailable());
    }
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

// ---------------------------------------------------------------------------
// Settings and targets.

Result<std::vector<SchemaHistoryProfileSettings>> ProfileStore::list_schema_history_settings() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto ids = connection.prepare("SELECT id FROM connection_profiles ORDER BY sort_order, custom_name COLLATE NOCASE");
  if (!ids) return fail(profile_store_unavailable());
  auto profile_ids =
      collect<std::string>(*ids, [](const sqlite::Statement& row) { return std::string(row.column_text_view(0)); });
  if (!profile_ids) return fail(std::move(profile_ids).error());
  ids = sqlite::Statement();

  std::vector<SchemaHistoryProfileSettings> list;
  list.reserve(profile_ids->size());
  for (const std::string& profile_id : *profile_ids) {
    auto settings = store::profile_settings(connection, profile_id);
    if (!settings) return fail(std::move(settings).error());
    list.push_back(std::move(*settings));
  }
  return list;
}

Result<SchemaHistoryProfileSettings> ProfileStore::set_schema_history_profile(std::string_view profile_id,
                                                                              bool enabled,
                                                                              const std::vector<std::string>& watched) {
  auto names = store::normalized_watched(watched);
  if (!names) return fail(std::move(names).error());
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto exists = store::profile_exists(connection, profile_id);
  if (!exists) return fail(std::move(exists).error());
  if (!*exists) return fail(profile_not_found());
  if (auto saved = store::save_settings(connection, profile_id, enabled, *names); !saved) return fail(saved.error());
  return store::profile_settings(connection, profile_id);
}

Result<SchemaHistoryProfileSettings> ProfileStore::watch_schema(std::string_view profile_id,
                                                                std::string_view schema_name) {
  if (!store::valid_name(schema_name)) return fail(schema_history_invalid());
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();

  auto profile = connection.prepare("SELECT engine, database_name FROM connection_profiles WHERE id = ?1");
  if (!profile || !profile->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = profile->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(profile_not_found());
  const std::string engine(profile->column_text_view(0));
  const std::string database_name(profile->column_text_view(1));
  profile = sqlite::Statement();

  auto stored = store::stored_settings(connection, profile_id);
  if (!stored) return fail(std::move(stored).error());
  std::vector<std::string> watched =
      stored->watched.empty() ? store::default_watched(engine, database_name) : std::move(stored->watched);
  std::erase(watched, schema_name);
  watched.emplace_back(schema_name);
  if (watched.size() > kMaxWatched) watched.erase(watched.begin(), watched.end() - kMaxWatched);

  if (auto saved = store::save_settings(connection, profile_id, stored->enabled, watched); !saved) {
    return fail(saved.error());
  }
  return store::profile_settings(connection, profile_id);
}

Result<HistoryTarget> ProfileStore::schema_history_target(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();

  auto profile = connection.prepare(
      "SELECT environment.workspace_id, profile.engine FROM connection_profiles AS profile "
      "JOIN environments AS environment ON environment.id = profile.environment_id WHERE profile.id = ?1");
  if (!profile || !profile->bind_all(profile_id)) return fail(profile_store_unavailable());
  auto row = profile->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return fail(profile_not_found());
  HistoryTarget target;
  target.workspace_id = std::string(profile->column_text_view(0));
  target.engine = std::string(profile->column_text_view(1));
  profile = sqlite::Statement();

  auto catalog = catalog_snapshots::current_target(connection, profile_id);
  if (!catalog) return fail(std::move(catalog).error());
  if (!*catalog) return fail(profile_not_found());
  target.catalog = std::move(**catalog);

  auto stored = store::stored_settings(connection, profile_id);
  if (!stored) return fail(std::move(stored).error());
  target.enabled = stored->enabled;
  target.watched = std::move(stored->watched);
  return target;
}

// ---------------------------------------------------------------------------
// Drift rules and app groups.

Result<DriftRule> ProfileStore::accept_drift(std::string_view workspace_id, std::string_view app_group,
                                             std::string_view object_key, std::string_view values_hash) {
  const bool valid = store::valid_name(workspace_id) && store::valid_name(app_group) &&
                     store::valid_name(values_hash) && !text::trim_unicode_space(object_key).empty() &&
                     object_key.size() <= kMaxObjectKeyBytes;
  if (!valid) return fail(schema_history_invalid());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto id = new_uuid_v4();
  if (!id) return fail(profile_store_unavailable());
  auto upsert = connection.prepare(
      sql({"INSERT INTO schema_drift_rules (id, workspace_id, app_group, object_key, values_hash) "
           "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(workspace_id, app_group, object_key) DO UPDATE SET "
           "values_hash = excluded.values_hash, accepted_at = ",
           kNow}));
  if (!upsert || !upsert->bind_all(*id, workspace_id, app_group, object_key, values_hash) || !upsert->run()) {
    return fail(profile_store_unavailable());
  }
  auto read_back = connection.prepare(
      sql({"SELECT ", kDriftRuleColumns,
           " FROM schema_drift_rules WHERE workspace_id = ?1 AND app_group = ?2 AND object_key = ?3"}));
  if (!read_back || !read_back->bind_all(workspace_id, app_group, object_key)) {
    return fail(profile_store_unavailable());
  }
  auto row = read_back->step();
  if (!row || !*row) return fail(profile_store_unavailable());
  return store::drift_rule_from_row(*read_back);
}

Result<std::vector<DriftRule>> ProfileStore::list_drift_rules(std::string_view workspace_id,
                                                              std::string_view app_group) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      sql({"SELECT ", kDriftRuleColumns,
           " FROM schema_drift_rules WHERE workspace_id = ?1 AND app_group = ?2 "
           "ORDER BY accepted_at DESC, rowid DESC"}));
  if (!statement || !statement->bind_all(workspace_id, app_group)) return fail(profile_store_unavailable());
  return collect<DriftRule>(*statement, store::drift_rule_from_row);
}

Status<> ProfileStore::remove_drift_rule(std::string_view rule_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM schema_drift_rules WHERE id = ?1");
  if (!statement || !statement->bind_all(rule_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Status<> ProfileStore::set_profile_app_group(std::string_view profile_id, const std::optional<std::string>& app_group) {
  std::optional<std::string> group;
  if (app_group) {
    std::string_view trimmed = text::trim_unicode_space(*app_group);
    if (!trimmed.empty()) {
      if (!store::valid_name(trimmed)) return fail(schema_history_invalid());
      group = std::string(trimmed);
    }
  }
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto statement = connection.prepare(
      "UPDATE connection_profiles SET app_group = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
  if (!statement || !statement->bind_all(profile_id, group) || !statement->run()) {
    return fail(profile_store_unavailable());
  }
  if (connection.changes() == 0) return fail(profile_not_found());
  return ok();
}

Status<> ProfileStore::rename_drift_rules_group(std::string_view workspace_id, std::string_view old_group,
                                                std::string_view new_group) {
  std::string_view trimmed = text::trim_unicode_space(new_group);
  if (!store::valid_name(workspace_id) || !store::valid_name(old_group) || !store::valid_name(trimmed)) {
    return fail(schema_history_invalid());
  }
  if (old_group == trimmed) return ok();
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "UPDATE OR REPLACE schema_drift_rules SET app_group = ?3 WHERE workspace_id = ?1 AND app_group = ?2");
  if (!statement || !statement->bind_all(workspace_id, old_group, trimmed) || !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

}  // namespace orvane::profiles
