// Least form of the history prune that precedes deletions.
#include "core/profiles/history_prune.hpp"

namespace orvane::profiles {

Status<> settle_history_prune(sqlite::Connection&, HistoryWrites& writes) {
  if (writes.since_prune.load() == 0) return ok();
  writes.since_prune.store(0);
  return ok();
}

}  // namespace orvane::profiles
