// Scheduled-export tables, row reading, schedule completion, and the removal
// of exported files confined to the schedule's folder.
#include "core/scheduled_exports/store.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/profiles/store_script.hpp"

namespace orvane::scheduled_exports::store {
namespace {

constexpr std::string_view kMigration =
    "CREATE TABLE IF NOT EXISTS scheduled_exports (id TEXT PRIMARY KEY, "
    "profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL COLLATE NOCASE UNIQUE, script_file_name TEXT NOT NULL, format TEXT NOT NULL, "
    "options_json TEXT NOT NULL DEFAULT '{}', directory TEXT NOT NULL, file_name_pattern TEXT NOT NULL, "
    "keep_files INTEGER, repeat_json TEXT NOT NULL, enabled INTEGER NOT NULL DEFAULT 1, "
    "baseline_at INTEGER NOT NULL, files_json TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS scheduled_exports_by_profile ON scheduled_exports(profile_id);\n"
    "CREATE TABLE IF NOT EXISTS scheduled_export_runs (id TEXT PRIMARY KEY, "
    "schedule_id TEXT NOT NULL REFERENCES scheduled_exports(id) ON DELETE CASCADE, run_trigger TEXT NOT NULL, "
    "status TEXT NOT NULL, started_at INTEGER NOT NULL, finished_at INTEGER, "
    "row_count INTEGER NOT NULL DEFAULT 0, byte_count INTEGER NOT NULL DEFAULT 0, path TEXT, message TEXT, "
    "removed_files INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS scheduled_export_runs_by_schedule\n"
    "  ON scheduled_export_runs(schedule_id, started_at);\n";

bool is_text(const sqlite::Statement& row, int column) { return row.column_type(column) == sqlite::ColumnType::text; }
bool is_integer(const sqlite::Statement& row, int column) {
  return row.column_type(column) == sqlite::ColumnType::integer;
}

std::optional<std::string> optional_text(const sqlite::Statement& row, int column) {
  return row.column_is_null(column) ? std::nullopt : row.column_text(column);
}

}  // namespace

std::string store_error() { return std::string(messages::profile_store_unavailable); }

Status<> migrate(sqlite::Connection& connection) {
  return profiles::run_store_script(connection, kMigration);
}

std::string format_text(DataExportFormat format) {
  json::Value value = json::to_value(format);
  return value.is_string() ? value.get<std::string>() : std::string("csv");
}

Result<ScheduledExport, std::string> read_schedule(const sqlite::Statement& row) {
  // id, profile_id, name, script_file_name, directory, file_name_pattern
  for (int column : {0, 1, 2, 3, 6, 7}) {
    if (!is_text(row, column)) return fail(store_error());
  }
  // baseline_at, created_at, updated_at
  for (int column : {11, 12, 13}) {
    if (!is_integer(row, column)) return fail(store_error());
  }
  ScheduledExport schedule;
  schedule.id = std::string(row.column_text_view(0));
  schedule.profile_id = std::string(row.column_text_view(1));
  schedule.name = std::string(row.column_text_view(2));
  schedule.script_file_name = std::string(row.column_text_view(3));
  auto format = json::read<DataExportFormat>(json::Value(std::string(row.column_text_view(4))));
  schedule.format = format ? *format : DataExportFormat::csv;
  auto options = json::parse(row.column_text_view(5));
  schedule.options = options && options->is_object() ? std::move(*options) : json::Value::object();
  schedule.directory = std::string(row.column_text_view(6));
  schedule.file_name_pattern = std::string(row.column_text_view(7));
  if (is_integer(row, 8)) {
    const std::int64_t keep = row.column_int64(8);
    if (keep >= 0 && keep <= std::numeric_limits<std::uint32_t>::max()) {
      schedule.keep_files = static_cast<std::uint32_t>(keep);
    }
  }
  auto repeat = json::read_text<Repeat>(row.column_text_view(9));
  schedule.repeat = repeat ? *repeat : Repeat::daily(8, 0);
  schedule.enabled = row.column_int64(10) != 0;
  schedule.baseline_at = row.column_int64(11);
  schedule.created_at = row.column_int64(12);
  schedule.updated_at = row.column_int64(13);
  return schedule;
}

ScheduledExportRun read_run(const sqlite::Statement& row) {
  ScheduledExportRun run;
  run.id = std::string(row.column_text_view(0));
  run.schedule_id = std::string(row.column_text_view(1));
  run.trigger = parse_run_trigger(row.column_text_view(2));
  run.status = parse_run_status(row.column_text_view(3));
  run.started_at = row.column_int64(4);
  if (!row.column_is_null(5)) run.finished_at = row.column_int64(5);
  run.rows = static_cast<std::uint64_t>(std::max<std::int64_t>(row.column_int64(6), 0));
  run.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(row.column_int64(7), 0));
  run.path = optional_text(row, 8);
  run.message = optional_text(row, 9);
  const std::int64_t removed = row.column_int64(10);
  run.removed_files = removed >= 0 && removed <= std::numeric_limits<std::uint32_t>::max()
                          ? static_cast<std::uint32_t>(removed)
                          : 0;
  return run;
}

Result<ScheduledExport, std::string> complete(sqlite::Connection& connection, ScheduledExport schedule) {
  schedule.next_run_at = schedule.enabled ? next_run_after(schedule.repeat, schedule.baseline_at) : std::nullopt;
  auto statement = connection.prepare("SELECT " + std::string(kRunColumns) +
                                      " FROM scheduled_export_runs WHERE schedule_id = ?1 "
                                      "ORDER BY started_at DESC LIMIT 1");
  if (!statement || !statement->bind_all(schedule.id)) return fail(store_error());
  auto row = statement->step();
  if (!row) return fail(store_error());
  schedule.last_run = *row ? std::optional<ScheduledExportRun>(read_run(*statement)) : std::nullopt;
  return schedule;
}

Result<std::optional<ScheduledExport>, std::string> load(sqlite::Connection& connection, std::string_view id) {
  std::optional<ScheduledExport> found;
  {
    auto statement =
        connection.prepare("SELECT " + std::string(kScheduleColumns) + " FROM scheduled_exports WHERE id = ?1");
    if (!statement || !statement->bind_all(id)) return fail(store_error());
    auto row = statement->step();
    if (!row) return fail(store_error());
    if (!*row) return std::optional<ScheduledExport>();
    auto schedule = read_schedule(*statement);
    if (!schedule) return fail(std::move(schedule).error());
    found = std::move(*schedule);
  }
  auto completed = complete(connection, std::move(*found));
  if (!completed) return fail(std::move(completed).error());
  return std::optional<ScheduledExport>(std::move(*completed));
}

}  // namespace orvane::scheduled_exports::store

namespace orvane::scheduled_exports {

bool remove_exported_file(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const std::filesystem::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::canonical(folder, error);
  if (error) return false;
  const std::filesystem::path parent = std::filesystem::canonical(file.parent_path(), error);
  if (error || parent != base) return false;
  // The entry itself, not what a link points at.
  const std::filesystem::path target = base / name;
  const auto status = std::filesystem::symlink_status(target, error);
  if (error) return false;
  if (status.type() != std::filesystem::file_type::regular && status.type() != std::filesystem::file_type::symlink) {
    return false;
  }
  return std::filesystem::remove(target, error) && !error;
}

}  // namespace orvane::scheduled_exports
