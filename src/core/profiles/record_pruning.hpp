// Removal of old records that the deferred start-up prunes once per run:
// agent activity, expired agent run tokens and old write-journal data.
//
// The agent tables are created by their own subsystem, which is not built
// yet, so its two operations only take the store lock (reporting a poisoned
// lock like every store operation) and remove nothing; the write journal is
// pruned as ProfileStore::journal_prune does, in one transaction.
#pragma once

#include <cstdint>

#include "core/profiles/profile_store.hpp"
#include "core/result.hpp"

namespace orvane::profiles {

// Agent activity older than 30 days (fixed). Count removed.
Result<std::uint64_t> prune_agent_activity(ProfileStore& store);

// Agent run tokens that expired more than 1 day ago. Count removed.
Result<std::uint64_t> prune_run_tokens(ProfileStore& store);

// How long write-journal entries are kept.
enum class JournalRetention { days_30 };

struct JournalPruneCounts {
  std::uint64_t entries_removed = 0;
  std::uint64_t entries_forgotten = 0;
};

// Write-journal entries that started before the retention, then the row data
// of the oldest entries until the kept row bytes fit 256 MiB.
Result<JournalPruneCounts> journal_prune(ProfileStore& store, JournalRetention retention);

}  // namespace orvane::profiles
