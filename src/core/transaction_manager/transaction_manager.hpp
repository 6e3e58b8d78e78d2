// TransactionManager: the per-editor bookkeeping of manual transactions.
//
// The window keeps, for each SQL editor, a small state machine here: the
// editor's mode (auto-commit or manual), what it believes about the
// transaction (idle, open, failed, uncertain, lost), the one control it has
// announced and not yet resolved, and how the last control ended. The
// window asks before each statement and each control and reports back what
// happened; every operation either answers the editor's state after it or
// refuses with a fixed error and changes nothing.
//
// Pure bookkeeping: nothing here talks to a database or reads the
// connection registry. What the server really holds comes from the editor
// transaction commands (control/peek/get_editor_transaction), which the
// window may feed back through resolve, revalidate and disconnect.
//
// States of one editor, (status, pending action), and the operation that
// moves between them (get, revalidate, disconnect and open with the stored
// mode are accepted in every state):
//
//   (none) --open--> idle
//   idle --open / set_mode with another mode--> idle, mode switched
//   idle --request_action begin / before_statement (manual)--> idle, begin pending
//   inTransaction --request_action commit|rollback--> inTransaction, that pending
//   failedTransaction --request_action rollback--> failedTransaction, rollback pending
//   X pending --resolve X confirmed--> inTransaction (begin) | idle (commit, rollback)
//   X pending --resolve X failed|uncertain|disconnected--> failedTransaction|uncertain|disconnected
//   idle|failedTransaction, auto-commit --statement_failed--> idle
//   inTransaction, or manual idle|failedTransaction --statement_failed--> failedTransaction
//   any --revalidate--> the observed status ("unknown": uncertain), nothing pending
//   any --disconnect--> disconnected, nothing pending
//
// uncertain and disconnected end only through revalidate (or, for
// uncertain, disconnect); while in them a control or a statement is refused
// with sql_transaction_uncertain / sql_transaction_disconnected.
//
// Identity: the state is kept under the editor id and remembers the
// profile id and generation it was opened with; a call naming another
// profile or generation is refused. The one exception is open: an editor
// whose state holds nothing (idle or disconnected, nothing pending) and
// that opens again with a new generation (it reconnected) gets a fresh
// state for the new identity, its revision continuing from the old one.
//
// One mutex guards the whole table; each operation holds it from the lookup
// until its snapshot is copied and never waits for anything while holding
// it. States are only ever added.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "contracts/sql_transactions.hpp"
#include "core/result.hpp"

namespace orvane::transaction_manager {

// The revision after `revision`: one more, and 1 after the largest value.
std::uint64_t next_revision(std::uint64_t revision);

// One editor's state; the snapshot's fields without "protocolVersion".
struct TransactionState {
  contracts::SqlTransactionIdentity identity;
  std::uint64_t revision = 1;
  contracts::SqlTransactionMode mode = contracts::SqlTransactionMode::auto_commit;
  std::optional<contracts::SqlTransactionAction> pending_action;
  std::optional<contracts::SqlTransactionAction> last_action;
  contracts::SqlTransactionStatus status = contracts::SqlTransactionStatus::idle;
  std::optional<contracts::SqlTransactionResolution> last_resolution;

  // Increases the revision (see next_revision).
  void bump() { revision = next_revision(revision); }
  contracts::SqlTransactionSnapshot snapshot() const;
};

class TransactionManager {
 public:
  using Snapshot = Result<contracts::SqlTransactionSnapshot>;
  using Identity = contracts::SqlTransactionIdentity;

  // Creates the editor's state, or answers it (switching the mode when
  // nothing is pending and the status is idle).
  Snapshot open(const Identity& identity, contracts::SqlTransactionMode mode);
  Snapshot get(const Identity& identity);
  Snapshot set_mode(const Identity& identity, contracts::SqlTransactionMode mode);
  // Announces a begin, commit or rollback; the mode is not consulted.
  Snapshot request_action(const Identity& identity, contracts::SqlTransactionAction action);
  // May a statement run now? In manual mode an idle editor's first
  // statement announces a begin.
  Snapshot before_statement(const Identity& identity);
  Snapshot statement_failed(const Identity& identity);
  // Records how the pending control ended.
  Snapshot resolve(const Identity& identity, contracts::SqlTransactionAction action,
                   contracts::SqlTransactionResolution resolution);
  // Overwrites the status with what the server was seen to hold.
  Snapshot revalidate(const Identity& identity, contracts::SqlTransactionObservation observation);
  // The editor's session was lost.
  Snapshot disconnect(const Identity& identity);

 private:
  // The prologue shared by every operation but open: the blank check, the
  // lock, the lookup and the identity check, then `change` on the state.
  template <class Change>
  Snapshot with_state(const Identity& identity, Change change);

  std::mutex mutex_;
  std::unordered_map<std::string, TransactionState> states_;
};

}  // namespace orvane::transaction_manager
