// Grid edits on a PostgreSQL session: one validated change set applied to
// one ordinary or partitioned table in one transaction, with the write
// journal's grid capture around the statements.
//
// On the connection:
//
//   catalog reads (no transaction) --"BEGIN"--> OPEN
//   OPEN --capture begin (may roll back and begin again)--> OPEN
//   OPEN --updates, deletes, inserts--> "COMMIT" (committed, or uncertain
//                                       when the COMMIT itself fails)
//   OPEN --first failing change--> "ROLLBACK" (its result ignored)
//
// When the capture's own begin fails, the connection's transaction state is
// unknown: "ROLLBACK" is still sent (its result ignored) before the failure
// is answered, so the connection is never handed on inside a transaction.
//
// No time limit is set on any statement: a statement runs as long as the
// server takes. A caller that may give the call up (its task destroyed)
// passes an EditTransactionState and, when `open` is still set afterwards,
// queues a "ROLLBACK" before it lets anyone else use the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/table_edits.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/write_journal/grid_capture.hpp"

namespace orvane::postgres_wire {
class Client;
}

namespace orvane::connections {

// What an engine's application of a grid edit answers.
using TableEditResult = Result<contracts::TableEditOutcome, contracts::TableEditFailure>;

// Whether the call left a transaction open on the connection: set after a
// successful "BEGIN", cleared once "COMMIT" or "ROLLBACK" was answered.
struct EditTransactionState {
  std::atomic<bool> open{false};
};

// The number at the end of a command tag ("UPDATE 1", "INSERT 0 3"); none
// when the tag does not end in a decimal number.
std::optional<std::uint64_t> command_tag_rows(std::string_view tag);

runtime::Task<TableEditResult> apply_postgres_table_edits_journaled(postgres_wire::Client& client,
                                                                    const contracts::TableEditChangeSet& changes,
                                                                    capture_grid::Capture::Slot& capture,
                                                                    EditTransactionState* state = nullptr);

}  // namespace orvane::connections
