// The editor-transaction commands: begin, commit and rollback on a SQL
// editor's own session (control_editor_transaction), the reads of its
// server-side state (peek_editor_transaction never opens a session,
// get_editor_transaction may), and the release of editor sessions for good
// (release_sqlite_editors).
//
// The first three, in order: the editor's lifecycle guard for the profile
// (held until the reply is built, so a shutdown waits for it and a new one
// is refused once shutdown is reserved) -> the saved profile from the local
// store -> the connection manager.
//
// After a control on the server (settle_after_control): a commit or
// rollback that ended the transaction (or left its fate open) resolves the
// editor's "open" history rows of that generation on the blocking pool and,
// when a row changed or the update failed, emits "sql-history-changed";
// then the write journal settles the editor's entries. Neither turns the
// reply into a failure.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/sql_transactions.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/query_history/query_history.hpp"
#include "core/query_history/transaction_control.hpp"
#include "core/write_journal/capture_postgres.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::ControlSqlEditorTransactionRequest;
using contracts::GetSqlEditorTransactionRequest;
using contracts::SqlEditorTransactionSnapshot;
using contracts::SqlTransactionIdentity;

CommandError session_disconnected() {
  return {CommandErrorCode::sql_transaction_disconnected,
          "The database session is disconnected; transaction state cannot be confirmed."};
}

CommandError transaction_fault() {
  return {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement."};
}

runtime::Task<Result<std::shared_ptr<const profiles::SavedProfile>>> read_profile(CommandContext& context,
                                                                                  std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto read = [&stores, profile_id]() -> Result<std::shared_ptr<const profiles::SavedProfile>> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::make_shared<const profiles::SavedProfile>(std::move(*profile));
  };
  co_return co_await offload::blocking(std::move(read));
}

// The query history and the write journal learn how the control ended (see
// the file comment).
runtime::Task<void> settle_after_control(CommandContext& context, const ControlSqlEditorTransactionRequest& request,
                                         const SqlEditorTransactionSnapshot& snapshot) {
  const SqlTransactionIdentity& identity = request.identity;
  if (auto outcome = query_history::control_outcome(request.action, snapshot.resolution, snapshot.status)) {
    bool saved = false;
    bool changed = false;
    try {
      auto recording = query_history::record_transaction_control(
          context.app.try_state<profiles::ProfileStoreState>(), identity.editor_id, identity.generation, *outcome);
      auto recorded = co_await std::move(recording);
      saved = recorded.ok();
      changed = saved && *recorded > 0;
    } catch (...) {
      saved = false;
    }
    if (changed || !saved) {
      try {
        context.app.emit(query_history::kHistoryChangedEvent,
                         json::to_value(query_history::HistoryChanged{identity.profile_id, saved}));
      } catch (...) {
        // An event that cannot be sent changes nothing of the reply.
      }
    }
  }
  try {
    auto settling = capture_postgres::settle_control(context.app, identity, request.action, snapshot);
    co_await std::move(settling);
  } catch (...) {
    // The journal's failures are its own (printed there); never the reply's.
  }
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> control_editor_transaction(
    CommandContext& context, ControlSqlEditorTransactionRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto guard = co_await manager.lock_editor_lifecycle(request.identity.profile_id);
  if (!guard) co_return fail(std::move(guard).error());
  auto profile = co_await read_profile(context, request.identity.profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  auto controlling = manager.control_editor_transaction(request, *profile);
  auto snapshot = co_await std::move(controlling);
  if (!snapshot) co_return snapshot;
  auto settling = settle_after_control(context, request, *snapshot);
  co_await std::move(settling);
  co_return snapshot;
}

// The opening both reads share: guard, profile and the request checks.
// Answers the profile and whether it has a live session of its engine.
struct ReadOpening {
  shutdown::LifecycleGuard guard;
  std::shared_ptr<const profiles::SavedProfile> profile;
  bool has_live_session = false;
};

runtime::Task<Result<ReadOpening>> open_read(CommandContext& context, const GetSqlEditorTransactionRequest& request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto guard = co_await manager.lock_editor_lifecycle(request.profile_id);
  if (!guard) co_return fail(std::move(guard).error());
  auto profile = co_await read_profile(context, request.profile_id);
  if (!profile) co_return fail(std::move(profile).error());
  SqlTransactionIdentity identity{request.editor_id, request.profile_id, request.generation.value_or(std::string())};
  auto checking = manager.check_editor_transaction_request(std::move(identity), *profile);
  auto live = co_await std::move(checking);
  if (!live) co_return fail(std::move(live).error());
  co_return ReadOpening{std::move(*guard), std::move(*profile), *live};
}

runtime::Task<Result<std::optional<SqlEditorTransactionSnapshot>>> peek_editor_transaction(
    CommandContext& context, GetSqlEditorTransactionRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto opening = co_await open_read(context, request);
  if (!opening) co_return fail(std::move(opening).error());
  if (!opening->has_live_session) co_return fail(session_disconnected());
  std::optional<connections::EditorSession> session;
  {
    auto existing = co_await manager.existing_editor_session({request.profile_id, request.editor_id});
    if (!existing) co_return fail(std::move(existing).error());
    if (!*existing) co_return std::optional<SqlEditorTransactionSnapshot>();  // peeking never opens one
    session.emplace(std::move(**existing));
  }
  auto reading = session->transaction_state(request.editor_id);
  auto snapshot = co_await std::move(reading);
  if (!snapshot) co_return fail(std::move(snapshot).error());
  co_return std::optional<SqlEditorTransactionSnapshot>(std::move(*snapshot));
}

runtime::Task<Result<SqlEditorTransactionSnapshot>> get_editor_transaction(CommandContext& context,
                                                                           GetSqlEditorTransactionRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto opening = co_await open_read(context, request);
  if (!opening) co_return fail(std::move(opening).error());
  if (!request.generation) {
    if (!opening->has_live_session) co_return fail(session_disconnected());
    auto ensuring =
        manager.ensure_editor_session_besides_run(request.editor_id, request.profile_id, opening->profile);
    auto session = co_await std::move(ensuring);
    if (!session) co_return fail(std::move(session).error());
    auto reading = session->transaction_state(request.editor_id);
    co_return co_await std::move(reading);
  }
  SqlTransactionIdentity identity{request.editor_id, request.profile_id, *request.generation};
  auto finding = manager.existing_transaction_session(identity);
  auto session = co_await std::move(finding);
  if (session) {
    auto reading = session->transaction_state(request.editor_id);
    co_return co_await std::move(reading);
  }
  // A transaction lost with that very session is reported as such.
  auto asking = manager.has_lost_editor_transaction({request.profile_id, request.editor_id}, *request.generation);
  const bool lost = co_await std::move(asking);
  if (!lost) co_return fail(std::move(session).error());
  SqlEditorTransactionSnapshot snapshot;
  snapshot.identity = std::move(identity);
  snapshot.status = contracts::SqlTransactionStatus::disconnected;
  snapshot.revision = 0;
  snapshot.message = "Connection lost. Reconnect to continue.";
  co_return snapshot;
}

// Closes the listed editors' sessions for good (the registry's rules:
// ConnectionManager::release_sqlite_editors); answers null.
runtime::Task<Result<Unit>> release_sqlite_editors(CommandContext& context, std::vector<std::string> editor_ids) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto releasing = manager.release_sqlite_editors(std::move(editor_ids));
  auto released = co_await std::move(releasing);
  if (!released) co_return fail(std::move(released).error());
  co_return Unit{};
}

}  // namespace

void register_editor_transaction_commands(Registry& table) {
  table.async("control_editor_transaction", transaction_fault(), control_editor_transaction,
              Arg<ControlSqlEditorTransactionRequest>{"request"});
  table.async("peek_editor_transaction", transaction_fault(), peek_editor_transaction,
              Arg<GetSqlEditorTransactionRequest>{"request"});
  table.async("get_editor_transaction", transaction_fault(), get_editor_transaction,
              Arg<GetSqlEditorTransactionRequest>{"request"});
  table.async("release_sqlite_editors", transaction_fault(), release_sqlite_editors,
              Arg<std::vector<std::string>>{"editorIds"});
}

}  // namespace orvane::commands
