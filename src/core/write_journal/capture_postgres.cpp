// The write journal's settling after an editor's transaction control (see
// the header).
#include "core/write_journal/capture_postgres.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "core/connections/blocking.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/profile_store_state.hpp"

namespace orvane::capture_postgres {

using contracts::SqlTransactionAction;
using contracts::SqlTransactionResolution;
using contracts::SqlTransactionStatus;
using write_journal::store::SettleOutcome;

std::optional<SettleOutcome> settle_outcome(SqlTransactionAction action,
                                            const contracts::SqlEditorTransactionSnapshot& snapshot) {
  if (action == SqlTransactionAction::begin) return std::nullopt;
  if (snapshot.status == SqlTransactionStatus::in_transaction ||
      snapshot.status == SqlTransactionStatus::failed_transaction)
    return std::nullopt;
  if (action == SqlTransactionAction::rollback) return SettleOutcome::rolled_back;
  if (snapshot.resolution == SqlTransactionResolution::confirmed) return SettleOutcome::committed;
  if (snapshot.resolution == SqlTransactionResolution::failed && snapshot.status == SqlTransactionStatus::idle)
    return SettleOutcome::rolled_back;
  return SettleOutcome::unknown;
}

std::string journal_failure_text(std::string_view what, std::string_view error) {
  return fmt::format("Orvane could not {} in the journal: {}", what, error);
}

runtime::Task<void> settle_control(app::AppHandle& app, contracts::SqlTransactionIdentity identity,
                                   SqlTransactionAction action, contracts::SqlEditorTransactionSnapshot snapshot) {
  const std::optional<SettleOutcome> outcome = settle_outcome(action, snapshot);
  if (!outcome) co_return;
  std::shared_ptr<profiles::ProfileStoreState> stores = app.try_state<profiles::ProfileStoreState>();
  if (!stores) co_return;
  auto job = [stores, identity = std::move(identity), outcome = *outcome]() -> Status<> {
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    return (*store)->journal_settle_transaction(identity.profile_id, identity.editor_id,
                                                std::optional<std::string>(identity.generation), outcome);
  };
  auto settled = co_await connections::run_blocking<Status<>>(std::move(job));
  std::string error;
  if (!settled)
    error = "the blocking task ended without a result";
  else if (!*settled)
    error = settled->error().message();
  else
    co_return;
  const std::string text = journal_failure_text("settle a transaction's writes", error);
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace orvane::capture_postgres
