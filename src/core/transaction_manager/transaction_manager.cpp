// The editor transaction bookkeeping (see the header for the state machine).
// Every operation checks everything before it changes anything, so a
// refusal leaves the state, its revision and its pending action as they were.
#include "core/transaction_manager/transaction_manager.hpp"

#include <limits>

#include "core/text/unicode.hpp"

namespace orvane::transaction_manager {
namespace {

using contracts::SqlTransactionAction;
using contracts::SqlTransactionMode;
using contracts::SqlTransactionObservation;
using contracts::SqlTransactionResolution;
using contracts::SqlTransactionStatus;

CommandError identity_mismatch() {
  return {CommandErrorCode::sql_transaction_identity_mismatch,
          "This transaction belongs to a different editor session or connection generation."};
}

CommandError not_found() {
  return {CommandErrorCode::sql_transaction_not_found, "This SQL editor session has no transaction state."};
}

CommandError invalid_state() {
  return {CommandErrorCode::sql_transaction_invalid_state,
          "That transaction control is not valid for the current transaction state."};
}

CommandError uncertain() {
  return {CommandErrorCode::sql_transaction_uncertain,
          "The transaction outcome is uncertain and must be verified before continuing."};
}

CommandError disconnected() {
  return {CommandErrorCode::sql_transaction_disconnected,
          "The database session is disconnected; transaction state cannot be confirmed."};
}

// A refusal that names what is wrong with the status, when that is the
// status's uncertainty or loss.
CommandError refused_by_status(SqlTransactionStatus status) {
  if (status == SqlTransactionStatus::uncertain) return uncertain();
  if (status == SqlTransactionStatus::disconnected) return disconnected();
  return invalid_state();
}

bool blank(const std::string& text) { return text::trim_unicode_space(text).empty(); }

bool blank_identity(const contracts::SqlTransactionIdentity& identity) {
  return blank(identity.editor_id) || blank(identity.profile_id) || blank(identity.generation);
}

// The status an action leaves when it is confirmed.
SqlTransactionStatus confirmed_status(SqlTransactionAction action) {
  return action == SqlTransactionAction::begin ? SqlTransactionStatus::in_transaction : SqlTransactionStatus::idle;
}

SqlTransactionStatus resolved_status(SqlTransactionAction action, SqlTransactionResolution resolution) {
  switch (resolution) {
    case SqlTransactionResolution::confirmed:
      return confirmed_status(action);
    case SqlTransactionResolution::failed:
      return SqlTransactionStatus::failed_transaction;
    case SqlTransactionResolution::uncertain:
      return SqlTransactionStatus::uncertain;
    case SqlTransactionResolution::disconnected:
      return SqlTransactionStatus::disconnected;
  }
  return SqlTransactionStatus::uncertain;
}

SqlTransactionStatus observed_status(SqlTransactionObservation observation) {
  switch (observation) {
    case SqlTransactionObservation::idle:
      return SqlTransactionStatus::idle;
    case SqlTransactionObservation::in_transaction:
      return SqlTransactionStatus::in_transaction;
    case SqlTransactionObservation::failed_transaction:
      return SqlTransactionStatus::failed_transaction;
    case SqlTransactionObservation::disconnected:
      return SqlTransactionStatus::disconnected;
    case SqlTransactionObservation::unknown:
      return SqlTransactionStatus::uncertain;
  }
  return SqlTransactionStatus::uncertain;
}

bool action_fits(SqlTransactionAction action, SqlTransactionStatus status) {
  switch (action) {
    case SqlTransactionAction::begin:
      return status == SqlTransactionStatus::idle;
    case SqlTransactionAction::commit:
      return status == SqlTransactionStatus::in_transaction;
    case SqlTransactionAction::rollback:
      return status == SqlTransactionStatus::in_transaction || status == SqlTransactionStatus::failed_transaction;
  }
  return false;
}

// Whether the state holds nothing worth keeping across a reconnection.
bool holds_nothing(const TransactionState& state) {
  return !state.pending_action &&
         (state.status == SqlTransactionStatus::idle || state.status == SqlTransactionStatus::disconnected);
}

}  // namespace

std::uint64_t next_revision(std::uint64_t revision) {
  return revision == std::numeric_limits<std::uint64_t>::max() ? 1 : revision + 1;
}

contracts::SqlTransactionSnapshot TransactionState::snapshot() const {
  contracts::SqlTransactionSnapshot snapshot;
  snapshot.protocol_version = 1;
  snapshot.identity = identity;
  snapshot.mode = mode;
  snapshot.status = status;
  snapshot.pending_action = pending_action;
  snapshot.last_action = last_action;
  snapshot.last_resolution = last_resolution;
  snapshot.revision = revision;
  return snapshot;
}

template <class Change>
TransactionManager::Snapshot TransactionManager::with_state(const Identity& identity, Change change) {
  if (blank_identity(identity)) return fail(identity_mismatch());
  std::lock_guard lock(mutex_);
  auto found = states_.find(identity.editor_id);
  if (found == states_.end()) return fail(not_found());
  TransactionState& state = found->second;
  if (state.identity != identity) return fail(identity_mismatch());
  Status<> changed = change(state);
  if (!changed) return fail(std::move(changed).error());
  return state.snapshot();
}

TransactionManager::Snapshot TransactionManager::open(const Identity& identity, SqlTransactionMode mode) {
  if (blank_identity(identity)) return fail(identity_mismatch());
  std::lock_guard lock(mutex_);
  auto found = states_.find(identity.editor_id);
  if (found == states_.end()) {
    TransactionState state;
    state.identity = identity;
    state.mode = mode;
    auto inserted = states_.emplace(identity.editor_id, std::move(state));
    return inserted.first->second.snapshot();
  }
  TransactionState& state = found->second;
  if (state.identity != identity) {
    // A reconnected editor opens with its new generation; a state that
    // holds nothing is started afresh for it. Anything open, pending or
    // uncertain must first be settled under the old identity.
    if (state.identity.generation == identity.generation || !holds_nothing(state)) return fail(identity_mismatch());
    TransactionState fresh;
    fresh.identity = identity;
    fresh.mode = mode;
    fresh.revision = next_revision(state.revision);
    state = std::move(fresh);
    return state.snapshot();
  }
  if (state.mode == mode) return state.snapshot();
  if (state.pending_action || state.status != SqlTransactionStatus::idle) return fail(invalid_state());
  state.mode = mode;
  state.bump();
  return state.snapshot();
}

TransactionManager::Snapshot TransactionManager::get(const Identity& identity) {
  return with_state(identity, [](TransactionState&) -> Status<> { return ok(); });
}

TransactionManager::Snapshot TransactionManager::set_mode(const Identity& identity, SqlTransactionMode mode) {
  return with_state(identity, [mode](TransactionState& state) -> Status<> {
    if (state.pending_action || state.status != SqlTransactionStatus::idle) return fail(invalid_state());
    if (state.mode == mode) return ok();
    state.mode = mode;
    state.bump();
    return ok();
  });
}

TransactionManager::Snapshot TransactionManager::request_action(const Identity& identity,
                                                                SqlTransactionAction action) {
  return with_state(identity, [action](TransactionState& state) -> Status<> {
    if (state.pending_action) return fail(refused_by_status(state.status));
    if (!action_fits(action, state.status)) return fail(refused_by_status(state.status));
    state.pending_action = action;
    state.bump();
    return ok();
  });
}

TransactionManager::Snapshot TransactionManager::before_statement(const Identity& identity) {
  return with_state(identity, [](TransactionState& state) -> Status<> {
    if (state.pending_action || state.status == SqlTransactionStatus::failed_transaction ||
        state.status == SqlTransactionStatus::uncertain || state.status == SqlTransactionStatus::disconnected)
      return fail(refused_by_status(state.status));
    if (state.status == SqlTransactionStatus::idle && state.mode == SqlTransactionMode::manual) {
      state.pending_action = SqlTransactionAction::begin;
      state.bump();
    }
    return ok();
  });
}

TransactionManager::Snapshot TransactionManager::statement_failed(const Identity& identity) {
  return with_state(identity, [](TransactionState& state) -> Status<> {
    if (state.pending_action || state.status == SqlTransactionStatus::uncertain ||
        state.status == SqlTransactionStatus::disconnected)
      return fail(invalid_state());
    const bool inside = state.status == SqlTransactionStatus::in_transaction ||
                        state.mode == SqlTransactionMode::manual;
    state.status = inside ? SqlTransactionStatus::failed_transaction : SqlTransactionStatus::idle;
    state.bump();
    return ok();
  });
}

TransactionManager::Snapshot TransactionManager::resolve(const Identity& identity, SqlTransactionAction action,
                                                         SqlTransactionResolution resolution) {
  return with_state(identity, [action, resolution](TransactionState& state) -> Status<> {
    if (!state.pending_action || *state.pending_action != action) return fail(invalid_state());
    state.pending_action.reset();
    state.last_action = action;
    state.last_resolution = resolution;
    state.status = resolved_status(action, resolution);
    state.bump();
    return ok();
  });
}

TransactionManager::Snapshot TransactionManager::revalidate(const Identity& identity,
                                                            SqlTransactionObservation observation) {
  return with_state(identity, [observation](TransactionState& state) -> Status<> {
    state.status = observed_status(observation);
    state.pending_action.reset();
    if (observation == SqlTransactionObservation::disconnected)
      state.last_resolution = SqlTransactionResolution::disconnected;
    else if (observation == SqlTransactionObservation::unknown)
      state.last_resolution = SqlTransactionResolution::uncertain;
    state.bump();
    return ok();
  });
}

TransactionManager::Snapshot TransactionManager::disconnect(const Identity& identity) {
  return with_state(identity, [](TransactionState& state) -> Status<> {
    state.pending_action.reset();
    state.status = SqlTransactionStatus::disconnected;
    state.last_resolution = SqlTransactionResolution::disconnected;
    state.bump();
    return ok();
  });
}

}  // namespace orvane::transaction_manager
