#include "core/postgres_catalog/index.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/postgres_catalog/identity.hpp"
#include "core/postgres_catalog/queries.hpp"
#include "core/profiles/uuid.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/runtime.hpp"

namespace orvane::postgres_catalog {

namespace {

using contracts::PostgresCatalogFamily;
using contracts::PostgresCatalogObjectRef;
using connections::PostgresRow;

// How long the dedicated connection may take to open before the job's wait
// for it is over in any case; the open is then told to stop.
constexpr auto kConnectionOpenLimit = std::chrono::seconds(30);

CommandError read_failed() {
  return CommandError(CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata.");
}

// Keeps the client alive for as long as its query runs, also after the
// caller has given up on it.
runtime::Task<Result<std::vector<PostgresRow>>> owned_query(std::shared_ptr<connections::PostgresClient> client,
                                                            std::string sql,
                                                            std::vector<connections::PostgresParam> params) {
  auto querying = client->query(std::move(sql), std::move(params));
  co_return co_await std::move(querying);
}

// The dedicated connection while it opens: the job waits on the gate; the
// opening task keeps its own reference, so a connection delivered after the
// job stopped waiting is dropped (closed) with the gate.
struct PendingConnection {
  runtime::AsyncGate<std::optional<IndexConnection>> gate;
};

runtime::Task<void> open_connection(std::shared_ptr<PendingConnection> pending, IndexConnectionFuture future) {
  std::optional<IndexConnection> connection;
  try {
    auto opening = runtime::with_time_limit_cancelling(std::move(future), kConnectionOpenLimit);
    auto opened = co_await std::move(opening);
    if (opened) connection = std::move(*opened);
  } catch (const std::exception&) {
    connection.reset();
  }
  pending->gate.open(std::move(connection));
}

struct Job {
  std::shared_ptr<SharedIndexState> state;
  std::shared_ptr<IndexJobs> jobs;
  std::string job_id;
  std::shared_ptr<std::atomic<bool>> cancelled;
  CatalogReader session;
  std::optional<IndexConnectionFuture> connection;
  BatchCallback on_batch;
  bool refresh = false;
  bool show_system_objects = false;
  std::chrono::steady_clock::duration read_limit{};
  std::chrono::steady_clock::duration connection_wait{};
};

runtime::Task<void> load_phase(const Job& job, const CatalogReader& reader, const queries::RowContext& context,
                               PostgresCatalogIndexPhase phase) {
  const char* sql = phase == PostgresCatalogIndexPhase::schemas_and_tables ? queries::schema_table_query
                    : phase == PostgresCatalogIndexPhase::schema_objects   ? queries::schema_object_query
                                                                            : queries::structural_query;
  auto reading = bounded_catalog_read(reader, std::string(sql), job.show_system_objects, job.read_limit);
  auto rows = co_await std::move(reading);
  if (!rows) co_return;  // the phase keeps what it had
  std::vector<PostgresCatalogIdentity> identities = phase == PostgresCatalogIndexPhase::schemas_and_tables
                                                        ? queries::map_schema_table_rows(context, std::move(*rows))
                                                        : queries::map_catalog_rows(context, std::move(*rows));
  std::vector<PostgresCatalogIdentity> batch = identities;
  auto replacing = replace_phase(job.state, phase, std::move(identities));
  co_await std::move(replacing);
  if (job.on_batch && *job.on_batch) (*job.on_batch)(job.job_id, phase, std::move(batch));
}

runtime::Task<void> run_phases(Job& job) {
  std::shared_ptr<PendingConnection> pending;
  if (job.connection) {
    pending = std::make_shared<PendingConnection>();
    runtime::Runtime::shared().spawn(open_connection(pending, std::move(*job.connection)));
    job.connection.reset();
  }

  queries::RowContext context;
  {
    auto reading = job.state->lock.read();
    auto guard = co_await std::move(reading);
    context.profile_id = job.state->state.profile_id;
    context.session_generation = job.state->state.session_generation;
  }

  if (job.refresh) {
    auto emptying = replace_phase(job.state, PostgresCatalogIndexPhase::schemas_and_tables, {});
    co_await std::move(emptying);
  }

  if (!job.cancelled->load()) {
    auto loading = load_phase(job, job.session, context, PostgresCatalogIndexPhase::schemas_and_tables);
    co_await std::move(loading);
  }

  CatalogReader reader = job.session;
  std::shared_ptr<IndexConnection> dedicated;
  if (pending) {
    if (!job.cancelled->load()) {
      auto waiting = runtime::async_wait_for(pending->gate, job.connection_wait);
      auto* delivered = co_await std::move(waiting);
      if (delivered != nullptr && delivered->has_value()) {
        dedicated = std::make_shared<IndexConnection>(std::move(**delivered));
        delivered->reset();
        std::weak_ptr<IndexConnection> weak = dedicated;
        reader = CatalogReader{};
        reader.client = dedicated->client;
        reader.cancel = dedicated->cancel;
        reader.close = [weak] {
          if (auto connection = weak.lock()) connection->keep_alive.abort();
        };
      }
    }
    // Not waited for any longer: whatever it still delivers is closed.
    pending.reset();
  }

  for (auto phase : {PostgresCatalogIndexPhase::schema_objects, PostgresCatalogIndexPhase::structural_search_documents}) {
    if (job.cancelled->load()) break;
    auto loading = load_phase(job, reader, context, phase);
    co_await std::move(loading);
  }
  reader = CatalogReader{};
  dedicated.reset();
}

runtime::Task<void> run_job(std::shared_ptr<Job> job) {
  try {
    auto running = run_phases(*job);
    co_await std::move(running);
  } catch (const std::exception&) {
    // The job reports nothing; its entry is still removed below.
  }
  auto jobs = job->jobs;
  auto locking = jobs->mutex.lock();
  auto guard = co_await std::move(locking);
  jobs->jobs.erase(job->job_id);
}

}  // namespace

std::string timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return contracts::postgres_catalog_loaded_at(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

contracts::PostgresCatalogCompleteness completeness(const CatalogIndex& index) {
  using F = PostgresCatalogFamily;
  contracts::PostgresCatalogCompleteness result;
  if (!index.has(PostgresCatalogIndexPhase::schemas_and_tables)) result.pending_families.push_back(F::tables);
  if (!index.has(PostgresCatalogIndexPhase::schema_objects)) {
    result.pending_families.insert(result.pending_families.end(), {F::views, F::materialized_views, F::sequences,
                                                                   F::types, F::functions, F::procedures,
                                                                   F::extensions});
  }
  if (!index.has(PostgresCatalogIndexPhase::structural_search_documents)) {
    result.pending_families.insert(result.pending_families.end(), {F::columns, F::constraints, F::indexes,
                                                                   F::triggers, F::partitions, F::rules,
                                                                   F::policies});
  }
  result.complete = result.pending_families.empty();
  return result;
}

runtime::Task<void> replace_phase(std::shared_ptr<SharedIndexState> shared, PostgresCatalogIndexPhase phase,
                                  std::vector<PostgresCatalogIdentity> identities) {
  // Made unique by reference before the lock is taken, so the lock is held
  // only for the swap.
  std::vector<PostgresCatalogIdentity> unique;
  unique.reserve(identities.size());
  {
    std::unordered_map<PostgresCatalogObjectRef, std::size_t> positions;
    positions.reserve(identities.size());
    for (auto& identity : identities) {
      auto [found, inserted] = positions.try_emplace(identity.reference, unique.size());
      if (inserted) {
        unique.push_back(std::move(identity));
      } else {
        unique[found->second] = std::move(identity);
      }
    }
  }
  identities.clear();
  std::optional<std::vector<PostgresCatalogIdentity>> previous;
  {
    auto writing = shared->lock.write();
    auto guard = co_await std::move(writing);
    auto& slot = shared->state.index.phases[static_cast<std::size_t>(phase)];
    previous = std::move(slot);
    slot = std::move(unique);
    if (shared->state.index_generation != std::numeric_limits<std::uint64_t>::max()) ++shared->state.index_generation;
    shared->state.loaded_at = timestamp();
  }
  // The replaced content is freed after the lock is given back.
  previous.reset();
}

bool is_system_schema(const std::string& schema_name) {
  return schema_name == "pg_catalog" || schema_name == "information_schema" || schema_name.starts_with("pg_toast") ||
         schema_name.starts_with("pg_temp");
}

runtime::Task<Result<std::vector<PostgresRow>>> bounded_catalog_read(CatalogReader reader, std::string sql,
                                                                     bool show_system_objects,
                                                                     std::chrono::steady_clock::duration read_limit) {
  if (!reader.client) co_return fail(read_failed());
  std::vector<connections::PostgresParam> params;
  params.emplace_back(show_system_objects);
  auto query = owned_query(reader.client, std::move(sql), std::move(params));
  auto limited = connections::with_catalog_time_limit(std::move(reader), std::move(query), read_limit);
  auto answer = co_await std::move(limited);
  if (!answer) co_return fail(read_failed());
  co_return std::move(*answer);
}

PostgresCatalogRuntime::PostgresCatalogRuntime(std::string profile_id, std::string session_generation)
    : state_(std::make_shared<SharedIndexState>()),
      jobs_(std::make_shared<IndexJobs>()),
      limits_(std::make_shared<CatalogReadLimits>()) {
  state_->state.profile_id = std::move(profile_id);
  state_->state.session_generation = std::move(session_generation);
  state_->state.loaded_at = timestamp();
}

runtime::Task<Result<std::string, std::string>> PostgresCatalogRuntime::start_index(
    CatalogReader session, std::optional<IndexConnectionFuture> connection, BatchCallback on_batch, bool refresh,
    bool show_system_objects) const {
  auto jobs = jobs_;
  auto job = std::make_shared<Job>();
  {
    auto locking = jobs->mutex.lock();
    auto guard = co_await std::move(locking);
    if (!jobs->jobs.empty()) co_return fail(std::string(kIndexJobAlreadyRunning));
    job->job_id = "catalog-" + profiles::new_tag_uuid_v4();
    job->cancelled = std::make_shared<std::atomic<bool>>(false);
    jobs->jobs.emplace(job->job_id, job->cancelled);
  }
  job->state = state_;
  job->jobs = jobs;
  job->session = std::move(session);
  job->connection = std::move(connection);
  job->on_batch = std::move(on_batch);
  job->refresh = refresh;
  job->show_system_objects = show_system_objects;
  job->read_limit = limits_->read.value_or(connections::catalog_time_limit());
  job->connection_wait = limits_->connection_wait;
  std::string job_id = job->job_id;
  runtime::Runtime::shared().spawn(run_job(std::move(job)));
  co_return job_id;
}

runtime::Task<contracts::PostgresCatalogIndexSnapshot> PostgresCatalogRuntime::snapshot(bool show_system_objects) const {
  auto shared = state_;
  contracts::PostgresCatalogIndexSnapshot snapshot;
  {
    auto reading = shared->lock.read();
    auto guard = co_await std::move(reading);
    const IndexState& state = shared->state;
    std::size_t total = 0;
    for (const auto& phase : state.index.phases) {
      if (phase) total += phase->size();
    }
    snapshot.objects.reserve(total);
    for (const auto& phase : state.index.phases) {
      if (!phase) continue;
      for (const auto& identity : *phase) {
        if (!show_system_objects && identity.schema_name && is_system_schema(*identity.schema_name)) continue;
        snapshot.objects.push_back(identity);
      }
    }
    snapshot.profile_id = state.profile_id;
    snapshot.session_generation = state.session_generation;
    snapshot.index_generation = state.index_generation;
    snapshot.loaded_at = state.loaded_at;
    snapshot.completeness = completeness(state.index);
  }
  identity::sort_catalog_identities(snapshot.objects);
  co_return snapshot;
}

runtime::Task<bool> PostgresCatalogRuntime::cancel(std::string job_id) const {
  auto jobs = jobs_;
  auto locking = jobs->mutex.lock();
  auto guard = co_await std::move(locking);
  auto found = jobs->jobs.find(job_id);
  if (found == jobs->jobs.end()) co_return false;
  found->second->store(true);
  co_return true;
}

}  // namespace orvane::postgres_catalog
