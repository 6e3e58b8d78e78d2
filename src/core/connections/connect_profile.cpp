// Connecting a saved profile (ensure_saved_profile):
//
//   note activity -> connect lock -> evict lost sessions -> drop a closed
//   MySQL/MariaDB or SQL Server session -> reuse: first map holding the profile (PostgreSQL,
//   MySQL, SQLite, SQL Server, DuckDB) answers connected
//   -> otherwise open by engine (exact text):
//        "mysql"/"mariadb"  opener(request, locked, database required)
//        "sqlite"           sample file if it is the sample, then the opener
//        "sqlserver"        opener(request, false, database required),
//                           read-only set after when locked
//        "duckdb"           refused
//        anything else      PostgreSQL opener(request, locked)
//   -> register with a new generation -> connected.
//
// No registry mutex is held across an opener or the sample file; the
// connect lock is held throughout and released on every way out.
#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/sample_database/sample_database.hpp"

namespace orvane::connections {
namespace {

using contracts::ProfileConnectionState;
using contracts::ProfileConnectionStatus;

CommandError duckdb_refused() {
  return {CommandErrorCode::connection_invalid_input,
          "This version of Orvane can't open DuckDB, Parquet, CSV or JSON files yet."};
}

CommandError sample_not_prepared() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not prepare the sample database."};
}

template <class Map>
runtime::Task<bool> holds(Guarded<Map>& guarded, const std::string& profile_id) {
  auto held = co_await guarded.mutex.lock();
  co_return guarded.value.contains(profile_id);
}

}  // namespace

runtime::Task<Result<ProfileConnectionStatus>> ConnectionManager::ensure_saved_profile(
    std::shared_ptr<const profiles::SavedProfile> profile) {
  const std::string profile_id = profile->id;
  note_activity(profile_id);
  const auto lock = co_await connect_lock(profile_id);
  auto connecting = co_await lock->lock();

  co_await evict_lost_postgres_sessions(profile_id);
  // The lookups drop a session whose connection failed for good, so a
  // closed MySQL/MariaDB or SQL Server session is opened again instead of
  // being reported connected.
  co_await mysql_session(profile_id);
  co_await sqlserver_session(profile_id);

  // Each map under its own mutex, one after the other; awaited into locals
  // (g++ 12 and co_await inside conditions).
  bool reused = co_await holds(postgres_sessions_, profile_id);
  if (!reused) reused = co_await holds(mysql_sessions_, profile_id);
  if (!reused) reused = co_await holds(sqlite_sessions_, profile_id);
  if (!reused) reused = co_await holds(sqlserver_sessions_, profile_id);
  if (!reused) reused = co_await holds(duckdb_sessions_, profile_id);
  if (reused) co_return ProfileConnectionStatus{profile_id, ProfileConnectionState::connected, std::nullopt};

  const std::string& engine = profile->engine;
  if (engine == "mysql" || engine == "mariadb") {
    const auto& opener = engine == "mysql" ? openers_.mysql : openers_.mariadb;
    std::optional<Result<PreparedMysqlConnection>> prepared;
    {
      auto opening = opener(profile->connection_request(), profile->locked, true);
      prepared.emplace(co_await std::move(opening));
    }
    if (!*prepared) co_return fail(std::move(*prepared).error());
    auto registering = register_mysql_prepared(std::move(**prepared), profile_id);
    co_return co_await std::move(registering);
  }
  if (engine == "sqlite") {
    if (is_sample_database(profile->database_name)) {
      auto sample_path = std::filesystem::path(profile->database_name);
      auto prepare = [sample_path] { return sample_database::ensure_sample_file(sample_path); };
      auto made = co_await run_blocking<Status<>>(std::move(prepare));
      if (!made) co_return fail(sample_not_prepared());
      if (!*made) co_return fail(std::move(*made).error());
    }
    std::optional<Result<PreparedSqliteConnection>> prepared;
    {
      auto opening = openers_.sqlite(Secret::from_text(profile->database_name), profile->locked);
      prepared.emplace(co_await std::move(opening));
    }
    if (!*prepared) co_return fail(std::move(*prepared).error());
    auto registering = register_sqlite_prepared(std::move(**prepared), profile_id);
    co_return co_await std::move(registering);
  }
  if (engine == "sqlserver") {
    std::optional<Result<PreparedSqlServerConnection>> prepared;
    {
      auto opening = openers_.sqlserver(profile->connection_request(), false, true);
      prepared.emplace(co_await std::move(opening));
    }
    if (!*prepared) co_return fail(std::move(*prepared).error());
    if (profile->locked) (*prepared)->read_only = true;
    auto registering = register_sqlserver_prepared(std::move(**prepared), profile_id);
    co_return co_await std::move(registering);
  }
  if (engine == "duckdb") co_return fail(duckdb_refused());

  std::optional<Result<PreparedPostgresConnection>> prepared;
  {
    auto opening = openers_.postgres(profile->connection_request(), profile->locked);
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  auto registering = register_prepared(std::move(**prepared), profile_id);
  co_return co_await std::move(registering);
}

runtime::Task<Result<PreparedPostgresConnection>> ConnectionManager::prepare_postgres_connection(
    contracts::PostgresConnectionRequest request) {
  auto opening = openers_.postgres(std::move(request), false);
  co_return co_await std::move(opening);
}

}  // namespace orvane::connections
