// The manual-transaction state of a SQL editor's own connection, as the
// editor, the registry and the write journal exchange it.
//
// An editor's transaction is identified by (editor id, session generation):
// a reconnect of the same editor has another generation and so another
// transaction.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts {

enum class SqlTransactionStatus { idle, in_transaction, failed_transaction, uncertain, disconnected };
ORVANE_ENUM(SqlTransactionStatus, (idle, "idle"), (in_transaction, "inTransaction"),
            (failed_transaction, "failedTransaction"), (uncertain, "uncertain"), (disconnected, "disconnected"))

struct SqlTransactionIdentity {
  std::string editor_id;
  std::string profile_id;
  std::string generation;
};
ORVANE_RECORD(SqlTransactionIdentity, editor_id, profile_id, generation)

struct SqlEditorTransactionSnapshot {
  std::uint16_t protocol_version = 1;
  SqlTransactionIdentity identity;
  SqlTransactionStatus status = SqlTransactionStatus::idle;
  // How many transaction changes the editor's connection has seen; 0 means
  // none at all.
  std::uint64_t revision = 0;
  json::Omittable<std::string> resolution;
  json::Omittable<std::string> message;
};
ORVANE_RECORD(SqlEditorTransactionSnapshot, protocol_version, identity, status, revision, resolution, message)

}  // namespace orvane::contracts
