// The editor completion reads and their dispatch (see postgres_completion.hpp).
#include "core/connections/postgres_completion.hpp"

#include <utility>
#include <variant>

#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/object_tree.hpp"
#include "core/connections/sqlserver_reads.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/mysql/edit_statements.hpp"

namespace orvane::connections {

using contracts::catalog_metadata_failed;
using contracts::CompletionRelationName;
using contracts::PostgresCompletionColumn;
using contracts::PostgresCompletionRelation;
using contracts::PostgresCompletionSnapshot;

const std::string_view kCompletionColumnsQuery =
    "SELECT namespace.nspname,\n"
    "       relation.relname,\n"
    "       attribute.attname,\n"
    "       pg_catalog.format_type(attribute.atttypid, attribute.atttypmod),\n"
    "       COALESCE(enum_values.values, ARRAY[]::text[])\n"
    "FROM pg_catalog.pg_class AS relation\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "JOIN pg_catalog.pg_attribute AS attribute ON attribute.attrelid = relation.oid\n"
    "LEFT JOIN pg_catalog.pg_type AS type ON type.oid = attribute.atttypid\n"
    "LEFT JOIN LATERAL (\n"
    "  SELECT pg_catalog.array_agg(enum_label.enumlabel ORDER BY enum_label.enumsortorder) AS values\n"
    "  FROM pg_catalog.pg_enum AS enum_label\n"
    "  WHERE enum_label.enumtypid = type.oid\n"
    ") AS enum_values ON true\n"
    "WHERE relation.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
    "  AND NOT relation.relispartition\n"
    "  AND attribute.attnum > 0\n"
    "  AND NOT attribute.attisdropped\n"
    "  AND namespace.nspname <> 'pg_catalog'\n"
    "  AND namespace.nspname <> 'information_schema'\n"
    "  AND namespace.nspname NOT LIKE 'pg_toast%'\n"
    "  AND namespace.nspname NOT LIKE 'pg_temp%'\n"
    "ORDER BY namespace.nspname, relation.relname, attribute.attnum";

const std::string_view kCompletionPartitionsQuery =
    "SELECT namespace.nspname, relation.relname\n"
    "FROM pg_catalog.pg_class AS relation\n"
    "JOIN pg_catalog.pg_namespace AS namespace ON namespace.oid = relation.relnamespace\n"
    "WHERE relation.relispartition\n"
    "  AND relation.relkind IN ('r', 'p', 'f')\n"
    "  AND namespace.nspname NOT LIKE 'pg_toast%'\n"
    "  AND namespace.nspname NOT LIKE 'pg_temp%'\n"
    "ORDER BY namespace.nspname, relation.relname";

namespace {

using TextRows = std::vector<std::vector<std::optional<std::string>>>;

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The result sets of a simple-protocol answer, one per completed statement.
std::vector<std::vector<PostgresRow>> result_sets(postgres_wire::SimpleQueryResult answer) {
  std::vector<std::vector<PostgresRow>> sets;
  std::vector<PostgresRow> current;
  for (auto& message : answer.messages) {
    if (auto* row = std::get_if<postgres_wire::QueryRow>(&message)) {
      current.push_back(std::move(row->cells));
    } else if (std::holds_alternative<postgres_wire::QueryComplete>(message) ||
               std::holds_alternative<postgres_wire::QueryEmpty>(message)) {
      sets.push_back(std::move(current));
      current.clear();
    }
  }
  return sets;
}

// The MySQL/MariaDB read under the time limit: owns the connection while it
// runs, even once abandoned.
runtime::Task<Result<TextRows, DriverReadError>> mysql_rows_of(std::shared_ptr<DriverConnection> connection,
                                                               std::string sql) {
  co_return co_await connection->text_rows(std::move(sql));
}

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> sqlserver_rows_of(
    std::shared_ptr<DriverConnection> connection, std::string sql) {
  co_return co_await connection->query_rows(std::move(sql));
}

PostgresCompletionSnapshot snapshot_of(std::string profile_id, std::string generation,
                                       std::vector<PostgresCompletionRelation> relations) {
  PostgresCompletionSnapshot snapshot;
  snapshot.profile_id = std::move(profile_id);
  snapshot.session_generation = std::move(generation);
  snapshot.relations = std::move(relations);
  return snapshot;
}

}  // namespace

// --- Pure parts ----------------------------------------------------------------

std::optional<std::vector<std::string>> parse_text_array(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string_view body = text.substr(1, text.size() - 2);
  std::vector<std::string> elements;
  if (body.empty()) return elements;
  std::size_t at = 0;
  for (;;) {
    std::string element;
    if (at < body.size() && body[at] == '"') {
      ++at;
      bool closed = false;
      while (at < body.size()) {
        const char c = body[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (at >= body.size()) return std::nullopt;
          element += body[at++];
        } else {
          element += c;
        }
      }
      if (!closed) return std::nullopt;
    } else {
      const std::size_t start = at;
      while (at < body.size() && body[at] != ',') {
        const char c = body[at];
        // Characters the server always quotes; a nested array's braces.
        if (c == '"' || c == '\\' || c == '{' || c == '}') return std::nullopt;
        ++at;
      }
      element.assign(body.substr(start, at - start));
      if (element.empty() || equals_ignoring_ascii_case(element, "null")) return std::nullopt;
    }
    elements.push_back(std::move(element));
    if (at == body.size()) return elements;
    if (body[at] != ',') return std::nullopt;
    ++at;
  }
}

void add_completion_column(std::vector<PostgresCompletionRelation>& relations, std::string schema,
                           std::string relation, PostgresCompletionColumn column) {
  if (!relations.empty() && relations.back().schema_name == schema && relations.back().name == relation) {
    relations.back().columns.push_back(std::move(column));
    return;
  }
  PostgresCompletionRelation added;
  added.schema_name = std::move(schema);
  added.name = std::move(relation);
  added.columns.push_back(std::move(column));
  relations.push_back(std::move(added));
}

Result<PostgresCompletionSnapshot> postgres_completion_snapshot(std::string profile_id, std::string generation,
                                                                const std::vector<PostgresRow>& columns,
                                                                const std::vector<PostgresRow>& partitions) {
  std::vector<PostgresCompletionRelation> relations;
  for (const auto& row : columns) {
    if (row.size() < 5) return fail(catalog_metadata_failed());
    for (std::size_t i = 0; i < 5; ++i)
      if (!row[i]) return fail(catalog_metadata_failed());
    auto labels = parse_text_array(*row[4]);
    if (!labels) return fail(catalog_metadata_failed());
    add_completion_column(relations, *row[0], *row[1], PostgresCompletionColumn{*row[2], *row[3], std::move(*labels)});
  }
  std::vector<CompletionRelationName> names;
  names.reserve(partitions.size());
  for (const auto& row : partitions) {
    if (row.size() < 2 || !row[0] || !row[1]) return fail(catalog_metadata_failed());
    names.push_back(CompletionRelationName{*row[0], *row[1]});
  }
  auto snapshot = snapshot_of(std::move(profile_id), std::move(generation), std::move(relations));
  snapshot.partitions = std::move(names);
  return snapshot;
}

runtime::Task<Result<PostgresCompletionSnapshot>> read_postgres_completion(std::shared_ptr<PostgresClient> client,
                                                                           std::string profile_id,
                                                                           std::string generation) {
  std::vector<PostgresRow> column_rows;
  std::vector<PostgresRow> partition_rows;
  auto* wire_client = dynamic_cast<WirePostgresClient*>(client.get());
  if (wire_client != nullptr) {
    // Both statements in one message: one round trip, answered in order.
    std::string sql = std::string(kCompletionColumnsQuery) + ";\n" + std::string(kCompletionPartitionsQuery);
    auto wire = wire_client->wire();
    auto asking = wire->simple_query(std::move(sql));
    auto answer = co_await std::move(asking);
    if (!answer) co_return fail(map_catalog_error(answer.error()));
    auto sets = result_sets(std::move(*answer));
    if (sets.size() != 2) co_return fail(catalog_metadata_failed());
    column_rows = std::move(sets[0]);
    partition_rows = std::move(sets[1]);
  } else {
    auto asking_columns = client->query(std::string(kCompletionColumnsQuery), {});
    auto columns = co_await std::move(asking_columns);
    if (!columns) co_return fail(catalog_metadata_failed());
    auto asking_partitions = client->query(std::string(kCompletionPartitionsQuery), {});
    auto partitions = co_await std::move(asking_partitions);
    if (!partitions) co_return fail(catalog_metadata_failed());
    column_rows = std::move(*columns);
    partition_rows = std::move(*partitions);
  }
  co_return postgres_completion_snapshot(std::move(profile_id), std::move(generation), column_rows, partition_rows);
}

namespace mysql {

std::string completion_query() {
  return "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, DATA_TYPE\n"
         "FROM information_schema.COLUMNS\n"
         "WHERE TABLE_SCHEMA = DATABASE()\n"
         "ORDER BY TABLE_NAME, ORDINAL_POSITION";
}

Result<PostgresCompletionSnapshot> completion_snapshot(std::string profile_id, std::string generation,
                                                       const TextRows& rows) {
  std::vector<PostgresCompletionRelation> relations;
  for (const auto& row : rows) {
    if (row.size() < 5) return fail(catalog_metadata_failed());
    for (std::size_t i = 0; i < 5; ++i)
      if (!row[i]) return fail(catalog_metadata_failed());
    PostgresCompletionColumn column{*row[2], *row[3], {}};
    if (equals_ignoring_ascii_case(*row[4], "enum")) column.enum_values = ::orvane::mysql::mysql_enum_values(*row[3]);
    add_completion_column(relations, *row[0], *row[1], std::move(column));
  }
  return snapshot_of(std::move(profile_id), std::move(generation), std::move(relations));
}

}  // namespace mysql

namespace sqlserver {

std::string completion_query() {
  static constexpr std::string_view kFilter =
      "\n  schema_record.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest', 'db_owner',\n"
      "    'db_accessadmin', 'db_securityadmin', 'db_ddladmin', 'db_backupoperator',\n"
      "    'db_datareader', 'db_datawriter', 'db_denydatareader', 'db_denydatawriter')\n";
  std::string_view filter = kFilter;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!filter.empty() && space(filter.front())) filter.remove_prefix(1);
  while (!filter.empty() && space(filter.back())) filter.remove_suffix(1);
  std::string query =
      "SELECT schema_record.name, object_record.name, column_record.name, type_record.name,\n"
      "       column_record.max_length, column_record.precision, column_record.scale\n"
      "FROM sys.columns AS column_record\n"
      "JOIN sys.objects AS object_record ON object_record.object_id = column_record.object_id\n"
      "JOIN sys.schemas AS schema_record ON schema_record.schema_id = object_record.schema_id\n"
      "JOIN sys.types AS type_record ON type_record.user_type_id = column_record.user_type_id\n"
      "WHERE object_record.type IN ('U', 'V') AND object_record.is_ms_shipped = 0\n"
      "  AND ISNULL(COLUMNPROPERTY(column_record.object_id, column_record.name, 'IsHidden'), 0) = 0\n"
      "  AND ";
  query += filter;
  query += "\nORDER BY schema_record.name, object_record.name, column_record.column_id";
  return query;
}

Result<PostgresCompletionSnapshot> completion_snapshot(std::string profile_id, std::string generation,
                                                       const std::vector<SqlServerRow>& rows) {
  std::vector<PostgresCompletionRelation> relations;
  for (const auto& row : rows) {
    auto schema = required_text(row, 0);
    if (!schema) return fail(std::move(schema).error());
    auto object = required_text(row, 1);
    if (!object) return fail(std::move(object).error());
    auto column = required_text(row, 2);
    if (!column) return fail(std::move(column).error());
    auto type = required_text(row, 3);
    if (!type) return fail(std::move(type).error());
    auto label = sqlserver_type_label(*type, cell_i64(row, 4).value_or(0), cell_i64(row, 5).value_or(0),
                                      cell_i64(row, 6).value_or(0));
    add_completion_column(relations, std::move(*schema), std::move(*object),
                          PostgresCompletionColumn{std::move(*column), std::move(label), {}});
  }
  return snapshot_of(std::move(profile_id), std::move(generation), std::move(relations));
}

}  // namespace sqlserver

// --- Driver default ----------------------------------------------------------------

runtime::Task<Result<TextRows, DriverReadError>> DriverConnection::text_rows(std::string) {
  co_return fail(DriverReadError{});
}

// --- Engine reads ------------------------------------------------------------------

runtime::Task<Result<PostgresCompletionSnapshot>> LiveMysqlSession::completion(std::string profile_id) {
  auto page_held = co_await page_lock.lock();
  auto borrowing = usable_conn();
  auto borrowed = co_await std::move(borrowing);
  if (!borrowed) co_return fail(std::move(borrowed).error());
  auto [connection_held, connection] = std::move(*borrowed);
  // The multiplier is read now, with both locks held.
  auto read = mysql_rows_of(std::move(connection), mysql::completion_query());
  auto limited = runtime::with_time_limit_cancelling(std::move(read), catalog_time_limit());
  auto answer = co_await std::move(limited);
  if (!answer) {
    // The connection is left mid-read: the session gives it up for good.
    (void)closed.exchange(true);
    connection_held.unlock();
    co_return fail(catalog_metadata_failed());
  }
  connection_held.unlock();
  if (!*answer) co_return fail(mysql::map_tree_error(answer->error()));
  co_return mysql::completion_snapshot(std::move(profile_id), generation, **answer);
}

runtime::Task<Result<PostgresCompletionSnapshot>> LiveSqlServerSession::completion(std::string profile_id) {
  auto page_held = co_await page_lock.lock();
  auto connection_held = co_await connection_lock.lock();
  if (!connection_) co_return fail(session_not_found());
  auto read = sqlserver_rows_of(connection_, sqlserver::completion_query());
  auto limited = runtime::with_time_limit_cancelling(std::move(read), catalog_time_limit());
  auto answer = co_await std::move(limited);
  if (!answer) {
    auto cancelling = connection_->cancel_running();
    const bool cancelled = co_await std::move(cancelling);
    if (!cancelled) (void)closed.exchange(true);
    co_return fail(catalog_metadata_failed());
  }
  if (!*answer) {
    auto probing = connection_->still_answers();
    const bool answered = co_await std::move(probing);
    if (!answered) (void)closed.exchange(true);
    co_return fail(sqlserver::map_catalog_error(answer->error()));
  }
  connection_held.unlock();
  co_return sqlserver::completion_snapshot(std::move(profile_id), generation, **answer);
}

// --- The dispatch --------------------------------------------------------------------

runtime::Task<Status<>> ConnectionManager::ensure_mysql_generation(std::string profile_id, std::string generation) {
  auto held = co_await mysql_sessions_.mutex.lock();
  auto found = mysql_sessions_.value.find(profile_id);
  if (found == mysql_sessions_.value.end() || found->second->generation != generation)
    co_return fail(session_not_found());
  co_return ok();
}

runtime::Task<Result<PostgresCompletionSnapshot>> ConnectionManager::list_postgres_completion(std::string profile_id) {
  // Each lookup is awaited outside its `if`: g++ 12 miscompiles a co_await
  // in a condition.
  auto mysql = co_await mysql_session(profile_id);
  if (mysql) {
    auto reading = mysql->completion(profile_id);
    auto snapshot = co_await std::move(reading);
    if (!snapshot) co_return snapshot;
    auto checking = ensure_mysql_generation(profile_id, mysql->generation);
    auto current = co_await std::move(checking);
    if (!current) co_return fail(std::move(current).error());
    co_return snapshot;
  }

  auto sqlserver = co_await sqlserver_session(profile_id);
  if (sqlserver) {
    auto reading = sqlserver->completion(profile_id);
    auto snapshot = co_await std::move(reading);
    if (!snapshot) co_return snapshot;
    auto checking = ensure_sqlserver_generation(profile_id, sqlserver->generation);
    auto current = co_await std::move(checking);
    if (!current) co_return fail(std::move(current).error());
    co_return snapshot;
  }

  auto found = co_await current_postgres_session(profile_id);
  if (!found) co_return fail(std::move(found).error());
  std::shared_ptr<LiveSession> session = std::move(*found);
  auto reading = read_postgres_completion(session->client(), profile_id, session->generation());
  co_return co_await std::move(reading);
}

}  // namespace orvane::connections
