// The recorder's tables in the local store: recordings with their steps and
// patterns, and the workload baseline, intervals, interval statistics and
// statement texts of each profile.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/session_recorder/recording.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::session_recorder::store {
namespace {

constexpr std::string_view kRecorderTables = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
  id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  target TEXT NOT NULL,
  name TEXT NOT NULL,
  engine TEXT NOT NULL,
  server_version INTEGER,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  tier TEXT NOT NULL,
  flags TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS recordings_by_profile ON recordings(profile_id, started_at);
CREATE TABLE IF NOT EXISTS recording_steps (
  recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  name TEXT,
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  flags TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (recording_id, ordinal)
);
CREATE TABLE IF NOT EXISTS recording_patterns (
  recording_id TEXT NOT NULL REFERENCES recordings(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  pattern_key TEXT NOT NULL,
  sql_text TEXT NOT NULL,
  calls INTEGER NOT NULL,
  total_ms REAL NOT NULL,
  min_ms REAL,
  max_ms REAL,
  rows INTEGER NOT NULL,
  blks_hit INTEGER,
  blks_read INTEGER,
  you INTEGER NOT NULL DEFAULT 0,
  finding TEXT,
  parent_key TEXT,
  PRIMARY KEY (recording_id, ordinal, pattern_key)
);
CREATE TABLE IF NOT EXISTS workload_baseline (
  profile_id TEXT PRIMARY KEY REFERENCES connection_profiles(id) ON DELETE CASCADE,
  target TEXT NOT NULL,
  server_version INTEGER,
  taken_at INTEGER NOT NULL,
  reset_marker TEXT,
  counters BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS workload_intervals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  flags TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS workload_intervals_by_profile ON workload_intervals(profile_id, started_at);
CREATE TABLE IF NOT EXISTS workload_interval_stats (
  interval_id INTEGER NOT NULL REFERENCES workload_intervals(id) ON DELETE CASCADE,
  pattern_key TEXT NOT NULL,
  calls INTEGER NOT NULL,
  total_ms REAL NOT NULL,
  rows INTEGER NOT NULL,
  first_seen INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (interval_id, pattern_key)
);
CREATE TABLE IF NOT EXISTS workload_texts (
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE,
  pattern_key TEXT NOT NULL,
  sql_text TEXT NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY (profile_id, pattern_key)
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (30);
)sql";

constexpr std::string_view kFlagNames[] = {"reset", "evicted", "disconnected"};

std::string_view tier_text(RecorderTier tier) { return tier == RecorderTier::all_roles ? "allRoles" : "ownRole"; }

std::optional<std::string_view> finding_text(const std::optional<PatternFinding>& finding) {
  if (!finding) return std::nullopt;
  return *finding == PatternFinding::n_plus_one ? std::string_view("nPlusOne") : std::string_view("repeated");
}

std::optional<PatternFinding> finding_of(const std::optional<std::string>& text) {
  if (text == "nPlusOne") return PatternFinding::n_plus_one;
  if (text == "repeated") return PatternFinding::repeated;
  return std::nullopt;
}

std::optional<std::int64_t> optional_int(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

std::optional<double> optional_real(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_double(column);
}

}  // namespace

std::string flags_text(const std::vector<RecordingFlag>& flags) {
  std::string text;
  for (RecordingFlag flag : flags) {
    if (!text.empty()) text += ',';
    text += kFlagNames[static_cast<std::size_t>(flag)];
  }
  return text;
}

std::vector<RecordingFlag> parse_flags(std::string_view text) {
  std::vector<RecordingFlag> flags;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view name = text.substr(start, comma - start);
    for (std::size_t flag_idx = 0; flag_idx < std::size(kFlagNames); ++flag_idx) {
      if (kFlagNames[flag_idx] == name) flags.push_back(static_cast<RecordingFlag>(flag_idx));
    }
    start = comma + 1;
  }
  return flags;
}

Status<> migrate(sqlite::Connection& connection) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (!connection.exec(kRecorderTables)) return fail(profile_store_unavailable());
  // Stores made before first_seen existed.
  auto present = connection.query_int64(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('workload_interval_stats') WHERE name = 'first_seen')");
  if (!present) return fail(profile_store_unavailable());
  if (*present == 0 &&
      !connection.exec("ALTER TABLE workload_interval_stats ADD COLUMN first_seen INTEGER NOT NULL DEFAULT 0")) {
    return fail(profile_store_unavailable());
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Status<> forget_moved(sqlite::Connection& connection, std::string_view profile_id) {
  auto target = catalog_snapshots::current_target(connection, profile_id);
  if (!target) return fail(std::move(target).error());
  if (!*target) return ok();
  auto statement = connection.prepare("DELETE FROM recordings WHERE profile_id = ?1 AND target <> ?2");
  if (!statement || !statement->bind_all(profile_id, (*target)->key) || !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

Status<> insert_recording(sqlite::Connection& connection, const Recording& recording, std::string_view target) {
  auto head = connection.prepare(
      "INSERT OR REPLACE INTO recordings(id, profile_id, target, name, engine, server_version, started_at, "
      "ended_at, tier, flags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!head ||
      !head->bind_all(recording.id, recording.profile_id, target, recording.name, recording.engine,
                      recording.server_version, recording.started_at, recording.ended_at,
                      tier_text(recording.tier), flags_text(recording.flags)) ||
      !head->run()) {
    return fail(profile_store_unavailable());
  }
  auto step_insert = connection.prepare(
      "INSERT OR REPLACE INTO recording_steps(recording_id, ordinal, name, started_at, ended_at, flags) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  auto pattern_insert = connection.prepare(
      "INSERT OR REPLACE INTO recording_patterns(recording_id, ordinal, pattern_key, sql_text, calls, total_ms, "
      "min_ms, max_ms, rows, blks_hit, blks_read, you, finding, parent_key) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!step_insert || !pattern_insert) return fail(profile_store_unavailable());
  for (const RecorderStep& step : recording.steps) {
    const auto ordinal = static_cast<std::int64_t>(step.ordinal);
    if (!step_insert->reset() ||
        !step_insert->bind_all(recording.id, ordinal, step.name, step.started_at, step.ended_at,
                               flags_text(step.flags)) ||
        !step_insert->run()) {
      return fail(profile_store_unavailable());
    }
    for (const RecorderPattern& pattern : step.patterns) {
      if (!pattern_insert->reset() ||
          !pattern_insert->bind_all(recording.id, ordinal, pattern.pattern_key, pattern.sql_text, pattern.calls,
                                    pattern.total_ms, pattern.min_ms, pattern.max_ms, pattern.rows,
                                    pattern.blks_hit, pattern.blks_read, pattern.you ? 1 : 0,
                                    finding_text(pattern.finding), pattern.parent_key) ||
          !pattern_insert->run()) {
        return fail(profile_store_unavailable());
      }
    }
  }
  return ok();
}

Result<std::optional<Recording>> read_recording(sqlite::Connection& connection, std::string_view recording_id) {
  auto head = connection.prepare(
      "SELECT id, profile_id, name, engine, server_version, started_at, ended_at, tier, flags "
      "FROM recordings WHERE id = ?1");
  if (!head || !head->bind(1, recording_id)) return fail(profile_store_unavailable());
  auto found = head->step();
  if (!found) return fail(profile_store_unavailable());
  if (!*found) return std::optional<Recording>();
  Recording recording;
  recording.id = head->column_text_view(0);
  recording.profile_id = head->column_text_view(1);
  recording.name = head->column_text_view(2);
  recording.engine = head->column_text_view(3);
  recording.server_version = optional_int(*head, 4);
  recording.started_at = head->column_int64(5);
  recording.ended_at = optional_int(*head, 6);
  recording.tier = head->column_text_view(7) == "allRoles" ? RecorderTier::all_roles : RecorderTier::own_role;
  recording.flags = parse_flags(head->column_text_view(8));

  auto steps = connection.prepare(
      "SELECT ordinal, name, started_at, ended_at, flags FROM recording_steps WHERE recording_id = ?1 "
      "ORDER BY ordinal");
  auto patterns = connection.prepare(
      "SELECT pattern_key, sql_text, calls, total_ms, min_ms, max_ms, rows, blks_hit, blks_read, you, finding, "
      "parent_key FROM recording_patterns WHERE recording_id = ?1 AND ordinal = ?2 "
      "ORDER BY total_ms DESC, calls DESC, pattern_key");
  if (!steps || !patterns || !steps->bind(1, recording_id)) return fail(profile_store_unavailable());
  while (true) {
    auto row = steps->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    RecorderStep step;
    const std::int64_t ordinal = steps->column_int64(0);
    step.ordinal = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ordinal, 0, UINT32_MAX));
    step.name = steps->column_text(1);
    step.started_at = steps->column_int64(2);
    step.ended_at = optional_int(*steps, 3);
    step.flags = parse_flags(steps->column_text_view(4));
    if (!patterns->reset() || !patterns->bind_all(recording_id, ordinal)) return fail(profile_store_unavailable());
    while (true) {
      auto pattern_row = patterns->step();
      if (!pattern_row) return fail(profile_store_unavailable());
      if (!*pattern_row) break;
      RecorderPattern pattern;
      pattern.pattern_key = patterns->column_text_view(0);
      pattern.sql_text = patterns->column_text_view(1);
      pattern.calls = patterns->column_int64(2);
      pattern.total_ms = patterns->column_double(3);
      pattern.min_ms = optional_real(*patterns, 4);
      pattern.max_ms = optional_real(*patterns, 5);
      pattern.rows = patterns->column_int64(6);
      pattern.blks_hit = optional_int(*patterns, 7);
      pattern.blks_read = optional_int(*patterns, 8);
      pattern.you = patterns->column_int64(9) != 0;
      pattern.finding = finding_of(patterns->column_text(10));
      pattern.parent_key = patterns->column_text(11);
      step.patterns.push_back(std::move(pattern));
    }
    recording.steps.push_back(std::move(step));
  }
  return std::optional<Recording>(std::move(recording));
}

Status<> retain(sqlite::Connection& connection, std::string_view profile_id, std::int64_t count) {
  auto statement = connection.prepare(
      "DELETE FROM recordings WHERE profile_id = ?1 AND id NOT IN "
      "(SELECT id FROM recordings WHERE profile_id = ?1 ORDER BY started_at DESC, id DESC LIMIT ?2)");
  if (!statement || !statement->bind_all(profile_id, count) || !statement->run()) {
    return fail(profile_store_unavailable());
  }
  return ok();
}

}  // namespace orvane::session_recorder::store

namespace orvane::session_recorder::workload_store {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kKeepMs = 30 * kDayMs;
constexpr std::int64_t kMergeAfterMs = 2 * kDayMs;

std::int64_t utc_day(std::int64_t at) { return at >= 0 ? at / kDayMs : -((-at + kDayMs - 1) / kDayMs); }

std::int64_t minus(std::int64_t now, std::int64_t span) {
  return now < std::numeric_limits<std::int64_t>::min() + span ? std::numeric_limits<std::int64_t>::min()
                                                               : now - span;
}

struct StoredInterval {
  std::int64_t id;
  std::int64_t started_at;
  std::int64_t ended_at;
  std::string flags;
};

}  // namespace

Result<std::optional<Baseline>> load_baseline(sqlite::Connection& connection, std::string_view profile_id) {
  auto statement = connection.prepare(
      "SELECT target, server_version, reset_marker, counters, taken_at FROM workload_baseline WHERE profile_id = ?1");
  if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
  auto row = statement->step();
  if (!row) return fail(profile_store_unavailable());
  if (!*row) return std::optional<Baseline>();
  auto snapshot = workload::decode(statement->column_blob(3));
  // A baseline that no longer decodes cannot be compared with: the next
  // capture starts the history again instead of failing for ever.
  if (!snapshot) return std::optional<Baseline>();
  Baseline baseline;
  baseline.target = statement->column_text_view(0);
  if (!statement->column_is_null(1)) baseline.server_version = statement->column_int64(1);
  baseline.reset_marker = statement->column_text(2);
  baseline.snapshot = std::move(*snapshot);
  baseline.snapshot.taken_at = statement->column_int64(4);
  baseline.snapshot.reset_marker = baseline.reset_marker;
  return std::optional<Baseline>(std::move(baseline));
}

Status<> prune_workload(sqlite::Connection& connection, std::string_view profile_id, std::int64_t now) {
  auto run = [&](std::string_view sql, auto... args) -> Status<> {
    auto statement = connection.prepare(sql);
    if (!statement || !statement->bind_all(args...) || !statement->run()) return fail(profile_store_unavailable());
    return ok();
  };
  if (auto expired = run("DELETE FROM workload_intervals WHERE profile_id = ?1 AND ended_at < ?2", profile_id,
                         minus(now, kKeepMs));
      !expired) {
    return expired;
  }

  std::vector<StoredInterval> old;
  {
    auto statement = connection.prepare(
        "SELECT id, started_at, ended_at, flags FROM workload_intervals WHERE profile_id = ?1 AND ended_at < ?2 "
        "ORDER BY started_at, id");
    if (!statement || !statement->bind_all(profile_id, minus(now, kMergeAfterMs))) {
      return fail(profile_store_unavailable());
    }
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      old.push_back({statement->column_int64(0), statement->column_int64(1), statement->column_int64(2),
                     std::string(statement->column_text_view(3))});
    }
  }
  std::map<std::int64_t, std::vector<const StoredInterval*>> by_day;
  for (const StoredInterval& interval : old) by_day[utc_day(interval.started_at)].push_back(&interval);
  for (const auto& [day, intervals] : by_day) {
    if (intervals.size() < 2) continue;
    std::int64_t started_at = intervals.front()->started_at;
    std::int64_t ended_at = intervals.front()->ended_at;
    std::vector<bool> seen(3, false);
    std::string ids;
    for (const StoredInterval* interval : intervals) {
      started_at = std::min(started_at, interval->started_at);
      ended_at = std::max(ended_at, interval->ended_at);
      for (RecordingFlag flag : store::parse_flags(interval->flags)) seen[static_cast<std::size_t>(flag)] = true;
      if (!ids.empty()) ids += ',';
      ids += std::to_string(interval->id);
    }
    std::vector<RecordingFlag> flags;
    for (std::size_t flag_idx = 0; flag_idx < seen.size(); ++flag_idx) {
      if (seen[flag_idx]) flags.push_back(static_cast<RecordingFlag>(flag_idx));
    }
    if (auto merged = run("INSERT INTO workload_intervals(profile_id, started_at, ended_at, flags) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          profile_id, started_at, ended_at, store::flags_text(flags));
        !merged) {
      return merged;
    }
    auto merged_id = connection.query_int64("SELECT last_insert_rowid()");
    if (!merged_id) return fail(profile_store_unavailable());
    // The ids are integers read from the store, so they are written into
    // the statement as they are.
    if (auto copied = run("INSERT INTO workload_interval_stats(interval_id, pattern_key, calls, total_ms, rows, "
                          "first_seen) SELECT ?1, pattern_key, SUM(calls), SUM(total_ms), SUM(rows), "
                          "MAX(first_seen) FROM workload_interval_stats WHERE interval_id IN (" +
                              ids + ") GROUP BY pattern_key",
                          *merged_id);
        !copied) {
      return copied;
    }
    if (auto dropped = run("DELETE FROM workload_intervals WHERE id IN (" + ids + ")"); !dropped) return dropped;
  }
  return run("DELETE FROM workload_texts WHERE profile_id = ?1 AND last_seen < ?2", profile_id, minus(now, kKeepMs));
}

}  // namespace orvane::session_recorder::workload_store
