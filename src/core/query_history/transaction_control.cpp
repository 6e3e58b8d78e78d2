// The query history's side of a manual commit or rollback (see the header).
#include "core/query_history/transaction_control.hpp"

#include <optional>

#include "core/connections/blocking.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/profile_store_state.hpp"

namespace orvane::query_history {
namespace {

CommandError store_unavailable() {
  return {CommandErrorCode::profile_store_unavailable, "Orvane could not access saved connections."};
}

}  // namespace

std::optional<ControlOutcome> control_outcome(contracts::SqlTransactionAction action,
                                              std::optional<contracts::SqlTransactionResolution> resolution,
                                              contracts::SqlTransactionStatus status) {
  using contracts::SqlTransactionAction;
  using contracts::SqlTransactionResolution;
  using contracts::SqlTransactionStatus;
  if (action == SqlTransactionAction::begin) return std::nullopt;
  if (status == SqlTransactionStatus::in_transaction || status == SqlTransactionStatus::failed_transaction)
    return std::nullopt;
  if (action == SqlTransactionAction::rollback) return ControlOutcome::rolled_back;
  if (resolution == SqlTransactionResolution::confirmed) return ControlOutcome::committed;
  if (resolution == SqlTransactionResolution::failed && status == SqlTransactionStatus::idle)
    return ControlOutcome::rolled_back;
  return ControlOutcome::unknown;
}

Result<std::uint64_t> resolve_open_transaction(sqlite::Connection& connection, const std::string& editor_id,
                                               const std::string& generation, ControlOutcome outcome) {
  const std::optional<std::string> stored =
      outcome == ControlOutcome::rolled_back ? std::optional<std::string>("rolled_back") : std::nullopt;
  auto statement = connection.prepare(
      "UPDATE query_run_history SET transaction_outcome=?1 WHERE transaction_outcome='open' AND editor_id=?2 "
      "AND generation=?3");
  if (!statement) return fail(store_unavailable());
  if (!statement->bind_all(stored, editor_id, generation)) return fail(store_unavailable());
  if (!statement->run()) return fail(store_unavailable());
  const std::int64_t changed = connection.changes();
  return static_cast<std::uint64_t>(changed < 0 ? 0 : changed);
}

runtime::Task<Result<std::uint64_t>> record_transaction_control(std::shared_ptr<profiles::ProfileStoreState> stores,
                                                                std::string editor_id, std::string generation,
                                                                ControlOutcome outcome) {
  if (!stores) co_return fail(store_unavailable());
  auto job = [stores = std::move(stores), editor_id = std::move(editor_id), generation = std::move(generation),
              outcome]() -> Result<std::uint64_t> {
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    auto guard = (*store)->lock();
    if (!guard) return fail(std::move(guard).error());
    return resolve_open_transaction(guard->connection(), editor_id, generation, outcome);
  };
  auto done = co_await connections::run_blocking<Result<std::uint64_t>>(std::move(job));
  if (!done) co_return fail(store_unavailable());
  co_return std::move(*done);
}

}  // namespace orvane::query_history
