// The SQL Server editor's catalog reads (see sqlserver_completion.hpp): the
// texts, the row mapping, the two session reads and the connection
// manager's entry points.
//
// Locks: the session's page lock, then its connection lock. The completion
// lets the connection lock go as soon as the result sets are in (after the
// cancel or probe on failure) and maps the rows under the page lock; the
// database list holds both across its two queries.
#include "core/connections/sqlserver_completion.hpp"

#include <fmt/format.h>

#include "contracts/postgres_catalog.hpp"
#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/sqlserver_reads.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::connections {

using contracts::catalog_metadata_failed;
using contracts::SqlServerEditorCompletion;
using contracts::SqlServerEditorDatabases;

namespace sqlserver {
namespace {

constexpr std::size_t kMaxDatabaseNameCharacters = 128;

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

std::string doubled(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out;
}

}  // namespace

std::string editor_column_query() {
  return "SELECT schema_record.name, object_record.name, column_record.name, type_record.name,\n"
         "       column_record.max_length, column_record.precision, column_record.scale\n"
         "FROM sys.columns AS column_record\n"
         "JOIN sys.objects AS object_record ON object_record.object_id = column_record.object_id\n"
         "JOIN sys.schemas AS schema_record ON schema_record.schema_id = object_record.schema_id\n"
         "JOIN sys.types AS type_record ON type_record.user_type_id = column_record.user_type_id\n"
         "WHERE object_record.type IN ('U', 'V') AND object_record.is_ms_shipped = 0\n"
         "AND ISNULL(COLUMNPROPERTY(column_record.object_id, column_record.name, 'IsHidden'), 0) = 0\n"
         "AND schema_record.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest', 'db_owner', 'db_accessadmin',\n"
         "    'db_securityadmin', 'db_ddladmin', 'db_backupoperator', 'db_datareader', 'db_datawriter',\n"
         "    'db_denydatareader', 'db_denydatawriter')\n"
         "ORDER BY schema_record.name, object_record.name, column_record.column_id";
}

std::string editor_synonym_query() {
  return "SELECT schema_record.name, synonym_record.name\n"
         "FROM sys.synonyms AS synonym_record\n"
         "JOIN sys.schemas AS schema_record ON schema_record.schema_id = synonym_record.schema_id";
}

std::string editor_completion_batch() {
  return fmt::format("SELECT DB_NAME();\n{};\n{}", editor_column_query(), editor_synonym_query());
}

std::optional<std::string> named_database(const std::optional<std::string>& database) {
  if (!database) return std::nullopt;
  for (char c : *database)
    if (!is_white_space(c)) return database;
  return std::nullopt;
}

Result<std::string> editor_completion_text(const std::optional<std::string>& database) {
  auto name = named_database(database);
  if (!name) return editor_completion_batch();
  if (character_count(*name) > kMaxDatabaseNameCharacters || name->find('\0') != std::string::npos)
    return fail(catalog_metadata_failed());
  return fmt::format("EXEC [{}].sys.sp_executesql N'{}'", doubled(*name, ']'), doubled(editor_completion_batch(), '\''));
}

Result<SqlServerEditorCompletion> completion_from(const std::vector<std::vector<SqlServerRow>>& result_sets) {
  if (result_sets.size() != 3) return fail(catalog_metadata_failed());
  SqlServerEditorCompletion completion;
  if (!result_sets[0].empty()) completion.database = cell_text(result_sets[0].front(), 0);
  for (const auto& row : result_sets[1]) {
    auto schema = required_text(row, 0);
    if (!schema) return fail(std::move(schema).error());
    auto object = required_text(row, 1);
    if (!object) return fail(std::move(object).error());
    auto column = required_text(row, 2);
    if (!column) return fail(std::move(column).error());
    auto type = required_text(row, 3);
    if (!type) return fail(std::move(type).error());
    contracts::PostgresCompletionColumn entry;
    entry.name = std::move(*column);
    entry.database_type = sqlserver_type_label(*type, cell_i64(row, 4).value_or(0), cell_i64(row, 5).value_or(0),
                                               cell_i64(row, 6).value_or(0));
    auto& relations = completion.relations;
    if (relations.empty() || relations.back().schema_name != *schema || relations.back().name != *object)
      relations.push_back(contracts::PostgresCompletionRelation{std::move(*schema), std::move(*object), {}});
    relations.back().columns.push_back(std::move(entry));
  }
  for (const auto& row : result_sets[2]) {
    auto schema = required_text(row, 0);
    if (!schema) return fail(std::move(schema).error());
    auto name = required_text(row, 1);
    if (!name) return fail(std::move(name).error());
    completion.synonyms.push_back(contracts::SqlServerSynonym{std::move(*schema), std::move(*name)});
  }
  return completion;
}

}  // namespace sqlserver

// --- The session reads -------------------------------------------------------------

runtime::Task<Result<SqlServerEditorCompletion>> LiveSqlServerSession::editor_completion(
    std::optional<std::string> database, std::optional<std::chrono::steady_clock::duration> limit) {
  auto text = sqlserver::editor_completion_text(database);
  if (!text) co_return fail(std::move(text).error());
  auto page_held = co_await page_lock.lock();
  auto connection_held = co_await connection_lock.lock();
  const std::shared_ptr<DriverConnection> connection = connection_;
  if (!connection) co_return fail(catalog_metadata_failed());
  auto read = sqlserver::result_sets_of(connection, std::move(*text));
  auto bounded = sqlserver::bounded_driver_read(connection, closed, std::move(read), limit.value_or(catalog_time_limit()));
  auto answer = co_await std::move(bounded);
  if (!answer) co_return fail(catalog_metadata_failed());
  if (!*answer) {
    auto settling = sqlserver::settle_driver_error(connection, closed, std::move(*answer).error());
    auto error = co_await std::move(settling);
    co_return fail(std::move(error));
  }
  connection_held.unlock();
  auto completion = sqlserver::completion_from(**answer);
  if (!completion) co_return fail(std::move(completion).error());
  completion->session_generation = generation;
  co_return std::move(*completion);
}

runtime::Task<Result<SqlServerEditorDatabases>> LiveSqlServerSession::editor_databases(
    std::optional<std::chrono::steady_clock::duration> limit) {
  const auto read_limit = limit.value_or(catalog_time_limit());
  auto page_held = co_await page_lock.lock();
  auto connection_held = co_await connection_lock.lock();
  const std::shared_ptr<DriverConnection> connection = connection_;
  if (!connection) co_return fail(catalog_metadata_failed());

  SqlServerEditorDatabases reply;
  {
    auto read = sqlserver::rows_of(connection, std::string(sqlserver::kEditorDatabaseProbe), {});
    auto bounded = sqlserver::bounded_driver_read(connection, closed, std::move(read), read_limit);
    auto answer = co_await std::move(bounded);
    if (!answer) co_return fail(catalog_metadata_failed());
    if (!*answer) {
      auto settling = sqlserver::settle_driver_error(connection, closed, std::move(*answer).error());
      auto error = co_await std::move(settling);
      co_return fail(std::move(error));
    }
    if (!(*answer)->empty()) {
      const auto& probe = (*answer)->front();
      reply.current = sqlserver::cell_text(probe, 0);
      const auto edition = sqlserver::cell_i64(probe, 1);
      reply.can_switch = edition != sqlserver::kAzureSqlDatabaseEdition;
    }
  }
  if (reply.can_switch) {
    auto read = sqlserver::rows_of(connection, std::string(sqlserver::kEditorDatabaseList), {});
    auto bounded = sqlserver::bounded_driver_read(connection, closed, std::move(read), read_limit);
    auto answer = co_await std::move(bounded);
    if (!answer) co_return fail(catalog_metadata_failed());
    if (!*answer) {
      auto settling = sqlserver::settle_driver_error(connection, closed, std::move(*answer).error());
      auto error = co_await std::move(settling);
      co_return fail(std::move(error));
    }
    for (const auto& row : **answer) {
      auto name = sqlserver::cell_text(row, 0);
      if (name) reply.databases.push_back(std::move(*name));
    }
  }
  connection_held.unlock();
  page_held.unlock();
  if (reply.current) {
    bool listed = false;
    for (const auto& name : reply.databases) listed = listed || name == *reply.current;
    if (!listed) reply.databases.insert(reply.databases.begin(), *reply.current);
  }
  co_return reply;
}

// --- The connection manager's entry points -----------------------------------------

runtime::Task<Result<SqlServerEditorCompletion>> ConnectionManager::list_sqlserver_editor_completion(
    std::shared_ptr<const profiles::SavedProfile> profile, std::optional<std::string> database) {
  const std::string profile_id = profile->id;
  auto session = co_await sqlserver_session(profile_id);
  if (!session) co_return fail(session_not_found());
  auto reading = session->editor_completion(std::move(database));
  auto completion = co_await std::move(reading);
  if (!completion) co_return completion;
  auto checking = ensure_sqlserver_generation(profile_id, session->generation);
  auto current = co_await std::move(checking);
  if (!current) co_return fail(std::move(current).error());
  completion->profile_id = profile_id;
  co_return completion;
}

runtime::Task<Result<SqlServerEditorDatabases>> ConnectionManager::list_sqlserver_editor_databases(
    std::shared_ptr<const profiles::SavedProfile> profile) {
  const std::string profile_id = profile->id;
  auto session = co_await sqlserver_session(profile_id);
  if (!session) co_return fail(session_not_found());
  auto reading = session->editor_databases();
  auto databases = co_await std::move(reading);
  if (!databases) co_return databases;
  auto checking = ensure_sqlserver_generation(profile_id, session->generation);
  auto current = co_await std::move(checking);
  if (!current) co_return fail(std::move(current).error());
  databases->profile_id = profile_id;
  co_return databases;
}

}  // namespace orvane::connections
