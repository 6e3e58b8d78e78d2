// Scheduled exports in the local store: schedules (save, get, find, list,
// delete), their runs (the newest 20 kept), the files they keep, their
// baseline, and the closing of runs a previous application run left open.
// Failures are plain message texts; the scheduled-export commands wrap them.
#include <algorithm>
#include <limits>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/unix_clock.hpp"
#include "core/profiles/uuid.hpp"
#include "core/scheduled_exports/store.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

namespace store = scheduled_exports::store;
using scheduled_exports::ScheduledExport;
using scheduled_exports::ScheduledExportDraft;
using scheduled_exports::ScheduledExportRun;

template <class T>
using Text = Result<T, std::string>;

// The id of the schedule with this name (any letter case), if any.
Text<std::optional<std::string>> schedule_id_named(sqlite::Connection& connection, std::string_view name) {
  auto statement = connection.prepare("SELECT id FROM scheduled_exports WHERE name = ?1 COLLATE NOCASE");
  if (!statement || !statement->bind_all(name)) return fail(store::store_error());
  auto row = statement->step();
  if (!row) return fail(store::store_error());
  if (!*row) return std::optional<std::string>();
  return statement->column_text(0);
}

std::int64_t saturated(std::uint64_t count) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Result<ScheduledExport, std::string> ProfileStore::save_scheduled_export(const ScheduledExportDraft& draft) {
  auto checked = ScheduledExportDraft::validated(draft);
  if (!checked) return fail(std::move(checked).error());
  const ScheduledExportDraft& valid = *checked;

  auto guard = lock();
  if (!guard) return fail(store::store_error());
  sqlite::Connection& connection = guard->connection();

  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE id = ?1)");
  if (!exists || !exists->bind_all(valid.profile_id)) return fail(store::store_error());
  auto found = exists->step();
  if (!found || !*found) return fail(store::store_error());
  if (exists->column_int64(0) == 0) return fail(std::string("This connection no longer exists. Choose another one."));

  auto named = schedule_id_named(connection, valid.name);
  if (!named) return fail(std::move(named).error());
  if (*named && (!valid.id || **named != *valid.id)) {
    return fail("Another scheduled export is named " + valid.name + ". Names tell them apart on the command line.");
  }

  const std::string options = json::write(valid.options ? *valid.options : json::Value::object());
  const std::string repeat = json::write(valid.repeat);
  const std::string format = store::format_text(valid.format);
  const std::int64_t now = unix_now_millis();
  const std::optional<std::int64_t> keep_files =
      valid.keep_files ? std::optional<std::int64_t>(*valid.keep_files) : std::nullopt;
  const std::int64_t enabled = valid.enabled ? 1 : 0;

  std::string id;
  if (valid.id) {
    id = *valid.id;
    auto stored = store::load(connection, id);
    if (!stored) return fail(std::move(stored).error());
    if (!*stored) return fail(std::string("This scheduled export was deleted. Save it as a new one."));
    const bool same_timing = (*stored)->repeat == valid.repeat && (*stored)->enabled == valid.enabled;
    const std::int64_t baseline = same_timing ? (*stored)->baseline_at : now;
    auto update = connection.prepare(
        "UPDATE scheduled_exports SET profile_id = ?2, name = ?3, script_file_name = ?4, format = ?5, "
        "options_json = ?6, directory = ?7, file_name_pattern = ?8, keep_files = ?9, repeat_json = ?10, "
        "enabled = ?11, baseline_at = ?12, updated_at = ?13 WHERE id = ?1");
    if (!update ||
        !update->bind_all(id, valid.profile_id, valid.name, valid.script_file_name, format, options, valid.directory,
                          valid.file_name_pattern, keep_files, repeat, enabled, baseline, now) ||
        !update->run()) {
      return fail(store::store_error());
    }
  } else {
    auto made = new_uuid_v4();
    if (!made) return fail(store::store_error());
    id = std::move(*made);
    auto insert = connection.prepare(
        "INSERT INTO scheduled_exports(id, profile_id, name, script_file_name, format, options_json, directory, "
        "file_name_pattern, keep_files, repeat_json, enabled, baseline_at, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?12)");
    if (!insert ||
        !insert->bind_all(id, valid.profile_id, valid.name, valid.script_file_name, format, options, valid.directory,
                          valid.file_name_pattern, keep_files, repeat, enabled, now) ||
        !insert->run()) {
      return fail(store::store_error());
    }
  }

  auto saved = store::load(connection, id);
  if (!saved) return fail(std::move(saved).error());
  if (!*saved) return fail(store::store_error());
  return std::move(**saved);
}

Result<std::optional<ScheduledExport>, std::string> ProfileStore::get_scheduled_export(std::string_view id) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  return store::load(guard->connection(), id);
}

Result<std::optional<ScheduledExport>, std::string> ProfileStore::find_scheduled_export(std::string_view key) {
  const std::string_view trimmed = text::trim_unicode_space(key);
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  sqlite::Connection& connection = guard->connection();
  auto by_id = store::load(connection, trimmed);
  if (!by_id || *by_id) return by_id;
  auto named = schedule_id_named(connection, trimmed);
  if (!named) return fail(std::move(named).error());
  if (!*named) return std::optional<ScheduledExport>();
  return store::load(connection, **named);
}

Result<std::vector<ScheduledExport>, std::string> ProfileStore::list_scheduled_exports() {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  sqlite::Connection& connection = guard->connection();
  std::vector<ScheduledExport> schedules;
  {
    auto statement = connection.prepare("SELECT " + std::string(store::kScheduleColumns) +
                                        " FROM scheduled_exports ORDER BY name COLLATE NOCASE");
    if (!statement) return fail(store::store_error());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(store::store_error());
      if (!*row) break;
      auto schedule = store::read_schedule(*statement);
      if (!schedule) return fail(std::move(schedule).error());
      schedules.push_back(std::move(*schedule));
    }
  }
  for (ScheduledExport& schedule : schedules) {
    auto completed = store::complete(connection, std::move(schedule));
    if (!completed) return fail(std::move(completed).error());
    schedule = std::move(*completed);
  }
  return schedules;
}

Status<std::string> ProfileStore::delete_scheduled_export(std::string_view id) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  auto statement = guard->connection().prepare("DELETE FROM scheduled_exports WHERE id = ?1");
  if (!statement || !statement->bind_all(id) || !statement->run()) return fail(store::store_error());
  return ok();
}

Result<std::vector<ScheduledExportRun>, std::string> ProfileStore::scheduled_export_runs(std::string_view schedule_id) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  auto statement = guard->connection().prepare("SELECT " + std::string(store::kRunColumns) +
                                               " FROM scheduled_export_runs WHERE schedule_id = ?1 "
                                               "ORDER BY started_at DESC LIMIT ?2");
  if (!statement || !statement->bind_all(schedule_id, store::kRunsKept)) return fail(store::store_error());
  std::vector<ScheduledExportRun> runs;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(store::store_error());
    if (!*row) return runs;
    runs.push_back(store::read_run(*statement));
  }
}

Status<std::string> ProfileStore::record_scheduled_export_run(const ScheduledExportRun& run) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  sqlite::Connection& connection = guard->connection();
  auto upsert = connection.prepare(
      "INSERT INTO scheduled_export_runs(" + std::string(store::kRunColumns) +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE SET "
      "status = excluded.status, finished_at = excluded.finished_at, row_count = excluded.row_count, "
      "byte_count = excluded.byte_count, path = excluded.path, message = excluded.message, "
      "removed_files = excluded.removed_files");
  const std::string trigger = json::to_value(run.trigger).get<std::string>();
  const std::string status = json::to_value(run.status).get<std::string>();
  if (!upsert ||
      !upsert->bind_all(run.id, run.schedule_id, trigger, status, run.started_at, run.finished_at,
                        saturated(run.rows), saturated(run.bytes), run.path, run.message,
                        static_cast<std::int64_t>(run.removed_files)) ||
      !upsert->run()) {
    return fail(store::store_error());
  }
  auto trim = connection.prepare(
      "DELETE FROM scheduled_export_runs WHERE id IN ( SELECT id FROM scheduled_export_runs WHERE schedule_id = ?1 "
      "ORDER BY started_at DESC LIMIT -1 OFFSET ?2 )");
  if (!trim || !trim->bind_all(run.schedule_id, store::kRunsKept) || !trim->run()) return fail(store::store_error());
  return ok();
}

Result<std::vector<std::string>, std::string> ProfileStore::scheduled_export_files(std::string_view schedule_id) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  auto statement = guard->connection().prepare("SELECT files_json FROM scheduled_exports WHERE id = ?1");
  if (!statement || !statement->bind_all(schedule_id)) return fail(store::store_error());
  auto row = statement->step();
  if (!row) return fail(store::store_error());
  if (!*row) return std::vector<std::string>();
  auto files = json::read_text<std::vector<std::string>>(statement->column_text_view(0));
  return files ? std::move(*files) : std::vector<std::string>();
}

Status<std::string> ProfileStore::set_scheduled_export_files(std::string_view schedule_id,
                                                             const std::vector<std::string>& files) {
  const std::vector<std::string> kept(files.begin(),
                                      files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), store::kFilesKept)));
  const std::string text = json::write(kept);
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  auto statement = guard->connection().prepare("UPDATE scheduled_exports SET files_json = ?2 WHERE id = ?1");
  if (!statement || !statement->bind_all(schedule_id, text) || !statement->run()) return fail(store::store_error());
  return ok();
}

Status<std::string> ProfileStore::set_scheduled_export_baseline(std::string_view schedule_id, std::int64_t at) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  auto statement =
      guard->connection().prepare("UPDATE scheduled_exports SET baseline_at = MAX(baseline_at, ?2) WHERE id = ?1");
  if (!statement || !statement->bind_all(schedule_id, at) || !statement->run()) return fail(store::store_error());
  return ok();
}

std::optional<std::string> ProfileStore::scheduled_export_connection_name(std::string_view profile_id) {
  auto guard = lock();
  if (!guard) return std::nullopt;
  auto statement = guard->connection().prepare("SELECT custom_name FROM connection_profiles WHERE id = ?1");
  if (!statement || !statement->bind_all(profile_id)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

Status<std::string> ProfileStore::close_interrupted_scheduled_export_runs(std::int64_t finished_at) {
  auto guard = lock();
  if (!guard) return fail(store::store_error());
  auto statement = guard->connection().prepare(
      "UPDATE scheduled_export_runs SET status = 'failed', finished_at = ?1, "
      "message = 'Orvane closed during this run, so the file was not written.' WHERE status = 'running'");
  if (!statement || !statement->bind_all(finished_at) || !statement->run()) return fail(store::store_error());
  return ok();
}

}  // namespace orvane::profiles
