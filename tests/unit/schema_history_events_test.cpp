// Schema-history events and listings on real store files: idempotent
// recording per snapshot pair, the request checks as a table, snapshots of
// another schema refused, one schema's history with a window (events and
// check-ins inside it, newest check and pending pairs from all of it), the
// newest check per schema, change counts since a time, deleting history
// while keeping manual snapshots, and stored rows that do not parse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "core/schema_history/types.hpp"
#include "schema_history_test_support.hpp"

namespace {

using namespace orvane::schema_history;
using namespace orvane::schema_history::test_support;
using orvane::CommandErrorCode;
using orvane::json::Value;

class SchemaHistoryEvents : public HistoryStoreTest {
 protected:
  void SetUp() override {
    HistoryStoreTest::SetUp();
    add_profile("p1");
    add_profile("p2", "postgresql", "crm", 1);
  }

  // A history snapshot row, written directly.
  void add_snapshot(const std::string& id, const std::string& profile = "p1", const std::string& schema = "public",
                    const std::string& origin = "history", const std::string& database = "shop") {
    exec("INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, "
         "origin, graph_version, graph_json, table_count, storage) VALUES ('" + id + "', 'w', '" + profile + "', '" +
         database + "', '" + schema + "', 'postgresql', 'History', '" + origin + "', 2, '{\"version\":2,\"tables\":[]}', 0, 'inline')");
  }

  // A check row with a fixed time, written directly.
  void add_check(const std::string& id, const std::string& at, const std::string& status,
                 const std::string& snapshot = "", const std::string& schema = "public",
                 const std::string& target = "t1") {
    exec("INSERT INTO schema_history_checks (id, profile_id, database_name, schema_name, checked_at, reason, status, "
         "snapshot_id, target_fingerprint) VALUES ('" + id + "', 'p1', 'shop', '" + schema + "', '" + at +
         "', 'interval', '" + status + "', " + (snapshot.empty() ? "NULL" : "'" + snapshot + "'") + ", '" + target +
         "')");
  }

  static Value summary(std::uint64_t add = 1, std::size_t change_entries = 1) {
    Value value = {{"changes", Value::array()}, {"counts", {{"add", add}, {"change", 0}, {"drop", 0}}}};
    for (std::size_t entry_idx = 0; entry_idx < change_entries; ++entry_idx) value["changes"].push_back("c");
    return value;
  }

  static RecordSchemaHistoryEventRequest event(const std::string& from, const std::string& to,
                                               HistorySource source = HistorySource::outside) {
    RecordSchemaHistoryEventRequest request;
    request.profile_id = "p1";
    request.schema_name = "public";
    if (!from.empty()) request.from_snapshot_id = from;
    request.to_snapshot_id = to;
    request.window_start = "2024-05-01T09:00:00.000Z";
    request.window_end = "2024-05-01T10:00:00.000Z";
    request.source = source;
    request.summary = summary();
    return request;
  }
};

TEST_F(SchemaHistoryEvents, recording_a_pair_twice_returns_the_first_event) {
  add_snapshot("s1");
  add_snapshot("s2");
  RecordSchemaHistoryEventRequest first = event("s1", "s2", HistorySource::migration);
  first.migrations = {NewMigration{"flyway", "flyway_schema_history", "7", std::nullopt}};
  first.run_id = "run-1";
  auto recorded = store().record_schema_history_event(first);
  ASSERT_TRUE(recorded.ok()) << recorded.error().message();
  EXPECT_EQ(recorded->database_name, "shop");
  EXPECT_EQ(recorded->source, HistorySource::migration);
  EXPECT_EQ(recorded->migrations.size(), 1u);
  EXPECT_EQ(recorded->summary, summary());

  RecordSchemaHistoryEventRequest again = event("s1", "s2", HistorySource::outside);
  again.window_end = "2024-06-01T00:00:00.000Z";
  auto repeated = store().record_schema_history_event(again);
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(orvane::json::write(*repeated), orvane::json::write(*recorded));
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_events"), "1");
  EXPECT_EQ(single("SELECT migrations_json FROM schema_history_events"),
            R"([{"kind":"flyway","tableName":"flyway_schema_history","version":"7","appliedAt":null}])");

  // A baseline (no "from") is its own pair, with "[]" for no migrations.
  auto baseline = store().record_schema_history_event(event("", "s2", HistorySource::baseline));
  ASSERT_TRUE(baseline.ok());
  EXPECT_FALSE(baseline->from_snapshot_id);
  EXPECT_EQ(single("SELECT migrations_json FROM schema_history_events WHERE from_snapshot_id IS NULL"), "[]");
}

TEST_F(SchemaHistoryEvents, invalid_requests_are_refused_before_the_store) {
  add_snapshot("s1");
  add_snapshot("s2");
  struct Case {
    const char* name;
    std::function<void(RecordSchemaHistoryEventRequest&)> change;
  };
  const Case cases[] = {
      {"baseline_with_from", [](auto& r) { r.source = HistorySource::baseline; }},
      {"start_after_end", [](auto& r) { r.window_start = "2024-05-01T11:00:00.000Z"; }},
      {"empty_window_start", [](auto& r) { r.window_start = ""; }},
      {"window_end_65_bytes", [](auto& r) { r.window_end = std::string(65, '9'); }},
      {"blank_profile", [](auto& r) { r.profile_id = " "; }},
      {"schema_256_characters", [](auto& r) { r.schema_name = std::string(256, 's'); }},
      {"to_with_nul", [](auto& r) { r.to_snapshot_id = std::string("s2\0", 3); }},
      {"blank_run_id", [](auto& r) { r.run_id = "\t"; }},
      {"501_migrations", [](auto& r) { r.migrations.resize(501); }},
      {"501_changes", [](auto& r) { r.summary = summary(1, 501); }},
      {"no_counts", [](auto& r) { r.summary.erase("counts"); }},
      {"summary_not_object", [](auto& r) { r.summary = Value::array(); }},
      {"summary_over_4_mib", [](auto& r) { r.summary["big"] = std::string(4 * 1024 * 1024, 'x'); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    RecordSchemaHistoryEventRequest request = event("s1", "s2");
    each.change(request);
    auto recorded = store().record_schema_history_event(request);
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.error().code(), CommandErrorCode::schema_history_invalid);
    EXPECT_EQ(recorded.error().message(), "This schema history request is invalid.");
  }
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_events"), "0");

  // The edges that pass: equal window ends, 500 changes, 500 migrations.
  RecordSchemaHistoryEventRequest edge = event("s1", "s2");
  edge.window_start = edge.window_end;
  edge.summary = summary(1, 500);
  edge.migrations.resize(500);
  EXPECT_TRUE(store().record_schema_history_event(edge).ok());
}

TEST_F(SchemaHistoryEvents, snapshots_must_belong_to_the_profile_and_schema) {
  add_snapshot("s1");
  add_snapshot("other-schema", "p1", "sales");
  add_snapshot("other-profile", "p2");
  const std::pair<std::string, std::string> pairs[] = {
      {"s1", "other-schema"}, {"other-schema", "s1"}, {"s1", "other-profile"}, {"gone", "s1"}, {"", "gone"}};
  for (const auto& [from, to] : pairs) {
    SCOPED_TRACE(from + " -> " + to);
    auto recorded = store().record_schema_history_event(event(from, to));
    ASSERT_FALSE(recorded.ok());
    EXPECT_EQ(recorded.error().code(), CommandErrorCode::schema_snapshot_not_found);
    EXPECT_EQ(recorded.error().message(), "This schema snapshot no longer exists.");
  }
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_events"), "0");
}

TEST_F(SchemaHistoryEvents, history_listing_with_a_window) {
  add_snapshot("s1");
  add_snapshot("s2");
  add_snapshot("s3");
  add_snapshot("m1", "p1", "public", "manual");
  // Oldest first.
  add_check("c1", "2024-01-01T00:00:00.000Z", "first", "s1");
  add_check("c2", "2024-01-02T00:00:00.000Z", "unchanged", "s1");
  add_check("c3", "2024-01-03T00:00:00.000Z", "failed");
  add_check("c4", "2024-01-04T00:00:00.000Z", "changed", "s2");
  add_check("c5", "2024-01-05T00:00:00.000Z", "unchanged", "s2");
  // A changed check whose only earlier check under its target failed, and
  // one pointing at a manual snapshot (never pending).
  add_check("c6", "2024-01-06T00:00:00.000Z", "failed", "", "public", "t2");
  add_check("c7", "2024-01-07T00:00:00.000Z", "changed", "s3", "public", "t2");
  add_check("c8", "2024-01-08T00:00:00.000Z", "changed", "m1");

  RecordSchemaHistoryEventRequest early = event("", "s1", HistorySource::baseline);
  early.window_start = early.window_end = "2024-01-01T00:00:00.000Z";
  ASSERT_TRUE(store().record_schema_history_event(early).ok());

  ListSchemaHistoryRequest all{"p1", "public", std::nullopt, std::nullopt};
  auto listed = store().list_schema_history(all);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->pending_pairs.size(), 2u);
  EXPECT_EQ(orvane::json::write(listed->pending_pairs[0]), R"({"fromSnapshotId":"s1","toSnapshotId":"s2"})");
  EXPECT_EQ(orvane::json::write(listed->pending_pairs[1]), R"({"fromSnapshotId":null,"toSnapshotId":"s3"})");
  ASSERT_TRUE(listed->latest_check.has_value());
  EXPECT_EQ(listed->latest_check->id, "c8");
  // Newest first: c8 and c7 belong to no run; c6 and c5 form one, c4
  // closes it, c3 and c2 form the next, c1 closes that.
  ASSERT_EQ(listed->checkins.size(), 2u);
  EXPECT_EQ(orvane::json::write(listed->checkins[0]),
            R"({"count":2,"first":"2024-01-05T00:00:00.000Z","last":"2024-01-06T00:00:00.000Z","failed":1})");
  EXPECT_EQ(orvane::json::write(listed->checkins[1]),
            R"({"count":2,"first":"2024-01-02T00:00:00.000Z","last":"2024-01-03T00:00:00.000Z","failed":1})");

  // Recording the pending event removes its pair.
  RecordSchemaHistoryEventRequest later = event("s1", "s2");
  later.window_start = "2024-01-03T00:00:00.000Z";
  later.window_end = "2024-01-04T00:00:00.000Z";
  ASSERT_TRUE(store().record_schema_history_event(later).ok());

  // The window cuts events and check-ins, not the newest check or the pairs.
  ListSchemaHistoryRequest window{"p1", "public", "2024-01-02T00:00:00.000Z", "2024-01-05T00:00:00.000Z"};
  listed = store().list_schema_history(window);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->events.size(), 1u);
  EXPECT_EQ(listed->events[0].to_snapshot_id, "s2");
  ASSERT_EQ(listed->checkins.size(), 2u);  // c5 | c4 changed | c3, c2
  EXPECT_EQ(listed->checkins[0].last, "2024-01-05T00:00:00.000Z");
  EXPECT_EQ(listed->checkins[1].first, "2024-01-02T00:00:00.000Z");
  EXPECT_EQ(listed->latest_check->id, "c8");
  ASSERT_EQ(listed->pending_pairs.size(), 1u);
  EXPECT_EQ(listed->pending_pairs[0].to_snapshot_id, "s3");
}

TEST_F(SchemaHistoryEvents, first_check_pairs_have_no_from_and_equal_times_order_by_insertion) {
  add_snapshot("s1");
  add_snapshot("s2");
  add_snapshot("s3");
  add_check("c1", "2024-01-01T00:00:00.000Z", "changed", "s1");
  add_check("c2", "2024-01-01T00:00:00.000Z", "changed", "s2");
  add_check("c3", "2024-01-02T00:00:00.000Z", "first", "s3");
  auto listed = store().list_schema_history({"p1", "public", std::nullopt, std::nullopt});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->pending_pairs.size(), 3u);
  EXPECT_FALSE(listed->pending_pairs[0].from_snapshot_id);
  EXPECT_EQ(listed->pending_pairs[1].from_snapshot_id, "s1");
  EXPECT_EQ(listed->pending_pairs[1].to_snapshot_id, "s2");
  EXPECT_FALSE(listed->pending_pairs[2].from_snapshot_id);
  EXPECT_EQ(listed->latest_check->id, "c3");
}

TEST_F(SchemaHistoryEvents, stored_rows_that_do_not_parse_read_tolerantly) {
  add_snapshot("s1");
  exec(R"sql(
INSERT INTO schema_history_events (id, profile_id, database_name, schema_name, to_snapshot_id, window_start,
  window_end, source, migrations_json, summary_json)
  VALUES ('e1', 'p1', 'shop', 'public', 's1', 'a', 'b', 'outside', '{"not":"a list"}', '{broken');
PRAGMA ignore_check_constraints = ON;
UPDATE schema_history_events SET source = 'alien';
PRAGMA ignore_check_constraints = OFF;
)sql");
  add_check("c1", "2024-01-01T00:00:00.000Z", "unchanged", "s1");
  exec("PRAGMA ignore_check_constraints = ON; UPDATE schema_history_checks SET status = 'weird', reason = 'odd', "
       "migrations_json = '[{\"kind\":1}]'; PRAGMA ignore_check_constraints = OFF;");

  auto listed = store().list_schema_history({"p1", "public", std::nullopt, std::nullopt});
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->events.size(), 1u);
  EXPECT_EQ(listed->events[0].source, HistorySource::outside);
  EXPECT_TRUE(listed->events[0].migrations.empty());
  EXPECT_TRUE(listed->events[0].summary.is_null());
  ASSERT_TRUE(listed->latest_check);
  EXPECT_EQ(listed->latest_check->status, CaptureStatus::failed);
  EXPECT_EQ(listed->latest_check->reason, CaptureReason::connect);
  EXPECT_TRUE(listed->latest_check->migrations.empty());

  auto latest = store().list_latest_schema_checks("p1");
  ASSERT_TRUE(latest.ok());
  ASSERT_EQ(latest->size(), 1u);
  EXPECT_EQ((*latest)[0].status, CaptureStatus::failed);
  EXPECT_TRUE((*latest)[0].migrations.empty());
}

TEST_F(SchemaHistoryEvents, newest_check_of_every_schema) {
  add_snapshot("s1");
  add_snapshot("m1", "p1", "public", "manual");
  exec("UPDATE schema_snapshots SET created_at = '2024-01-01T00:00:00.000Z'");
  add_check("c1", "2024-01-01T00:00:00.000Z", "first", "s1");
  exec("UPDATE schema_history_checks SET migrations_json = "
       "'[{\"kind\":\"flyway\",\"schemaName\":\"public\",\"tableName\":\"h\",\"count\":1,\"versions\":[]}]'");
  add_check("c2", "2024-01-02T00:00:00.000Z", "unchanged", "s1");
  add_check("c3", "2024-01-01T00:00:00.000Z", "failed", "", "audit");
  auto latest = store().list_latest_schema_checks("p1");
  ASSERT_TRUE(latest.ok());
  ASSERT_EQ(latest->size(), 2u);
  EXPECT_EQ((*latest)[0].schema_name, "audit");
  EXPECT_FALSE((*latest)[0].snapshot_id);
  EXPECT_EQ((*latest)[1].schema_name, "public");
  EXPECT_EQ((*latest)[1].checked_at, "2024-01-02T00:00:00.000Z");
  EXPECT_EQ((*latest)[1].status, CaptureStatus::unchanged);
  // Same creation time: the later row (the manual one) is the newest.
  EXPECT_EQ((*latest)[1].snapshot_id, "m1");
  ASSERT_EQ((*latest)[1].migrations.size(), 1u);
  EXPECT_EQ((*latest)[1].migrations[0].kind, "flyway");
  EXPECT_TRUE(store().list_latest_schema_checks("nobody")->empty());
}

TEST_F(SchemaHistoryEvents, change_counts_since_a_time) {
  add_snapshot("a1");
  add_snapshot("a2");
  add_snapshot("a3");
  add_snapshot("b1", "p1", "audit");
  add_snapshot("b2", "p1", "audit");
  add_snapshot("q1", "p2");
  auto record = [&](RecordSchemaHistoryEventRequest request, const std::string& end, std::uint64_t add) {
    request.window_start = request.window_end = end;
    request.summary = summary(add);
    ASSERT_TRUE(store().record_schema_history_event(request).ok());
  };
  record(event("", "a1", HistorySource::baseline), "2024-02-01", 100);
  record(event("a1", "a2"), "2024-02-02", 2);
  record(event("a2", "a3"), "2024-01-01", 50);  // before the time
  RecordSchemaHistoryEventRequest audit = event("b1", "b2");
  audit.schema_name = "audit";
  record(audit, "2024-03-01", 3);
  RecordSchemaHistoryEventRequest other = event("", "q1");
  other.profile_id = "p2";
  record(other, "2024-03-01", 4);
  exec("UPDATE schema_history_events SET summary_json = 'garbage' WHERE to_snapshot_id = 'q1'");

  auto counts = store().list_schema_history_since("2024-02-01");
  ASSERT_TRUE(counts.ok());
  std::vector<std::string> seen;
  for (const auto& count : *counts) seen.push_back(orvane::json::write(count));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"profileId":"p1","schemaName":"audit","events":1,"counts":{"add":3,"change":0,"drop":0}})",
                      R"({"profileId":"p1","schemaName":"public","events":1,"counts":{"add":2,"change":0,"drop":0}})",
                      R"({"profileId":"p2","schemaName":"public","events":1,"counts":{"add":0,"change":0,"drop":0}})",
                  }));
  for (const std::string& bad : {std::string(), std::string(65, '2')}) {
    auto refused = store().list_schema_history_since(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::schema_history_invalid);
  }
}

TEST_F(SchemaHistoryEvents, deleting_history_keeps_manual_snapshots) {
  NewHistoryCheck check = check_of("p1", "public", CaptureStatus::first);
  check.snapshot_id = "h1";
  ASSERT_TRUE(store()
                  .write_schema_history_check(check, snapshot_of("h1", workspace_id(), split_graph({"{\"t\":1}"})),
                                              std::nullopt, 30)
                  .ok());
  check.schema_name = "audit";
  check.snapshot_id = "h2";
  ASSERT_TRUE(store()
                  .write_schema_history_check(check, snapshot_of("h2", workspace_id(), split_graph({"{\"t\":2}"})),
                                              std::nullopt, 30)
                  .ok());
  add_snapshot("m1", "p1", "public", "manual");
  add_snapshot("b1", "p1", "public", "beforeApply");
  ASSERT_TRUE(store().record_schema_history_event(event("", "h1", HistorySource::baseline)).ok());

  ASSERT_TRUE(store().delete_schema_history("p1", std::string("public")).ok());
  EXPECT_EQ(query("SELECT id FROM schema_snapshots ORDER BY id"), (std::vector<std::string>{"b1", "h2", "m1"}));
  EXPECT_EQ(query("SELECT schema_name FROM schema_history_checks"), std::vector<std::string>{"audit"});
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_events"), "0");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_blobs"), "1");

  ASSERT_TRUE(store().delete_schema_history("p1", std::nullopt).ok());
  EXPECT_EQ(query("SELECT id FROM schema_snapshots ORDER BY id"), (std::vector<std::string>{"b1", "m1"}));
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_history_checks"), "0");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_blobs"), "0");
}

}  // namespace
