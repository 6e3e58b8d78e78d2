// The schedule model of scheduled exports: the records of a schedule and its
// runs, the check of a schedule as the user edits it, and the computation of
// its next run in the local time zone. Plain records and pure functions; the
// only outside facts read are the file system (does the folder exist) and the
// local time zone.
//
// LEAST FORM: the export options are carried as the JSON object the window
// sends (the data-export feature gives them their record), and the file
// naming of a run, the runner and the commands come with the scheduled-export
// feature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace orvane::scheduled_exports {

// The format of the written file, by its JSON value.
enum class DataExportFormat { csv, tsv, json, jsonl, sql, markdown, xlsx, parquet };
ORVANE_ENUM(DataExportFormat, (csv, "csv"), (tsv, "tsv"), (json, "json"), (jsonl, "jsonl"), (sql, "sql"),
            (markdown, "markdown"), (xlsx, "xlsx"), (parquet, "parquet"))

// When a schedule runs, in local time. JSON: a tagged object whose tag is
// "every" ("hourly" {minute}, "daily" {hour, minute}, "weekly" {weekday,
// hour, minute}). Fields a kind does not have stay 0.
struct Repeat {
  enum class Every { hourly, daily, weekly };
  Every every = Every::daily;
  std::uint8_t weekday = 0;  // 1 = Monday ... 7 = Sunday (weekly only)
  std::uint8_t hour = 0;     // daily and weekly
  std::uint8_t minute = 0;

  static Repeat hourly(std::uint8_t minute) { return {Every::hourly, 0, 0, minute}; }
  static Repeat daily(std::uint8_t hour, std::uint8_t minute) { return {Every::daily, 0, hour, minute}; }
  static Repeat weekly(std::uint8_t weekday, std::uint8_t hour, std::uint8_t minute) {
    return {Every::weekly, weekday, hour, minute};
  }

  // The time first ("Choose a time between 00:00 and 23:59."), then the
  // weekday of a weekly repeat ("Choose a day of the week.").
  std::optional<std::string> problem() const;

  // Same kind and the same fields of that kind; fields the kind does not
  // have are not compared.
  friend bool operator==(const Repeat& a, const Repeat& b) {
    if (a.every != b.every || a.minute != b.minute) return false;
    if (a.every != Every::hourly && a.hour != b.hour) return false;
    return a.every != Every::weekly || a.weekday == b.weekday;
  }
};

enum class RunTrigger { schedule, launch, manual, command_line };
ORVANE_ENUM(RunTrigger, (schedule, "schedule"), (launch, "launch"), (manual, "manual"), (command_line, "commandLine"))
// "launch", "manual" and "commandLine" as themselves, anything else "schedule".
RunTrigger parse_run_trigger(std::string_view text);

enum class RunStatus { running, finished, failed, cancelled };
ORVANE_ENUM(RunStatus, (running, "running"), (finished, "finished"), (failed, "failed"), (cancelled, "cancelled"))
// The four texts as themselves, anything else "failed".
RunStatus parse_run_status(std::string_view text);

struct ScheduledExportRun {
  std::string id;
  std::string schedule_id;
  RunTrigger trigger = RunTrigger::schedule;
  RunStatus status = RunStatus::running;
  std::int64_t started_at = 0;                // Unix ms
  std::optional<std::int64_t> finished_at;    // Unix ms; none while running
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> path;
  std::optional<std::string> message;
  std::uint32_t removed_files = 0;
};
ORVANE_RECORD(ScheduledExportRun, id, schedule_id, trigger, status, started_at, finished_at, rows, bytes, path,
              message, removed_files)

struct ScheduledExportDraft {
  std::optional<std::string> id;  // none: a new schedule
  std::string profile_id;
  std::string name;
  std::string script_file_name;
  DataExportFormat format = DataExportFormat::csv;
  // The export options object; absent means the default options ({}).
  json::Omittable<json::Value> options;
  std::string directory;
  std::string file_name_pattern;
  std::optional<std::uint32_t> keep_files;  // none keeps every file
  Repeat repeat;
  bool enabled = true;

  // The checks in order; the first problem's message. Name, script file
  // name, folder and pattern come back trimmed.
  static Result<ScheduledExportDraft, std::string> validated(ScheduledExportDraft draft);
};
ORVANE_RECORD(ScheduledExportDraft, id, profile_id, name, script_file_name, format, options, directory,
              file_name_pattern, keep_files, repeat, enabled)

struct ScheduledExport {
  std::string id;
  std::string profile_id;
  std::string name;
  std::string script_file_name;
  DataExportFormat format = DataExportFormat::csv;
  json::Value options = json::Value::object();
  std::string directory;
  std::string file_name_pattern;
  std::optional<std::uint32_t> keep_files;
  Repeat repeat;
  bool enabled = true;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> next_run_at;
  std::optional<ScheduledExportRun> last_run;
  // Filled by the commands from the runner; the store reads false.
  bool running = false;
  // Never sent: the instant after which the next run falls.
  std::int64_t baseline_at = 0;
};
ORVANE_RECORD(ScheduledExport, id, profile_id, name, script_file_name, format, options, directory, file_name_pattern,
              keep_files, repeat, enabled, created_at, updated_at, next_run_at, last_run, running)

// The message of the first problem of a file-name pattern, or none.
std::optional<std::string> pattern_problem(std::string_view pattern);

// The first run instant strictly later than `after` (Unix ms), on a whole
// minute, or none when the local time cannot place it.
std::optional<std::int64_t> next_run_after(const Repeat& repeat, std::int64_t after);

// The file extension of a format ("markdown" -> "md").
std::string_view extension(DataExportFormat format);

}  // namespace orvane::scheduled_exports

namespace orvane::json {

template <>
struct Codec<scheduled_exports::Repeat> {
  static bool read(const Value& value, scheduled_exports::Repeat& out, std::string& error);
  static Value write(const scheduled_exports::Repeat& value);
  static void write_text(std::string& out, const scheduled_exports::Repeat& value);
};

}  // namespace orvane::json
