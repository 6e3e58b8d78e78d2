// First form of the start-up pruning: nothing to remove until the agent and
// write-journal tables exist.
#include "core/profiles/record_pruning.hpp"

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
  return JournalPruneCounts{};
}

}  // namespace orvane::profiles
