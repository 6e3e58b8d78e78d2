// Grid edits on a MySQL or MariaDB session (see grid_edits.hpp).
//
// On the connection, in order: the column, kind and storage-engine reads
// (no transaction) -> the deletes and inserts built in memory ->
// "START TRANSACTION" -> the capture's reads (a capture that fails to read
// rolls back and starts again without capture) -> updates, deletes,
// inserts -> "COMMIT" (committed, or uncertain when the COMMIT fails) or
// "ROLLBACK" on the first failing change.
//
// On a table whose storage engine cannot roll back, the changes written
// before a failure stay written; the failure then says how many.
#include "core/mysql/grid_edits.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "contracts/table_edits.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/postgres_grid_edits.hpp"
#include "core/mysql/edit_statements.hpp"
#include "core/table_edits/edit_columns.hpp"
#include "core/table_edits/edit_statements.hpp"
#include "core/text/unicode.hpp"
#include "core/write_journal/grid_capture.hpp"

namespace orvane::mysql {
namespace {

using contracts::TableEditChangeKind;
using contracts::TableEditChangeSet;
using contracts::TableEditFailedChange;
using contracts::TableEditFailure;
using contracts::TableEditOutcome;
using contracts::TableEditOutcomeStatus;

using table_edits::EditStatement;

CommandError no_update_permission() {
  return {CommandErrorCode::table_edit_permission_denied,
          "The connection does not have permission to update this table."};
}
CommandError views_read_only() {
  return {CommandErrorCode::table_edit_permission_denied, "Views are read-only here; no rows were changed."};
}
CommandError table_gone() { return {CommandErrorCode::table_not_found, "This table is no longer available."}; }
CommandError row_conflict() {
  return {CommandErrorCode::table_edit_conflict, "A row changed before these edits could be applied."};
}

TableEditFailure plain_failure(CommandError error) {
  return TableEditFailure{error.code(), error.message(), std::nullopt, 0};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t position = 0; position < text.size(); ++position) {
    if (ascii_lower(text[position]) != lower[position]) return false;
  }
  return true;
}

std::uint32_t saturated_add(std::uint32_t count, std::uint32_t more) {
  const std::uint32_t room = UINT32_MAX - count;
  return more > room ? UINT32_MAX : count + more;
}

}  // namespace

std::vector<std::vector<std::string>> whole_column_keys(const std::vector<EditRow>& key_rows) {
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  std::vector<std::string> partial;
  for (const auto& row : key_rows) {
    if (row.empty() || !row[0]) continue;
    const std::string& index = *row[0];
    if (row.size() < 3 || !row[1] || row[2]) {
      partial.push_back(index);
      continue;
    }
    if (keys.empty() || keys.back().first != index) keys.emplace_back(index, std::vector<std::string>{});
    keys.back().second.push_back(*row[1]);
  }
  std::vector<std::vector<std::string>> whole;
  for (auto& [index, columns] : keys) {
    if (std::find(partial.begin(), partial.end(), index) == partial.end()) whole.push_back(std::move(columns));
  }
  return whole;
}

bool names_a_key(const std::vector<std::string>& identity_columns, const std::vector<std::vector<std::string>>& keys) {
  auto lowered_sorted = [](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(text::ascii_lower(name));
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto wanted = lowered_sorted(identity_columns);
  if (wanted.empty() || std::adjacent_find(wanted.begin(), wanted.end()) != wanted.end()) return false;
  return std::any_of(keys.begin(), keys.end(), [&](const auto& key) { return lowered_sorted(key) == wanted; });
}

bool rolls_back(std::string_view engine) {
  for (std::string_view known : {"ndb", "innodb", "tokudb", "rocksdb", "ndbcluster"}) {
    if (same_ascii_lower(engine, known)) return true;
  }
  return false;
}

runtime::Task<connections::TableEditResult> apply_table_edits(EditConnection& connection,
                                                              connections::MysqlFlavour flavour,
                                                              const TableEditChangeSet& changes,
                                                              capture_grid::Capture::Slot& capture) {
  const std::vector<EditParam> names{changes.schema_name, changes.table_name};

  // 3. Columns.
  MysqlColumns columns;
  {
    auto reading = connection.query(std::string(kEditColumnsSql), names);
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(plain_failure(no_update_permission()));
    for (const auto& row : *rows) {
      if (row.size() < 2 || !row[0] || !row[1]) co_return fail(plain_failure(no_update_permission()));
      columns.emplace_back(*row[0], *row[1]);
    }
    if (columns.empty()) co_return fail(plain_failure(table_gone()));
  }

  // 4. Kind: views are refused; a missing row is still edited.
  {
    auto reading = connection.query(std::string(kTableKindSql), names);
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(plain_failure(no_update_permission()));
    if (!rows->empty() && !rows->front().empty() && rows->front()[0]) {
      const std::string& kind = *rows->front()[0];
      if (kind == "VIEW" || kind == "SYSTEM VIEW") co_return fail(plain_failure(views_read_only()));
    }
  }

  // 5. Storage engine: kept only when it cannot roll back; a failing read
  // is silent.
  std::optional<std::string> engine_note;
  {
    auto reading = connection.query(std::string(kTableEngineSql), names);
    auto rows = co_await std::move(reading);
    if (rows && !rows->empty() && !rows->front().empty() && rows->front()[0] && !rolls_back(*rows->front()[0])) {
      engine_note = *rows->front()[0];
    }
  }

  // 5b. Every row named by an update or a delete is named by one of the
  // table's unique keys, so that a statement can touch one row at most.
  {
    auto reading = connection.query(std::string(kTableKeysSql), names);
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(plain_failure(no_update_permission()));
    const auto keys = whole_column_keys(*rows);
    for (const auto& row : changes.rows) {
      if (!names_a_key(row.identity.columns, keys)) co_return fail(plain_failure(table_edits::invalid_edit()));
    }
    for (const auto& removed : changes.deletes) {
      if (!names_a_key(removed.identity.columns, keys)) co_return fail(plain_failure(table_edits::invalid_edit()));
    }
  }

  // 6. Deletes and inserts, built before anything is written.
  std::vector<EditStatement> deletes;
  std::vector<EditStatement> inserts;
  for (const auto& removed : changes.deletes) {
    auto built = build_mysql_delete(changes.schema_name, changes.table_name, removed, columns);
    if (!built) co_return fail(plain_failure(std::move(built).error()));
    deletes.push_back(std::move(*built));
  }
  for (const auto& insert : changes.inserts) {
    auto built = build_mysql_insert(changes.schema_name, changes.table_name, insert, columns);
    if (!built) co_return fail(plain_failure(std::move(built).error()));
    inserts.push_back(std::move(*built));
  }

  // 7. The capture describes the table.
  {
    auto preparing =
        capture_grid::Capture::prepare(capture, write_journal::JournalConn::mysql(connection), changes, flavour);
    co_await std::move(preparing);
  }

  // 8. Start.
  {
    auto starting = connection.execute_text("START TRANSACTION");
    auto started = co_await std::move(starting);
    if (!started) co_return fail(plain_failure(no_update_permission()));
  }
  auto roll_back = [&connection]() -> runtime::Task<void> {
    auto rolling = connection.execute_text("ROLLBACK");
    auto rolled = co_await std::move(rolling);
    (void)rolled;
  };

  // 9. The capture reads the rows before the write.
  {
    auto beginning = capture_grid::Capture::begin(capture, write_journal::JournalConn::mysql(connection),
                                                  "START TRANSACTION", "ROLLBACK");
    auto begun = co_await std::move(beginning);
    if (!begun) {
      auto rolling = roll_back();
      co_await std::move(rolling);
      co_return fail(plain_failure(no_update_permission()));
    }
  }

  TableEditOutcome outcome;
  std::uint32_t written = 0;
  std::optional<TableEditFailedChange> marker;
  std::optional<CommandError> failure;

  // Runs an update or a delete and checks that it matched exactly one row.
  auto run_guarded = [&](EditStatement statement) -> runtime::Task<Status<>> {
    auto running = connection.execute(std::move(statement.sql), std::move(statement.params));
    auto ran = co_await std::move(running);
    if (!ran) co_return fail(mysql_edit_rejection(ran.error()));
    const std::optional<std::uint64_t> affected = ran->affected_rows;
    if (!affected || *affected == 0) co_return fail(row_conflict());
    written = saturated_add(written, 1);
    if (*affected != 1) co_return fail(row_conflict());
    outcome.add_rows(1);
    co_return ok();
  };

  // 10. Updates.
  for (std::size_t index = 0; index < changes.rows.size() && !failure; ++index) {
    marker = TableEditFailedChange{TableEditChangeKind::update, index};
    auto built = build_mysql_update(changes.schema_name, changes.table_name, changes.rows[index], columns);
    if (!built) {
      failure = std::move(built).error();
      break;
    }
    auto running = run_guarded(std::move(*built));
    auto ran = co_await std::move(running);
    if (!ran) failure = std::move(ran).error();
  }

  // 11. Deletes.
  for (std::size_t index = 0; index < deletes.size() && !failure; ++index) {
    marker = TableEditFailedChange{TableEditChangeKind::delete_, index};
    auto running = run_guarded(std::move(deletes[index]));
    auto ran = co_await std::move(running);
    if (!ran) failure = std::move(ran).error();
  }

  // 12. Inserts: the affected count is not checked.
  for (std::size_t index = 0; index < inserts.size() && !failure; ++index) {
    marker = TableEditFailedChange{TableEditChangeKind::insert, index};
    auto running = connection.execute(std::move(inserts[index].sql), std::move(inserts[index].params));
    auto ran = co_await std::move(running);
    if (!ran) {
      failure = mysql_edit_rejection(ran.error());
      break;
    }
    written = saturated_add(written, 1);
    if (capture && capture->active()) {
      if (auto reason = capture->note_insert(changes.inserts[index], ran->insert_id)) capture->fail(std::move(*reason));
    }
    outcome.add_rows(1);
  }

  // 14. Failure.
  if (failure) {
    auto rolling = roll_back();
    co_await std::move(rolling);
    TableEditFailure failed = TableEditFailure::in_change_set(std::move(*failure), marker, changes);
    if (engine_note) failed = TableEditFailure::with_kept_changes(std::move(failed), written, *engine_note);
    co_return fail(std::move(failed));
  }

  // 13. Success.
  {
    auto finishing = capture_grid::Capture::finish(capture, write_journal::JournalConn::mysql(connection));
    co_await std::move(finishing);
  }
  auto committing = connection.execute_text("COMMIT");
  auto committed = co_await std::move(committing);
  outcome.status = committed ? TableEditOutcomeStatus::committed : TableEditOutcomeStatus::uncertain;
  co_return outcome;
}

}  // namespace orvane::mysql

namespace orvane::connections {

runtime::Task<TableEditResult> LiveMysqlSession::apply_table_edits_journaled(
    const contracts::TableEditChangeSet& changes, capture_grid::Capture::Slot& capture) {
  using contracts::TableEditFailure;
  // 1. Read-only, then the generation.
  if (read_only) {
    co_return fail(TableEditFailure{CommandErrorCode::connection_locked,
                                    "This connection is locked and only read-only SQL can run.", std::nullopt, 0});
  }
  if (generation != changes.session_generation) {
    co_return fail(TableEditFailure{CommandErrorCode::table_edit_schema_changed,
                                    "The table schema or connection changed; refresh before applying edits.",
                                    std::nullopt, 0});
  }
  // 2. The connection, held until the call ends.
  auto taking = usable_conn();
  auto taken = co_await std::move(taking);
  if (!taken) {
    const CommandError& error = taken.error();
    co_return fail(TableEditFailure{error.code(), error.message(), std::nullopt, 0});
  }
  auto held = std::move(*taken);
  auto* connection = dynamic_cast<orvane::mysql::EditConnection*>(held.second.get());
  if (connection == nullptr) {
    // A driver that cannot run parameterised statements cannot edit.
    co_return fail(TableEditFailure{CommandErrorCode::connection_unavailable,
                                    "Orvane could not connect to the MySQL server.", std::nullopt, 0});
  }
  // A call given up half way (its task destroyed) may leave a transaction
  // open on the connection: the session is then closed, so the next lookup
  // drops it instead of lending the connection on.
  struct CloseUnlessFinished {
    std::atomic<bool>& closed;
    bool finished = false;
    ~CloseUnlessFinished() {
      if (!finished) closed.store(true);
    }
  } watch{closed};
  auto applying = orvane::mysql::apply_table_edits(*connection, flavour, changes, capture);
  auto result = co_await std::move(applying);
  watch.finished = true;
  co_return result;
}

}  // namespace orvane::connections
