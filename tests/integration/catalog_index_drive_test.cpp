// The catalog index through the headless driver against the test PostgreSQL
// server, in a database of its own: a started job's batches arrive phase by
// phase with the last one complete, the snapshot reads back what they
// carried, a second start is refused while a job runs, and cancel stops a
// job (held in its first phase by a lock on the catalog) so that it loads
// nothing more.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
namespace cn = orvane::connections;
namespace rt = orvane::runtime;
using namespace std::chrono_literals;

constexpr const char* kBatchEvent = "postgres-catalog-index-batch";

class CatalogIndexDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
    ORVANE_REQUIRE_POSTGRES(server_);
    database_ = "orvane_index_drive_" + std::to_string(::getpid());
    auto admin = open("postgres");
    ASSERT_TRUE(admin);
    batch(admin, "DROP DATABASE IF EXISTS " + database_);
    batch(admin, "CREATE DATABASE " + database_);
    auto setup = open(database_);
    ASSERT_TRUE(setup);
    batch(setup,
          "CREATE SCHEMA shop;"
          "CREATE TABLE shop.orders (id integer PRIMARY KEY, placed date);"
          "CREATE TABLE shop.customers (id integer PRIMARY KEY, name text);"
          "CREATE VIEW shop.recent_orders AS SELECT id FROM shop.orders;");
  }

  void TearDown() override {
    if (database_.empty()) return;
    auto admin = open("postgres");
    if (admin) (void)rt::Runtime::shared().block_on(admin->client()->simple_batch("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
  }

  std::shared_ptr<cn::LiveSession> open(const std::string& database) {
    auto request = orvane::testing::postgres_connection_request(*server_, database);
    auto opened = rt::Runtime::shared().block_on(cn::open_postgres_connection_owned(std::move(request), false));
    if (!opened) return nullptr;
    return std::move(*opened).into_live_session("setup");
  }

  static void batch(const std::shared_ptr<cn::LiveSession>& session, const std::string& sql) {
    auto done = rt::Runtime::shared().block_on(session->client()->simple_batch(sql));
    ASSERT_TRUE(done.ok()) << sql;
  }

  // Saves a profile of the test database into the store the driver created.
  std::string save_profile() {
    const std::string profile_id = "5a1e0d7e-7000-4b6b-9a53-8f2a4c7f0a11";
    if (!orvane::testing::save_postgres_profile(
            data_dir(), *server_,
            {.custom_name = "Index server", .database = database_, .ssl_mode = "disable", .locked = false},
            profile_id))
      return {};
    return profile_id;
  }

  static std::vector<Json> batches_of(const DriveSession& session, const std::string& job_id) {
    std::vector<Json> found;
    for (const auto& line : session.lines()) {
      if (line.contains("event") && line["event"] == kBatchEvent && line["payload"]["jobId"] == job_id)
        found.push_back(line["payload"]);
    }
    return found;
  }

  // Reads the snapshot until it is complete (the driver's output is read
  // meanwhile, so events are collected); the last snapshot.
  static Json complete_snapshot(DriveSession& session, const std::string& profile_id) {
    Json snapshot;
    for (int attempt = 0; attempt < 200; ++attempt) {
      Json answer =
          session.call("get_postgres_catalog_snapshot", {{"profileId", profile_id}, {"showSystemObjects", false}});
      if (!answer.contains("ok")) {
        ADD_FAILURE() << answer.dump();
        return answer;
      }
      snapshot = answer["ok"];
      if (snapshot["completeness"]["complete"] == true) return snapshot;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the index did not complete: " << snapshot.dump();
    return snapshot;
  }

  std::optional<orvane::testing::PostgresServer> server_;
  std::string database_;
};

bool has_object(const Json& objects, const std::string& name, const std::string& kind) {
  for (const auto& object : objects) {
    if (object["name"] == name && object["reference"]["kind"] == kind) return true;
  }
  return false;
}

TEST_F(CatalogIndexDrive, a_job_streams_its_phases_and_the_snapshot_reads_them_back) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const std::string profile_id = save_profile();
  ASSERT_FALSE(profile_id.empty());
  DriveSession session(env());

  Json started = session.call("start_postgres_catalog_index",
                              {{"profileId", profile_id}, {"showSystemObjects", false}, {"refresh", false}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const Json& reply = started["ok"];
  EXPECT_EQ(reply["protocolVersion"], 1);
  const std::string job_id = reply["jobId"].get<std::string>();
  EXPECT_TRUE(job_id.starts_with("catalog-"));
  const Json& first_snapshot = reply["snapshot"];
  EXPECT_EQ(first_snapshot["profileId"], profile_id);
  EXPECT_TRUE(first_snapshot["objects"].is_array());
  const std::string generation = first_snapshot["sessionGeneration"].get<std::string>();

  const Json snapshot = complete_snapshot(session, profile_id);
  EXPECT_TRUE(has_object(snapshot["objects"], "orders", "table"));
  EXPECT_TRUE(has_object(snapshot["objects"], "customers", "table"));
  EXPECT_TRUE(has_object(snapshot["objects"], "recent_orders", "view"));
  EXPECT_TRUE(has_object(snapshot["objects"], "placed", "column"));
  EXPECT_TRUE(has_object(snapshot["objects"], "orders_pkey", "primaryKey"));
  EXPECT_FALSE(has_object(snapshot["objects"], "pg_class", "table"));
  EXPECT_EQ(snapshot["indexGeneration"], 3);
  EXPECT_EQ(snapshot["sessionGeneration"], generation);

  // The batches: one per phase, numbered 0, 1, 2; the last one complete.
  std::vector<Json> batches;
  for (int attempt = 0; attempt < 100 && batches.size() < 3; ++attempt) {
    (void)session.call("get_postgres_catalog_snapshot", {{"profileId", profile_id}, {"showSystemObjects", false}});
    batches = batches_of(session, job_id);
  }
  ASSERT_EQ(batches.size(), 3u);
  std::set<std::string> phases;
  std::size_t upserts = 0;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i]["sequence"], i);
    EXPECT_EQ(batches[i]["protocolVersion"], 1);
    EXPECT_EQ(batches[i]["profileId"], profile_id);
    EXPECT_EQ(batches[i]["sessionGeneration"], generation);
    EXPECT_TRUE(batches[i]["indexGeneration"].is_string());
    EXPECT_EQ(batches[i]["removed"], Json::array());
    phases.insert(batches[i]["phase"].get<std::string>());
    upserts += batches[i]["upserts"].size();
  }
  EXPECT_EQ(phases, (std::set<std::string>{"schemasAndTables", "schemaObjects", "structuralSearchDocuments"}));
  EXPECT_EQ(batches.back()["completeness"]["complete"], true);
  EXPECT_EQ(batches.back()["indexGeneration"], "3");
  EXPECT_EQ(upserts, snapshot["objects"].size());

  // An unknown job, and the finished one, are not running.
  Json unknown = session.call("cancel_postgres_catalog_index",
                              {{"request", {{"jobId", "catalog-none"}, {"profileId", profile_id},
                                            {"sessionGeneration", generation}}}});
  EXPECT_EQ(unknown["ok"], false) << unknown.dump();
  Json finished = session.call("cancel_postgres_catalog_index",
                               {{"request", Json::array({job_id, profile_id, generation})}});
  EXPECT_EQ(finished["ok"], false) << finished.dump();
  Json missing = session.call("cancel_postgres_catalog_index", {{"request", {{"jobId", job_id}}}});
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_NE(missing["err"].dump().find("missing field `profileId`"), std::string::npos) << missing.dump();
}

TEST_F(CatalogIndexDrive, cancel_stops_a_running_job_and_a_second_start_waits_for_its_end) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  const std::string profile_id = save_profile();
  ASSERT_FALSE(profile_id.empty());
  DriveSession session(env());
  Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();

  // Holds the job in its first catalog query.
  auto locker = open(database_);
  ASSERT_TRUE(locker);
  batch(locker, "BEGIN; LOCK TABLE pg_catalog.pg_class IN ACCESS EXCLUSIVE MODE");

  Json started = session.call("start_postgres_catalog_index",
                              {{"profileId", profile_id}, {"showSystemObjects", false}, {"refresh", false}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string job_id = started["ok"]["jobId"].get<std::string>();
  const std::string generation = started["ok"]["snapshot"]["sessionGeneration"].get<std::string>();

  Json second = session.call("start_postgres_catalog_index",
                             {{"profileId", profile_id}, {"showSystemObjects", false}, {"refresh", true}});
  ASSERT_TRUE(second.contains("err")) << second.dump();
  EXPECT_EQ(second["err"]["code"], "metadata_query_failed") << second.dump();
  EXPECT_EQ(second["err"]["message"], "Orvane could not load table metadata.") << second.dump();

  const Json request = {{"jobId", job_id}, {"profileId", profile_id}, {"sessionGeneration", generation}};
  Json cancelled = session.call("cancel_postgres_catalog_index", {{"request", request}});
  EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();
  Json again = session.call("cancel_postgres_catalog_index", {{"request", request}});
  EXPECT_EQ(again["ok"], true) << again.dump();  // still registered until the job ends

  batch(locker, "ROLLBACK");

  // The job finishes its first phase and stops; then a new job may start.
  Json next;
  for (int attempt = 0; attempt < 200; ++attempt) {
    next = session.call("start_postgres_catalog_index",
                        {{"profileId", profile_id}, {"showSystemObjects", false}, {"refresh", false}});
    if (next.contains("ok")) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  EXPECT_NE(next["ok"]["jobId"], job_id);
  (void)complete_snapshot(session, profile_id);
  const auto stopped = batches_of(session, job_id);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["phase"], "schemasAndTables");
  EXPECT_EQ(stopped[0]["sequence"], 0);
  EXPECT_EQ(stopped[0]["completeness"]["complete"], false);
}

}  // namespace
