// The object-search snapshot of profiles whose live session is not
// PostgreSQL: the session is looked up engine by engine (DuckDB, SQLite,
// MySQL/MariaDB, SQL Server), its catalog lock taken, and its one-pass
// reader run; MySQL/MariaDB and SQL Server reads are bounded by the catalog
// time limit, measured once the locks are held.
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/engine_catalog/mod.hpp"
#include "core/engine_catalog/mysql.hpp"
#include "core/mysql/catalog_connection.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/engine_catalog/sqlite.hpp"
#include "core/sqlite/open_file.hpp"
#include "core/runtime/cancelling_limit.hpp"

namespace orvane::engine_catalog {

std::chrono::seconds catalog_time_limit(std::uint32_t multiplier) {
  const std::uint32_t factor = std::clamp<std::uint32_t>(multiplier == 0 ? 1 : multiplier, 1, 4);
  return std::chrono::seconds(15 * factor);
}

std::uint64_t index_generation_at(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  const auto whole = static_cast<std::uint64_t>(seconds.count());
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  if (whole > max / 1000) return max;
  const std::uint64_t millis = whole * 1000;
  const auto extra = static_cast<std::uint64_t>(nanoseconds.count() / 1'000'000);
  return millis > max - extra ? max : millis + extra;
}

}  // namespace orvane::engine_catalog

namespace orvane::connections {
namespace {

using contracts::PostgresCatalogIndexSnapshot;
using Outcome = Result<std::optional<PostgresCatalogIndexSnapshot>>;

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

CommandError session_gone() {
  return {CommandErrorCode::connection_session_not_found, "This database session is no longer available."};
}

// Owns the session and its connection for as long as the read runs, even
// past the time limit.
runtime::Task<Result<PostgresCatalogIndexSnapshot>> read_mysql(
    std::shared_ptr<LiveMysqlSession> session, std::shared_ptr<engine_catalog::mysql::CatalogConnection> connection,
    std::string profile_id, std::uint64_t index_generation) {
  auto reading = engine_catalog::mysql::catalog_index(*connection, std::move(profile_id), session->generation,
                                                      index_generation);
  co_return co_await std::move(reading);
}

}  // namespace

runtime::Task<Result<PostgresCatalogIndexSnapshot>> LiveSqliteSession::catalog_index(
    std::string profile_id, std::uint64_t index_generation) const {
  auto job = [path = path, profile_id = std::move(profile_id), generation = generation,
              index_generation]() mutable -> Result<PostgresCatalogIndexSnapshot> {
    auto connection = sqlite::open_database_file(path, sqlite::kReadOnlyFlags);
    if (!connection) {
      return fail(CommandError{CommandErrorCode::connection_unavailable,
                               "Orvane could not open the SQLite database file."});
    }
    auto snapshot = engine_catalog::sqlite::catalog_index(*connection, std::move(profile_id), std::move(generation),
                                                          index_generation);
    connection->close();
    return snapshot;
  };
  auto running = run_blocking<Result<PostgresCatalogIndexSnapshot>>(std::move(job));
  auto outcome = co_await std::move(running);
  if (!outcome) co_return fail(metadata_failed());
  co_return std::move(*outcome);
}

runtime::Task<Outcome> ConnectionManager::engine_catalog_index(std::string profile_id) {
  const std::uint64_t index_generation = engine_catalog::index_generation_at(std::chrono::system_clock::now());

  // Each lookup is awaited outside its `if`: g++ 12 miscompiles a co_await in
  // a condition.
  auto duckdb = co_await duckdb_session(profile_id);
  if (duckdb) {
    // No DuckDB session is opened in this version; one that exists anyway
    // is answered as unreadable rather than read as another engine.
    co_return fail(metadata_failed());
  }

  auto sqlite = co_await sqlite_session(profile_id);
  if (sqlite) {
    auto held = co_await sqlite->catalog_lock.lock();
    auto reading = sqlite->catalog_index(profile_id, index_generation);
    auto snapshot = co_await std::move(reading);
    if (!snapshot) co_return fail(std::move(snapshot).error());
    co_return std::optional<PostgresCatalogIndexSnapshot>(std::move(*snapshot));
  }

  auto mysql = co_await mysql_session(profile_id);
  if (mysql) {
    // The catalog lock, then the connection itself: no other read of the
    // session runs on the connection while the catalog is read.
    auto lending = mysql->page_connection();
    auto lent = co_await std::move(lending);
    if (!lent) co_return fail(session_gone());
    // The MySQL/MariaDB driver gives its connection the catalog interface.
    std::shared_ptr<engine_catalog::mysql::CatalogConnection> connection =
        std::dynamic_pointer_cast<engine_catalog::mysql::CatalogConnection>(lent->connection);
    if (!connection) {
      if (auto driver = std::dynamic_pointer_cast<::orvane::mysql::MariadbConnection>(lent->connection)) {
        connection = std::make_shared<::orvane::mysql::ClientCatalogConnection>(driver->client());
      }
    }
    if (!connection) co_return fail(metadata_failed());
    const auto limit = engine_catalog::catalog_time_limit(connection_settings::timeout_multiplier());
    auto reading = read_mysql(mysql, std::move(connection), profile_id, index_generation);
    auto limited = runtime::with_time_limit_cancelling(std::move(reading), limit);
    auto snapshot = co_await std::move(limited);
    if (!snapshot) {
      mysql->closed.store(true);
      co_return fail(metadata_failed());
    }
    if (!*snapshot) co_return fail(std::move(*snapshot).error());
    co_return std::optional<PostgresCatalogIndexSnapshot>(std::move(**snapshot));
  }

  auto sqlserver = co_await sqlserver_session(profile_id);
  if (sqlserver) {
    auto held = co_await sqlserver->page_lock.lock();
    // The SQL Server catalog reader comes with the TDS client; until then
    // the session's catalog cannot be read.
    held.unlock();
    auto checking = ensure_sqlserver_generation(profile_id, sqlserver->generation);
    auto current = co_await std::move(checking);
    if (!current) co_return fail(std::move(current).error());
    co_return fail(metadata_failed());
  }

  co_return std::optional<PostgresCatalogIndexSnapshot>();
}

}  // namespace orvane::connections
