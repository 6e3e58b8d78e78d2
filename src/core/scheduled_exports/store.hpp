// The local-store side of scheduled exports: the two tables, their migration
// step, the lenient reading of rows into records and the completion of a
// schedule with its next and last run. The store operations themselves are
// ProfileStore methods (profiles/scheduled_export_records.cpp); functions
// here that take a connection expect the store lock to be held. Failures
// are the one store message, as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/scheduled_exports/schedule.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::scheduled_exports::store {

// The column lists of every read.
inline constexpr std::string_view kScheduleColumns =
    "id, profile_id, name, script_file_name, format, options_json, directory, file_name_pattern, keep_files, "
    "repeat_json, enabled, baseline_at, created_at, updated_at";
inline constexpr std::string_view kRunColumns =
    "id, schedule_id, run_trigger, status, started_at, finished_at, row_count, byte_count, path, message, "
    "removed_files";

inline constexpr std::int64_t kRunsKept = 20;
inline constexpr std::size_t kFilesKept = 2000;

// Any failure of the store or the JSON encoder: "Orvane could not access
// saved connections.", the cause dropped.
std::string store_error();

// Creates both tables and indexes (no store migration version).
Status<> migrate(sqlite::Connection& connection);

// The text stored in the format column.
std::string format_text(DataExportFormat format);

// Rows selected with the column lists. Stored texts and numbers that do not
// decode read leniently; a NULL or mistyped required column fails.
Result<ScheduledExport, std::string> read_schedule(const sqlite::Statement& row);
ScheduledExportRun read_run(const sqlite::Statement& row);

// Fills next_run_at (enabled schedules only) and last_run.
Result<ScheduledExport, std::string> complete(sqlite::Connection& connection, ScheduledExport schedule);
// The completed schedule, none when no row has the id.
Result<std::optional<ScheduledExport>, std::string> load(sqlite::Connection& connection, std::string_view id);

}  // namespace orvane::scheduled_exports::store

namespace orvane::scheduled_exports {

// Removes one file a schedule wrote, and only when it lies directly in the
// schedule's folder: the folder and the file's parent are both resolved
// (symbolic links followed) and must be the same folder. The file itself is
// never followed: a symbolic link is removed as a link, a directory is never
// removed. A path elsewhere (an edited files list, a ".." or a link out of
// the folder) is left alone. True when a file was removed.
bool remove_exported_file(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace orvane::scheduled_exports
