// The write journal's side of a manual transaction control on an editor's
// session: the entries the editor's session captured inside its transaction
// are settled by how the transaction ended.
//
// LEAST FORM: editor runs are not captured yet (see run_capture.hpp), so an
// editor has no pending entries of its own; the settling already goes
// through the store's settle_transaction, so it holds once capture lands.
#pragma once

#include <optional>
#include <string_view>

#include "contracts/sql_transactions.hpp"
#include "core/runtime/task.hpp"
#include "core/write_journal/store.hpp"

namespace orvane::app {
class AppHandle;
}

namespace orvane::capture_postgres {

// How the control ended for the journal; none when nothing ended (a begin,
// or a transaction still open or failed after the control).
std::optional<write_journal::store::SettleOutcome> settle_outcome(
    contracts::SqlTransactionAction action, const contracts::SqlEditorTransactionSnapshot& snapshot);

// The text printed to standard error when the journal cannot do `what`.
std::string journal_failure_text(std::string_view what, std::string_view error);

// Settles the editor's pending entries of the identity's generation. Never
// fails: a journal failure is printed to standard error ("Orvane could not
// settle a transaction's writes in the journal: ...").
runtime::Task<void> settle_control(app::AppHandle& app, contracts::SqlTransactionIdentity identity,
                                   contracts::SqlTransactionAction action,
                                   contracts::SqlEditorTransactionSnapshot snapshot);

}  // namespace orvane::capture_postgres
