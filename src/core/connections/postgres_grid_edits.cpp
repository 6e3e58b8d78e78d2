// Grid edits on a PostgreSQL session (see postgres_grid_edits.hpp).
#include "core/connections/postgres_grid_edits.hpp"

#include <charconv>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/connections/postgres_preview.hpp"
#include "core/connections/preview_catalog.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/table_edits/edit_statements.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

using contracts::TableEditChangeKind;
using contracts::TableEditChangeSet;
using contracts::TableEditFailedChange;
using contracts::TableEditFailure;
using contracts::TableEditOutcome;
using contracts::TableEditOutcomeStatus;
using contracts::TableEditValue;
using postgres_wire::QueryParam;

CommandError invalid_edit() {
  return {CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."};
}
CommandError no_update_permission() {
  return {CommandErrorCode::table_edit_permission_denied,
          "The connection does not have permission to update this table."};
}
CommandError row_conflict() {
  return {CommandErrorCode::table_edit_conflict, "A row changed before these edits could be applied."};
}

TableEditFailure plain_failure(CommandError error) {
  return TableEditFailure{error.code(), error.message(), std::nullopt, 0};
}

bool usable_name(std::string_view name) {
  return !text::trim_unicode_space(name).empty() && name.find('\0') == std::string_view::npos;
}


using ColumnTypes = table_edits::PostgresColumnTypes;

CommandError preview_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."};
}
CommandError views_read_only() {
  return {CommandErrorCode::table_edit_permission_denied, "Views are read-only here; no rows were changed."};
}

// Steps 2-4: the relation lookup and the columns read, sent together; the
// relation must be an ordinary or partitioned table; its column types.
runtime::Task<Result<ColumnTypes>> describe_edit_target(postgres_wire::Client& client, const std::string& schema,
                                                        const std::string& table) {
  postgres_wire::QueuedQuery lookup =
      client.queue_query(std::string(preview_relation_lookup_sql()), preview_name_params(schema, table));
  postgres_wire::QueuedQuery columns =
      client.queue_query(preview_catalog_reads().columns, preview_name_params(schema, table));
  auto looking = std::move(lookup).answer();
  auto looked = co_await std::move(looking);
  auto reading = std::move(columns).answer();
  auto read = co_await std::move(reading);

  if (!looked) co_return fail(map_preview_error(std::move(looked).error()));
  auto relation = preview_relation_from_rows(looked->rows);
  if (!relation) co_return fail(std::move(relation).error());
  if (relation->read_only) co_return fail(views_read_only());

  if (!read) co_return fail(map_preview_error(std::move(read).error()));
  ColumnTypes types;
  for (const auto& row : read->rows) {
    if (row.size() < 2 || !row[0] || !row[1]) co_return fail(preview_failed());
    // Values are cast to the type without its modifier (column 10), so the
    // column's own assignment rules refuse a value that does not fit
    // instead of an explicit cast to varchar(n) or bit(n) cutting it short.
    types.insert_or_assign(*row[0], preview_cast_type(row));
  }
  co_return types;
}

std::vector<QueryParam> bound(std::vector<std::optional<std::string>> values) {
  std::vector<QueryParam> params;
  params.reserve(values.size());
  for (auto& value : values) params.push_back(QueryParam{std::move(value), 0});
  return params;
}


}  // namespace

std::optional<std::uint64_t> command_tag_rows(std::string_view tag) {
  const auto space = tag.find_last_of(' ');
  const std::string_view number = space == std::string_view::npos ? tag : tag.substr(space + 1);
  if (number.empty()) return std::nullopt;
  std::uint64_t rows = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), rows);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return rows;
}

runtime::Task<TableEditResult> apply_postgres_table_edits_journaled(postgres_wire::Client& client,
                                                                    const TableEditChangeSet& changes,
                                                                    capture_grid::Capture::Slot& capture,
                                                                    EditTransactionState* state) {
  // 1. Names.
  if (!usable_name(changes.schema_name) || !usable_name(changes.table_name)) {
    co_return fail(plain_failure(invalid_edit()));
  }

  // 2-4. The relation and its column types.
  auto describing = describe_edit_target(client, changes.schema_name, changes.table_name);
  auto described = co_await std::move(describing);
  if (!described) co_return fail(plain_failure(std::move(described).error()));
  const ColumnTypes& column_types = *described;

  // 5. The capture describes the table before the transaction.
  {
    auto preparing = capture_grid::Capture::prepare(capture, write_journal::JournalConn::postgres(client), changes);
    co_await std::move(preparing);
  }

  // 6. Begin. Marked open before it is sent: a call given up while BEGIN
  // is on its way must still be rolled back.
  if (state) state->open = true;
  {
    auto beginning = client.simple_query("BEGIN");
    auto begun = co_await std::move(beginning);
    if (!begun) {
      if (state) state->open = false;
      co_return fail(plain_failure(no_update_permission()));
    }
  }
  auto roll_back = [&client, state]() -> runtime::Task<void> {
    auto rolling = client.simple_query("ROLLBACK");
    auto rolled = co_await std::move(rolling);
    if (rolled && state) state->open = false;
  };

  // 7. The capture reads the rows before the write.
  {
    auto beginning = capture_grid::Capture::begin(capture, write_journal::JournalConn::postgres(client), "BEGIN",
                                                  "ROLLBACK");
    auto begun = co_await std::move(beginning);
    if (!begun) {
      // The capture's own rollback or begin failed: the transaction state is
      // unknown, so make sure none is left open.
      auto rolling = roll_back();
      co_await std::move(rolling);
      co_return fail(plain_failure(no_update_permission()));
    }
  }

  TableEditOutcome outcome;
  std::optional<TableEditFailedChange> marker;
  std::optional<CommandError> failure;

  // Runs one change's statement; the rows it affected, or the failure.
  auto run_statement = [&client](std::string sql,
                                 std::vector<QueryParam> params) -> runtime::Task<Result<postgres_wire::QueryResult>> {
    auto querying = client.query(std::move(sql), std::move(params));
    auto answered = co_await std::move(querying);
    if (!answered) co_return fail(table_edits::postgres_edit_rejection(answered.error()));
    co_return std::move(*answered);
  };

  // 8. Updates.
  for (std::size_t index = 0; index < changes.rows.size() && !failure; ++index) {
    const auto& row = changes.rows[index];
    marker = TableEditFailedChange{TableEditChangeKind::update, index};
    // Parameters: the proposed values, the identity, the original values.
    auto built = table_edits::build_postgres_update(changes.schema_name, changes.table_name, row, column_types);
    if (!built) {
      failure = std::move(built).error();
      break;
    }
    auto running = run_statement(std::move(built->sql), bound(std::move(built->params)));
    auto ran = co_await std::move(running);
    if (!ran) {
      failure = std::move(ran).error();
      break;
    }
    if (command_tag_rows(ran->command_tag) != std::optional<std::uint64_t>(1)) {
      failure = row_conflict();
      break;
    }
    outcome.add_rows(1);
  }

  // 9. Deletes.
  for (std::size_t index = 0; index < changes.deletes.size() && !failure; ++index) {
    const auto& removed = changes.deletes[index];
    marker = TableEditFailedChange{TableEditChangeKind::delete_, index};
    // Parameters: the identity, then the "original" values.
    auto built = table_edits::build_postgres_delete(changes.schema_name, changes.table_name, removed, column_types);
    if (!built) {
      failure = std::move(built).error();
      break;
    }
    auto running = run_statement(std::move(built->sql), bound(std::move(built->params)));
    auto ran = co_await std::move(running);
    if (!ran) {
      failure = std::move(ran).error();
      break;
    }
    if (command_tag_rows(ran->command_tag) != std::optional<std::uint64_t>(1)) {
      failure = row_conflict();
      break;
    }
    outcome.add_rows(1);
  }

  // 10. Inserts.
  for (std::size_t index = 0; index < changes.inserts.size() && !failure; ++index) {
    const auto& insert = changes.inserts[index];
    marker = TableEditFailedChange{TableEditChangeKind::insert, index};
    auto built = table_edits::build_postgres_insert(changes.schema_name, changes.table_name, insert, column_types);
    if (!built) {
      failure = std::move(built).error();
      break;
    }
    const bool returning = capture && capture->active() && capture->returning();
    std::string sql = std::move(built->sql);
    if (returning) sql += " RETURNING " + *capture->returning();
    auto running = run_statement(std::move(sql), bound(std::move(built->params)));
    auto ran = co_await std::move(running);
    if (!ran) {
      failure = std::move(ran).error();
      break;
    }
    if (returning) {
      for (const auto& returned : ran->rows) {
        if (capture && capture->active() && !capture->add_inserted_row(returned)) {
          capture->fail(std::string(write_journal::kCaptureFailed));
        }
      }
      if (ran->rows.size() != 1 && capture) capture->fail(std::string(write_journal::kRowsChanged));
      outcome.add_rows(ran->rows.size());
    } else {
      outcome.add_rows(command_tag_rows(ran->command_tag).value_or(0));
    }
  }

  // 12. Failure: roll back and name the change.
  if (failure) {
    auto rolling = roll_back();
    co_await std::move(rolling);
    co_return fail(TableEditFailure::in_change_set(std::move(*failure), marker, changes));
  }

  // 11. Success.
  {
    auto finishing = capture_grid::Capture::finish(capture, write_journal::JournalConn::postgres(client));
    co_await std::move(finishing);
  }
  auto committing = client.simple_query("COMMIT");
  auto committed = co_await std::move(committing);
  if (state) state->open = false;
  // A COMMIT that fails leaves the server's outcome unknown to us: the
  // connection's driver reports a closed connection or the server answered
  // with an error (which ends the transaction either way).
  outcome.status = committed ? TableEditOutcomeStatus::committed : TableEditOutcomeStatus::uncertain;
  co_return outcome;
}

}  // namespace orvane::connections
