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
// The transaction never commits. Clean-up contract with the caller: from
// the moment the first transaction statement is queued until the page
// exchange's "ROLLBACK" has been answered, an armed guard owns the
// transaction. When the read ends early -- it fails, or the caller drops
// the read task (for instance on its time limit) -- the guard queues
// "ROLLBACK" on the client (Client::send_ignored) before the read's frame
// is gone. So once the dropped task has been destroyed, the rollback is
// already on the connection, ahead of any statement queued later: the
// caller may release the session's locks right after destroying the task.
// A caller that also cancels the running statement should do so before it
// releases the locks; a second "ROLLBACK" of its own is harmless.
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

// Reads one page. Failures are CommandErrors: table_not_found,
// table_not_previewable, table_preview_failed, table_preview_timed_out
// (the statement timeout), or what map_preview_error gives. A client that
// is not the wire client fails with table_preview_failed.
runtime::Task<Result<contracts::PostgresTablePreview>> load_table_preview(std::shared_ptr<PostgresClient> client,
                                                                         PostgresPreviewRequest request);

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
