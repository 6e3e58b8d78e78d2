// Runs' revisions beside the SQLite editors' observations (see
// run_observation.hpp).
#include "core/sqlite_sql/run_observation.hpp"

#include <mutex>
#include <unordered_map>

namespace orvane::sqlite_sql {
namespace {

struct RunMark {
  std::weak_ptr<connections::TransactionObservation> observation;
  std::uint64_t revision = 0;
};

struct Marks {
  std::mutex mutex;
  std::unordered_map<const connections::TransactionObservation*, RunMark> by_observation;
};

Marks& marks() {
  static Marks instance;
  return instance;
}

}  // namespace

void record_run(const std::shared_ptr<connections::TransactionObservation>& observation,
                std::optional<std::string> message) {
  Marks& all = marks();
  std::lock_guard lock(all.mutex);
  // Runs and controls record under the editor's connection lock, so no other
  // record slips between these two lines.
  observation->record(contracts::SqlTransactionResolution::confirmed, message.value_or(std::string()));
  const std::uint64_t revision = observation->read().revision;
  std::erase_if(all.by_observation, [](const auto& entry) { return entry.second.observation.expired(); });
  all.by_observation[observation.get()] = RunMark{observation, revision};
}

connections::TransactionObservation::Recorded run_snapshot_view(
    const connections::TransactionObservation& observation, connections::TransactionObservation::Recorded recorded) {
  Marks& all = marks();
  std::lock_guard lock(all.mutex);
  auto found = all.by_observation.find(&observation);
  if (found == all.by_observation.end()) return recorded;
  const auto alive = found->second.observation.lock();
  if (alive.get() != &observation || found->second.revision != recorded.revision) return recorded;
  recorded.resolution.reset();
  if (recorded.message && recorded.message->empty()) recorded.message.reset();
  return recorded;
}

}  // namespace orvane::sqlite_sql
