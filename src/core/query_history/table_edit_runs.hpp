// The query history of grid edits: the runs one apply_table_edits call
// leaves in query_run_history, and their recording.
//
// A grid edit has no editor: its rows carry the grid pane's id where an
// editor run carries the editor id, and the session generation the change
// set was made against. Each run is one change (one statement), finished
// when it is written: "completed" or "failed", never "unconfirmed".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/table_edits.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles {
class ProfileStoreState;
struct HistoryWrites;
}  // namespace orvane::profiles

namespace orvane::query_history {

// One change of a grid edit as the history keeps it.
struct TableEditRun {
  std::string pane_id;
  std::string generation;
  // The SQL the grid showed for this change; none when the texts could not
  // be matched to the changes one for one, or for a run standing for the
  // whole batch.
  std::optional<std::string> sql;
  bool failed = false;
  friend bool operator==(const TableEditRun&, const TableEditRun&) = default;
};

// The runs of one grid edit. Changes count in the order updates, deletes,
// inserts. Success: one "completed" run per change. A failure naming its
// change: the runs up to and including it, the last failed. Any other
// failure: one failed run for the batch. No change: no run.
std::vector<TableEditRun> table_edit_runs(const contracts::TableEditChangeSet& changes,
                                          const std::vector<std::string>& history_sql,
                                          const Result<contracts::TableEditOutcome, contracts::TableEditFailure>& result);

// Writes the runs into the profile's history in one transaction (store lock
// held): nothing while the history is off, failed runs only when
// unsuccessful runs are kept; the SQL bounded and redacted for the
// profile's engine; then the pruning by age and, every 32nd write, by count.
Status<> record_table_edit_runs(sqlite::Connection& connection, profiles::HistoryWrites& writes,
                                const std::string& profile_id, const std::vector<TableEditRun>& runs);

// The same on the blocking pool, after the local-store gate.
runtime::Task<Status<>> record_table_edits(std::shared_ptr<profiles::ProfileStoreState> stores, std::string profile_id,
                                           std::vector<TableEditRun> runs);

}  // namespace orvane::query_history
