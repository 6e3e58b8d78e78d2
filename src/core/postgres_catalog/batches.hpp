// Turning an index job's finished phases into batch events: each call of the
// job's batch callback becomes a detached emitter task, and the emitters of
// one job take turns on the job's sequence counter, so its batches carry 0,
// 1, 2, ... without gaps or repeats. A batch carries the completeness and
// generation of the index at the moment it is emitted.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "contracts/postgres_catalog_identity.hpp"
#include "core/postgres_catalog/index.hpp"

namespace orvane::postgres_catalog {

// Delivers one batch (to every window). A failure is the sink's to drop.
using BatchSink = std::function<void(const contracts::PostgresCatalogIndexBatchEvent&)>;

// The batch callback of one job of the session whose profile id and
// generation are given.
BatchCallback make_batch_emitter(std::shared_ptr<SharedIndexState> state, std::string profile_id,
                                 std::string session_generation, BatchSink sink);

}  // namespace orvane::postgres_catalog
