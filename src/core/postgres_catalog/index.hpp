// The in-memory catalog index of one live PostgreSQL session and the
// background job that fills it.
//
// The index holds the identities of three loading phases, each replaced as a
// whole by the latest successful read of its query:
//   schemasAndTables            schemas and their tables
//   schemaObjects               views, materialized views, sequences, types,
//                               routines, extensions
//   structuralSearchDocuments   columns, constraints, indexes, triggers,
//                               partitions, rules, policies
// A phase is absent until it has been replaced once (even with nothing).
//
// A job (start_index) runs detached, at most one per runtime at a time:
//   started --> phase 1 on the session's client
//           --> wait (at most 3 s) for the dedicated index connection that
//               opened meanwhile; the session's client when it does not come
//           --> phases 2 and 3 --> the dedicated connection is closed and
//               the job id removed.
// Its cancel flag is read before phase 1, before the wait and before phases
// 2 and 3; a running query is not interrupted by it. A query that fails
// leaves its phase as it was; nothing is reported.
//
// Each read is bounded by the catalog read limit. A read that overruns is
// abandoned (the client reads and drops the rest of its answer), the server
// is sent a CancelRequest, and the connection must answer a probe within the
// drain limit; a connection that does not is ended (a session's connection
// then counts as lost), so it is never used again in an unknown state.
//
// Locks: the state's read-write lock is held only to copy or swap, never
// across a wait for anything else; the job map's mutex only for the
// check-and-insert, the cancel lookup and the final removal.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/postgres_catalog_identity.hpp"
#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/postgres_cancel.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/async_rwlock.hpp"
#include "core/runtime/task.hpp"

namespace orvane::postgres_catalog {

using contracts::PostgresCatalogIdentity;
using contracts::PostgresCatalogIndexPhase;

// The identities of the present phases, by phase position; each list holds a
// reference at most once.
struct CatalogIndex {
  std::array<std::optional<std::vector<PostgresCatalogIdentity>>, contracts::postgres_catalog_index_phase_count> phases;

  bool has(PostgresCatalogIndexPhase phase) const { return phases[static_cast<std::size_t>(phase)].has_value(); }
};

struct IndexState {
  std::string profile_id;
  std::string session_generation;
  std::string loaded_at;  // timestamp() at creation and at each replacement
  CatalogIndex index;
  // Raised by one at every replacement; stays at the largest value.
  std::uint64_t index_generation = 0;
};

// The state behind its read-write lock, shared by the runtime, its jobs and
// batch emitters.
struct SharedIndexState {
  runtime::AsyncRwLock lock;
  IndexState state;
};

// The running jobs: job id -> cancel flag. At most one entry in practice.
struct IndexJobs {
  runtime::AsyncMutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> jobs;
};

// The current wall-clock time as whole seconds since the epoch, in decimal;
// "0" before the epoch.
std::string timestamp();

// The families not loaded yet (by absent phase), in family order; complete
// exactly when there are none; "synonyms" is never pending.
contracts::PostgresCatalogCompleteness completeness(const CatalogIndex& index);

// Replaces the phase's content with `identities` (a later identity with the
// reference of an earlier one takes its place), raises the generation and
// sets loaded at, all under one write lock.
runtime::Task<void> replace_phase(std::shared_ptr<SharedIndexState> shared, PostgresCatalogIndexPhase phase,
                                  std::vector<PostgresCatalogIdentity> identities);

// The schemas whose identities a snapshot leaves out unless system objects
// are asked for: "pg_catalog", "information_schema", and any beginning with
// "pg_toast" or "pg_temp" (exact, case-sensitive).
bool is_system_schema(const std::string& schema_name);

// A connection the index reads through (core/connections/catalog_read_limit.hpp).
using CatalogReader = connections::CatalogReadConnection;

// The dedicated connection of one job; dropping it ends the connection
// (the client goes first, so the session is told to end before the driver
// task stops).
struct IndexConnection {
  connections::ConnectionTask keep_alive;
  std::optional<connections::PostgresCancel> cancel;
  std::shared_ptr<connections::PostgresClient> client;
};

// Opens the dedicated connection when run; empty when it cannot be opened
// or prepared.
using IndexConnectionFuture = runtime::Task<std::optional<IndexConnection>>;

// Called after each phase replacement with (job id, phase, the phase's
// identities). Must return at once.
using BatchCallback =
    std::shared_ptr<const std::function<void(std::string, PostgresCatalogIndexPhase, std::vector<PostgresCatalogIdentity>)>>;

struct CatalogReadLimits {
  // One phase query; none: the catalog read limit in force when the job
  // starts (connections::catalog_time_limit()).
  std::optional<std::chrono::steady_clock::duration> read;
  // How long phases 2 and 3 wait for the dedicated connection.
  std::chrono::steady_clock::duration connection_wait = std::chrono::seconds(3);
};

// Runs `sql` with the one boolean parameter under `read_limit`; an overrun
// settles the connection (cancel, drain or close) before the error returns.
runtime::Task<Result<std::vector<connections::PostgresRow>>> bounded_catalog_read(
    CatalogReader reader, std::string sql, bool show_system_objects, std::chrono::steady_clock::duration read_limit);

inline constexpr const char* kIndexJobAlreadyRunning = "A catalog index job is already running for this connection.";

// One session's index. Cheap to copy; copies share everything.
class PostgresCatalogRuntime {
 public:
  // Empty: no phases, generation 0, loaded at = timestamp(), no jobs.
  PostgresCatalogRuntime(std::string profile_id, std::string session_generation);

  // Registers a new job ("catalog-" and a random UUID) and starts it
  // detached on the shared runtime; its id, or kIndexJobAlreadyRunning while
  // another job is registered. Does not wait for the job.
  runtime::Task<Result<std::string, std::string>> start_index(CatalogReader session,
                                                              std::optional<IndexConnectionFuture> connection,
                                                              BatchCallback on_batch, bool refresh,
                                                              bool show_system_objects) const;

  // Every present phase's identities, system schemas left out unless asked
  // for, in identity order, with the completeness of the index.
  runtime::Task<contracts::PostgresCatalogIndexSnapshot> snapshot(bool show_system_objects) const;

  // Sets the job's cancel flag; whether the job id is registered.
  runtime::Task<bool> cancel(std::string job_id) const;

  const std::shared_ptr<SharedIndexState>& state() const { return state_; }
  const std::shared_ptr<IndexJobs>& jobs() const { return jobs_; }

  // Tests shorten the limits; jobs started afterwards use them.
  void set_limits(CatalogReadLimits limits) { *limits_ = limits; }

 private:
  std::shared_ptr<SharedIndexState> state_;
  std::shared_ptr<IndexJobs> jobs_;
  std::shared_ptr<CatalogReadLimits> limits_;
};

}  // namespace orvane::postgres_catalog
