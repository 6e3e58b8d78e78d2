// One page of a PostgreSQL table, partitioned table, materialized view or
// view for the data grid, and the mapping of PostgreSQL errors to the
// preview's failures (shared by row counts, watches and grid edits).
//
// A read moves through three exchanges on the session's client, each one
// sent back to back and awaited as a whole:
//
//   catalog  (no transaction)   the eight catalog reads (preview_catalog.hpp)
//   probe    (only a keyless table, materialized view or partitioned table
//             without keylessSorted): BEGIN READ ONLY; SET LOCAL
//             statement_timeout, SAVEPOINT, the row-count probe
//   page     BEGIN (without a probe) or the savepoint follow-up, the page
//            query, ROLLBACK
//
// The transaction never commits. Clean-up contract with the caller: a
// read owns its transaction from the moment its first transaction
// statement is queued until the page exchange's "ROLLBACK" was answered.
//   - When the read ends early (a failure, or its task is destroyed), it
//     queues "ROLLBACK" on the client (Client::send_ignored) before its
//     frame is gone.
//   - A caller that gives the read up without waiting for its task to
//     unwind (a time limit) calls PreviewAbandon::abandon() before it
//     releases the session's locks: that queues "ROLLBACK" at once when a
//     transaction may be open, and the read queues nothing more on the
//     connection afterwards, even if its task runs on.
// Either way the rollback is on the connection ahead of anything queued
// after the locks are released, so it never lands inside the next user's
// transaction. Cancelling the running statement and a "ROLLBACK" of the
// caller's own are harmless on top.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_preview.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/table_insight/read_only_transaction.hpp"

namespace orvane::connections {

// The wire client behind a session's PostgresClient; null for any other
// implementation (test fakes).
std::shared_ptr<postgres_wire::Client> wire_client_of(const std::shared_ptr<PostgresClient>& client);

// What a preview read is asked for.
struct PostgresPreviewRequest {
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
  // The live session's id, returned as "sessionGeneration".
  std::string session_id;
  // The grid filter text; empty or blank means no filter.
  std::string filter;
  // At most four, already through resolve_preview_sorts.
  std::vector<contracts::PostgresPreviewSort> sorts;
  std::uint32_t offset = 0;
  // Requested; the read clamps it to 25 ... 500.
  std::uint32_t page_size = 100;
  // true: physical (or text) order without probing; false: no order
  // beyond the key and the sorts; none: probe tables of up to 100000 rows.
  std::optional<bool> keyless_sorted;
};

// How a caller gives a running read up (see the header comment).
using PreviewAbandon = table_insight::ReadAbandon;

// Reads one page. Failures are CommandErrors: table_not_found,
// table_not_previewable, table_preview_failed, table_preview_timed_out
// (the statement timeout), or what map_preview_error gives. A client that
// is not the wire client fails with table_preview_failed.
// `abandon` may be null when the caller always waits for (or destroys) the
// read's task before releasing the session's locks.
runtime::Task<Result<contracts::PostgresTablePreview>> load_table_preview(
    std::shared_ptr<PostgresClient> client, PostgresPreviewRequest request,
    std::shared_ptr<PreviewAbandon> abandon = nullptr);

// 42501 table_preview_permission_denied, 42P01 and 3F000 table_not_found,
// 55000 table_preview_not_populated, anything else (or no SQLSTATE, e.g. a
// closed connection) table_preview_failed.
CommandError map_preview_error(postgres_wire::DriverError error);

// The preview's statement timeout in milliseconds: 12000 times the
// connection timeout multiplier (0 counts as 1, above 4 as 4).
std::uint64_t preview_statement_timeout_ms();

// The requested page size clamped to 25 ... 500.
std::uint32_t effective_preview_page_size(std::uint32_t requested);

}  // namespace orvane::connections
