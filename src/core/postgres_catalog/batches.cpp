#include "core/postgres_catalog/batches.hpp"

#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "core/runtime/async_mutex.hpp"
#include "core/runtime/runtime.hpp"

namespace orvane::postgres_catalog {

namespace {

struct EmitterState {
  std::shared_ptr<SharedIndexState> state;
  std::string profile_id;
  std::string session_generation;
  BatchSink sink;
  runtime::AsyncMutex counter_mutex;
  std::uint64_t counter = 0;  // guarded by counter_mutex
};

runtime::Task<void> emit_batch(std::shared_ptr<EmitterState> emitter, std::string job_id,
                               PostgresCatalogIndexPhase phase, std::vector<PostgresCatalogIdentity> identities) {
  auto locking = emitter->counter_mutex.lock();
  auto counter_guard = co_await std::move(locking);

  contracts::PostgresCatalogIndexBatchEvent event;
  {
    auto reading = emitter->state->lock.read();
    auto guard = co_await std::move(reading);
    event.completeness = completeness(emitter->state->state.index);
    event.index_generation = std::to_string(emitter->state->state.index_generation);
  }
  event.job_id = std::move(job_id);
  event.profile_id = emitter->profile_id;
  event.session_generation = emitter->session_generation;
  event.sequence = emitter->counter;
  event.phase = phase;
  event.upserts = std::move(identities);
  try {
    if (emitter->sink) emitter->sink(event);
  } catch (const std::exception&) {
    // A failed emit is dropped; the counter still advances.
  }
  ++emitter->counter;
}

}  // namespace

BatchCallback make_batch_emitter(std::shared_ptr<SharedIndexState> state, std::string profile_id,
                                 std::string session_generation, BatchSink sink) {
  auto emitter = std::make_shared<EmitterState>();
  emitter->state = std::move(state);
  emitter->profile_id = std::move(profile_id);
  emitter->session_generation = std::move(session_generation);
  emitter->sink = std::move(sink);
  return std::make_shared<const std::function<void(std::string, PostgresCatalogIndexPhase,
                                                   std::vector<PostgresCatalogIdentity>)>>(
      [emitter](std::string job_id, PostgresCatalogIndexPhase phase, std::vector<PostgresCatalogIdentity> identities) {
        runtime::Runtime::shared().spawn(emit_batch(emitter, std::move(job_id), phase, std::move(identities)));
      });
}

}  // namespace orvane::postgres_catalog
