// The object tree: the PostgreSQL read, the engine reads of SQLite,
// MySQL/MariaDB and SQL Server, and the dispatcher (see object_tree.hpp).
#include "core/connections/object_tree.hpp"

#include <algorithm>
#include <cctype>
#include <sqlite3.h>

#include "core/connections/blocking.hpp"
#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/open_file.hpp"

namespace orvane::connections {

using contracts::catalog_metadata_failed;
using contracts::PostgresCatalog;
using contracts::PostgresSchema;
using contracts::PostgresTable;
using contracts::PostgresTableKind;

namespace {

CommandError role_refused() {
  return {CommandErrorCode::metadata_query_failed,
          "The connected role is not allowed to read this part of the catalog."};
}

CommandError authorization_failed() {
  return {CommandErrorCode::connection_authorization_failed,
          "The server does not allow this user to connect to the selected database."};
}

struct TreeRow {
  std::string schema;
  std::optional<PostgresTable> table;
};

Result<PostgresCatalog> stamped(std::string profile_id, std::string generation, std::vector<PostgresSchema> schemas,
                                std::chrono::system_clock::time_point now) {
  auto loaded_at = contracts::catalog_loaded_at(now);
  if (!loaded_at) return fail(std::move(loaded_at).error());
  PostgresCatalog catalog;
  catalog.profile_id = std::move(profile_id);
  catalog.session_generation = std::move(generation);
  catalog.loaded_at = std::move(*loaded_at);
  catalog.schemas = std::move(schemas);
  return catalog;
}

// The generation check of the session maps other than SQL Server's.
template <class Map>
runtime::Task<Status<>> same_generation(Guarded<Map>& guarded, std::string profile_id, std::string generation) {
  auto held = co_await guarded.mutex.lock();
  auto found = guarded.value.find(profile_id);
  if (found == guarded.value.end() || found->second->generation != generation) co_return fail(session_not_found());
  co_return ok();
}

// The MySQL read under the time limit: owns the connection while it runs.
runtime::Task<Result<MysqlTreeRows, DriverReadError>> mysql_tree_of(std::shared_ptr<DriverConnection> connection) {
  co_return co_await connection->mysql_tree();
}

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> sqlserver_rows_of(
    std::shared_ptr<DriverConnection> connection, std::string sql) {
  co_return co_await connection->query_rows(std::move(sql));
}

}  // namespace

// --- Pure parts ----------------------------------------------------------------

runtime::Task<Result<std::vector<PostgresRow>>> catalog_query_rows(std::shared_ptr<PostgresClient> client,
                                                                   std::string sql) {
  if (auto* wire_client = dynamic_cast<WirePostgresClient*>(client.get())) {
    auto wire = wire_client->wire();
    auto answer = co_await wire->query(std::move(sql), {});
    if (!answer) co_return fail(map_catalog_error(answer.error()));
    co_return std::move(answer->rows);
  }
  auto rows = co_await client->query(std::move(sql), {});
  if (!rows) co_return fail(catalog_metadata_failed());
  co_return std::move(*rows);
}

Result<PostgresCatalog> build_catalog(std::string profile_id, std::string generation,
                                      const std::vector<PostgresRow>& rows, std::chrono::system_clock::time_point now) {
  std::vector<TreeRow> pairs;
  pairs.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.size() < 3 || !row[0]) return fail(catalog_metadata_failed());
    TreeRow pair{*row[0], std::nullopt};
    if (row[1]) {
      if (!row[2]) return fail(catalog_metadata_failed());
      PostgresTableKind kind;
      if (*row[2] == "r")
        kind = PostgresTableKind::table;
      else if (*row[2] == "p")
        kind = PostgresTableKind::partitioned_table;
      else
        return fail(catalog_metadata_failed());
      pair.table = PostgresTable{*row[1], kind};
    }
    pairs.push_back(std::move(pair));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const TreeRow& a, const TreeRow& b) {
    if (auto order = compare_identifiers(a.schema, b.schema); order != 0) return order < 0;
    if (!a.table || !b.table) return !a.table && b.table;
    return compare_identifiers(a.table->name, b.table->name) < 0;
  });
  std::vector<PostgresSchema> schemas;
  for (auto& pair : pairs) {
    if (schemas.empty() || schemas.back().name != pair.schema) schemas.push_back(PostgresSchema{pair.schema, {}});
    if (pair.table) schemas.back().tables.push_back(std::move(*pair.table));
  }
  return stamped(std::move(profile_id), std::move(generation), std::move(schemas), now);
}

Result<PostgresCatalog> build_catalog(std::string profile_id, std::string generation,
                                      const std::vector<PostgresRow>& rows) {
  return build_catalog(std::move(profile_id), std::move(generation), rows, std::chrono::system_clock::now());
}

CommandError map_catalog_error(const postgres_wire::DriverError& error) {
  if (error.sqlstate() == "42501") return role_refused();
  return catalog_metadata_failed();
}

namespace mysql {

Result<PostgresCatalog> build_catalog(std::string profile_id, std::string generation, std::string database,
                                      std::vector<std::string> tables) {
  PostgresSchema schema{std::move(database), {}};
  schema.tables.reserve(tables.size());
  for (auto& name : tables) schema.tables.push_back(PostgresTable{std::move(name), PostgresTableKind::table});
  std::vector<PostgresSchema> schemas;
  schemas.push_back(std::move(schema));
  return stamped(std::move(profile_id), std::move(generation), std::move(schemas), std::chrono::system_clock::now());
}

CommandError map_tree_error(const DriverReadError& error) {
  if (error.server_number == 1227 || error.server_number == 1044) return authorization_failed();
  return catalog_metadata_failed();
}

}  // namespace mysql

namespace sqlserver {

std::string catalog_query() {
  static constexpr std::string_view kTemplate =
      "\nSELECT schema_record.name AS schema_name, table_record.name AS table_name,\n"
      "       CAST(CASE WHEN EXISTS (\n"
      "           SELECT 1 FROM sys.indexes AS index_record\n"
      "           JOIN sys.partition_schemes AS scheme ON scheme.data_space_id = index_record.data_space_id\n"
      "           WHERE index_record.object_id = table_record.object_id AND index_record.index_id IN (0, 1)\n"
      "       ) THEN 1 ELSE 0 END AS BIT) AS partitioned\n"
      "FROM sys.tables AS table_record\n"
      "JOIN sys.schemas AS schema_record ON schema_record.schema_id = table_record.schema_id\n"
      "WHERE table_record.is_ms_shipped = 0\n"
      "  AND {schema_filter}\n"
      "ORDER BY schema_record.name, table_record.name\n";
  static constexpr std::string_view kFilter =
      "\nschema_record.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest', 'db_owner',\n"
      "    'db_accessadmin', 'db_securityadmin', 'db_ddladmin', 'db_backupoperator',\n"
      "    'db_datareader', 'db_datawriter', 'db_denydatareader', 'db_denydatawriter')\n";
  std::string_view filter = kFilter;
  while (!filter.empty() && std::isspace(static_cast<unsigned char>(filter.front()))) filter.remove_prefix(1);
  while (!filter.empty() && std::isspace(static_cast<unsigned char>(filter.back()))) filter.remove_suffix(1);
  std::string query(kTemplate);
  const std::string_view placeholder = "{schema_filter}";
  query.replace(query.find(placeholder), placeholder.size(), filter);
  return query;
}

CommandError map_catalog_error(const DriverReadError& error) {
  if (error.server_number) {
    switch (*error.server_number) {
      case 229:
      case 230:
      case 262:
      case 916:
        return authorization_failed();
      default:
        break;
    }
  }
  return catalog_metadata_failed();
}

Result<PostgresCatalog> build_catalog(std::string profile_id, std::string generation,
                                      std::vector<std::tuple<std::string, std::string, bool>> tables) {
  std::vector<PostgresSchema> schemas;
  for (auto& [schema, table, partitioned] : tables) {
    if (schemas.empty() || schemas.back().name != schema) schemas.push_back(PostgresSchema{std::move(schema), {}});
    schemas.back().tables.push_back(PostgresTable{
        std::move(table), partitioned ? PostgresTableKind::partitioned_table : PostgresTableKind::table});
  }
  return stamped(std::move(profile_id), std::move(generation), std::move(schemas), std::chrono::system_clock::now());
}

Result<std::vector<std::tuple<std::string, std::string, bool>>> catalog_rows(const std::vector<SqlServerRow>& rows) {
  std::vector<std::tuple<std::string, std::string, bool>> triples;
  triples.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.size() < 2 || !row[0].text || !row[1].text) return fail(catalog_metadata_failed());
    bool partitioned = false;
    if (row.size() > 2) {
      const auto& flag = row[2];
      switch (flag.type) {
        case SqlServerCell::Type::bit:
        case SqlServerCell::Type::int32:
        case SqlServerCell::Type::uint8:
          partitioned = flag.number != 0;
          break;
        default:
          break;
      }
    }
    triples.emplace_back(*row[0].text, *row[1].text, partitioned);
  }
  return triples;
}

}  // namespace sqlserver

// --- Driver defaults (a driver without these reads fails them) -----------------

// The tree read over the driver's text-protocol read: the current database,
// then the base tables of it by name.
runtime::Task<Result<MysqlTreeRows, DriverReadError>> DriverConnection::mysql_tree() {
  MysqlTreeRows tree;
  {
    auto reading = text_rows("SELECT DATABASE()");
    auto rows = co_await std::move(reading);
    if (!rows) co_return fail(std::move(rows).error());
    if (!rows->empty() && !rows->front().empty() && rows->front().front()) tree.database = *rows->front().front();
  }
  auto reading = text_rows(std::string(mysql::kTreeTablesSql));
  auto rows = co_await std::move(reading);
  if (!rows) co_return fail(std::move(rows).error());
  for (auto& row : *rows) {
    if (row.empty() || !row.front()) co_return fail(DriverReadError{});
    tree.tables.push_back(std::move(*row.front()));
  }
  co_return tree;
}

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> DriverConnection::query_rows(std::string) {
  co_return fail(DriverReadError{});
}

runtime::Task<bool> DriverConnection::cancel_running() { co_return false; }

runtime::Task<bool> DriverConnection::still_answers() { co_return false; }

// --- Engine reads ----------------------------------------------------------------

namespace {

// Whether the session cannot lend its connection: it was closed, or its
// client was broken by an operation abandoned part way (a read cut off by
// its caller), which fails every later call for good. A broken client
// closes the session like a table list that ran out of time, so that its
// users are told to reconnect instead of meeting the client's errors one by
// one. Called with the session's connection lock held.
bool given_up(LiveMysqlSession& session) {
  if (session.closed.load()) return true;
  auto driver = std::dynamic_pointer_cast<::orvane::mysql::MariadbConnection>(session.driver_connection());
  if (driver && (!driver->client() || driver->client()->broken())) {
    session.closed.store(true);
    return true;
  }
  return false;
}

}  // namespace

runtime::Task<Result<std::pair<runtime::AsyncMutex::Guard, std::shared_ptr<DriverConnection>>>>
LiveMysqlSession::usable_conn() {
  auto held = co_await connection_lock.lock();
  if (given_up(*this)) co_return fail(session_not_found());
  co_return std::pair{std::move(held), connection_};
}

runtime::Task<Result<LiveMysqlSession::PageConnection>> LiveMysqlSession::page_connection() {
  auto page = co_await page_lock.lock();
  auto held = co_await connection_lock.lock();
  if (given_up(*this)) co_return fail(session_not_found());
  co_return PageConnection{std::move(page), std::move(held), connection_, generation,
                           flavour == MysqlFlavour::mariadb};
}

runtime::Task<Result<LiveMysqlSession::InspectorConnection>> LiveMysqlSession::inspector_connection() {
  auto inspector = co_await inspector_lock.lock();
  auto borrowing = usable_conn();
  auto borrowed = co_await std::move(borrowing);
  if (!borrowed) co_return fail(std::move(borrowed).error());
  co_return InspectorConnection{std::move(inspector), std::move(borrowed->first), std::move(borrowed->second)};
}

runtime::Task<Result<PostgresCatalog>> LiveMysqlSession::catalog(std::string profile_id, bool refresh) {
  auto catalog_held = co_await page_lock.lock();
  if (!refresh) {
    auto cached = co_await catalog_cache.lookup();
    if (cached) co_return std::move(*cached);
  }
  auto borrowed = co_await usable_conn();
  if (!borrowed) co_return fail(std::move(borrowed).error());
  auto [connection_held, connection] = std::move(*borrowed);
  auto read = mysql_tree_of(connection);
  auto limited = runtime::with_time_limit_cancelling(std::move(read), catalog_time_limit());
  auto answer = co_await std::move(limited);
  if (!answer) {
    // The connection is left mid-read: the session gives it up for good.
    closed.store(true);
    connection_held.unlock();
    co_return fail(catalog_metadata_failed());
  }
  connection_held.unlock();
  if (!*answer) co_return fail(mysql::map_tree_error(answer->error()));
  auto tree = mysql::build_catalog(std::move(profile_id), generation, std::move((*answer)->database),
                                   std::move((*answer)->tables));
  if (!tree) co_return tree;
  co_await catalog_cache.store(*tree);
  co_return tree;
}

runtime::Task<Result<PostgresCatalog>> LiveSqlServerSession::catalog(std::string profile_id, bool refresh) {
  auto catalog_held = co_await page_lock.lock();
  if (!refresh) {
    auto cached = co_await catalog_cache.lookup();
    if (cached) co_return std::move(*cached);
  }
  auto connection_held = co_await connection_lock.lock();
  auto read = sqlserver_rows_of(connection_, sqlserver::catalog_query());
  auto limited = runtime::with_time_limit_cancelling(std::move(read), catalog_time_limit());
  auto answer = co_await std::move(limited);
  if (!answer) {
    auto cancelled = connection_->cancel_running();
    const auto cancel_sent = co_await std::move(cancelled);
    if (!cancel_sent) closed.store(true);
    co_return fail(catalog_metadata_failed());
  }
  if (!*answer) {
    auto probe = connection_->still_answers();
    const auto answered = co_await std::move(probe);
    if (!answered) closed.store(true);
    co_return fail(sqlserver::map_catalog_error(answer->error()));
  }
  connection_held.unlock();
  auto triples = sqlserver::catalog_rows(**answer);
  if (!triples) co_return fail(std::move(triples).error());
  auto tree = sqlserver::build_catalog(std::move(profile_id), generation, std::move(*triples));
  if (!tree) co_return tree;
  co_await catalog_cache.store(*tree);
  co_return tree;
}

runtime::Task<Result<PostgresCatalog>> LiveSqliteSession::catalog(std::string profile_id, bool refresh) {
  auto catalog_held = co_await catalog_lock.lock();
  if (!refresh) {
    auto cached = co_await catalog_cache.lookup();
    if (cached) co_return std::move(*cached);
  }
  auto job = [path = path, profile_id = std::move(profile_id), generation = generation]() mutable {
    return sqlite::build_catalog(path, std::move(profile_id), std::move(generation));
  };
  auto blocking = run_blocking<Result<PostgresCatalog>>(std::move(job));
  auto answer = co_await std::move(blocking);
  if (!answer) co_return fail(catalog_metadata_failed());
  if (!*answer) co_return std::move(*answer);
  co_await catalog_cache.store(**answer);
  co_return std::move(*answer);
}

// --- The dispatcher ----------------------------------------------------------------

runtime::Task<Result<PostgresCatalog>> ConnectionManager::list_postgres_tables(std::string profile_id, bool refresh) {
  // No DuckDB session yields a tree in this version; the dispatch goes on.
  auto duckdb = co_await duckdb_session(profile_id);
  (void)duckdb;

  if (auto sqlite = co_await sqlite_session(profile_id)) {
    auto read = sqlite->catalog(profile_id, refresh);
    auto tree = co_await std::move(read);
    if (!tree) co_return tree;
    auto checked = co_await same_generation(sqlite_sessions_, profile_id, sqlite->generation);
    if (!checked) co_return fail(std::move(checked).error());
    co_return tree;
  }
  if (auto mysql = co_await mysql_session(profile_id)) {
    auto read = mysql->catalog(profile_id, refresh);
    auto tree = co_await std::move(read);
    if (!tree) co_return tree;
    auto checked = co_await same_generation(mysql_sessions_, profile_id, mysql->generation);
    if (!checked) co_return fail(std::move(checked).error());
    co_return tree;
  }
  if (auto sqlserver = co_await sqlserver_session(profile_id)) {
    auto read = sqlserver->catalog(profile_id, refresh);
    auto tree = co_await std::move(read);
    if (!tree) co_return tree;
    auto checked = co_await ensure_sqlserver_generation(profile_id, sqlserver->generation);
    if (!checked) co_return fail(std::move(checked).error());
    co_return tree;
  }

  auto found = co_await current_postgres_session(profile_id);
  if (!found) co_return fail(std::move(found).error());
  std::shared_ptr<LiveSession> session = std::move(*found);

  auto catalog_held = co_await session->catalog_lock.lock();
  if (!refresh) {
    auto cached = co_await session->catalog_cache.lookup();
    if (cached) co_return std::move(*cached);
  }
  auto read = catalog_query_rows(session->client(), std::string(kPostgresTreeQuery));
  auto limited = with_catalog_time_limit(catalog_read_connection(session), std::move(read), catalog_time_limit());
  auto rows = co_await std::move(limited);
  if (!rows) co_return fail(catalog_metadata_failed());
  if (!*rows) co_return fail(std::move(*rows).error());
  auto tree = build_catalog(profile_id, session->generation(), **rows);
  if (!tree) co_return tree;
  auto checked = co_await ensure_postgres_generation(profile_id, session->generation());
  if (!checked) co_return fail(std::move(checked).error());
  co_await session->catalog_cache.store(*tree);
  co_return tree;
}

}  // namespace orvane::connections

namespace orvane::sqlite {

orvane::Result<contracts::PostgresCatalog> build_catalog(const std::filesystem::path& path, std::string profile_id,
                                                         std::string generation) {
  auto connection = open_database_file(path, kReadOnlyFlags);
  if (!connection) {
    return fail(CommandError(CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."));
  }
  auto statement = connection->prepare(
      "SELECT name FROM sqlite_schema\n"
      "             WHERE type = 'table' AND name NOT LIKE 'sqlite_%'\n"
      "             ORDER BY name COLLATE NOCASE");
  if (!statement) return fail(contracts::catalog_metadata_failed());
  contracts::PostgresSchema schema{"main", {}};
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(contracts::catalog_metadata_failed());
    if (!*stepped) break;
    auto name = statement->column_text(0);
    if (!name) return fail(contracts::catalog_metadata_failed());
    schema.tables.push_back(contracts::PostgresTable{std::move(*name), contracts::PostgresTableKind::table});
  }
  auto loaded_at = contracts::catalog_loaded_at_now();
  if (!loaded_at) return fail(std::move(loaded_at).error());
  contracts::PostgresCatalog catalog;
  catalog.profile_id = std::move(profile_id);
  catalog.session_generation = std::move(generation);
  catalog.loaded_at = std::move(*loaded_at);
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

}  // namespace orvane::sqlite
