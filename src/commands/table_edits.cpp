// apply_table_edits: one batch of grid edits of one table, applied in one
// database transaction on the profile's live session.
//
// In order, a failure of the first three ending the command:
//   the profile's life-cycle guard -> the local store -> the saved profile
//   -> the history texts taken out, the change set copied, the journal's
//      grid capture created
//   -> ConnectionManager::apply_table_edits_journaled
//   -> the history runs recorded, "sql-history-changed" ("saved": whether
//      the recording worked)
//   -> the capture turned into a journal entry and stored
//   -> the reply: the outcome with the entry's reference, or the rejection.
// Every failure is rejected as a TableEditFailure (its JSON form: "code",
// "message", and "failedChange"/"keptChanges" when known). The history and
// the journal never change the result; both run while the life-cycle guard
// is held, so a shutdown waits for them.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/table_edits.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/table_edits_apply.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/query_history/query_history.hpp"
#include "core/query_history/table_edit_runs.hpp"
#include "core/write_journal/grid_capture.hpp"

namespace orvane::commands {

// The rejection of apply_table_edits: a TableEditFailure in its JSON form.
struct TableEditRejection {
  contracts::TableEditFailure failure;
};

}  // namespace orvane::commands

namespace orvane::json {
template <>
struct Codec<commands::TableEditRejection> {
  static Value write(const commands::TableEditRejection& rejection) { return rejection.failure.to_json(); }
};
}  // namespace orvane::json

namespace orvane::commands {
namespace {

using contracts::ApplyTableEditsRequest;
using contracts::TableEditFailure;
using write_journal::JournaledTableEditOutcome;

CommandError edit_fault() {
  return {CommandErrorCode::table_edit_constraint_failed, "The database rejected one or more table edits."};
}

TableEditRejection rejection(const CommandError& error) { return {connections::edit_failure(error)}; }

runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> read_profile(
    std::shared_ptr<profiles::ProfileStoreState> stores, std::string profile_id) {
  auto read = [stores, profile_id]() -> Result<std::shared_ptr<const profiles::SavedProfile>> {
    if (!stores) return fail(profile_store_unavailable());
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::make_shared<const profiles::SavedProfile>(std::move(*profile));
  };
  co_return co_await offload::blocking(std::move(read));
}

runtime::Task<Result<JournaledTableEditOutcome, TableEditRejection>> apply_table_edits(CommandContext& context,
                                                                                       ApplyTableEditsRequest request) {
  auto app = context.app.shared_from_this();
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto stores = context.app.try_state<profiles::ProfileStoreState>();
  const std::string profile_id = request.changes.profile_id;

  // 2. The life-cycle guard, held until the reply.
  auto entering = manager.lock_editor_lifecycle(profile_id);
  auto guard = co_await std::move(entering);
  if (!guard) co_return fail(rejection(guard.error()));

  // 3-4. The local store and the saved profile.
  auto loading = read_profile(stores, profile_id);
  auto profile = co_await std::move(loading);
  if (!profile) co_return fail(rejection(profile.error()));

  // 5. History texts, the change set's copy and the capture.
  std::vector<std::string> history_sql = std::move(request.history_sql);
  request.history_sql.clear();
  const contracts::TableEditChangeSet changes = request.changes;
  std::optional<write_journal::GridCapture> capture =
      write_journal::grid_capture(context.app, **profile, changes, history_sql);

  // 6. The application.
  auto applying = manager.apply_table_edits_journaled(request, *profile, capture);
  auto result = co_await std::move(applying);

  // 7. The query history and its event.
  std::vector<query_history::TableEditRun> runs = query_history::table_edit_runs(changes, history_sql, result);
  if (!runs.empty()) {
    bool saved = false;
    try {
      auto recording = query_history::record_table_edits(stores, profile_id, std::move(runs));
      saved = (co_await std::move(recording)).ok();
    } catch (...) {
      saved = false;
    }
    try {
      const query_history::HistoryChanged changed{profile_id, saved};
      app->emit(query_history::kHistoryChangedEvent, Json::parse(json::write(changed)));
    } catch (...) {
      // An event that cannot be sent changes nothing.
    }
  }

  // 8. The journal entry.
  std::optional<write_journal::JournalRef> journal;
  if (capture) {
    write_journal::CaptureOutcome outcome = write_journal::CaptureOutcome::failed;
    if (result) {
      outcome = result->status == contracts::TableEditOutcomeStatus::committed ? write_journal::CaptureOutcome::committed
                                                                               : write_journal::CaptureOutcome::uncertain;
    }
    std::optional<write_journal::GridCapture> taken = std::move(capture);
    capture.reset();
    if (auto entry = std::move(*taken).into_entry(outcome)) {
      journal = write_journal::store_entry(context.app, std::move(*entry));
    }
  }

  // 9-10. The reply (the guard and the profile go with the frame).
  if (!result) co_return fail(TableEditRejection{std::move(result).error()});
  JournaledTableEditOutcome reply;
  reply.status = result->status;
  reply.rows_affected = result->rows_affected;
  if (journal) reply.journal = std::move(*journal);
  co_return reply;
}

}  // namespace

void register_table_edit_commands(Registry& table) {
  table.async("apply_table_edits", edit_fault(), apply_table_edits, Arg<ApplyTableEditsRequest>{"changes"});
}

}  // namespace orvane::commands
