// The workload history of the store: each capture becomes the profile's new
// baseline and, while the profile keeps its target and the server its major
// version, one interval of statement differences since the previous
// capture; the history is compacted after 2 days and dropped after 30.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/session_recorder/recording.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {
namespace {

namespace recorder = session_recorder;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::uint32_t kMaxHistoryDays = 30;
constexpr std::int64_t kMajorVersionDivisor = 10'000;

// Two versions of one major release continue a history; a version known on
// one side only does not.
bool same_major_version(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return *a / kMajorVersionDivisor == *b / kMajorVersionDivisor;
}

Status<> run(sqlite::Connection& connection, std::string_view sql, const auto&... args) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_all(args...) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

// Steps 5 to 7 of a capture: the interval since the baseline, its rows and
// the texts of their statements.
Result<recorder::WorkloadInterval> store_interval(sqlite::Connection& connection, std::string_view profile_id,
                                                  const recorder::workload_store::Baseline& baseline,
                                                  const recorder::WorkloadCapture& capture) {
  const recorder::SnapshotDiff changes = recorder::diff(baseline.snapshot, capture.snapshot);
  recorder::WorkloadInterval interval{0, baseline.snapshot.taken_at, capture.snapshot.taken_at, changes.flags};
  if (auto inserted = run(connection,
                          "INSERT INTO workload_intervals(profile_id, started_at, ended_at, flags) "
                          "VALUES (?1, ?2, ?3, ?4)",
                          profile_id, interval.started_at, interval.ended_at,
                          recorder::store::flags_text(interval.flags));
      !inserted) {
    return fail(std::move(inserted).error());
  }
  auto id = connection.query_int64("SELECT last_insert_rowid()");
  if (!id) return fail(profile_store_unavailable());
  interval.id = *id;

  auto stats = connection.prepare(
      "INSERT INTO workload_interval_stats(interval_id, pattern_key, calls, total_ms, rows, first_seen) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  auto text = connection.prepare(
      "INSERT INTO workload_texts(profile_id, pattern_key, sql_text, last_seen) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(profile_id, pattern_key) DO UPDATE SET "
      "sql_text = CASE WHEN excluded.sql_text <> '' THEN excluded.sql_text ELSE workload_texts.sql_text END, "
      "last_seen = excluded.last_seen");
  auto seen = connection.prepare(
      "UPDATE workload_texts SET last_seen = ?3 WHERE profile_id = ?1 AND pattern_key = ?2");
  if (!stats || !text || !seen) return fail(profile_store_unavailable());
  for (const recorder::workload::IntervalRow& row : recorder::workload::interval_rows(changes.deltas)) {
    const bool other = row.key == recorder::kOtherKey;
    const bool first_seen = !other && !baseline.snapshot.statements.contains(row.key);
    if (!stats->reset() ||
        !stats->bind_all(interval.id, row.key, row.counters.calls, row.counters.total_ms, row.counters.rows,
                         first_seen ? 1 : 0) ||
        !stats->run()) {
      return fail(profile_store_unavailable());
    }
    if (other) continue;
    auto known = capture.texts.find(row.key);
    if (known != capture.texts.end() && !known->second.empty()) {
      if (!text->reset() || !text->bind_all(profile_id, row.key, known->second, capture.now) || !text->run()) {
        return fail(profile_store_unavailable());
      }
    } else if (!seen->reset() || !seen->bind_all(profile_id, row.key, capture.now) || !seen->run()) {
      return fail(profile_store_unavailable());
    }
  }
  return interval;
}

}  // namespace

Result<std::optional<recorder::WorkloadInterval>> ProfileStore::save_workload_capture(
    std::string_view profile_id, std::optional<std::int64_t> server_version,
    const recorder::WorkloadCapture& capture) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  auto target = catalog_snapshots::current_target(connection, profile_id);
  if (!target) return fail(std::move(target).error());
  if (!*target) return fail(profile_not_found());
  const std::string& key = (*target)->key;
  auto baseline = recorder::workload_store::load_baseline(connection, profile_id);
  if (!baseline) return fail(std::move(baseline).error());

  std::optional<recorder::WorkloadInterval> interval;
  if (*baseline) {
    if ((*baseline)->target == key && same_major_version((*baseline)->server_version, server_version)) {
      auto stored = store_interval(connection, profile_id, **baseline, capture);
      if (!stored) return fail(std::move(stored).error());
      interval = std::move(*stored);
    } else {
      // Another server, or another major release of it: the old history
      // says nothing about this one.
      if (auto dropped = run(connection, "DELETE FROM workload_intervals WHERE profile_id = ?1", profile_id);
          !dropped) {
        return fail(std::move(dropped).error());
      }
      if (auto dropped = run(connection, "DELETE FROM workload_texts WHERE profile_id = ?1", profile_id); !dropped) {
        return fail(std::move(dropped).error());
      }
    }
  }

  const std::vector<std::uint8_t> counters = recorder::workload::encode(capture.snapshot);
  if (auto kept = run(connection,
                      "INSERT INTO workload_baseline(profile_id, target, server_version, taken_at, reset_marker, "
                      "counters) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(profile_id) DO UPDATE SET "
                      "target = excluded.target, server_version = excluded.server_version, "
                      "taken_at = excluded.taken_at, reset_marker = excluded.reset_marker, "
                      "counters = excluded.counters",
                      profile_id, key, server_version, capture.snapshot.taken_at, capture.snapshot.reset_marker,
                      std::span<const std::uint8_t>(counters));
      !kept) {
    return fail(std::move(kept).error());
  }
  if (auto pruned = recorder::workload_store::prune_workload(connection, profile_id, capture.now); !pruned) {
    return fail(std::move(pruned).error());
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return interval;
}

Result<recorder::WorkloadHistory> ProfileStore::workload_history(std::string_view profile_id,
                                                                 std::string_view engine, std::uint32_t days,
                                                                 std::int64_t now) {
  const std::int64_t span = static_cast<std::int64_t>(std::clamp<std::uint32_t>(days, 1, kMaxHistoryDays)) * kDayMs;
  const std::int64_t window_start = now < std::numeric_limits<std::int64_t>::min() + span
                                        ? std::numeric_limits<std::int64_t>::min()
                                        : now - span;
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();

  recorder::WorkloadHistory history;
  history.profile_id = profile_id;
  history.engine = engine;
  {
    auto statement = connection.prepare("SELECT server_version FROM workload_baseline WHERE profile_id = ?1");
    if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (*row && !statement->column_is_null(0)) history.server_version = statement->column_int64(0);
  }
  std::unordered_map<std::int64_t, std::size_t> position;
  {
    auto statement = connection.prepare(
        "SELECT id, started_at, ended_at, flags FROM workload_intervals WHERE profile_id = ?1 AND ended_at >= ?2 "
        "ORDER BY started_at, id");
    if (!statement || !statement->bind_all(profile_id, window_start)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      recorder::WorkloadInterval interval{statement->column_int64(0), statement->column_int64(1),
                                          statement->column_int64(2),
                                          recorder::store::parse_flags(statement->column_text_view(3))};
      position.emplace(interval.id, history.intervals.size());
      history.intervals.push_back(std::move(interval));
    }
  }
  std::map<std::string, std::vector<recorder::WorkloadPoint>> points_by_key;
  {
    auto statement = connection.prepare(
        "SELECT s.interval_id, s.pattern_key, s.calls, s.total_ms, s.rows, s.first_seen "
        "FROM workload_interval_stats s JOIN workload_intervals i ON i.id = s.interval_id "
        "WHERE i.profile_id = ?1 AND i.ended_at >= ?2");
    if (!statement || !statement->bind_all(profile_id, window_start)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      points_by_key[std::string(statement->column_text_view(1))].push_back(
          {statement->column_int64(0), statement->column_int64(2), statement->column_double(3),
           statement->column_int64(4), statement->column_int64(5) != 0});
    }
  }
  std::map<std::string, std::string> texts;
  {
    auto statement = connection.prepare("SELECT pattern_key, sql_text FROM workload_texts WHERE profile_id = ?1");
    if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      texts.emplace(statement->column_text_view(0), statement->column_text_view(1));
    }
  }

  const bool mysql_family = engine == "mysql" || engine == "mariadb";
  for (auto& [key, points] : points_by_key) {
    std::stable_sort(points.begin(), points.end(), [&](const auto& a, const auto& b) {
      return position[a.interval_id] < position[b.interval_id];
    });
    recorder::WorkloadSeries series;
    series.key = key;
    if (auto text = texts.find(key); text != texts.end()) series.sql = text->second;
    recorder::TextFacts facts = recorder::text_facts(series.sql, mysql_family);
    series.verb = std::move(facts.verb);
    series.tables = std::move(facts.tables);
    series.parameterised = facts.parameterised;
    if (key == recorder::kOtherKey) {
      series.verb = "other";
      series.you = false;
    } else {
      series.you = recorder::you::is_you(series.sql, mysql_family);
    }
    series.points = std::move(points);
    history.series.push_back(std::move(series));
  }
  return history;
}

Result<std::optional<recorder::workload_store::Baseline>> ProfileStore::workload_baseline(
    std::string_view profile_id) {
  using Baseline = recorder::workload_store::Baseline;
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  auto target = catalog_snapshots::current_target(connection, profile_id);
  if (!target) return fail(std::move(target).error());
  auto baseline = recorder::workload_store::load_baseline(connection, profile_id);
  if (!baseline) return fail(std::move(baseline).error());
  if (!transaction->commit()) return fail(profile_store_unavailable());
  if (!*target || !*baseline || (*baseline)->target != (*target)->key) return std::optional<Baseline>();
  return std::move(*baseline);
}

Result<std::set<std::string>> ProfileStore::workload_known_texts(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare(
      "SELECT pattern_key FROM workload_texts WHERE profile_id = ?1 AND sql_text <> ''");
  if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
  std::set<std::string> keys;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    keys.emplace(statement->column_text_view(0));
  }
  return keys;
}

}  // namespace orvane::profiles
