// Start-up pruning. The agent tables are created by their own subsystem,
// which is not built yet: those operations only take the store lock
// (reporting a poisoned lock like every store operation) and remove nothing.
// The write journal is pruned for real.
#include "core/profiles/record_pruning.hpp"

#include "core/write_journal/model.hpp"
#include "core/write_journal/store.hpp"

namespace orvane::profiles {

Result<std::uint64_t> prune_agent_activity(ProfileStore& store) {
  auto guard = store.lock();
  if (!guard) return fail(guard.error());
  return std::uint64_t{0};
}

Result<std::uint64_t> prune_run_tokens(ProfileStore& store) {
  auto guard = store.lock();
  if (!guard) return fail(guard.error());
  return std::uint64_t{0};
}

Result<JournalPruneCounts> journal_prune(ProfileStore& store, JournalRetention) {
  auto guard = store.lock();
  if (!guard) return fail(guard.error());
  write_journal::store::PruneCounts counts;
  auto pruned = write_journal::store::prune_counted(guard->connection(), write_journal::now_ms(), std::nullopt,
                                                    write_journal::store::kByteCap, &counts);
  if (!pruned) return fail(std::move(pruned).error());
  return JournalPruneCounts{counts.entries_removed, counts.entries_forgotten};
}

}  // namespace orvane::profiles
