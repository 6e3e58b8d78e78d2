// The PostgreSQL catalog index job against the real server of scripts/test,
// in a database of its own: the three phases and their batches, what each
// phase holds, system objects, the dedicated connection and its fallbacks, a
// failing phase, refresh, cancel, the one-job rule, and a read that overruns
// its limit. Skipped when the ORVANE_TEST_PG_* variables are missing.
#include "core/postgres_catalog/index.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/postgres_catalog/batches.hpp"
#include "core/postgres_catalog/index_connection.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"

#include "server_support.hpp"

namespace {

namespace pc = orvane::postgres_catalog;
namespace cn = orvane::connections;
namespace rt = orvane::runtime;
using orvane::contracts::PostgresCatalogFamily;
using orvane::contracts::PostgresCatalogIdentity;
using orvane::contracts::PostgresCatalogIndexBatchEvent;
using orvane::contracts::PostgresCatalogIndexPhase;
using orvane::contracts::PostgresCatalogIndexSnapshot;
using orvane::contracts::PostgresCatalogObjectKind;
using Kind = PostgresCatalogObjectKind;
using namespace std::chrono_literals;

using orvane::testing::environment_value;

rt::Runtime& runtime() { return rt::Runtime::shared(); }

orvane::contracts::PostgresConnectionRequest request_for(const std::string& database) {
  return orvane::testing::postgres_connection_request(orvane::testing::postgres_server_or_defaults(), database);
}

std::shared_ptr<cn::LiveSession> open_session(const std::string& database) {
  auto opened = runtime().block_on(cn::open_postgres_connection_owned(request_for(database), false));
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    return nullptr;
  }
  return std::move(*opened).into_live_session("profile-1");
}

rt::Task<std::vector<cn::PostgresRow>> rows_of(std::shared_ptr<cn::PostgresClient> client, std::string sql) {
  auto answer = co_await client->query(std::move(sql), {});
  if (!answer) co_return std::vector<cn::PostgresRow>{};
  co_return std::move(*answer);
}

void run_batch(const std::shared_ptr<cn::PostgresClient>& client, const std::string& sql) {
  auto done = runtime().block_on(client->simple_batch(sql));
  ASSERT_TRUE(done.ok()) << sql;
}

// The client of a dedicated connection, once it has been opened.
struct Seen {
  std::mutex mutex;
  std::shared_ptr<cn::PostgresClient> client;

  std::shared_ptr<cn::PostgresClient> get() {
    std::lock_guard lock(mutex);
    return client;
  }
  // Waits until the connection was opened and has been closed again.
  bool closed_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto opened = get();
      if (opened && opened->is_closed()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

// A dedicated connection as the job gets it, opened when the future runs.
pc::IndexConnectionFuture dedicated(std::string database, std::shared_ptr<Seen> seen,
                                    std::chrono::milliseconds delay = 0ms) {
  if (delay.count() > 0) co_await rt::sleep_for(delay);
  auto opening = cn::open_postgres_connection_owned(request_for(database), false);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::nullopt;
  pc::IndexConnection connection;
  connection.keep_alive = std::move(opened->task);
  connection.cancel = std::move(opened->cancel);
  connection.client = std::move(opened->client);
  {
    std::lock_guard lock(seen->mutex);
    seen->client = connection.client;
  }
  co_return connection;
}

pc::IndexConnectionFuture nothing() { co_return std::nullopt; }

// Collects the batch events of a job.
struct Batches {
  std::mutex mutex;
  std::vector<PostgresCatalogIndexBatchEvent> events;

  pc::BatchSink sink() {
    return [this](const PostgresCatalogIndexBatchEvent& event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
    };
  }
  std::vector<PostgresCatalogIndexBatchEvent> by_sequence() {
    std::lock_guard lock(mutex);
    auto sorted = events;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return sorted;
  }
};

class CatalogIndexServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!environment_value("ORVANE_TEST_PG_HOST") || !environment_value("ORVANE_TEST_PG_PORT")) return;
    database_ = "orvane_index_" + std::to_string(::getpid());
    auto admin = open_session("postgres");
    ASSERT_TRUE(admin);
    run_batch(admin->client(), "DROP DATABASE IF EXISTS " + database_);
    run_batch(admin->client(), "CREATE DATABASE " + database_);
    auto setup = open_session(database_);
    ASSERT_TRUE(setup);
    run_batch(setup->client(),
              "CREATE SCHEMA empty_schema;"
              "CREATE SCHEMA app;"
              "CREATE TABLE app.orders (id integer PRIMARY KEY, note text NOT NULL DEFAULT 'none');"
              "COMMENT ON TABLE app.orders IS 'all orders';"
              "COMMENT ON COLUMN app.orders.note IS 'free text';"
              "CREATE TABLE app.items (id integer, order_id integer REFERENCES app.orders (id));"
              "CREATE VIEW app.recent AS SELECT id FROM app.orders;"
              "CREATE TABLE app.left_parent (a integer);"
              "CREATE TABLE app.right_parent (b integer);"
              "CREATE TABLE app.child () INHERITS (app.left_parent, app.right_parent);"
              "CREATE TABLE app.events (at date) PARTITION BY RANGE (at);"
              "CREATE TABLE app.events_2026 PARTITION OF app.events FOR VALUES FROM ('2026-01-01') TO ('2027-01-01');"
              "CREATE FUNCTION app.pick(integer) RETURNS integer LANGUAGE sql AS 'SELECT 1';"
              "CREATE FUNCTION app.pick(text) RETURNS integer LANGUAGE sql AS 'SELECT 2';"
              "CREATE PROCEDURE app.tidy() LANGUAGE sql AS 'SELECT 1';"
              "CREATE TYPE app.mood AS ENUM ('ok', 'sad');"
              "CREATE SEQUENCE app.counter;");
  }
  static void TearDownTestSuite() {
    if (database_.empty()) return;
    auto admin = open_session("postgres");
    if (admin) (void)runtime().block_on(admin->client()->simple_batch("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
  }

  void SetUp() override {
    ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set());
    session_ = open_session(database_);
    ASSERT_TRUE(session_);
  }

  // Starts a job and waits until it has removed itself from the job map.
  std::string run_job(const pc::PostgresCatalogRuntime& index, std::optional<pc::IndexConnectionFuture> connection,
                      Batches& batches, bool refresh, bool show_system_objects) {
    auto callback = pc::make_batch_emitter(index.state(), session_->profile_id(), session_->generation(),
                                           batches.sink());
    auto started = runtime().block_on(index.start_index(cn::catalog_read_connection(session_), std::move(connection),
                                                        callback, refresh, show_system_objects));
    EXPECT_TRUE(started);
    if (!started) return {};
    wait_until_finished(index);
    return *started;
  }

  static void wait_until_finished(const pc::PostgresCatalogRuntime& index) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto jobs = index.jobs();
      const bool empty = runtime().block_on([](std::shared_ptr<pc::IndexJobs> held) -> rt::Task<bool> {
        auto guard = co_await held->mutex.lock();
        co_return held->jobs.empty();
      }(jobs));
      if (empty) {
        std::this_thread::sleep_for(100ms);  // emitters are tasks of their own
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the index job did not end";
  }

  static const PostgresCatalogIdentity* find(const PostgresCatalogIndexSnapshot& snapshot, const std::string& schema,
                                             const std::string& name, Kind kind) {
    for (const auto& object : snapshot.objects) {
      if (object.schema_name == schema && object.name == name && object.reference.kind == kind) return &object;
    }
    return nullptr;
  }

  static std::size_t count(const PostgresCatalogIndexSnapshot& snapshot, const std::string& schema) {
    return std::count_if(snapshot.objects.begin(), snapshot.objects.end(),
                         [&](const auto& object) { return object.schema_name == schema; });
  }

  static inline std::string database_;
  std::shared_ptr<cn::LiveSession> session_;
};

TEST_F(CatalogIndexServer, a_fresh_job_loads_three_phases_and_emits_three_numbered_batches) {
  const auto& index = *session_->catalog_runtime();
  auto seen = std::make_shared<Seen>();
  Batches batches;
  const std::string job_id = run_job(index, dedicated(database_, seen), batches, false, false);
  EXPECT_TRUE(job_id.starts_with("catalog-")) << job_id;
  EXPECT_EQ(job_id.size(), 8u + 36u);

  const auto events = batches.by_sequence();
  ASSERT_EQ(events.size(), 3u);
  std::set<PostgresCatalogIndexPhase> phases;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].sequence, i);
    EXPECT_EQ(events[i].job_id, job_id);
    EXPECT_EQ(events[i].session_generation, session_->generation());
    EXPECT_TRUE(events[i].removed.empty());
    phases.insert(events[i].phase);
  }
  EXPECT_EQ(phases.size(), 3u);
  EXPECT_TRUE(events.back().completeness.complete);
  EXPECT_EQ(events.back().index_generation, "3");
  // The dedicated connection was used and closed when the job ended.
  ASSERT_TRUE(seen->get());
  EXPECT_TRUE(seen->closed_within(5s));

  const auto snapshot = runtime().block_on(index.snapshot(false));
  EXPECT_TRUE(snapshot.completeness.complete);
  EXPECT_EQ(snapshot.index_generation, 3u);
  EXPECT_EQ(snapshot.session_generation, session_->generation());

  // A schema without tables is a schema identity; a schema with tables is
  // known only through its tables.
  EXPECT_TRUE(find(snapshot, "empty_schema", "empty_schema", Kind::schema));
  EXPECT_TRUE(find(snapshot, "public", "public", Kind::schema));
  EXPECT_FALSE(find(snapshot, "app", "app", Kind::schema));
  const auto* orders = find(snapshot, "app", "orders", Kind::table);
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->comment, std::optional<std::string>("all orders"));
  EXPECT_EQ(orders->qualified_name, "app.orders");
  EXPECT_TRUE(find(snapshot, "app", "events", Kind::partitioned_table));
  EXPECT_FALSE(find(snapshot, "app", "events_2026", Kind::table));  // partitions are not phase-1 tables

  const auto* note = find(snapshot, "app", "note", Kind::column);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->reference.sub_id, 2);
  EXPECT_EQ(note->reference.object_id, orders->reference.object_id);
  EXPECT_EQ(note->subtype, std::optional<std::string>("text"));
  EXPECT_EQ(note->descriptor, std::optional<std::string>("not null \xC2\xB7 'none'::text"));
  EXPECT_EQ(note->comment, std::optional<std::string>("free text"));

  // A view's column has its view as parent, with kind "table".
  const auto* recent = find(snapshot, "app", "recent", Kind::view);
  ASSERT_TRUE(recent);
  const PostgresCatalogIdentity* view_column = nullptr;
  for (const auto& object : snapshot.objects) {
    if (object.reference.kind == Kind::column && object.reference.object_id == recent->reference.object_id)
      view_column = &object;
  }
  ASSERT_TRUE(view_column);
  ASSERT_TRUE(view_column->parent);
  EXPECT_EQ(view_column->parent->kind, Kind::table);

  // Two parents give two partition rows with one reference: one identity.
  std::size_t child_partitions = 0;
  for (const auto& object : snapshot.objects) {
    if (object.name == "child" && object.reference.kind == Kind::partition) ++child_partitions;
  }
  EXPECT_EQ(child_partitions, 1u);
  const auto* bounded = find(snapshot, "app", "events_2026", Kind::partition);
  ASSERT_TRUE(bounded);
  ASSERT_TRUE(bounded->parent);
  EXPECT_EQ(bounded->parent->kind, Kind::partitioned_table);

  // Overloads come in signature order; constraints, indexes, types, sequences, routines.
  std::vector<std::string> signatures;
  for (const auto& object : snapshot.objects) {
    if (object.name == "pick") signatures.push_back(object.signature.value_or("-"));
  }
  EXPECT_EQ(signatures, (std::vector<std::string>{"integer", "text"}));
  EXPECT_TRUE(find(snapshot, "app", "tidy", Kind::procedure));
  EXPECT_TRUE(find(snapshot, "app", "mood", Kind::enum_type));
  EXPECT_TRUE(find(snapshot, "app", "counter", Kind::sequence));
  EXPECT_TRUE(find(snapshot, "app", "orders_pkey", Kind::primary_key));
  EXPECT_TRUE(find(snapshot, "app", "orders_pkey", Kind::index));
  EXPECT_TRUE(find(snapshot, "app", "items_order_id_fkey", Kind::foreign_key));
  EXPECT_EQ(count(snapshot, "pg_catalog"), 0u);
  EXPECT_EQ(count(snapshot, "information_schema"), 0u);

  // The same index read with system objects shows what it holds of them: the
  // job asked for none.
  const auto with_system = runtime().block_on(index.snapshot(true));
  EXPECT_EQ(with_system.objects.size(), snapshot.objects.size());
}

TEST_F(CatalogIndexServer, system_objects_are_loaded_when_asked_for) {
  const auto& index = *session_->catalog_runtime();
  Batches batches;
  run_job(index, std::nullopt, batches, false, true);
  const auto shown = runtime().block_on(index.snapshot(true));
  EXPECT_TRUE(find(shown, "pg_catalog", "pg_class", Kind::table));
  EXPECT_TRUE(find(shown, "pg_catalog", "relname", Kind::column));
  EXPECT_TRUE(find(shown, "pg_catalog", "now", Kind::function));
  EXPECT_TRUE(find(shown, "information_schema", "tables", Kind::view));
  const auto hidden = runtime().block_on(index.snapshot(false));
  EXPECT_EQ(count(hidden, "pg_catalog"), 0u);
  EXPECT_GT(shown.objects.size(), hidden.objects.size());
  EXPECT_TRUE(find(hidden, "app", "orders", Kind::table));
}

TEST_F(CatalogIndexServer, the_session_client_serves_when_the_dedicated_connection_does_not_come) {
  struct Case {
    const char* what;
    std::function<std::optional<pc::IndexConnectionFuture>(std::shared_ptr<Seen>)> make;
  };
  const std::vector<Case> cases = {
      {"none offered (an SSH profile)", [](auto) { return std::nullopt; }},
      {"could not be opened", [](auto) { return std::optional<pc::IndexConnectionFuture>(nothing()); }},
      {"late", [](auto seen) { return std::optional<pc::IndexConnectionFuture>(dedicated(database_, seen, 8000ms)); }},
  };
  for (const auto& c : cases) {
    auto session = open_session(database_);
    ASSERT_TRUE(session);
    auto& index = *session->catalog_runtime();
    index.set_limits({std::nullopt, 200ms});
    auto seen = std::make_shared<Seen>();
    Batches batches;
    session_ = session;
    const auto started = std::chrono::steady_clock::now();
    run_job(index, c.make(seen), batches, false, false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 7500ms) << c.what;  // did not wait for the late one
    EXPECT_EQ(batches.by_sequence().size(), 3u) << c.what;
    EXPECT_TRUE(runtime().block_on(index.snapshot(false)).completeness.complete) << c.what;
    if (std::string(c.what) == "late") {
      // Delivered after the job stopped waiting: closed, never used.
      EXPECT_TRUE(seen->closed_within(20s));
    }
  }
}

TEST_F(CatalogIndexServer, failing_phases_stay_as_they_were_and_refresh_empties_phase_one_first) {
  const auto& index = *session_->catalog_runtime();
  // The dedicated connection is closed before it is used: phases 2 and 3 fail.
  auto broken = []() -> pc::IndexConnectionFuture {
    auto opening = cn::open_postgres_connection_owned(request_for(database_), false);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::nullopt;
    opened->task.abort();
    pc::IndexConnection connection;
    connection.client = std::move(opened->client);
    co_return connection;
  };
  Batches first;
  run_job(index, broken(), first, false, false);
  ASSERT_EQ(first.by_sequence().size(), 1u);
  EXPECT_EQ(first.by_sequence()[0].phase, PostgresCatalogIndexPhase::schemas_and_tables);
  auto partial = runtime().block_on(index.snapshot(false));
  EXPECT_EQ(partial.completeness.pending_families.size(), 14u);
  EXPECT_EQ(partial.completeness.pending_families.front(), PostgresCatalogFamily::views);
  EXPECT_EQ(partial.index_generation, 1u);

  Batches full;
  run_job(index, std::nullopt, full, false, false);
  ASSERT_EQ(full.by_sequence().size(), 3u);
  const auto loaded = runtime().block_on(index.snapshot(false));
  EXPECT_EQ(loaded.index_generation, 4u);

  // A refresh that fails after emptying phase 1 (cancelled at once): phase 1
  // is present but empty, the rest keeps its content, still complete.
  auto state = index.state();
  auto held = runtime().block_on(state->lock.write());
  auto callback = pc::make_batch_emitter(index.state(), "profile-1", session_->generation(), full.sink());
  auto started = runtime().block_on(index.start_index(cn::catalog_read_connection(session_), std::nullopt, callback,
                                                      true, false));
  ASSERT_TRUE(started);
  EXPECT_TRUE(runtime().block_on(index.cancel(*started)));
  held.unlock();
  wait_until_finished(index);
  const auto refreshed = runtime().block_on(index.snapshot(false));
  EXPECT_EQ(refreshed.index_generation, 5u);
  EXPECT_TRUE(refreshed.completeness.complete);
  EXPECT_FALSE(find(refreshed, "app", "orders", Kind::table));
  EXPECT_TRUE(find(refreshed, "app", "recent", Kind::view));
  EXPECT_TRUE(find(refreshed, "app", "note", Kind::column));
  EXPECT_EQ(full.by_sequence().size(), 3u);  // no batch for the emptying
}

TEST_F(CatalogIndexServer, a_job_cancelled_before_its_first_check_loads_nothing_and_closes_its_connection) {
  const auto& index = *session_->catalog_runtime();
  auto seen = std::make_shared<Seen>();
  Batches batches;
  auto state = index.state();
  auto held = runtime().block_on(state->lock.write());  // the job waits at its first read of the state
  auto callback = pc::make_batch_emitter(index.state(), "profile-1", session_->generation(), batches.sink());
  auto started = runtime().block_on(index.start_index(cn::catalog_read_connection(session_),
                                                      dedicated(database_, seen), callback, false, false));
  ASSERT_TRUE(started);

  // One job at a time, whatever its refresh.
  auto second = runtime().block_on(index.start_index(cn::catalog_read_connection(session_), std::nullopt, callback,
                                                     true, false));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), pc::kIndexJobAlreadyRunning);

  EXPECT_TRUE(runtime().block_on(index.cancel(*started)));
  EXPECT_FALSE(runtime().block_on(index.cancel("catalog-unknown")));
  held.unlock();
  wait_until_finished(index);
  EXPECT_TRUE(batches.by_sequence().empty());
  const auto snapshot = runtime().block_on(index.snapshot(false));
  EXPECT_TRUE(snapshot.objects.empty());
  EXPECT_EQ(snapshot.index_generation, 0u);
  EXPECT_FALSE(runtime().block_on(index.cancel(*started)));  // the job removed itself
  EXPECT_TRUE(seen->closed_within(15s));  // opened meanwhile, never used, closed

  // After the first job ended a new one starts, with a new id.
  Batches again;
  const std::string next = run_job(index, std::nullopt, again, false, false);
  EXPECT_NE(next, *started);
  EXPECT_EQ(again.by_sequence().size(), 3u);
}

TEST_F(CatalogIndexServer, a_read_that_overruns_is_cancelled_and_the_session_stays_usable) {
  auto& index = *session_->catalog_runtime();
  index.set_limits({std::chrono::milliseconds(1), 3s});
  // A millisecond is too short for (most of) the catalog queries.
  Batches batches;
  run_job(index, std::nullopt, batches, false, true);
  const auto snapshot = runtime().block_on(index.snapshot(true));
  // Whatever finished in time is there; what overran is pending, not half-loaded.
  EXPECT_EQ(batches.by_sequence().size(), static_cast<std::size_t>(snapshot.index_generation));
  EXPECT_FALSE(session_->client()->is_closed());
  const auto rows = runtime().block_on(rows_of(session_->client(), "SELECT 'after'"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::optional<std::string>("after"));
}

TEST_F(CatalogIndexServer, the_dedicated_connection_repeats_the_session_search_path) {
  orvane::profiles::SavedProfile profile;
  const auto request = request_for(database_);
  profile.id = "profile-1";
  profile.engine = "postgresql";
  profile.host = request.host;
  profile.port = request.port;
  profile.database_name = request.database;
  profile.username = request.username;
  profile.ssl_mode = "disable";
  profile.connect_timeout_seconds = 10;

  {
    std::lock_guard lock(session_->applied_search_path.mutex);
    session_->applied_search_path.setting.sql = "SET search_path TO app, public";
  }
  auto future = pc::catalog_index_connection(profile, *session_);
  ASSERT_TRUE(future);
  auto connection = runtime().block_on(std::move(*future));
  ASSERT_TRUE(connection);
  const auto rows = runtime().block_on(rows_of(connection->client, "SHOW search_path"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::optional<std::string>("app, public"));
  EXPECT_FALSE(connection->client->is_closed());

  {
    std::lock_guard lock(session_->applied_search_path.mutex);
    session_->applied_search_path.setting.sql = "SET search_path TO app; SELECT * FROM no_such_table";
  }
  auto failing = pc::catalog_index_connection(profile, *session_);
  ASSERT_TRUE(failing);
  EXPECT_FALSE(runtime().block_on(std::move(*failing)));

  orvane::contracts::SshTunnelRequest tunnel;
  tunnel.host = "bastion.example";
  tunnel.port = 22;
  profile.ssh_tunnel = std::move(tunnel);
  EXPECT_FALSE(pc::catalog_index_connection(profile, *session_));
}

}  // namespace
