// The commands of SQLite editor completion and the SQL Server editor
// database.
//
// list_sqlite_editor_completion reads, on the editor's own SQLite
// connection, the relations and columns of its main and temp schemas. It
// holds the editor lifecycle guard for the profile for its whole length,
// never opens a session, and never waits for the connection: a running job
// on the editor or a held connection lock refuses at once.
//
// get_sqlserver_editor_database answers the database a SQL Server editor
// last recorded, from the editor-session map alone; anything else is null.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/completion.hpp"
#include "contracts/engine_capabilities.hpp"
#include "contracts/sql_transactions.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::commands {
namespace {

using contracts::SqliteEditorCompletionSnapshot;
using contracts::SqlTransactionIdentity;

CommandError completion_fault() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

runtime::Task<Result<std::string>> read_engine(CommandContext& context, std::string profile_id) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto read = [&stores, profile_id]() -> Result<std::string> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto profile = (*store)->get_profile(profile_id);
    if (!profile) return fail(std::move(profile).error());
    return std::move(profile->engine);
  };
  co_return co_await offload::blocking(std::move(read));
}

runtime::Task<Result<SqliteEditorCompletionSnapshot>> list_sqlite_editor_completion(CommandContext& context,
                                                                                    SqlTransactionIdentity identity) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto guard = co_await manager.lock_editor_lifecycle(identity.profile_id);
  if (!guard) co_return fail(std::move(guard).error());

  auto engine = co_await read_engine(context, identity.profile_id);
  if (!engine) co_return fail(std::move(engine).error());
  const auto* capabilities = contracts::engine_capabilities(*engine);
  if (*engine != "sqlite" || !capabilities || !capabilities->sql_completion) co_return fail(unsupported_engine());

  auto finding = manager.existing_transaction_session(identity);
  auto session = co_await std::move(finding);
  if (!session) co_return fail(std::move(session).error());

  auto asking = manager.has_running_job_on_generation(identity.generation);
  const bool running = co_await std::move(asking);
  if (running) co_return fail(connections::sqlite_editor_running());

  auto sqlite = session->sqlite();
  if (!sqlite) co_return fail(unsupported_engine());

  std::shared_ptr<connections::SqliteSqlSession::Slot> slot = sqlite->slot();
  auto held = slot->lock.try_lock();
  if (!held) co_return fail(connections::sqlite_editor_running());

  SqlTransactionIdentity reply_identity = sqlite->identity(identity.editor_id);
  const bool locked = sqlite->read_only();
  // The blocking read owns the lock until it ends, even when this task is
  // dropped while it runs.
  auto owned_lock = std::make_shared<runtime::AsyncMutex::Guard>(std::move(*held));
  auto read = [slot, owned_lock, reply_identity, locked]() mutable {
    auto snapshot = connections::SqliteSqlSession::completion(slot->connection, std::move(reply_identity), locked);
    owned_lock->unlock();
    return snapshot;
  };
  auto reading = offload::blocking(std::move(read));
  std::optional<Result<SqliteEditorCompletionSnapshot>> outcome;
  try {
    outcome.emplace(co_await std::move(reading));
  } catch (const std::exception&) {
    outcome.reset();
  }
  if (!outcome) co_return fail(completion_fault());
  co_return std::move(*outcome);
}

runtime::Task<Result<std::optional<std::string>>> get_sqlserver_editor_database(CommandContext& context,
                                                                                std::string profile_id,
                                                                                std::string editor_id) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto peeking = manager.peek_editor_session({std::move(profile_id), std::move(editor_id)});
  auto session = co_await std::move(peeking);
  if (!session) co_return std::optional<std::string>();
  const auto* sqlserver = std::get_if<std::shared_ptr<connections::SqlServerSqlSession>>(&session->alternatives());
  if (!sqlserver || !*sqlserver) co_return std::optional<std::string>();
  co_return (*sqlserver)->current_database();
}

}  // namespace

void register_editor_catalog_commands(Registry& table) {
  table.async("list_sqlite_editor_completion", completion_fault(), list_sqlite_editor_completion,
              Arg<SqlTransactionIdentity>{"identity"});
  table.async("get_sqlserver_editor_database", completion_fault(), get_sqlserver_editor_database,
              Arg<std::string>{"profileId"}, Arg<std::string>{"editorId"});
}

}  // namespace orvane::commands
