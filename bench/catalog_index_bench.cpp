// The PostgreSQL catalog index on the test server that scripts/bench (or
// scripts/test) starts:
//
// BM_CatalogIndexWideSchema: a database with one schema of 10,000 tables
//   (each "id integer PRIMARY KEY, name text"; made once when missing, in
//   the database orvane_catalog_bench): from start_index to the last of the
//   job's three batches, each batch written as the JSON the window gets.
//   Target: under 1 s. "objects" is the number of identities the index
//   holds afterwards; "snapshot_ms" the time of one snapshot of it (copy,
//   filter and sort).
//
// Needs ORVANE_TEST_PG_HOST and ORVANE_TEST_PG_PORT (user postgres with
// trust authentication); else the benchmark reports an error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/json/codec.hpp"
#include "core/postgres_catalog/batches.hpp"
#include "core/postgres_catalog/index.hpp"
#include "core/runtime/runtime.hpp"

namespace {

namespace cn = orvane::connections;
namespace pc = orvane::postgres_catalog;
namespace rt = orvane::runtime;

constexpr int kTables = 10'000;
constexpr const char* kDatabase = "orvane_catalog_bench";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

orvane::contracts::PostgresConnectionRequest request_for(const std::string& database) {
  orvane::contracts::PostgresConnectionRequest request;
  request.host = environment_value("ORVANE_TEST_PG_HOST").value_or("127.0.0.1");
  request.port = static_cast<std::uint16_t>(std::stoi(environment_value("ORVANE_TEST_PG_PORT").value_or("5432")));
  request.database = database;
  request.username = environment_value("ORVANE_TEST_PG_USER").value_or("postgres");
  request.ssl_mode = "disable";
  request.connect_timeout_seconds = 10;
  return request;
}

std::shared_ptr<cn::LiveSession> open_session(const std::string& database) {
  auto opened = rt::Runtime::shared().block_on(cn::open_postgres_connection_owned(request_for(database), false));
  if (!opened) return nullptr;
  return std::move(*opened).into_live_session("bench");
}

rt::Task<std::optional<std::string>> first_cell(std::shared_ptr<cn::PostgresClient> client, std::string sql) {
  auto rows = co_await client->query(std::move(sql), {});
  if (!rows || rows->empty() || rows->front().empty()) co_return std::nullopt;
  co_return rows->front().front();
}

// The bench database with its 10,000 tables; false when it cannot be made.
bool ensure_wide_schema() {
  auto admin = open_session("postgres");
  if (!admin) return false;
  auto& runtime = rt::Runtime::shared();
  auto exists = runtime.block_on(
      first_cell(admin->client(), std::string("SELECT count(*)::text FROM pg_database WHERE datname = '") + kDatabase + "'"));
  if (exists != std::optional<std::string>("1")) {
    auto created = runtime.block_on(admin->client()->simple_batch(std::string("CREATE DATABASE ") + kDatabase));
    if (!created.ok()) return false;
  }
  auto session = open_session(kDatabase);
  if (!session) return false;
  auto count = runtime.block_on(first_cell(
      session->client(), "SELECT count(*)::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE n.nspname = 'wide' AND c.relkind = 'r'"));
  if (count == std::optional<std::string>(std::to_string(kTables))) return true;
  auto made = runtime.block_on(session->client()->simple_batch("DROP SCHEMA IF EXISTS wide CASCADE; CREATE SCHEMA wide"));
  if (!made.ok()) return false;
  // A thousand tables per transaction, within the server's lock table.
  for (int first = 1; first <= kTables; first += 1000) {
    auto chunk = runtime.block_on(session->client()->simple_batch(
        "DO $$ BEGIN FOR i IN " + std::to_string(first) + ".." + std::to_string(first + 999) +
        " LOOP EXECUTE format('CREATE TABLE wide.t%s (id integer PRIMARY KEY, name text)', i); END LOOP; END $$"));
    if (!chunk.ok()) return false;
  }
  return true;
}

// The job's dedicated connection, opened while phase 1 runs.
pc::IndexConnectionFuture dedicated_connection() {
  auto opening = cn::open_postgres_connection_owned(request_for(kDatabase), false);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::nullopt;
  pc::IndexConnection connection;
  connection.keep_alive = std::move(opened->task);
  connection.cancel = std::move(opened->cancel);
  connection.client = std::move(opened->client);
  co_return connection;
}

struct LastBatch {
  std::mutex mutex;
  std::condition_variable arrived;
  int batches = 0;
  std::size_t bytes = 0;
  std::chrono::steady_clock::time_point last;
};

void BM_CatalogIndexWideSchema(benchmark::State& state) {
  if (!environment_value("ORVANE_TEST_PG_HOST") || !environment_value("ORVANE_TEST_PG_PORT")) {
    state.SkipWithError("ORVANE_TEST_PG_HOST / ORVANE_TEST_PG_PORT are not set");
    return;
  }
  if (!ensure_wide_schema()) {
    state.SkipWithError("the bench database could not be made");
    return;
  }
  auto session = open_session(kDatabase);
  if (!session) {
    state.SkipWithError("no connection");
    return;
  }
  auto& runtime = rt::Runtime::shared();
  std::size_t objects = 0;
  double snapshot_ms = 0;
  for (auto _ : state) {
    pc::PostgresCatalogRuntime index("bench", session->generation());
    auto last = std::make_shared<LastBatch>();
    auto sink = [last](const orvane::contracts::PostgresCatalogIndexBatchEvent& event) {
      const std::string text = orvane::json::to_value(event).dump();
      std::lock_guard lock(last->mutex);
      ++last->batches;
      last->bytes += text.size();
      last->last = std::chrono::steady_clock::now();
      last->arrived.notify_all();
    };
    auto callback = pc::make_batch_emitter(index.state(), "bench", session->generation(), sink);
    std::optional<pc::IndexConnectionFuture> connection(dedicated_connection());
    const auto started = std::chrono::steady_clock::now();
    auto job = runtime.block_on(
        index.start_index(cn::catalog_read_connection(session), std::move(connection), callback, false, false));
    if (!job) {
      state.SkipWithError("the job did not start");
      return;
    }
    std::chrono::steady_clock::time_point finished;
    {
      std::unique_lock lock(last->mutex);
      if (!last->arrived.wait_for(lock, std::chrono::seconds(120), [&] { return last->batches == 3; })) {
        state.SkipWithError("the job did not emit three batches");
        return;
      }
      finished = last->last;
    }
    state.SetIterationTime(std::chrono::duration<double>(finished - started).count());
    const auto before = std::chrono::steady_clock::now();
    auto snapshot = runtime.block_on(index.snapshot(false));
    snapshot_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    objects = snapshot.objects.size();
    // Let the job remove itself before the next round.
    for (int wait = 0; wait < 200; ++wait) {
      auto jobs = index.jobs();
      const bool idle = runtime.block_on([](std::shared_ptr<pc::IndexJobs> held) -> rt::Task<bool> {
        auto guard = co_await held->mutex.lock();
        co_return held->jobs.empty();
      }(jobs));
      if (idle) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["snapshot_ms"] = snapshot_ms;
}

BENCHMARK(BM_CatalogIndexWideSchema)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
