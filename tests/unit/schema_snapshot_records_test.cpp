// Schema snapshot and schema design records on real store files: snapshots
// created whole with their graph facts, the cap of 20 before-apply snapshots
// per schema (manual ones never pruned), the request checks as a table,
// relabelling and deleting (a snapshot an event holds stays), listing order;
// designs with their optimistic revision check (exactly one of two saves on
// one revision wins), applying twice, the checks as a table, and listing
// order with ties by name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "core/schema_designs/designs.hpp"
#include "core/schema_history/snapshots.hpp"
#include "schema_history_test_support.hpp"

namespace {

using namespace orvane::schema_snapshots;
using namespace orvane::schema_designs;
using orvane::CommandErrorCode;
using orvane::profiles::ProfileStore;
using orvane::schema_history::test_support::HistoryStoreTest;

constexpr const char* kGraph = R"({"version":1,"tables":[{"name":"orders"},{"name":"items"}]})";

class SchemaSnapshotRecords : public HistoryStoreTest {
 protected:
  void SetUp() override {
    HistoryStoreTest::SetUp();
    add_profile("p1");
    add_profile("p2", "postgresql", "crm", 1);
  }

  static CreateSchemaSnapshotRequest snapshot(const std::string& id, const std::string& origin = "manual",
                                              const std::string& schema = "public") {
    return {id, "w1", "p1", "shop", schema, "postgresql", "  Before release  ", origin, kGraph};
  }
};

TEST_F(SchemaSnapshotRecords, created_snapshot_reads_back_whole) {
  auto created = store().create_schema_snapshot(snapshot("s1"));
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(created->label, "Before release");
  EXPECT_EQ(created->graph_version, 1u);
  EXPECT_EQ(created->table_count, 2u);
  EXPECT_EQ(created->graph_json, kGraph);
  EXPECT_TRUE(created->extras.is_null());
  EXPECT_EQ(single("SELECT storage || '|' || IFNULL(fingerprint, 'NULL') FROM schema_snapshots"), "inline|NULL");
  auto loaded = store().load_schema_snapshot("s1");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(orvane::json::write(*loaded), orvane::json::write(*created));

  auto missing = store().load_schema_snapshot("gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::schema_snapshot_not_found);
  EXPECT_EQ(missing.error().message(), "This schema snapshot no longer exists.");
}

TEST_F(SchemaSnapshotRecords, only_the_newest_20_before_apply_snapshots_stay) {
  ASSERT_TRUE(store().create_schema_snapshot(snapshot("manual")).ok());
  ASSERT_TRUE(store().create_schema_snapshot(snapshot("other-schema", "beforeApply", "sales")).ok());
  for (int snapshot_idx = 1; snapshot_idx <= 21; ++snapshot_idx) {
    ASSERT_TRUE(store().create_schema_snapshot(snapshot("b" + std::to_string(snapshot_idx), "beforeApply")).ok());
  }
  // Created within the same millisecond or not, b1 is the oldest.
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots WHERE origin = 'beforeApply' AND schema_name = 'public'"),
            "20");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots WHERE id IN ('b1', 'manual', 'other-schema', 'b2')"), "3");
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots WHERE id = 'b1'"), "0");
}

TEST_F(SchemaSnapshotRecords, invalid_requests_store_nothing) {
  struct Case {
    const char* name;
    std::function<void(CreateSchemaSnapshotRequest&)> change;
  };
  const Case cases[] = {
      {"graph_version_3", [](auto& r) { r.graph_json = R"({"version":3,"tables":[]})"; }},
      {"graph_version_text", [](auto& r) { r.graph_json = R"({"version":"1","tables":[]})"; }},
      {"graph_without_tables", [](auto& r) { r.graph_json = R"({"version":1})"; }},
      {"graph_tables_object", [](auto& r) { r.graph_json = R"({"version":1,"tables":{}})"; }},
      {"graph_not_json", [](auto& r) { r.graph_json = "{"; }},
      {"graph_over_16_mib",
       [](auto& r) { r.graph_json = R"({"version":1,"tables":[],"pad":")" + std::string(16 * 1024 * 1024, 'x') + "\"}"; }},
      {"label_201", [](auto& r) { r.label = std::string(201, 'l'); }},
      {"label_blank", [](auto& r) { r.label = " \t "; }},
      {"origin_history", [](auto& r) { r.origin = "history"; }},
      {"origin_case", [](auto& r) { r.origin = "Manual"; }},
      {"engine_unknown", [](auto& r) { r.engine = "duckdb"; }},
      {"blank_id", [](auto& r) { r.id = " "; }},
      {"blank_profile", [](auto& r) { r.profile_id = ""; }},
      {"empty_schema", [](auto& r) { r.schema_name = ""; }},
      // Refused by the store: no such profile, and a repeated id.
      {"missing_profile", [](auto& r) { r.profile_id = "gone"; }},
      {"duplicate_id", [](auto& r) { r.id = "kept"; }},
  };
  ASSERT_TRUE(store().create_schema_snapshot(snapshot("kept")).ok());
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    CreateSchemaSnapshotRequest request = snapshot("new");
    each.change(request);
    auto created = store().create_schema_snapshot(request);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().code(), CommandErrorCode::schema_snapshot_invalid);
    EXPECT_EQ(created.error().message(), "This schema snapshot is invalid.");
  }
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots"), "1");

  CreateSchemaSnapshotRequest edge = snapshot("edge", "beforeApply");
  edge.label = "  " + std::string(200, 'l') + "  ";
  edge.graph_json = R"({"version":2,"tables":[]})";
  auto created = store().create_schema_snapshot(edge);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created->label, std::string(200, 'l'));
  EXPECT_EQ(created->table_count, 0u);
}

TEST_F(SchemaSnapshotRecords, relabel_list_and_delete) {
  ASSERT_TRUE(store().create_schema_snapshot(snapshot("s1")).ok());
  ASSERT_TRUE(store().create_schema_snapshot(snapshot("s2", "manual", "sales")).ok());
  ASSERT_TRUE(store().create_schema_snapshot(snapshot("s3")).ok());
  CreateSchemaSnapshotRequest elsewhere = snapshot("s4");
  elsewhere.profile_id = "p2";
  ASSERT_TRUE(store().create_schema_snapshot(elsewhere).ok());

  auto all = store().list_schema_snapshots("p1", std::nullopt);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> ids;
  for (const auto& summary : *all) ids.push_back(summary.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s3", "s2", "s1"}));
  EXPECT_EQ(store().list_schema_snapshots("p1", std::string("sales"))->size(), 1u);

  auto renamed = store().rename_schema_snapshot("s1", "  Final ");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->label, "Final");
  EXPECT_EQ(renamed->id, "s1");
  auto blank = store().rename_schema_snapshot("s1", "   ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().code(), CommandErrorCode::schema_snapshot_invalid);

  ASSERT_TRUE(store().delete_schema_snapshot("s1").ok());
  ASSERT_TRUE(store().delete_schema_snapshot("s1").ok());
  auto gone = store().rename_schema_snapshot("s1", "Again");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::schema_snapshot_not_found);
  EXPECT_EQ(gone.error().message(), "This schema snapshot no longer exists.");
}

TEST_F(SchemaSnapshotRecords, a_snapshot_an_event_holds_is_not_deleted) {
  exec("INSERT INTO schema_snapshots (id, workspace_id, profile_id, database_name, schema_name, engine, label, origin, "
       "graph_version, graph_json, table_count) "
       "VALUES ('h1', 'w', 'p1', 'shop', 'public', 'postgresql', 'History', 'history', 1, '{}', 0)");
  orvane::schema_history::RecordSchemaHistoryEventRequest event;
  event.profile_id = "p1";
  event.schema_name = "public";
  event.to_snapshot_id = "h1";
  event.window_start = event.window_end = "2024-01-01T00:00:00.000Z";
  event.source = orvane::schema_history::HistorySource::baseline;
  event.summary = {{"changes", orvane::json::Value::array()}, {"counts", orvane::json::Value::object()}};
  ASSERT_TRUE(store().record_schema_history_event(event).ok());

  auto deleted = store().delete_schema_snapshot("h1");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(single("SELECT COUNT(*) FROM schema_snapshots"), "1");
  // History snapshots can be relabelled.
  EXPECT_EQ(store().rename_schema_snapshot("h1", "Release 7")->label, "Release 7");
}

// ---------------------------------------------------------------------------
// Designs.

class SchemaDesignRecords : public HistoryStoreTest {
 protected:
  void SetUp() override {
    HistoryStoreTest::SetUp();
    add_profile("p1");
    add_profile("p2", "postgresql", "crm", 1);
  }

  SchemaDesignRecord create(const std::string& id, const std::string& name = "Orders v2",
                            const std::string& profile = "p1") {
    auto created = store().create_schema_design({id, "w1", profile, "shop", "public", name, 1, R"({"tables":[]})"});
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message());
    return created.ok() ? *created : SchemaDesignRecord{};
  }
};

TEST_F(SchemaDesignRecords, one_of_two_saves_on_the_same_revision_wins) {
  SchemaDesignRecord created = create("d1", "  Orders v2 ");
  EXPECT_EQ(created.name, "Orders v2");
  EXPECT_EQ(created.status, "draft");
  EXPECT_EQ(created.revision, 1);
  EXPECT_FALSE(created.applied_sql);
  EXPECT_EQ(created.created_at, created.updated_at);

  auto first = store().save_schema_design({"d1", "Renamed", 2, R"({"tables":[1]})", 1});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->revision, 2);
  EXPECT_EQ(first->name, "Renamed");

  for (std::int64_t stale : {1, 3}) {
    SCOPED_TRACE(stale);
    auto second = store().save_schema_design({"d1", "Other", 3, R"({"x":1})", stale});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code(), CommandErrorCode::schema_design_conflict);
    EXPECT_EQ(second.error().message(), "This schema design was saved somewhere else. Reopen it to continue.");
  }
  auto loaded = store().load_schema_design("d1");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->payload_json, R"({"tables":[1]})");
  EXPECT_EQ(loaded->version, 2);

  auto missing = store().save_schema_design({"gone", "x", 1, "{}", 1});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::schema_design_not_found);
  EXPECT_EQ(missing.error().message(), "This schema design no longer exists.");
}

TEST_F(SchemaDesignRecords, applying_records_the_newest_sql_and_saves_keep_it_applied) {
  create("d1");
  auto applied = store().mark_schema_design_applied({"d1", 3, "{}", "CREATE TABLE a ();", 1});
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(applied->status, "applied");
  EXPECT_EQ(applied->revision, 2);
  EXPECT_EQ(applied->applied_sql, "CREATE TABLE a ();");
  ASSERT_TRUE(applied->applied_at);

  auto stale = store().mark_schema_design_applied({"d1", 3, "{}", "DROP TABLE a;", 1});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().code(), CommandErrorCode::schema_design_conflict);

  auto again = store().mark_schema_design_applied({"d1", 4, R"({"v":4})", "CREATE TABLE b ();", 2});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, "applied");
  EXPECT_EQ(again->applied_sql, "CREATE TABLE b ();");
  EXPECT_EQ(again->revision, 3);

  auto saved = store().save_schema_design({"d1", "Later edit", 5, "{}", 3});
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->status, "applied");
  EXPECT_EQ(store().load_schema_design("d1")->applied_sql, "CREATE TABLE b ();");
}

TEST_F(SchemaDesignRecords, invalid_requests_are_refused_before_the_store) {
  create("kept");
  const std::string huge_payload = R"({"pad":")" + std::string(16 * 1024 * 1024, 'x') + "\"}";
  struct Case {
    const char* name;
    std::function<orvane::Status<>()> call;
  };
  auto status_of = [](auto result) -> orvane::Status<> {
    if (result.ok()) return orvane::ok();
    return orvane::fail(result.error());
  };
  ProfileStore& designs = store();
  const Case cases[] = {
      {"create_array_payload", [&] { return status_of(designs.create_schema_design({"n", "w", "p1", "d", "s", "x", 1, "[]"})); }},
      {"create_version_0", [&] { return status_of(designs.create_schema_design({"n", "w", "p1", "d", "s", "x", 0, "{}"})); }},
      {"create_name_201", [&] { return status_of(designs.create_schema_design({"n", "w", "p1", "d", "s", std::string(201, 'x'), 1, "{}"})); }},
      {"create_blank_workspace", [&] { return status_of(designs.create_schema_design({"n", " ", "p1", "d", "s", "x", 1, "{}"})); }},
      {"create_empty_schema", [&] { return status_of(designs.create_schema_design({"n", "w", "p1", "d", "", "x", 1, "{}"})); }},
      {"create_two_objects", [&] { return status_of(designs.create_schema_design({"n", "w", "p1", "d", "s", "x", 1, "{} {}"})); }},
      {"create_huge_payload", [&] { return status_of(designs.create_schema_design({"n", "w", "p1", "d", "s", "x", 1, huge_payload})); }},
      {"create_missing_profile", [&] { return status_of(designs.create_schema_design({"n", "w", "gone", "d", "s", "x", 1, "{}"})); }},
      {"create_duplicate_id", [&] { return status_of(designs.create_schema_design({"kept", "w", "p1", "d", "s", "x", 1, "{}"})); }},
      {"save_revision_0", [&] { return status_of(designs.save_schema_design({"kept", "x", 1, "{}", 0})); }},
      {"save_version_0", [&] { return status_of(designs.save_schema_design({"kept", "x", 0, "{}", 1})); }},
      {"save_blank_name", [&] { return status_of(designs.save_schema_design({"kept", "  ", 1, "{}", 1})); }},
      {"apply_revision_0", [&] { return status_of(designs.mark_schema_design_applied({"kept", 1, "{}", "", 0})); }},
      {"apply_null_payload", [&] { return status_of(designs.mark_schema_design_applied({"kept", 1, "null", "", 1})); }},
      {"apply_sql_over_16_mib",
       [&] { return status_of(designs.mark_schema_design_applied({"kept", 1, "{}", std::string(16 * 1024 * 1024 + 1, 's'), 1})); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    auto result = each.call();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), CommandErrorCode::schema_design_invalid);
    EXPECT_EQ(result.error().message(), "This schema design is invalid.");
  }
  EXPECT_EQ(query("SELECT id, revision, status FROM schema_designs"), std::vector<std::string>{"kept|1|draft"});
  create("edge", "  " + std::string(200, 'n') + "  ");
}

TEST_F(SchemaDesignRecords, listing_newest_update_first_ties_by_name_and_delete) {
  create("d1", "Beta");
  create("d2", "alpha", "p2");
  create("d3", "Alpha");
  exec("UPDATE schema_designs SET updated_at = '2024-01-01T00:00:00.000Z'");
  exec("UPDATE schema_designs SET updated_at = '2024-02-01T00:00:00.000Z' WHERE id = 'd1'");
  auto all = store().list_schema_designs(std::nullopt);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const auto& summary : *all) names.push_back(summary.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Alpha", "alpha"}));
  EXPECT_EQ(store().list_schema_designs(std::string("p2"))->size(), 1u);

  ASSERT_TRUE(store().delete_schema_design("d1").ok());
  ASSERT_TRUE(store().delete_schema_design("d1").ok());
  auto gone = store().load_schema_design("d1");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::schema_design_not_found);
  // Designs go with their profile.
  exec("DELETE FROM connection_profiles WHERE id = 'p2'");
  EXPECT_EQ(store().list_schema_designs(std::nullopt)->size(), 1u);
}

}  // namespace
