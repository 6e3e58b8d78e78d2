// The history prune that precedes deletions.
#include "core/profiles/history_prune.hpp"

#include "core/query_history/query_history.hpp"

namespace orvane::profiles {

Status<> settle_history_prune(sqlite::Connection& connection, HistoryWrites& writes) {
  if (writes.since_prune.load() == 0) return ok();
  if (auto pruned = query_history::prune_past_cap(connection); !pruned) return pruned;
  writes.since_prune.store(0);
  return ok();
}

}  // namespace orvane::profiles
