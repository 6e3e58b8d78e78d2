// Session recordings and workload history as the recorder's commands and
// the local store exchange them: a recording's steps with the statement
// patterns measured in each, and the rolling per-profile workload history
// (a baseline snapshot of the server's statement counters and one interval
// of differences per capture).
//
// This is the part of the recorder the local store needs. Taking snapshots
// from servers joins with the session recorder subsystem; until then the
// comparison, the statement facts and the recogniser of the user's own
// statements below are least forms (see each).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/result.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::session_recorder {

enum class RecordingFlag { reset, evicted, disconnected };
ORVANE_ENUM(RecordingFlag, (reset, "reset"), (evicted, "evicted"), (disconnected, "disconnected"))

// Whose statements the recording could see.
enum class RecorderTier { own_role, all_roles };
ORVANE_ENUM(RecorderTier, (own_role, "ownRole"), (all_roles, "allRoles"))

enum class PatternFinding { n_plus_one, repeated };
ORVANE_ENUM(PatternFinding, (n_plus_one, "nPlusOne"), (repeated, "repeated"))

struct RecorderPattern {
  std::string pattern_key;
  std::string sql_text;
  std::int64_t calls = 0;
  double total_ms = 0.0;
  std::optional<double> min_ms;
  std::optional<double> max_ms;
  std::int64_t rows = 0;
  std::optional<std::int64_t> blks_hit;
  std::optional<std::int64_t> blks_read;
  // Sent by this application or its user rather than observed workload.
  bool you = false;
  std::optional<PatternFinding> finding;
  std::optional<std::string> parent_key;
  friend bool operator==(const RecorderPattern&, const RecorderPattern&) = default;
};
ORVANE_RECORD(RecorderPattern, pattern_key, sql_text, calls, total_ms, min_ms, max_ms, rows, blks_hit, blks_read,
              you, finding, parent_key)

struct RecorderStep {
  std::uint32_t ordinal = 0;
  std::optional<std::string> name;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::vector<RecordingFlag> flags;
  // By total_ms descending, then calls descending, then key.
  std::vector<RecorderPattern> patterns;
  friend bool operator==(const RecorderStep&, const RecorderStep&) = default;
};
ORVANE_RECORD(RecorderStep, ordinal, name, started_at, ended_at, flags, patterns)

struct Recording {
  std::string id;
  std::string profile_id;
  std::string name;
  std::string engine;
  std::optional<std::int64_t> server_version;
  // Unix milliseconds.
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  RecorderTier tier = RecorderTier::own_role;
  std::vector<RecordingFlag> flags;
  // By ordinal.
  std::vector<RecorderStep> steps;
  friend bool operator==(const Recording&, const Recording&) = default;
};
ORVANE_RECORD(Recording, id, profile_id, name, engine, server_version, started_at, ended_at, tier, flags, steps)

struct RecordingSummary {
  std::string id;
  std::string profile_id;
  std::string name;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  // Over the patterns that are not the user's own.
  std::int64_t queries = 0;
  double total_ms = 0.0;
  std::int64_t patterns = 0;
  std::vector<RecordingFlag> flags;
  friend bool operator==(const RecordingSummary&, const RecordingSummary&) = default;
};
ORVANE_RECORD(RecordingSummary, id, profile_id, name, started_at, ended_at, queries, total_ms, patterns, flags)

// Cumulative counters of one statement pattern on the server.
struct StatementCounters {
  std::int64_t calls = 0;
  double total_ms = 0.0;
  std::int64_t rows = 0;
  friend bool operator==(const StatementCounters&, const StatementCounters&) = default;
};
ORVANE_RECORD(StatementCounters, calls, total_ms, rows)

// The server's statement statistics at one moment.
struct WorkloadSnapshot {
  // Unix milliseconds.
  std::int64_t taken_at = 0;
  // Changes when the server's statistics were reset.
  std::optional<std::string> reset_marker;
  std::map<std::string, StatementCounters> statements;
  friend bool operator==(const WorkloadSnapshot&, const WorkloadSnapshot&) = default;
};
ORVANE_RECORD(WorkloadSnapshot, taken_at, reset_marker, statements)

// One capture handed to the store.
struct WorkloadCapture {
  WorkloadSnapshot snapshot;
  // Statement texts the recorder read, by pattern key.
  std::map<std::string, std::string> texts;
  // Unix milliseconds.
  std::int64_t now = 0;
};

struct WorkloadInterval {
  std::int64_t id = 0;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  std::vector<RecordingFlag> flags;
  friend bool operator==(const WorkloadInterval&, const WorkloadInterval&) = default;
};
ORVANE_RECORD(WorkloadInterval, id, started_at, ended_at, flags)

struct WorkloadPoint {
  std::int64_t interval_id = 0;
  std::int64_t calls = 0;
  double total_ms = 0.0;
  std::int64_t rows = 0;
  bool first_seen = false;
  friend bool operator==(const WorkloadPoint&, const WorkloadPoint&) = default;
};
ORVANE_RECORD(WorkloadPoint, interval_id, calls, total_ms, rows, first_seen)

struct WorkloadSeries {
  std::string key;
  std::string sql;
  // "select", "insert", "update", "delete" or "other".
  std::string verb;
  std::vector<std::string> tables;
  bool you = false;
  bool parameterised = false;
  // In interval order.
  std::vector<WorkloadPoint> points;
};
ORVANE_RECORD(WorkloadSeries, key, sql, verb, tables, you, parameterised, points)

struct WorkloadHistory {
  std::string profile_id;
  std::string engine;
  std::optional<std::int64_t> server_version;
  std::vector<WorkloadInterval> intervals;
  // In ascending byte order of their keys.
  std::vector<WorkloadSeries> series;
};
ORVANE_RECORD(WorkloadHistory, profile_id, engine, server_version, intervals, series)

// The pattern key of the statements past an interval's row limit.
inline constexpr std::string_view kOtherKey = "other";

// None stays none; else trimmed, none when empty, at most 120 characters.
std::optional<std::string> clean_name(const std::optional<std::string>& name);

struct StatementDelta {
  std::string key;
  StatementCounters change;
};
struct SnapshotDiff {
  std::vector<StatementDelta> deltas;
  std::vector<RecordingFlag> flags;
};
// LEAST FORM of the recorder's comparison: per key the growth of the
// counters since the baseline (a key new since then counts whole; keys that
// did not run are left out). A changed reset marker, or a counter that went
// down, means the server reset its statistics: the new counters count whole
// and the interval is flagged "reset". A baseline key missing from the new
// snapshot flags "evicted".
SnapshotDiff diff(const WorkloadSnapshot& baseline, const WorkloadSnapshot& next);

struct TextFacts {
  std::string verb;
  std::vector<std::string> tables;
  bool parameterised = false;
};
// LEAST FORM: the verb from the first word ("select", "insert", "update",
// "delete", else "other"; "with" reads as "select"), no tables, and
// parameterised when the text holds a placeholder ("$1" style, or "?" on
// the MySQL family).
TextFacts text_facts(std::string_view sql, bool mysql_family);

}  // namespace orvane::session_recorder

namespace orvane::session_recorder::you {

// One editor run of the profile.
struct Run {
  std::vector<std::string> fingerprints;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  friend bool operator==(const Run&, const Run&) = default;
};

// LEAST FORM: one fingerprint per statement (the text split at ";"), the
// statement lower-cased with runs of white space made one space and the ends
// trimmed.
std::vector<std::string> fingerprints(std::string_view sql);
// LEAST FORM: whether the statement carries this application's tag
// ("/* orvane" at any letter case); catalog and session lookups join with the
// recorder.
bool is_you(std::string_view sql, bool mysql_family);

}  // namespace orvane::session_recorder::you

namespace orvane::session_recorder::workload {

// The snapshot as the baseline's counters BLOB. LEAST FORM: its compact JSON.
std::vector<std::uint8_t> encode(const WorkloadSnapshot& snapshot);
std::optional<WorkloadSnapshot> decode(std::span<const std::uint8_t> bytes);

struct IntervalRow {
  std::string key;
  StatementCounters counters;
};
// At most 300 rows by total_ms descending, then key ascending, plus one
// "other" row with the sums of the rest when there were more.
std::vector<IntervalRow> interval_rows(const std::vector<StatementDelta>& deltas);

}  // namespace orvane::session_recorder::workload

namespace orvane::session_recorder::store {

// Recording flags as their names joined by ","; unknown names are skipped
// when read.
std::string flags_text(const std::vector<RecordingFlag>& flags);
std::vector<RecordingFlag> parse_flags(std::string_view text);

// Creates the recordings and workload tables (store version 30).
Status<> migrate(sqlite::Connection& connection);

// Deletes the profile's recordings made against another target; nothing
// when the profile is unknown.
Status<> forget_moved(sqlite::Connection& connection, std::string_view profile_id);
// Writes the recording, its steps and their patterns, replacing rows with
// the same keys.
Status<> insert_recording(sqlite::Connection& connection, const Recording& recording, std::string_view target);
Result<std::optional<Recording>> read_recording(sqlite::Connection& connection, std::string_view recording_id);
// Keeps the profile's `count` newest recordings (started_at, then id).
Status<> retain(sqlite::Connection& connection, std::string_view profile_id, std::int64_t count);

}  // namespace orvane::session_recorder::store

namespace orvane::session_recorder::workload_store {

struct Baseline {
  std::string target;
  std::optional<std::int64_t> server_version;
  std::optional<std::string> reset_marker;
  WorkloadSnapshot snapshot;
};

Result<std::optional<Baseline>> load_baseline(sqlite::Connection& connection, std::string_view profile_id);
// Deletes intervals that ended over 30 days before `now`, merges those that
// ended over 2 days before it into one per UTC day of their start, and
// deletes texts last seen over 30 days before it.
Status<> prune_workload(sqlite::Connection& connection, std::string_view profile_id, std::int64_t now);

}  // namespace orvane::session_recorder::workload_store
