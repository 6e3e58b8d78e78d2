// The manual-transaction vocabulary of SQL editors: the state of an
// editor's own connection as the editor, the registry and the write journal
// exchange it, and the records of the editor's bookkeeping state machine
// (TransactionManager, core/transaction_manager), which uses the same
// enumerations so that what the server side reports can be fed back into it.
//
// An editor's transaction is identified by (editor id, profile id, session
// generation): a reconnect of the same editor has another generation and so
// another transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts {

enum class SqlTransactionStatus { idle, in_transaction, failed_transaction, uncertain, disconnected };
ORVANE_ENUM(SqlTransactionStatus, (idle, "idle"), (in_transaction, "inTransaction"),
            (failed_transaction, "failedTransaction"), (uncertain, "uncertain"), (disconnected, "disconnected"))

// The three manual controls of an editor transaction.
enum class SqlTransactionAction { begin, commit, rollback };
ORVANE_ENUM(SqlTransactionAction, (begin, "begin"), (commit, "commit"), (rollback, "rollback"))

// How a control ended: the statement succeeded, the server refused it, its
// outcome is unknown (time limit, connection failed in flight), or the
// connection is gone.
enum class SqlTransactionResolution { confirmed, failed, uncertain, disconnected };
ORVANE_ENUM(SqlTransactionResolution, (confirmed, "confirmed"), (failed, "failed"), (uncertain, "uncertain"),
            (disconnected, "disconnected"))

// The editor's transaction mode.
enum class SqlTransactionMode { auto_commit, manual };
ORVANE_ENUM(SqlTransactionMode, (auto_commit, "autoCommit"), (manual, "manual"))

// What the server was seen to hold; the statuses with "uncertain" replaced
// by "unknown".
enum class SqlTransactionObservation { idle, in_transaction, failed_transaction, disconnected, unknown };
ORVANE_ENUM(SqlTransactionObservation, (idle, "idle"), (in_transaction, "inTransaction"),
            (failed_transaction, "failedTransaction"), (disconnected, "disconnected"), (unknown, "unknown"))

struct SqlTransactionIdentity {
  std::string editor_id;
  std::string profile_id;
  std::string generation;

  friend bool operator==(const SqlTransactionIdentity&, const SqlTransactionIdentity&) = default;
};
ORVANE_RECORD(SqlTransactionIdentity, editor_id, profile_id, generation)

struct SqlEditorTransactionSnapshot {
  std::uint16_t protocol_version = 1;
  SqlTransactionIdentity identity;
  SqlTransactionStatus status = SqlTransactionStatus::idle;
  // The session's count of transaction changes; 0 means none at all. A
  // control must name the revision it was made against.
  std::uint64_t revision = 0;
  // Set only by a control: how its statement ended, and the text that
  // explains it (written as null when absent).
  std::optional<SqlTransactionResolution> resolution;
  std::optional<std::string> message;
};
ORVANE_RECORD(SqlEditorTransactionSnapshot, protocol_version, identity, status, revision, resolution, message)

// One begin, commit or rollback on an editor's session, made against the
// snapshot revision the window last saw.
struct ControlSqlEditorTransactionRequest {
  SqlTransactionIdentity identity;
  SqlTransactionAction action = SqlTransactionAction::begin;
  std::uint64_t expected_revision = 0;
};
ORVANE_RECORD(ControlSqlEditorTransactionRequest, identity, action, expected_revision)

// A state read of an editor's session; a missing or null generation means
// "whatever session the editor has".
struct GetSqlEditorTransactionRequest {
  std::string profile_id;
  std::string editor_id;
  std::optional<std::string> generation;
};
ORVANE_RECORD(GetSqlEditorTransactionRequest, profile_id, editor_id, generation)

// --- The editor's bookkeeping (TransactionManager) ---------------------------

// The reply of every bookkeeping operation: the editor's state after it.
struct SqlTransactionSnapshot {
  std::uint16_t protocol_version = 1;
  SqlTransactionIdentity identity;
  SqlTransactionMode mode = SqlTransactionMode::auto_commit;
  SqlTransactionStatus status = SqlTransactionStatus::idle;
  // The control announced and not yet resolved.
  std::optional<SqlTransactionAction> pending_action;
  // The last resolved control, and how it ended (or what the last
  // revalidation or disconnection implied).
  std::optional<SqlTransactionAction> last_action;
  std::optional<SqlTransactionResolution> last_resolution;
  // Change counter of the editor's state; 1 for a new state, never 0.
  std::uint64_t revision = 1;

  friend bool operator==(const SqlTransactionSnapshot&, const SqlTransactionSnapshot&) = default;
};
ORVANE_RECORD(SqlTransactionSnapshot, protocol_version, identity, mode, status, pending_action, last_action,
              last_resolution, revision)

struct SqlTransactionIdentityRequest {
  SqlTransactionIdentity identity;
};
ORVANE_RECORD(SqlTransactionIdentityRequest, identity)

struct OpenSqlTransactionRequest {
  SqlTransactionIdentity identity;
  SqlTransactionMode mode = SqlTransactionMode::auto_commit;
};
ORVANE_RECORD(OpenSqlTransactionRequest, identity, mode)

struct SetSqlTransactionModeRequest {
  SqlTransactionIdentity identity;
  SqlTransactionMode mode = SqlTransactionMode::auto_commit;
};
ORVANE_RECORD(SetSqlTransactionModeRequest, identity, mode)

struct ResolveSqlTransactionRequest {
  SqlTransactionIdentity identity;
  SqlTransactionAction action = SqlTransactionAction::begin;
  SqlTransactionResolution resolution = SqlTransactionResolution::confirmed;
};
ORVANE_RECORD(ResolveSqlTransactionRequest, identity, action, resolution)

struct RevalidateSqlTransactionRequest {
  SqlTransactionIdentity identity;
  SqlTransactionObservation observation = SqlTransactionObservation::unknown;
};
ORVANE_RECORD(RevalidateSqlTransactionRequest, identity, observation)

}  // namespace orvane::contracts
