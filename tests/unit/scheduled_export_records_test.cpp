// Scheduled exports in a real store: saving (checks, name clashes without
// regard to case, deleted schedules, the baseline rule), finding by id or
// name, listing, runs (one row per run id, the newest 20 kept), kept files,
// the baseline that only moves forward, runs closed after a restart, the
// lenient reading of stored rows, the cascades; the removal of exported
// files that never leaves the schedule's folder (real files and symbolic
// links); and the next-run computation in a fixed time zone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/profiles/unix_clock.hpp"
#include "core/scheduled_exports/store.hpp"
#include "feature_records_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::profiles::unix_now_millis;
using orvane::profiles::test_support::FeatureRecordsTest;
using orvane::profiles::test_support::TempFolder;
using orvane::scheduled_exports::DataExportFormat;
using orvane::scheduled_exports::next_run_after;
using orvane::scheduled_exports::remove_exported_file;
using orvane::scheduled_exports::Repeat;
using orvane::scheduled_exports::RunStatus;
using orvane::scheduled_exports::RunTrigger;
using orvane::scheduled_exports::ScheduledExport;
using orvane::scheduled_exports::ScheduledExportDraft;
using orvane::scheduled_exports::ScheduledExportRun;

constexpr const char* kStoreMessage = "Orvane could not access saved connections.";

class ScheduledExportRecords : public FeatureRecordsTest {
 protected:
  ScheduledExportDraft draft(const std::string& name = "Sales") {
    ScheduledExportDraft made;
    made.profile_id = "p1";
    made.name = name;
    made.script_file_name = "daily.sql";
    made.format = DataExportFormat::markdown;
    made.directory = fs::canonical(disk_.path()).string();
    made.file_name_pattern = "{name} {date}";
    made.repeat = Repeat::daily(8, 0);
    made.enabled = true;
    return made;
  }
  ScheduledExport save(const ScheduledExportDraft& schedule) {
    auto saved = store_->save_scheduled_export(schedule);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error());
    return saved.ok() ? *saved : ScheduledExport{};
  }
  std::string refused(const ScheduledExportDraft& schedule) {
    auto saved = store_->save_scheduled_export(schedule);
    return saved.ok() ? "<saved>" : saved.error();
  }
  static ScheduledExportRun run(const std::string& id, const std::string& schedule, std::int64_t started) {
    ScheduledExportRun made;
    made.id = id;
    made.schedule_id = schedule;
    made.trigger = RunTrigger::manual;
    made.started_at = started;
    return made;
  }
  std::string baseline(const std::string& id) {
    return one("SELECT baseline_at FROM scheduled_exports WHERE id = '" + id + "'");
  }
  TempFolder disk_;
};

TEST_F(ScheduledExportRecords, save_new_trims_and_stores_every_column) {
  auto schedule = draft("  Sales  ");
  schedule.script_file_name = " Q.SQL ";
  schedule.file_name_pattern = " {name} {date} ";
  schedule.keep_files = 5;
  schedule.options = orvane::json::parse(R"({"delimiter":";"})").value();
  const std::int64_t before = unix_now_millis();
  auto saved = save(schedule);
  EXPECT_EQ(saved.name, "Sales");
  EXPECT_EQ(saved.script_file_name, "Q.SQL");
  EXPECT_EQ(saved.id.size(), 36u);
  EXPECT_GE(saved.created_at, before);
  EXPECT_EQ(saved.created_at, saved.updated_at);
  EXPECT_EQ(saved.baseline_at, saved.created_at);
  EXPECT_TRUE(saved.next_run_at.has_value());
  EXPECT_FALSE(saved.last_run.has_value());
  EXPECT_EQ(one("SELECT format || '|' || options_json || '|' || file_name_pattern || '|' || keep_files || '|' || "
                "repeat_json || '|' || enabled || '|' || files_json FROM scheduled_exports"),
            R"(markdown|{"delimiter":";"}|{name} {date}|5|{"every":"daily","hour":8,"minute":0}|1|[])");
  const std::string written = orvane::json::write(saved);
  EXPECT_EQ(written.find("baseline"), std::string::npos);
  EXPECT_NE(written.find(R"("lastRun":null,"running":false})"), std::string::npos);
}

TEST_F(ScheduledExportRecords, names_clash_without_regard_to_case_but_a_schedule_may_respell_its_own) {
  auto sales = save(draft("SALES"));
  EXPECT_EQ(refused(draft("Sales")),
            "Another scheduled export is named Sales. Names tell them apart on the command line.");
  auto respelled = draft("sales");
  respelled.id = sales.id;
  EXPECT_EQ(save(respelled).name, "sales");
  EXPECT_EQ(one("SELECT count(*) || '|' || name FROM scheduled_exports"), "1|sales");
}

TEST_F(ScheduledExportRecords, baseline_stays_for_other_changes_and_restarts_when_timing_changes) {
  auto saved = save(draft());
  auto stale = [&] { exec("UPDATE scheduled_exports SET baseline_at = 1000, created_at = 5"); };
  auto edit = draft();
  edit.id = saved.id;

  stale();
  fs::create_directory(disk_.path() / "elsewhere");
  edit.directory = (disk_.path() / "elsewhere").string();
  auto moved = save(edit);
  EXPECT_EQ(baseline(saved.id), "1000");
  EXPECT_EQ(moved.created_at, 5);
  EXPECT_EQ(moved.directory, edit.directory);

  const std::int64_t before = unix_now_millis();
  edit.repeat = Repeat::daily(8, 1);
  save(edit);
  EXPECT_GE(std::stoll(baseline(saved.id)), before);

  stale();
  edit.enabled = false;
  auto off = save(edit);
  EXPECT_GE(std::stoll(baseline(saved.id)), before);
  EXPECT_FALSE(off.next_run_at.has_value());
  stale();
  edit.enabled = true;
  save(edit);
  EXPECT_GE(std::stoll(baseline(saved.id)), before);

  stale();
  edit.repeat = Repeat::daily(8, 1);  // the same repeat again
  save(edit);
  EXPECT_EQ(baseline(saved.id), "1000");
}

TEST_F(ScheduledExportRecords, save_refusals_in_order_leave_the_store_unchanged) {
  auto deleted = draft("Gone");
  deleted.id = save(deleted).id;
  ASSERT_TRUE(store_->delete_scheduled_export(*deleted.id).ok());
  EXPECT_EQ(refused(deleted), "This scheduled export was deleted. Save it as a new one.");
  auto orphan = draft("Orphan");
  orphan.profile_id = "gone";
  EXPECT_EQ(refused(orphan), "This connection no longer exists. Choose another one.");
  EXPECT_EQ(one("SELECT count(*) FROM scheduled_exports"), "0");

  struct Case {
    void (*change)(ScheduledExportDraft&);
    std::string message;
  };
  const std::string missing = (fs::canonical(disk_.path()) / "missing").string();
  const Case cases[] = {
      {[](ScheduledExportDraft& d) { d.name = " "; }, "Name this scheduled export."},
      {[](ScheduledExportDraft& d) { d.name = std::string(80, 'n') + "\u00e9"; }, "Keep the name under 80 characters."},
      {[](ScheduledExportDraft& d) { d.name = "Sa\"les"; },
       "The name can't contain quotes; the command line names it in quotes."},
      {[](ScheduledExportDraft& d) { d.name = "Sa\tles"; },
       "The name can't contain quotes; the command line names it in quotes."},
      {[](ScheduledExportDraft& d) { d.name = "Sa\u0085les"; },
       "The name can't contain quotes; the command line names it in quotes."},
      {[](ScheduledExportDraft& d) { d.profile_id = " "; }, "Choose a connection."},
      {[](ScheduledExportDraft& d) { d.script_file_name = "reports/q.sql"; }, "Choose a saved query from the SQL library."},
      {[](ScheduledExportDraft& d) { d.script_file_name = "q.txt"; }, "Choose a saved query from the SQL library."},
      {[](ScheduledExportDraft& d) { d.script_file_name = ".sql"; }, "Choose a saved query from the SQL library."},
      {[](ScheduledExportDraft& d) { d.directory = "relative"; }, "Choose the folder the files go to."},
      {[](ScheduledExportDraft& d) { d.file_name_pattern = "a/b"; },
       "The file name can't name a folder; choose the folder above."},
      {[](ScheduledExportDraft& d) { d.file_name_pattern = "{name"; }, "A { in the file name has no closing }."},
      {[](ScheduledExportDraft& d) { d.file_name_pattern = "{Name}"; },
       "{Name} isn't a placeholder. Use {name}, {date} or {time}."},
      {[](ScheduledExportDraft& d) { d.file_name_pattern = std::string(121, 'p'); },
       "Keep the file name under 120 characters."},
      {[](ScheduledExportDraft& d) { d.keep_files = 0; }, "Keep between 1 and 1000 files, or all of them."},
      {[](ScheduledExportDraft& d) { d.keep_files = 1001; }, "Keep between 1 and 1000 files, or all of them."},
      {[](ScheduledExportDraft& d) { d.repeat = Repeat::weekly(0, 24, 0); }, "Choose a time between 00:00 and 23:59."},
      {[](ScheduledExportDraft& d) { d.repeat = Repeat::weekly(8, 1, 0); }, "Choose a day of the week."},
  };
  for (const Case& test : cases) {
    auto schedule = draft();
    test.change(schedule);
    EXPECT_EQ(refused(schedule), test.message);
  }
  auto lost = draft();
  lost.directory = missing;
  EXPECT_EQ(refused(lost), missing + " is not a folder Orvane can find.");
  EXPECT_EQ(one("SELECT count(*) FROM scheduled_exports"), "0");

  poison();
  auto checked = draft();
  checked.keep_files = 0;
  EXPECT_EQ(refused(checked), "Keep between 1 and 1000 files, or all of them.");  // before the lock
  EXPECT_EQ(refused(draft()), kStoreMessage);
}

TEST_F(ScheduledExportRecords, find_by_id_before_name_and_list_by_name) {
  auto sales = save(draft("Sales"));
  auto other = save(draft("zeta"));
  exec("UPDATE scheduled_exports SET name = '" + sales.id + "' WHERE id = '" + other.id + "'");
  auto by_id = store_->find_scheduled_export(sales.id);
  ASSERT_TRUE(by_id.ok() && by_id->has_value());
  EXPECT_EQ((*by_id)->id, sales.id);
  auto by_name = store_->find_scheduled_export("  sALES \n");
  ASSERT_TRUE(by_name.ok() && by_name->has_value());
  EXPECT_EQ((*by_name)->id, sales.id);
  EXPECT_FALSE(store_->find_scheduled_export("nothing")->has_value());
  EXPECT_FALSE(store_->get_scheduled_export("nothing")->has_value());

  save(draft("alpha"));
  auto listed = store_->list_scheduled_exports();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  std::vector<std::string> names;
  for (const auto& schedule : *listed) {
    if (schedule.id != other.id) names.push_back(schedule.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Sales"}));
}

TEST_F(ScheduledExportRecords, runs_are_one_row_per_id_and_the_newest_twenty_are_kept) {
  auto sales = save(draft("Sales"));
  auto other = save(draft("Other"));
  auto first = run("r0", sales.id, 100);
  ASSERT_TRUE(store_->record_scheduled_export_run(first).ok());
  auto finished = run("r0", sales.id, 999);
  finished.trigger = RunTrigger::schedule;
  finished.status = RunStatus::finished;
  finished.finished_at = 150;
  finished.rows = UINT64_MAX;
  finished.bytes = 10;
  finished.path = "/x/Sales.md";
  finished.removed_files = 2;
  ASSERT_TRUE(store_->record_scheduled_export_run(finished).ok());
  EXPECT_EQ(one("SELECT count(*) || '|' || run_trigger || '|' || status || '|' || started_at || '|' || finished_at "
                "|| '|' || row_count || '|' || path || '|' || removed_files FROM scheduled_export_runs"),
            "1|manual|finished|100|150|9223372036854775807|/x/Sales.md|2");

  ASSERT_TRUE(store_->record_scheduled_export_run(run("o0", other.id, 1)).ok());
  for (int run_idx = 1; run_idx <= 20; ++run_idx) {
    ASSERT_TRUE(store_->record_scheduled_export_run(run("r" + std::to_string(run_idx), sales.id, 100 + run_idx)).ok());
  }
  auto runs = store_->scheduled_export_runs(sales.id);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 20u);
  EXPECT_EQ(runs->front().id, "r20");
  EXPECT_EQ(runs->back().id, "r1");  // r0, the oldest of 21, is gone
  EXPECT_EQ(one("SELECT count(*) FROM scheduled_export_runs WHERE schedule_id = '" + other.id + "'"), "1");
  auto loaded = store_->get_scheduled_export(sales.id);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  ASSERT_TRUE((*loaded)->last_run.has_value());
  EXPECT_EQ((*loaded)->last_run->id, "r20");

  ASSERT_TRUE(store_->delete_scheduled_export(sales.id).ok());
  EXPECT_EQ(one("SELECT count(*) FROM scheduled_export_runs"), "1");
  exec("DELETE FROM connection_profiles WHERE id = 'p1'");
  EXPECT_EQ(one("SELECT count(*) FROM scheduled_exports") + one("SELECT count(*) FROM scheduled_export_runs"), "00");
}

TEST_F(ScheduledExportRecords, interrupted_runs_close_as_failed) {
  auto sales = save(draft());
  ASSERT_TRUE(store_->record_scheduled_export_run(run("open", sales.id, 10)).ok());
  auto done = run("done", sales.id, 5);
  done.status = RunStatus::finished;
  done.finished_at = 6;
  ASSERT_TRUE(store_->record_scheduled_export_run(done).ok());
  ASSERT_TRUE(store_->close_interrupted_scheduled_export_runs(777).ok());
  auto runs = store_->scheduled_export_runs(sales.id);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].status, RunStatus::failed);
  EXPECT_EQ((*runs)[0].finished_at, 777);
  EXPECT_EQ((*runs)[0].message, "Orvane closed during this run, so the file was not written.");
  EXPECT_EQ((*runs)[1].status, RunStatus::finished);
  EXPECT_EQ((*runs)[1].finished_at, 6);
}

TEST_F(ScheduledExportRecords, files_baseline_and_connection_name) {
  auto sales = save(draft());
  std::vector<std::string> paths;
  for (int path_idx = 0; path_idx < 2500; ++path_idx) paths.push_back("/exports/" + std::to_string(path_idx) + ".md");
  ASSERT_TRUE(store_->set_scheduled_export_files(sales.id, paths).ok());
  auto kept = store_->scheduled_export_files(sales.id);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 2000u);
  EXPECT_EQ(kept->back(), "/exports/1999.md");
  EXPECT_TRUE(store_->scheduled_export_files("unknown")->empty());
  exec("UPDATE scheduled_exports SET files_json = '[1,2]'");
  EXPECT_TRUE(store_->scheduled_export_files(sales.id)->empty());

  const std::string stored = baseline(sales.id);
  ASSERT_TRUE(store_->set_scheduled_export_baseline(sales.id, 5).ok());
  EXPECT_EQ(baseline(sales.id), stored);
  ASSERT_TRUE(store_->set_scheduled_export_baseline(sales.id, INT64_MAX).ok());
  EXPECT_EQ(baseline(sales.id), "9223372036854775807");

  EXPECT_EQ(store_->scheduled_export_connection_name("p1"), "Orders");
  EXPECT_FALSE(store_->scheduled_export_connection_name("gone").has_value());
  poison();
  EXPECT_FALSE(store_->scheduled_export_connection_name("p1").has_value());
  EXPECT_EQ(store_->scheduled_export_files(sales.id).error(), kStoreMessage);
  EXPECT_EQ(store_->list_scheduled_exports().error(), kStoreMessage);
}

TEST_F(ScheduledExportRecords, stored_rows_are_read_leniently_but_a_broken_required_column_fails_the_list) {
  auto sales = save(draft());
  exec("UPDATE scheduled_exports SET repeat_json = '{\"every\":\"yearly\"}', format = 'pdf', keep_files = -1, "
       "options_json = 'nope', enabled = 7");
  auto loaded = store_->get_scheduled_export(sales.id);
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ((*loaded)->repeat, Repeat::daily(8, 0));
  EXPECT_EQ((*loaded)->format, DataExportFormat::csv);
  EXPECT_FALSE((*loaded)->keep_files.has_value());
  EXPECT_EQ((*loaded)->options, orvane::json::Value::object());
  EXPECT_TRUE((*loaded)->enabled);

  exec("INSERT INTO scheduled_export_runs (id, schedule_id, run_trigger, status, started_at, row_count, removed_files) "
       "VALUES ('x', '" + sales.id + "', 'cron', 'exploded', 1, -5, 99999999999)");
  auto runs = store_->scheduled_export_runs(sales.id);
  ASSERT_TRUE(runs.ok());
  EXPECT_EQ((*runs)[0].trigger, RunTrigger::schedule);
  EXPECT_EQ((*runs)[0].status, RunStatus::failed);
  EXPECT_EQ((*runs)[0].rows, 0u);
  EXPECT_EQ((*runs)[0].removed_files, 0u);

  exec("UPDATE scheduled_exports SET created_at = 'text'");
  EXPECT_EQ(store_->list_scheduled_exports().error(), kStoreMessage);
}

TEST(ExportedFileRemoval, removes_only_entries_directly_in_the_schedule_folder) {
  TempFolder disk;
  const fs::path base = fs::canonical(disk.path());
  const fs::path folder = base / "exports";
  const fs::path outside = base / "outside";
  fs::create_directories(folder / "sub");
  fs::create_directories(outside);
  auto touch = [](const fs::path& path) { std::ofstream(path) << "data"; };
  touch(folder / "a.csv");
  touch(folder / "sub" / "b.csv");
  touch(outside / "victim.csv");
  touch(outside / "linked.csv");
  fs::create_symlink(outside / "linked.csv", folder / "link.csv");
  fs::create_directory_symlink(outside, folder / "door");
  fs::create_directory_symlink(folder, base / "alias");

  EXPECT_FALSE(remove_exported_file(folder, outside / "victim.csv"));
  EXPECT_FALSE(remove_exported_file(folder, folder / ".." / "outside" / "victim.csv"));
  EXPECT_FALSE(remove_exported_file(folder, folder / "door" / "victim.csv"));
  EXPECT_FALSE(remove_exported_file(folder, folder / "sub" / "b.csv"));
  EXPECT_FALSE(remove_exported_file(folder, folder / "sub"));
  EXPECT_FALSE(remove_exported_file(folder, folder / "missing.csv"));
  EXPECT_FALSE(remove_exported_file(base / "nowhere", folder / "a.csv"));
  EXPECT_TRUE(fs::exists(outside / "victim.csv"));
  EXPECT_TRUE(fs::exists(folder / "sub" / "b.csv"));

  // A link in the folder goes as a link; what it points at stays.
  EXPECT_TRUE(remove_exported_file(folder, folder / "link.csv"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.csv")));
  EXPECT_TRUE(fs::exists(outside / "linked.csv"));
  // The folder may be named through a link of its own.
  EXPECT_TRUE(remove_exported_file(base / "alias", folder / "a.csv"));
  EXPECT_FALSE(fs::exists(folder / "a.csv"));
  // A link to a folder outside is removed as a link, never followed.
  EXPECT_TRUE(remove_exported_file(folder, folder / "door"));
  EXPECT_TRUE(fs::exists(outside / "victim.csv"));
}

// Sets the process time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2025-03-07 (a Friday) 00:00 UTC in Unix milliseconds.
constexpr std::int64_t kFriday = 1'741'305'600'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kMinute = 60'000;

TEST(NextRun, daily_hourly_and_weekly_in_utc) {
  TimeZone utc("UTC");
  const std::int64_t eight = kFriday + 8 * kHour;
  EXPECT_EQ(next_run_after(Repeat::daily(8, 0), eight - 1), eight);
  EXPECT_EQ(next_run_after(Repeat::daily(8, 0), eight), eight + 24 * kHour);
  const std::int64_t quarter = kFriday + 10 * kHour + 15 * kMinute;
  EXPECT_EQ(next_run_after(Repeat::hourly(15), quarter - 1000), quarter);
  EXPECT_EQ(next_run_after(Repeat::hourly(15), quarter), quarter + kHour);
  // Monday 2025-03-10 09:00; from that very instant the next Monday.
  const std::int64_t monday = kFriday + 3 * 24 * kHour + 9 * kHour;
  EXPECT_EQ(next_run_after(Repeat::weekly(1, 9, 0), kFriday), monday);
  EXPECT_EQ(next_run_after(Repeat::weekly(1, 9, 0), monday), monday + 7 * 24 * kHour);
  EXPECT_EQ(next_run_after(Repeat::weekly(5, 0, 0), kFriday), kFriday + 7 * 24 * kHour);
}

TEST(NextRun, clock_changes_in_a_zone_with_summer_time) {
  TimeZone berlin("Europe/Berlin");
  // 2025-03-30: 02:00 CET jumps to 03:00 CEST (01:00 UTC). 02:30 does not
  // exist; the run falls an hour later by the wall clock, 03:30 CEST.
  const std::int64_t march_30 = 1'743'292'800'000;  // 00:00 UTC
  EXPECT_EQ(next_run_after(Repeat::daily(2, 30), march_30 - 2 * kHour), march_30 + kHour + 30 * kMinute);
  // 2025-10-26: 03:00 CEST goes back to 02:00 CET (01:00 UTC); 02:30 happens
  // twice and the first one counts (00:30 UTC).
  const std::int64_t october_26 = 1'761'436'800'000;  // 00:00 UTC
  EXPECT_EQ(next_run_after(Repeat::daily(2, 30), october_26 - 2 * kHour), october_26 + 30 * kMinute);
  // Hourly inside the repeated hour cannot be placed.
  EXPECT_FALSE(next_run_after(Repeat::hourly(10), october_26 + 30 * kMinute).has_value());
}

}  // namespace
