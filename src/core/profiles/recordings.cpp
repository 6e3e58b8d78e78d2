// The session recordings of the store: save, list, read, rename and delete,
// with each profile's recordings kept to where the profile points now and to
// its 200 newest; and the profile's editor runs that the recorder uses to
// tell the user's own statements apart.
#include <algorithm>

#include "core/catalog_snapshots/catalog_snapshots.hpp"
#include "core/profiles/history_prune.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/session_recorder/recording.hpp"
#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {
namespace {

namespace recorder = session_recorder;
using recorder::Recording;

constexpr std::int64_t kRecordingsKept = 200;
constexpr std::int64_t kRunsRead = 500;

CommandError recording_gone() {
  return {CommandErrorCode::invalid_application_metadata, "This recording no longer exists."};
}

// With the lock held: forgets moved recordings and gives the newest id.
Result<std::optional<std::string>> latest_locked(sqlite::Connection& connection, std::string_view profile_id) {
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (auto forgotten = recorder::store::forget_moved(connection, profile_id); !forgotten) {
    return fail(std::move(forgotten).error());
  }
  std::optional<std::string> latest;
  {
    auto statement = connection.prepare(
        "SELECT id FROM recordings WHERE profile_id = ?1 ORDER BY started_at DESC, id DESC LIMIT 1");
    if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (*row) latest = std::string(statement->column_text_view(0));
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return latest;
}

}  // namespace

Status<> ProfileStore::save_recording(const Recording& recording) {
  if (recording.steps.empty()) return ok();
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  auto target = catalog_snapshots::current_target(connection, recording.profile_id);
  if (!target) return fail(std::move(target).error());
  if (!*target) return fail(profile_not_found());
  if (auto forgotten = recorder::store::forget_moved(connection, recording.profile_id); !forgotten) return forgotten;
  if (auto written = recorder::store::insert_recording(connection, recording, (*target)->key); !written) {
    return written;
  }
  if (auto kept = recorder::store::retain(connection, recording.profile_id, kRecordingsKept); !kept) return kept;
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::optional<std::string>> ProfileStore::latest_recording_id(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  return latest_locked(guard->connection(), profile_id);
}

Result<std::optional<Recording>> ProfileStore::load_recording(std::string_view profile_id,
                                                              const std::optional<std::string>& recording_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  std::optional<std::string> wanted = recording_id;
  if (!wanted) {
    auto latest = latest_locked(connection, profile_id);
    if (!latest) return fail(std::move(latest).error());
    if (!*latest) return std::optional<Recording>();
    wanted = std::move(*latest);
  }
  auto recording = recorder::store::read_recording(connection, *wanted);
  if (!recording) return fail(std::move(recording).error());
  // Another profile's recording is treated as if it did not exist.
  if (!*recording || (*recording)->profile_id != profile_id) return std::optional<Recording>();
  return std::move(*recording);
}

Result<std::optional<Recording>> ProfileStore::load_recording_for_plan(
    std::string_view profile_id, const std::optional<std::string>& recording_id) {
  return load_recording(profile_id, recording_id);
}

Result<std::vector<recorder::RecordingSummary>> ProfileStore::list_recordings(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return fail(profile_store_unavailable());
  if (auto forgotten = recorder::store::forget_moved(connection, profile_id); !forgotten) {
    return fail(std::move(forgotten).error());
  }
  std::vector<recorder::RecordingSummary> summaries;
  {
    auto statement = connection.prepare(
        "SELECT r.id, r.profile_id, r.name, r.started_at, r.ended_at, r.flags, "
        "COALESCE(SUM(p.calls), 0), COALESCE(SUM(p.total_ms), 0.0), COUNT(DISTINCT p.pattern_key) "
        "FROM recordings r LEFT JOIN recording_patterns p ON p.recording_id = r.id AND p.you = 0 "
        "WHERE r.profile_id = ?1 GROUP BY r.id ORDER BY r.started_at DESC, r.id DESC");
    if (!statement || !statement->bind(1, profile_id)) return fail(profile_store_unavailable());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(profile_store_unavailable());
      if (!*row) break;
      recorder::RecordingSummary summary;
      summary.id = statement->column_text_view(0);
      summary.profile_id = statement->column_text_view(1);
      summary.name = statement->column_text_view(2);
      summary.started_at = statement->column_int64(3);
      if (!statement->column_is_null(4)) summary.ended_at = statement->column_int64(4);
      summary.flags = recorder::store::parse_flags(statement->column_text_view(5));
      summary.queries = statement->column_int64(6);
      summary.total_ms = statement->column_double(7);
      summary.patterns = statement->column_int64(8);
      summaries.push_back(std::move(summary));
    }
  }
  if (!transaction->commit()) return fail(profile_store_unavailable());
  return summaries;
}

Status<> ProfileStore::rename_recording(std::string_view recording_id, std::optional<std::uint32_t> step_ordinal,
                                        const std::optional<std::string>& name) {
  const std::optional<std::string> cleaned = recorder::clean_name(name);
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  sqlite::Result<sqlite::Statement> statement = fail(sqlite::Error{});
  if (step_ordinal) {
    statement = connection.prepare("UPDATE recording_steps SET name = ?3 WHERE recording_id = ?1 AND ordinal = ?2");
    if (!statement ||
        !statement->bind_all(recording_id, static_cast<std::int64_t>(*step_ordinal), cleaned)) {
      return fail(profile_store_unavailable());
    }
  } else {
    statement = connection.prepare("UPDATE recordings SET name = ?2 WHERE id = ?1");
    if (!statement || !statement->bind_all(recording_id, cleaned.value_or("Recording"))) {
      return fail(profile_store_unavailable());
    }
  }
  if (!statement->run()) return fail(profile_store_unavailable());
  if (connection.changes() == 0) return fail(recording_gone());
  return ok();
}

Status<> ProfileStore::delete_recording(std::string_view recording_id) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto statement = guard->connection().prepare("DELETE FROM recordings WHERE id = ?1");
  if (!statement || !statement->bind(1, recording_id) || !statement->run()) return fail(profile_store_unavailable());
  return ok();
}

Result<std::vector<recorder::you::Run>> ProfileStore::recorder_runs(std::string_view profile_id,
                                                                    std::int64_t since) {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();
  if (auto pruned = settle_history_prune(connection, history_writes()); !pruned) return fail(std::move(pruned).error());
  // LEAST FORM: the query history's table joins with its own subsystem;
  // until it exists there are no runs to read.
  auto present =
      connection.query_int64("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'query_run_history')");
  if (!present) return fail(profile_store_unavailable());
  if (*present == 0) return std::vector<recorder::you::Run>();

  auto statement = connection.prepare(
      "SELECT sql_text, "
      "CAST(round((julianday(started_at) - 2440587.5) * 86400000) AS INTEGER), "
      "CAST(round((julianday(COALESCE(finished_at, started_at)) - 2440587.5) * 86400000) AS INTEGER) "
      "FROM query_run_history WHERE profile_id = ?1 AND sql_text IS NOT NULL "
      "AND COALESCE(finished_at, started_at) >= strftime('%Y-%m-%dT%H:%M:%fZ', ?2 / 1000.0, 'unixepoch') "
      "ORDER BY started_at DESC, rowid DESC LIMIT ?3");
  if (!statement || !statement->bind_all(profile_id, since, kRunsRead)) return fail(profile_store_unavailable());
  std::vector<recorder::you::Run> runs;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(profile_store_unavailable());
    if (!*row) break;
    recorder::you::Run run;
    run.fingerprints = recorder::you::fingerprints(statement->column_text_view(0));
    run.started_at = statement->column_int64(1);
    run.ended_at = std::max(statement->column_int64(2), run.started_at);
    runs.push_back(std::move(run));
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

}  // namespace orvane::profiles
