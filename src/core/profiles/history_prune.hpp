// The query history's share of profile and workspace deletion: before rows
// that history references are deleted, history written since the last prune
// is trimmed to its cap, so the cascade never races an unpruned backlog.
#pragma once

#include "core/profiles/profile_store.hpp"
#include "core/result.hpp"

namespace orvane::profiles {

// With the store lock held: when history rows were written since the last
// prune, prunes past the cap and resets the count; a failed prune is
// returned and the count kept.
Status<> settle_history_prune(sqlite::Connection& connection, HistoryWrites& writes);

}  // namespace orvane::profiles
