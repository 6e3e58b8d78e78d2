// Session recordings and workload history on real store files: recordings
// saved, read back in their orders, listed with their aggregates, renamed,
// kept to 200 per profile and to the profile's present target; the editor
// runs the recorder reads; workload captures that continue or restart the
// history, their texts, compaction by day, and the history read.
#include <gtest/gtest.h>

#include <string>

#include "core/session_recorder/recording.hpp"
#include "journal_records_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using namespace orvane::session_recorder;
using namespace orvane::profiles::test_support;

constexpr std::int64_t kDayMs = 86'400'000;

RecorderPattern pattern(const std::string& key, double total_ms, std::int64_t calls, bool you = false) {
  RecorderPattern made;
  made.pattern_key = key;
  made.sql_text = "SELECT " + key;
  made.calls = calls;
  made.total_ms = total_ms;
  made.rows = calls;
  made.you = you;
  return made;
}

Recording recording(const std::string& id, const std::string& profile, std::int64_t started_at) {
  Recording made;
  made.id = id;
  made.profile_id = profile;
  made.name = "Checkout";
  made.engine = "postgresql";
  made.server_version = 150004;
  made.started_at = started_at;
  made.ended_at = started_at + 1000;
  made.tier = RecorderTier::all_roles;
  made.flags = {RecordingFlag::reset, RecordingFlag::disconnected};
  RecorderStep first;
  first.ordinal = 0;
  first.name = "Open cart";
  first.started_at = started_at;
  first.patterns = {pattern("a", 5.0, 2), pattern("b", 9.5, 1), pattern("c", 9.5, 3, true)};
  first.patterns.front().finding = PatternFinding::n_plus_one;
  first.patterns.front().min_ms = 0.5;
  RecorderStep second;
  second.ordinal = 1;
  second.started_at = started_at + 500;
  second.flags = {RecordingFlag::evicted};
  second.patterns = {pattern("a", 1.0, 4)};
  made.steps = {first, second};
  return made;
}

using Recordings = FeatureRecordsStore;

TEST_F(Recordings, saved_recording_reads_back_with_steps_and_patterns_in_order) {
  ASSERT_TRUE(store_->save_recording(recording("r1", "p1", 1000)).ok());
  auto loaded = store_->load_recording("p1", std::string("r1"));
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  const Recording& read = **loaded;
  EXPECT_EQ(read.flags, (std::vector<RecordingFlag>{RecordingFlag::reset, RecordingFlag::disconnected}));
  EXPECT_EQ(read.tier, RecorderTier::all_roles);
  ASSERT_EQ(read.steps.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& made : read.steps[0].patterns) keys.push_back(made.pattern_key);
  // total_ms descending, then calls descending.
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(read.steps[0].patterns[2].finding, PatternFinding::n_plus_one);
  EXPECT_EQ(read.steps[0].patterns[2].min_ms, 0.5);
  EXPECT_EQ(read.steps[1].name, std::nullopt);
  EXPECT_EQ(read.steps[1].flags, std::vector<RecordingFlag>{RecordingFlag::evicted});
  EXPECT_EQ(value("SELECT tier || '|' || flags || '|' || (target <> '') FROM recordings"),
            "allRoles|reset,disconnected|1");

  auto latest = store_->load_recording_for_plan("p1", std::nullopt);
  ASSERT_TRUE(latest.ok() && latest->has_value());
  EXPECT_EQ((*latest)->id, "r1");
  // Another profile's recording is as good as missing.
  EXPECT_EQ(*store_->load_recording("p2", std::string("r1")), std::nullopt);
  EXPECT_EQ(*store_->load_recording("p2", std::nullopt), std::nullopt);
  EXPECT_EQ(*store_->load_recording("p1", std::string("missing")), std::nullopt);
}

TEST_F(Recordings, nothing_is_stored_without_steps_or_for_a_missing_profile) {
  Recording empty = recording("r1", "nobody", 1);
  empty.steps.clear();
  EXPECT_TRUE(store_->save_recording(empty).ok());
  auto missing = store_->save_recording(recording("r2", "nobody", 1));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(value("SELECT COUNT(*) FROM recordings"), "0");
}

TEST_F(Recordings, a_profile_keeps_its_200_newest) {
  for (int recording_idx = 0; recording_idx < 200; ++recording_idx) {
    // Two recordings start at 0: the smaller id is the older.
    const std::int64_t started = recording_idx < 2 ? 0 : recording_idx;
    ASSERT_TRUE(store_->save_recording(recording("r" + std::to_string(1000 + recording_idx), "p1", started)).ok());
  }
  ASSERT_TRUE(store_->save_recording(recording("other", "p2", 0)).ok());
  ASSERT_TRUE(store_->save_recording(recording("r2000", "p1", 5000)).ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM recordings WHERE profile_id = 'p1'"), "200");
  EXPECT_EQ(value("SELECT COUNT(*) FROM recordings WHERE id = 'r1000'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM recordings WHERE id = 'r1001'"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM recording_steps WHERE recording_id = 'r1000'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM recordings WHERE profile_id = 'p2'"), "1");
  EXPECT_EQ(**store_->latest_recording_id("p1"), "r2000");
}

TEST_F(Recordings, listing_sums_the_observed_patterns_only) {
  ASSERT_TRUE(store_->save_recording(recording("r1", "p1", 1000)).ok());
  Recording yours = recording("r2", "p1", 2000);
  for (auto& step : yours.steps) {
    for (auto& made : step.patterns) made.you = true;
  }
  ASSERT_TRUE(store_->save_recording(yours).ok());
  auto listed = store_->list_recordings("p1");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "r2");
  EXPECT_EQ((*listed)[0].queries, 0);
  EXPECT_EQ((*listed)[0].total_ms, 0.0);
  EXPECT_EQ((*listed)[0].patterns, 0);
  // r1: a (2 + 4 calls, 6 ms) and b (1 call, 9.5 ms); c is the user's own.
  EXPECT_EQ((*listed)[1].queries, 7);
  EXPECT_EQ((*listed)[1].total_ms, 15.5);
  EXPECT_EQ((*listed)[1].patterns, 2);
  EXPECT_EQ((*listed)[1].flags, (std::vector<RecordingFlag>{RecordingFlag::reset, RecordingFlag::disconnected}));
}

TEST_F(Recordings, recordings_of_an_earlier_target_are_forgotten) {
  ASSERT_TRUE(store_->save_recording(recording("r1", "p1", 1000)).ok());
  ASSERT_TRUE(store_->save_recording(recording("r2", "p2", 1000)).ok());
  repoint("p1");
  auto listed = store_->list_recordings("p1");
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(value("SELECT group_concat(id) FROM recordings"), "r2");
  EXPECT_EQ(value("SELECT COUNT(*) FROM recording_patterns WHERE recording_id = 'r1'"), "0");
  EXPECT_EQ(*store_->latest_recording_id("p1"), std::nullopt);
}

TEST_F(Recordings, renaming_cleans_the_name_and_needs_the_recording) {
  ASSERT_TRUE(store_->save_recording(recording("r1", "p1", 1000)).ok());
  const std::string long_name(150, 'n');
  const struct {
    std::optional<std::uint32_t> step;
    std::optional<std::string> name;
    const char* query;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::string("  Night run "), "SELECT name FROM recordings", "Night run"},
      {std::nullopt, std::string(" \t "), "SELECT name FROM recordings", "Recording"},
      {std::nullopt, std::nullopt, "SELECT name FROM recordings", "Recording"},
      {std::nullopt, long_name, "SELECT length(name) FROM recordings", "120"},
      {0u, std::string("Pay"), "SELECT name FROM recording_steps WHERE ordinal = 0", "Pay"},
      {0u, std::string("  "), "SELECT quote(name) FROM recording_steps WHERE ordinal = 0", "NULL"},
  };
  for (const auto& test_case : cases) {
    ASSERT_TRUE(store_->rename_recording("r1", test_case.step, test_case.name).ok());
    EXPECT_EQ(value(test_case.query), test_case.expected);
  }
  for (auto step : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(9)}) {
    auto renamed = store_->rename_recording(step ? "r1" : "missing", step, std::string("x"));
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().code(), CommandErrorCode::invalid_application_metadata);
    EXPECT_EQ(renamed.error().message(), "This recording no longer exists.");
  }
  ASSERT_TRUE(store_->delete_recording("r1").ok());
  ASSERT_TRUE(store_->delete_recording("r1").ok());
  EXPECT_EQ(value("SELECT COUNT(*) FROM recording_steps"), "0");
  EXPECT_EQ(clean_name(std::string(" \xC3\xA9" + std::string(130, 'x'))), "\xC3\xA9" + std::string(119, 'x'));
}

TEST_F(Recordings, editor_runs_are_the_newest_500_oldest_first) {
  auto none = store_->recorder_runs("p1", 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Rows of the query history's table, as the store creates it.
  const std::string insert =
      "INSERT INTO query_run_history(job_id, profile_id, editor_id, generation, status, statement_count, sql_text, "
      "started_at, finished_at) ";
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 519) " + insert +
       "SELECT 'q' || i, 'p1', 'e', 'g', 'completed', 1, 'SELECT  ' || i || ';  select 2', "
       "strftime('%Y-%m-%dT%H:%M:%fZ', 1700000000 + i, 'unixepoch'), "
       "strftime('%Y-%m-%dT%H:%M:%fZ', 1700000000 + i - 1, 'unixepoch') FROM n");
  exec(insert + "VALUES ('nosql', 'p1', 'e', 'g', 'completed', 1, NULL, '2030-01-01T00:00:00.000Z', NULL)");
  exec(insert + "VALUES ('other', 'p2', 'e', 'g', 'completed', 1, 'x', '2030-01-01T00:00:00.000Z', NULL)");
  auto runs = store_->recorder_runs("p1", 1'700'000'000'000);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 500u);
  EXPECT_EQ(runs->front().started_at, (1'700'000'000 + 20) * 1000LL);
  EXPECT_EQ(runs->back().started_at, (1'700'000'000 + 519) * 1000LL);
  // An end before the start is raised to the start.
  EXPECT_EQ(runs->back().ended_at, runs->back().started_at);
  EXPECT_EQ(runs->back().fingerprints, (std::vector<std::string>{"select 519", "select 2"}));
  // Runs that ended before the bound are left out.
  EXPECT_EQ(store_->recorder_runs("p1", (1'700'000'000 + 518) * 1000LL)->size(), 1u);
}

// ---------------------------------------------------------------------------
// Workload history

class WorkloadHistory : public FeatureRecordsStore {
 protected:
  static WorkloadCapture capture(std::int64_t taken_at, std::map<std::string, StatementCounters> statements,
                                 std::map<std::string, std::string> texts = {}) {
    WorkloadCapture made;
    made.snapshot.taken_at = taken_at;
    made.snapshot.statements = std::move(statements);
    made.texts = std::move(texts);
    made.now = taken_at;
    return made;
  }

  std::optional<WorkloadInterval> save(const WorkloadCapture& made, std::optional<std::int64_t> version = 150004,
                                       const std::string& profile = "p1") {
    auto saved = store_->save_workload_capture(profile, version, made);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message());
    return saved.ok() ? *saved : std::nullopt;
  }

  static constexpr std::int64_t kStart = 1'700'000'000'000;
};

TEST_F(WorkloadHistory, captures_continue_as_intervals_with_first_seen_and_texts) {
  EXPECT_EQ(save(capture(kStart, {{"a", {5, 10.0, 5}}})), std::nullopt);
  EXPECT_EQ(value("SELECT COUNT(*) FROM workload_baseline"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM workload_intervals"), "0");

  auto interval =
      save(capture(kStart + 60'000, {{"a", {7, 14.0, 9}}, {"b", {1, 1.0, 1}}}, {{"a", "SELECT a"}, {"b", ""}}));
  ASSERT_TRUE(interval.has_value());
  EXPECT_EQ(interval->started_at, kStart);
  EXPECT_EQ(interval->ended_at, kStart + 60'000);
  EXPECT_EQ(rows(*store_, "SELECT pattern_key, calls, total_ms, rows, first_seen FROM workload_interval_stats "
                          "ORDER BY pattern_key"),
            (std::vector<std::string>{"a|2|4.0|4|0", "b|1|1.0|1|1"}));
  // An empty text never replaces a stored one; a key without text only
  // gets seen.
  EXPECT_EQ(rows(*store_, "SELECT pattern_key, sql_text, last_seen FROM workload_texts ORDER BY pattern_key"),
            (std::vector<std::string>{"a|SELECT a|" + std::to_string(kStart + 60'000)}));
  save(capture(kStart + 120'000, {{"a", {8, 15.0, 9}}}, {{"a", ""}}));
  EXPECT_EQ(value("SELECT sql_text FROM workload_texts WHERE pattern_key = 'a'"), "SELECT a");
  auto known = store_->workload_known_texts("p1");
  ASSERT_TRUE(known.ok());
  EXPECT_EQ(*known, std::set<std::string>{"a"});

  auto baseline = store_->workload_baseline("p1");
  ASSERT_TRUE(baseline.ok() && baseline->has_value());
  EXPECT_EQ((*baseline)->snapshot.taken_at, kStart + 120'000);
  EXPECT_EQ((*baseline)->snapshot.statements.at("a").calls, 8);
}

TEST_F(WorkloadHistory, another_target_or_major_version_restarts_the_history) {
  const struct {
    const char* name;
    std::optional<std::int64_t> first, second;
    bool repoint;
    bool continues;
  } cases[] = {
      {"same major", 150004, 159999, false, true},
      {"both unknown", std::nullopt, std::nullopt, false, true},
      {"major changed", 150004, 160000, false, false},
      {"version on one side", 150004, std::nullopt, false, false},
      {"version appears", std::nullopt, 150004, false, false},
      {"host changed", 150004, 150004, true, false},
  };
  for (const auto& test_case : cases) {
    exec("DELETE FROM workload_baseline; DELETE FROM workload_intervals; DELETE FROM workload_texts");
    repoint("p1", "db.local");
    save(capture(kStart, {{"a", {1, 1.0, 1}}}, {{"a", "SELECT a"}}), test_case.first);
    save(capture(kStart + 1000, {{"a", {2, 2.0, 2}}}, {{"a", "SELECT a"}}), test_case.first);
    if (test_case.repoint) {
      repoint("p1");
      EXPECT_EQ(*store_->workload_baseline("p1"), std::nullopt) << test_case.name;
      EXPECT_EQ(value("SELECT COUNT(*) FROM workload_baseline"), "1") << test_case.name;
    }
    auto interval = save(capture(kStart + 2000, {{"a", {3, 3.0, 3}}}), test_case.second);
    EXPECT_EQ(interval.has_value(), test_case.continues) << test_case.name;
    EXPECT_EQ(value("SELECT COUNT(*) FROM workload_intervals"), test_case.continues ? "2" : "0") << test_case.name;
    EXPECT_EQ(value("SELECT COUNT(*) FROM workload_texts"), test_case.continues ? "1" : "0") << test_case.name;
    EXPECT_EQ(value("SELECT taken_at FROM workload_baseline"), std::to_string(kStart + 2000)) << test_case.name;
  }
  auto missing = store_->save_workload_capture("nobody", std::nullopt, capture(kStart, {}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
}

TEST_F(WorkloadHistory, an_interval_keeps_300_rows_and_sums_the_rest_as_other) {
  std::map<std::string, StatementCounters> first, second;
  for (int key_idx = 0; key_idx < 305; ++key_idx) {
    char key[8];
    std::snprintf(key, sizeof(key), "k%03d", key_idx);
    first[key] = {0, 0.0, 0};
    second[key] = {1, static_cast<double>(key_idx), 2};
  }
  save(capture(kStart, first));
  save(capture(kStart + 1000, second));
  EXPECT_EQ(value("SELECT COUNT(*) FROM workload_interval_stats"), "301");
  // The five cheapest (0 to 4 ms) went to "other".
  EXPECT_EQ(value("SELECT calls || '|' || total_ms || '|' || rows || '|' || first_seen FROM workload_interval_stats "
                  "WHERE pattern_key = 'other'"),
            "5|10.0|10|0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM workload_interval_stats WHERE pattern_key = 'k004'"), "0");
}

TEST_F(WorkloadHistory, old_intervals_merge_by_day_and_expire) {
  const std::int64_t day = 1'700'006'400'000 / kDayMs * kDayMs;  // a UTC midnight
  save(capture(day + 1000, {{"a", {0, 0.0, 0}}}, {{"a", "SELECT a"}}));
  save(capture(day + 2000, {{"a", {1, 1.0, 1}}}, {{"a", "SELECT a"}}));
  save(capture(day + 3000, {{"a", {3, 2.0, 3}}, {"b", {1, 1.0, 1}}}, {{"b", "SELECT b"}}));
  exec("UPDATE workload_intervals SET flags = 'reset' WHERE ended_at = " + std::to_string(day + 2000));
  save(capture(day + 4 * kDayMs, {{"a", {4, 3.0, 4}}}));
  // Three days later the first two intervals (same UTC day) are one.
  auto intervals = rows(*store_, "SELECT started_at, ended_at, flags FROM workload_intervals ORDER BY started_at");
  ASSERT_EQ(intervals.size(), 2u);
  EXPECT_EQ(intervals[0], std::to_string(day + 1000) + "|" + std::to_string(day + 3000) + "|reset");
  EXPECT_EQ(rows(*store_, "SELECT s.pattern_key, s.calls, s.first_seen FROM workload_interval_stats s "
                          "JOIN workload_intervals i ON i.id = s.interval_id WHERE i.started_at = " +
                              std::to_string(day + 1000) + " ORDER BY s.pattern_key"),
            (std::vector<std::string>{"a|3|0", "b|1|1"}));
  auto history = store_->workload_history("p1", "postgresql", 5, day + 4 * kDayMs);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->intervals.size(), 2u);

  // 31 days on, everything but the newest baseline has gone.
  save(capture(day + 35 * kDayMs, {{"a", {5, 4.0, 5}}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM workload_intervals WHERE ended_at < " + std::to_string(day + 5 * kDayMs)),
            "0");
  // b was last seen over 30 days ago; a was seen by this capture.
  EXPECT_EQ(value("SELECT group_concat(pattern_key) FROM workload_texts"), "a");
}

TEST_F(WorkloadHistory, history_reads_the_window_as_series_by_key) {
  const std::int64_t now = kStart + 40 * kDayMs;
  save(capture(now - 3 * kDayMs, {{"b", {0, 0.0, 0}}, {"a", {0, 0.0, 0}}}, {{"a", "select * from t where id = $1"}}));
  save(capture(now - 2 * kDayMs - 1000, {{"b", {1, 1.0, 1}}, {"a", {1, 1.0, 1}}},
               {{"a", "select * from t where id = $1"}}));
  save(capture(now - 1000, {{"b", {2, 2.0, 2}}, {"a", {3, 3.0, 3}}, {"c", {1, 1.0, 1}}},
               {{"c", "/* orvane */ update t set x = 1"}}));
  exec("UPDATE workload_texts SET last_seen = " + std::to_string(now));

  const struct {
    std::uint32_t days;
    std::size_t intervals;
  } windows[] = {{0, 1}, {1, 1}, {3, 2}, {90, 2}};
  for (const auto& window : windows) {
    auto history = store_->workload_history("p1", "postgresql", window.days, now);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->intervals.size(), window.intervals) << window.days;
  }
  auto history = store_->workload_history("p1", "postgresql", 3, now);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->server_version, 150004);
  ASSERT_EQ(history->series.size(), 3u);
  EXPECT_EQ(history->series[0].key, "a");
  EXPECT_EQ(history->series[0].verb, "select");
  EXPECT_TRUE(history->series[0].parameterised);
  ASSERT_EQ(history->series[0].points.size(), 2u);
  EXPECT_EQ(history->series[0].points[0].interval_id, history->intervals[0].id);
  EXPECT_EQ(history->series[0].points[1].calls, 2);
  EXPECT_EQ(history->series[1].key, "b");
  EXPECT_EQ(history->series[1].sql, "");
  EXPECT_EQ(history->series[1].verb, "other");
  EXPECT_EQ(history->series[2].key, "c");
  EXPECT_TRUE(history->series[2].you);
  EXPECT_TRUE(history->series[2].points[0].first_seen);
}

}  // namespace
