// Saving connection profiles of every engine: save_postgres_profile,
// save_mysql_profile, save_mariadb_profile, save_sqlserver_profile and
// save_sqlite_profile. Saving is connecting: a profile reaches the store
// only after a fresh connection with its settings has opened, and that very
// connection becomes the profile's live session.
//
//    1 secure storage must be "secured"      SecureStorageManager::require_secured
//    2 blank secrets from the stored profile reuse_saved_ssh_secret (server engines)
//    3 fresh connection, read-only off       the engine's opener
//    4 SQLite: the canonical path replaces the typed one, then the store's request
//    5 profile id: the request's, else a new UUID
//    6 change lock, held until the reply     ConnectionManager::lock_profile_change
//    7 no SQLite editor of the profile busy  ConnectionManager::check_sqlite_profile_change
//    8 store write                           ProfileStore::save_profile
//    9 store read                            ProfileStore::get_profile
//   10 the profile's old sessions end        ConnectionManager::reset_profile_sessions
//   11 locked profile: read-only             PostgreSQL statement, MySQL/MariaDB
//                                            set_read_only, else the prepared flag
//   12 the opened connection is registered   register_*_prepared
//   13 SavedProfileResult
//
// A failure before 8 leaves everything as it was; the connection of step 3
// closes when its prepared form is dropped, on every way out. Store work runs
// on the blocking pool (the store gate and the store's mutex block).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/secret_reuse.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/uuid.hpp"
#include "core/text/unicode.hpp"

namespace orvane::commands {
namespace {

using connections::ConnectionManager;
using connections::PreparedMysqlConnection;
using connections::PreparedPostgresConnection;
using connections::PreparedSqliteConnection;
using connections::PreparedSqlServerConnection;
using contracts::PostgresConnectionRequest;
using contracts::ProfileConnectionStatus;
using contracts::SavedProfileResult;
using contracts::SavePostgresProfileRequest;
using contracts::SaveSqliteProfileRequest;

// What each engine's save does differently: its identifier, how it opens,
// how a locked profile's connection is made read-only, how it registers.

struct PostgresSave {
  using Prepared = PreparedPostgresConnection;
  static constexpr std::string_view engine = "postgresql";

  static runtime::Task<Result<Prepared>> open(ConnectionManager& manager, PostgresConnectionRequest request) {
    auto opening = manager.prepare_postgres_connection(std::move(request));
    co_return co_await std::move(opening);
  }
  static runtime::Task<Status<>> make_read_only(Prepared& prepared) {
    auto setting = prepared.client->simple_batch("SET default_transaction_read_only = on");
    auto set = co_await std::move(setting);
    // The driver's own error is not shown: the save words it for the engine.
    if (!set) {
      co_return fail(
          CommandError(CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.")
              .for_engine("postgresql"));
    }
    co_return ok();
  }
  static runtime::Task<ProfileConnectionStatus> enroll(ConnectionManager& manager, Prepared prepared,
                                                       std::string profile_id) {
    auto registering = manager.register_prepared(std::move(prepared), std::move(profile_id));
    co_return co_await std::move(registering);
  }
};

template <bool Mariadb>
struct MysqlSave {
  using Prepared = PreparedMysqlConnection;
  static constexpr std::string_view engine = Mariadb ? "mariadb" : "mysql";

  static runtime::Task<Result<Prepared>> open(ConnectionManager& manager, PostgresConnectionRequest request) {
    const auto& opener = Mariadb ? manager.openers().mariadb : manager.openers().mysql;
    auto opening = opener(std::move(request), false, true);
    co_return co_await std::move(opening);
  }
  static runtime::Task<Status<>> make_read_only(Prepared& prepared) {
    auto setting = prepared.set_read_only();
    co_return co_await std::move(setting);
  }
  static runtime::Task<ProfileConnectionStatus> enroll(ConnectionManager& manager, Prepared prepared,
                                                       std::string profile_id) {
    auto registering = manager.register_mysql_prepared(std::move(prepared), std::move(profile_id));
    co_return co_await std::move(registering);
  }
};

struct SqlServerSave {
  using Prepared = PreparedSqlServerConnection;
  static constexpr std::string_view engine = "sqlserver";

  static runtime::Task<Result<Prepared>> open(ConnectionManager& manager, PostgresConnectionRequest request) {
    auto opening = manager.openers().sqlserver(std::move(request), false, true);
    co_return co_await std::move(opening);
  }
  // The live session keeps the flag; no statement is sent.
  static runtime::Task<Status<>> make_read_only(Prepared& prepared) {
    prepared.read_only = true;
    co_return ok();
  }
  static runtime::Task<ProfileConnectionStatus> enroll(ConnectionManager& manager, Prepared prepared,
                                                       std::string profile_id) {
    auto registering = manager.register_sqlserver_prepared(std::move(prepared), std::move(profile_id));
    co_return co_await std::move(registering);
  }
};

struct SqliteSave {
  using Prepared = PreparedSqliteConnection;
  static constexpr std::string_view engine = "sqlite";

  static runtime::Task<Status<>> make_read_only(Prepared& prepared) {
    prepared.read_only = true;
    co_return ok();
  }
  static runtime::Task<ProfileConnectionStatus> enroll(ConnectionManager& manager, Prepared prepared,
                                                       std::string profile_id) {
    auto registering = manager.register_sqlite_prepared(std::move(prepared), std::move(profile_id));
    co_return co_await std::move(registering);
  }
};

// Step 1.
runtime::Task<Status<>> require_secured(CommandContext& context) {
  auto& secure = context.app.state<profiles::SecureStorageManager>();
  // Waits for the start-up preparation of secure storage: blocking.
  auto check = [&secure]() -> Status<> { return secure.require_secured(); };
  co_return co_await offload::blocking(std::move(check));
}

// Step 2: fills the request's blank secrets from the stored profile where
// their endpoints are unchanged (core/profiles/secret_reuse.hpp). Reads the
// store only when a secret of an update is blank; its errors end the save.
runtime::Task<Status<>> reuse_saved_ssh_secret(SavePostgresProfileRequest& request,
                                               profiles::ProfileStoreState& stores, std::string_view engine) {
  if (!profiles::needs_saved_secrets(request, engine)) co_return ok();
  auto fill = [&request, &stores, engine]() -> Status<> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto stored = (*store)->get_profile(*request.profile_id);
    if (!stored) return fail(std::move(stored).error());
    profiles::fill_saved_secrets(request, *stored, engine);
    return ok();
  };
  co_return co_await offload::blocking(std::move(fill));
}

// What steps 8 and 9 give.
struct StoredSave {
  profiles::ProfilePlacement placement;
  profiles::SavedProfile profile;
};

// Steps 5 to 13, once the connection has opened.
template <class Save>
runtime::Task<Result<SavedProfileResult>> store_and_register(CommandContext& context,
                                                             SavePostgresProfileRequest storage_request,
                                                             typename Save::Prepared prepared) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<ConnectionManager>();

  const std::string profile_id =
      storage_request.profile_id ? *storage_request.profile_id : profiles::new_tag_uuid_v4();

  // Held until the reply: the profile is written and re-registered under it.
  auto change = co_await manager.lock_profile_change(profile_id);
  if (!change) co_return fail(std::move(change).error());
  auto settled = co_await manager.check_sqlite_profile_change(profile_id);
  if (!settled) co_return fail(std::move(settled).error());

  const std::string_view engine = Save::engine;
  bool written = false;
  auto write = [&stores, &storage_request, &profile_id, engine, &written]() -> Result<StoredSave> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto placement = (*store)->save_profile(storage_request, profile_id, engine);
    if (!placement) return fail(std::move(placement).error());
    written = true;
    // The gate again: a reset may have installed another store meanwhile.
    auto again = stores.get();
    if (!again) return fail(std::move(again).error());
    auto profile = (*again)->get_profile(placement->profile_id);
    if (!profile) return fail(std::move(profile).error());
    return StoredSave{std::move(*placement), std::move(*profile)};
  };
  auto stored = co_await offload::blocking(std::move(write));
  if (!stored) {
    // The new settings are stored although the read-back failed: sessions
    // still open with the old ones must not outlive them.
    if (written) co_await manager.reset_profile_sessions(profile_id);
    co_return fail(std::move(stored).error());
  }

  co_await manager.reset_profile_sessions(profile_id);

  if (stored->profile.locked) {
    auto locking = Save::make_read_only(prepared);
    auto locked = co_await std::move(locking);
    if (!locked) co_return fail(std::move(locked).error());
  }

  auto enrolling = Save::enroll(manager, std::move(prepared), stored->profile.id);
  ProfileConnectionStatus status = co_await std::move(enrolling);
  SavedProfileResult result{stored->placement.profile_id, stored->placement.workspace_id,
                            stored->placement.environment_id, std::move(status)};
  co_return std::move(result);
}

template <class Save>
runtime::Task<Result<SavedProfileResult>> save_server_profile(CommandContext& context,
                                                              SavePostgresProfileRequest request) {
  auto& stores = context.app.state<profiles::ProfileStoreState>();
  auto& manager = context.app.state<ConnectionManager>();

  auto secured = co_await require_secured(context);
  if (!secured) co_return fail(std::move(secured).error());

  auto reusing = reuse_saved_ssh_secret(request, stores, Save::engine);
  auto reused = co_await std::move(reusing);
  if (!reused) co_return fail(std::move(reused).error());

  auto opening = Save::open(manager, request.connection.clone());
  auto prepared = co_await std::move(opening);
  if (!prepared) co_return fail(std::move(prepared).error());

  auto finishing = store_and_register<Save>(context, std::move(request), std::move(*prepared));
  co_return co_await std::move(finishing);
}

runtime::Task<Result<SavedProfileResult>> save_sqlite_profile(CommandContext& context,
                                                              SaveSqliteProfileRequest request) {
  auto& manager = context.app.state<ConnectionManager>();

  auto secured = co_await require_secured(context);
  if (!secured) co_return fail(std::move(secured).error());

  auto opening = manager.openers().sqlite(Secret::from_text(request.connection.path), false);
  auto prepared = co_await std::move(opening);
  if (!prepared) co_return fail(std::move(prepared).error());

  // The file the opener found, not the text the user typed.
  contracts::wipe_text(request.connection.path);
  request.connection.path = text::to_utf8_lossy(prepared->path.string());
  SavePostgresProfileRequest storage_request = std::move(request).into_storage_request();

  auto finishing = store_and_register<SqliteSave>(context, std::move(storage_request), std::move(*prepared));
  co_return co_await std::move(finishing);
}

}  // namespace

void register_profile_save_commands(Registry& table) {
  const auto request = Arg<SavePostgresProfileRequest>{"request"};
  table.async("save_postgres_profile", profile_store_unavailable(), save_server_profile<PostgresSave>, request);
  table.async("save_mysql_profile", profile_store_unavailable(), save_server_profile<MysqlSave<false>>, request);
  table.async("save_mariadb_profile", profile_store_unavailable(), save_server_profile<MysqlSave<true>>, request);
  table.async("save_sqlserver_profile", profile_store_unavailable(), save_server_profile<SqlServerSave>, request);
  table.async("save_sqlite_profile", profile_store_unavailable(), save_sqlite_profile,
              Arg<SaveSqliteProfileRequest>{"request"});
}

}  // namespace orvane::commands
