// What a SQL run leaves on a SQLite editor's transaction observation: its
// message (none after a successful run), no resolution, the revision raised
// by one.
//
// The observation itself records only outcomes with a resolution (the
// manual controls), so the runs' revisions are noted here beside it and
// the snapshot reads them back (run_snapshot_view).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/connections/editor_session.hpp"

namespace orvane::sqlite_sql {

void record_run(const std::shared_ptr<connections::TransactionObservation>& observation,
                std::optional<std::string> message);

// `recorded` as a snapshot shows it: when its revision was a run's, without
// a resolution and with the run's message (or none).
connections::TransactionObservation::Recorded run_snapshot_view(
    const connections::TransactionObservation& observation, connections::TransactionObservation::Recorded recorded);

}  // namespace orvane::sqlite_sql
