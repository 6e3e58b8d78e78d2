// Pinned watches in a real store: saving (trimmed name, checks before the
// lock, missing profile or watch rolled back), listing, deleting with the
// log, appending (all-or-nothing, dropped for deleted watches, bounded to 7
// days and 10,000 entries), reading back with its window and limits, the
// lenient reading of damaged rows, and the checks of drafts and entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pinned_watches/pinned_watches.hpp"
#include "core/profiles/unix_clock.hpp"
#include "feature_records_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::pinned_watches::PinnedWatchDraft;
using orvane::pinned_watches::PinnedWatchRule;
using orvane::pinned_watches::WatchLogEntry;
using orvane::profiles::unix_now_millis;
using orvane::profiles::test_support::FeatureRecordsTest;

constexpr std::int64_t kDay = 86'400'000;

PinnedWatchDraft draft(const std::string& name = "Orders watch", const std::string& profile = "p1") {
  PinnedWatchDraft made;
  made.profile_id = profile;
  made.schema_name = "public";
  made.table_name = "orders";
  made.name = name;
  made.rule.ops = {"insert", "delete"};
  made.interval_seconds = 60;
  made.enabled = true;
  return made;
}

WatchLogEntry entry(const std::string& watch_id, std::int64_t at, const std::string& key = "1") {
  WatchLogEntry made;
  made.watch_id = watch_id;
  made.at = at;
  made.op = "update";
  made.key_columns = {"id"};
  made.key_values = {key};
  made.changes = std::map<std::string, orvane::pinned_watches::ChangedValues>{{"status", {"new", std::nullopt}}};
  return made;
}

class PinnedWatchRecords : public FeatureRecordsTest {
 protected:
  std::string save(const PinnedWatchDraft& watch) {
    auto saved = store_->save_pinned_watch(watch);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message());
    return saved.ok() ? saved->id : "";
  }
  std::string log_count(const std::string& watch_id) {
    return one("SELECT count(*) FROM watch_log WHERE watch_id = '" + watch_id + "'");
  }
};

TEST_F(PinnedWatchRecords, save_inserts_then_updates_with_trimmed_name_and_rule_as_compact_json) {
  auto watch = draft("  Orders watch \t");
  watch.schema_name = " public ";
  watch.rule.ops = {"insert", "delete", "insert"};
  watch.rule.filter = "   ";
  auto saved = store_->save_pinned_watch(watch);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(saved->name, "Orders watch");
  EXPECT_EQ(saved->schema_name, " public ");
  EXPECT_EQ(saved->id.size(), 36u);
  EXPECT_EQ(saved->created_at, saved->updated_at);
  EXPECT_EQ(one("SELECT rule_json FROM pinned_watches"), R"({"ops":["insert","delete"],"column":null,"to":null,"filter":null})");

  auto changed = draft("Renamed");
  changed.id = saved->id;
  changed.enabled = false;
  changed.interval_seconds = 86'400;
  auto updated = store_->save_pinned_watch(changed);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(updated->id, saved->id);
  EXPECT_EQ(updated->created_at, saved->created_at);
  EXPECT_GE(updated->updated_at, saved->updated_at);
  EXPECT_FALSE(updated->enabled);
  EXPECT_EQ(one("SELECT count(*) || '|' || name FROM pinned_watches"), "1|Renamed");
}

TEST_F(PinnedWatchRecords, save_refuses_missing_profile_or_watch_and_changes_nothing) {
  auto orphan = store_->save_pinned_watch(draft("x", "gone"));
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(orphan.error().message(), "This saved connection is no longer available.");

  auto ghost = draft();
  ghost.id = "no-such-watch";
  auto gone = store_->save_pinned_watch(ghost);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::invalid_application_metadata);
  EXPECT_EQ(gone.error().message(), "This pinned watch no longer exists.");
  EXPECT_EQ(one("SELECT count(*) FROM pinned_watches"), "0");

  // A watch cannot be moved onto a profile that does not exist.
  auto moved = draft();
  moved.id = save(draft());
  moved.profile_id = "gone";
  EXPECT_FALSE(store_->save_pinned_watch(moved).ok());
  EXPECT_EQ(one("SELECT profile_id FROM pinned_watches"), "p1");
}

TEST_F(PinnedWatchRecords, draft_checks_in_order) {
  struct Case {
    const char* what;
    void (*change)(PinnedWatchDraft&);
    const char* message;
  };
  const Case cases[] = {
      {"blank name", [](PinnedWatchDraft& d) { d.name = " \u00a0 "; }, "A pinned watch needs a name."},
      {"201 characters", [](PinnedWatchDraft& d) { d.name = std::string(200, 'a') + "\u00e9"; },
       "This pinned watch's name is too long."},
      {"blank profile", [](PinnedWatchDraft& d) { d.profile_id = "  "; }, "A pinned watch needs a connection."},
      {"blank table", [](PinnedWatchDraft& d) { d.table_name = " "; }, "A pinned watch needs a table."},
      {"long table", [](PinnedWatchDraft& d) { d.table_name = std::string(1025, 't'); }, "This table name is too long."},
      {"long schema", [](PinnedWatchDraft& d) { d.schema_name = std::string(1025, 's'); },
       "This table name is too long."},
      {"29 seconds", [](PinnedWatchDraft& d) { d.interval_seconds = 29; },
       "A pinned watch checks every 30 seconds at the most."},
      {"a day and a second", [](PinnedWatchDraft& d) { d.interval_seconds = 86'401; },
       "A pinned watch checks at least once a day."},
      {"no ops", [](PinnedWatchDraft& d) { d.rule.ops.clear(); },
       "A pinned watch needs at least one of insert, update or delete."},
      {"upper-case op", [](PinnedWatchDraft& d) { d.rule.ops = {"insert", "UPDATE"}; },
       "A pinned watch can only watch inserts, updates and deletes."},
      {"column without value", [](PinnedWatchDraft& d) { d.rule.column = "status"; },
       "A pinned watch's column and value are set together."},
      {"blank column with value", [](PinnedWatchDraft& d) { d.rule.column = " ", d.rule.to = ""; },
       "A pinned watch's column and value are set together."},
      {"long column", [](PinnedWatchDraft& d) { d.rule.column = std::string(1025, 'c'), d.rule.to = "x"; },
       "This column name is too long."},
      {"long filter", [](PinnedWatchDraft& d) { d.rule.filter = std::string(4001, 'f'); },
       "This pinned watch's filter is too long."},
  };
  for (const Case& test : cases) {
    auto watch = draft();
    test.change(watch);
    auto saved = store_->save_pinned_watch(watch);
    ASSERT_FALSE(saved.ok()) << test.what;
    EXPECT_EQ(saved.error().code(), CommandErrorCode::invalid_application_metadata) << test.what;
    EXPECT_EQ(saved.error().message(), test.message) << test.what;
  }
  // The bounds themselves pass: 200 characters of any script, 30 s, a day,
  // an empty value for a column.
  auto edge = draft();
  edge.name = std::string(199, 'a') + "\u00e9";
  edge.interval_seconds = 30;
  edge.rule.column = "status";
  edge.rule.to = "";
  edge.schema_name = "";
  EXPECT_TRUE(store_->save_pinned_watch(edge).ok());
  edge.interval_seconds = 86'400;
  EXPECT_TRUE(store_->save_pinned_watch(edge).ok());
  EXPECT_EQ(one("SELECT count(*) FROM pinned_watches"), "2");
}

TEST_F(PinnedWatchRecords, checks_run_before_the_lock_and_a_broken_lock_is_a_store_failure) {
  poison();
  auto bad = draft();
  bad.interval_seconds = 5;
  auto checked = store_->save_pinned_watch(bad);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().code(), CommandErrorCode::invalid_application_metadata);

  EXPECT_EQ(store_->save_pinned_watch(draft()).error(), orvane::profile_store_unavailable());
  EXPECT_EQ(store_->list_pinned_watches().error(), orvane::profile_store_unavailable());
  EXPECT_EQ(store_->read_watch_log("w", std::nullopt, std::nullopt).error(), orvane::profile_store_unavailable());
  // An empty append needs no store at all.
  EXPECT_TRUE(store_->append_watch_log({}).ok());
}

TEST_F(PinnedWatchRecords, list_is_oldest_first_across_profiles_and_reads_damaged_rows_leniently) {
  exec("INSERT INTO pinned_watches VALUES ('b', 'p2', 's', 't', 'Second', '{not json', 99999999999, 7, 20, 20)");
  exec("INSERT INTO pinned_watches VALUES ('a', 'p1', 's', 't', 'Tie', '{\"ops\":[\"delete\"]}', -1, 0, 20, 20)");
  exec("INSERT INTO pinned_watches VALUES ('c', 'p1', 's', 't', 'First', '{\"ops\":[\"insert\"]}', 45, 1, 10, 10)");
  auto listed = store_->list_pinned_watches();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "c");
  EXPECT_EQ((*listed)[1].id, "a");
  EXPECT_EQ((*listed)[2].id, "b");
  EXPECT_EQ((*listed)[1].interval_seconds, 30u);  // out of range reads as 30
  EXPECT_EQ((*listed)[1].rule.ops, std::vector<std::string>{"delete"});
  EXPECT_FALSE((*listed)[1].enabled);
  EXPECT_EQ((*listed)[2].interval_seconds, 30u);
  EXPECT_EQ((*listed)[2].rule, PinnedWatchRule{});  // damaged rule reads empty
  EXPECT_TRUE((*listed)[2].enabled);
}

TEST_F(PinnedWatchRecords, delete_removes_the_watch_and_its_log_and_profile_deletion_cascades) {
  const std::string kept = save(draft("Kept", "p2"));
  const std::string dropped = save(draft("Dropped"));
  const std::int64_t now = unix_now_millis();
  ASSERT_TRUE(store_->append_watch_log({entry(kept, now), entry(dropped, now)}).ok());

  ASSERT_TRUE(store_->delete_pinned_watch(dropped).ok());
  EXPECT_TRUE(store_->delete_pinned_watch(dropped).ok());  // already gone: not an error
  EXPECT_EQ(log_count(dropped), "0");
  EXPECT_EQ(log_count(kept), "1");

  exec("DELETE FROM connection_profiles WHERE id = 'p2'");
  EXPECT_EQ(one("SELECT count(*) FROM pinned_watches"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM watch_log"), "0");
}

TEST_F(PinnedWatchRecords, append_is_all_or_nothing_and_drops_entries_of_deleted_watches) {
  const std::string watch = save(draft());
  const std::int64_t now = unix_now_millis();

  // One refused entry among good ones stores nothing, with its own message.
  struct Case {
    void (*change)(WatchLogEntry&);
    const char* message;
  };
  const Case refusals[] = {
      {[](WatchLogEntry& e) { e.watch_id = " "; }, "A watch log entry needs its watch."},
      {[](WatchLogEntry& e) { e.op = "upsert"; }, "A watch log entry is an insert, an update or a delete."},
      {[](WatchLogEntry& e) { e.key_values.push_back("2"); }, "A watch log entry needs one key value per key column."},
  };
  for (const Case& refusal : refusals) {
    auto bad = entry(watch, now);
    refusal.change(bad);
    auto appended = store_->append_watch_log({entry(watch, now), bad});
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().code(), CommandErrorCode::invalid_application_metadata);
    EXPECT_EQ(appended.error().message(), refusal.message);
  }
  EXPECT_EQ(log_count(watch), "0");

  // Entries of an unknown watch are dropped silently; the rest are stored.
  ASSERT_TRUE(store_->append_watch_log({entry("deleted-meanwhile", now), entry(watch, now)}).ok());
  EXPECT_EQ(one("SELECT count(*) FROM watch_log"), "1");
  EXPECT_EQ(one("SELECT key_json || '|' || changes_json || '|' || ifnull(row_json, 'NULL') FROM watch_log"),
            R"({"columns":["id"],"values":["1"]}|{"status":["new",null]}|NULL)");
}

TEST_F(PinnedWatchRecords, append_takes_at_most_ten_thousand_and_bounds_each_log) {
  const std::string watch = save(draft());
  const std::string other = save(draft("Other"));
  const std::int64_t now = unix_now_millis();

  std::vector<WatchLogEntry> too_many(10'001, entry(watch, now));
  auto refused = store_->append_watch_log(too_many);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Too many watch log entries at once.");
  EXPECT_EQ(log_count(watch), "0");

  // Old entries go at once; of 10,000 fresh ones plus 5 more, the newest
  // 10,000 stay (by time, then by insertion).
  std::vector<WatchLogEntry> batch;
  batch.push_back(entry(watch, now - 8 * kDay, "old"));
  batch.push_back(entry(other, now - 8 * kDay, "old"));
  for (int entry_idx = 0; entry_idx < 9'998; ++entry_idx) batch.push_back(entry(watch, now - kDay, "mid"));
  ASSERT_TRUE(store_->append_watch_log(batch).ok());
  EXPECT_EQ(log_count(watch), "9998");
  EXPECT_EQ(log_count(other), "0");

  std::vector<WatchLogEntry> more;
  for (int entry_idx = 0; entry_idx < 5; ++entry_idx) more.push_back(entry(watch, now, "new"));
  more.push_back(entry(watch, now - 2 * kDay, "older"));
  ASSERT_TRUE(store_->append_watch_log(more).ok());
  EXPECT_EQ(log_count(watch), "10000");
  EXPECT_EQ(one("SELECT count(*) FROM watch_log WHERE key_json LIKE '%older%'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM watch_log WHERE key_json LIKE '%new%'"), "5");
}

TEST_F(PinnedWatchRecords, read_is_newest_first_within_seven_days_and_limited) {
  const std::string watch = save(draft());
  const std::int64_t now = unix_now_millis();
  // Stored directly, so that old rows exist to be left out.
  exec("INSERT INTO watch_log (watch_id, at, op, key_json) VALUES ('" + watch + "', " +
       std::to_string(now - 30 * kDay) + ", 'insert', '{\"columns\":[],\"values\":[]}')");
  std::vector<WatchLogEntry> batch;
  for (int entry_idx = 0; entry_idx < 600; ++entry_idx) batch.push_back(entry(watch, now - entry_idx, std::to_string(entry_idx)));
  batch.push_back(entry(watch, now, "same-time-later"));
  ASSERT_TRUE(store_->append_watch_log(batch).ok());
  exec("INSERT INTO watch_log (watch_id, at, op, key_json, changes_json, row_json) VALUES ('" + watch + "', " +
       std::to_string(now - 700) + ", 'delete', 'garbage', '[1]', '{\"a\":1}')");

  auto default_limit = store_->read_watch_log(watch, now - 30 * kDay, std::nullopt);
  ASSERT_TRUE(default_limit.ok());
  ASSERT_EQ(default_limit->size(), 500u);
  EXPECT_EQ((*default_limit)[0].key_values, std::vector<std::string>{"same-time-later"});
  EXPECT_EQ((*default_limit)[1].key_values, std::vector<std::string>{"0"});
  ASSERT_TRUE((*default_limit)[0].changes.has_value());

  auto all = store_->read_watch_log(watch, std::nullopt, 50'000);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 602u);  // the 30-day-old row is outside the window
  const WatchLogEntry& damaged = all->back();
  EXPECT_EQ(damaged.op, "delete");
  EXPECT_TRUE(damaged.key_columns.empty());
  EXPECT_FALSE(damaged.changes.has_value());
  EXPECT_FALSE(damaged.row.has_value());

  auto since = store_->read_watch_log(watch, now - 5, std::nullopt);
  ASSERT_TRUE(since.ok());
  EXPECT_EQ(since->size(), 7u);  // at now-5 .. now, the later same-time entry included
  EXPECT_TRUE(store_->read_watch_log("unknown", std::nullopt, std::nullopt)->empty());
}

TEST_F(PinnedWatchRecords, hostile_texts_are_stored_as_given_and_never_run) {
  auto watch = draft("Robert'); DROP TABLE pinned_watches;--");
  watch.table_name = "orders\"; DELETE FROM watch_log; --";
  watch.rule.filter = "1=1' OR '1'='1";
  auto saved = store_->save_pinned_watch(watch);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->table_name, watch.table_name);
  EXPECT_EQ(saved->rule.filter, watch.rule.filter);
  auto hostile = entry(saved->id, unix_now_millis(), "'); DROP TABLE watch_log; --");
  hostile.row = std::map<std::string, std::optional<std::string>>{{"b\"\\", std::string("\0x", 2)}, {"a", std::nullopt}};
  ASSERT_TRUE(store_->append_watch_log({hostile}).ok());
  auto read = store_->read_watch_log(saved->id, std::nullopt, std::nullopt);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].key_values, hostile.key_values);
  EXPECT_EQ((*read)[0].row, hostile.row);
}

}  // namespace
