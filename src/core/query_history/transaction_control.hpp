// The query history's side of a manual commit or rollback: the editor's
// history rows of that connection generation whose transaction is still
// "open" learn how it ended ("rolled_back", or no outcome once committed or
// when nobody knows).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <optional>

#include "contracts/sql_transactions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles {
class ProfileStoreState;
}

namespace orvane::query_history {

// How an editor's transaction ended after a commit or rollback.
enum class ControlOutcome : std::uint8_t { committed, rolled_back, unknown };

// What a control on the server means for the history: nothing after a begin
// or while the transaction is still open or failed (`status`, read back
// after the control); otherwise rolled back after a rollback, and after a
// commit committed when confirmed, rolled back when it failed and left the
// session idle, unknown otherwise.
std::optional<ControlOutcome> control_outcome(contracts::SqlTransactionAction action,
                                              std::optional<contracts::SqlTransactionResolution> resolution,
                                              contracts::SqlTransactionStatus status);

// Store function (store lock held): resolves the "open" rows of the editor
// and generation; answers how many rows changed. Store failures are
// profile_store_unavailable.
Result<std::uint64_t> resolve_open_transaction(sqlite::Connection& connection, const std::string& editor_id,
                                               const std::string& generation, ControlOutcome outcome);

// The same on the blocking pool, after the local-store gate (whose error is
// returned when the store did not open).
runtime::Task<Result<std::uint64_t>> record_transaction_control(std::shared_ptr<profiles::ProfileStoreState> stores,
                                                                std::string editor_id, std::string generation,
                                                                ControlOutcome outcome);

}  // namespace orvane::query_history
