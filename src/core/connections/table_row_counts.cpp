// Row counts of the grid (see table_row_counts.hpp): the engine dispatch of
// ConnectionManager::count_table_rows, each engine's bounded count, and the
// PostgreSQL count itself.
#include "core/connections/table_row_counts.hpp"

#include <charconv>
#include <limits>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/connections/preview_catalog.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/mysql/table_reads.hpp"
#include "core/sqlite/table_reads.hpp"
#include "core/sqlserver/table_reads.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/table_filter/filter.hpp"
#include "core/table_insight/read_only_transaction.hpp"

namespace orvane::connections {
namespace {

using Count = std::optional<std::int64_t>;

CommandError sqlite_task_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this SQLite table."};
}

// How long an abandoned count may take to unwind before its locks go.
constexpr std::chrono::steady_clock::duration kCountUnwindWait = std::chrono::seconds(5);
// How long the ROLLBACK after an abandoned PostgreSQL count is waited for.
constexpr std::chrono::steady_clock::duration kCountRollbackWait = std::chrono::seconds(5);

template <class Map>
runtime::Task<bool> same_session(Guarded<Map>& registry, std::string profile_id, std::string generation) {
  auto held = co_await registry.mutex.lock();
  auto found = registry.value.find(profile_id);
  co_return found != registry.value.end() && found->second->generation == generation;
}

runtime::Task<Result<Count>> mysql_count(std::shared_ptr<DriverConnection> connection, std::uint64_t budget_ms,
                                         bool mariadb, std::string schema, std::string table, std::string filter) {
  co_return co_await ::orvane::mysql::count_table_rows(std::move(connection), budget_ms, mariadb, std::move(schema),
                                                       std::move(table), std::move(filter));
}

runtime::Task<Result<Count>> sqlserver_count(std::shared_ptr<DriverConnection> connection, std::string schema,
                                             std::string table, std::string filter) {
  co_return co_await ::orvane::sqlserver::count_table_rows(std::move(connection), std::move(schema), std::move(table),
                                                           std::move(filter));
}

namespace pw = postgres_wire;

CommandError count_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."};
}

CommandError relation_gone() { return {CommandErrorCode::table_not_found, "This table is no longer available."}; }

// The relation of that schema and name outside the system schemas: its oid
// and kind. Unlike the preview's lookup, both names are bound as text.
constexpr std::string_view kCountRelationLookup =
    "SELECT relation.oid::bigint, relation.relkind::text\n"
    "FROM pg_catalog.pg_class AS relation\n"
    "JOIN pg_catalog.pg_namespace AS namespace\n"
    "ON namespace.oid = relation.relnamespace\n"
    "WHERE namespace.nspname = $1\n"
    "AND relation.relname = $2\n"
    "AND namespace.nspname <> 'pg_catalog'\n"
    "AND namespace.nspname <> 'information_schema'\n"
    "AND namespace.nspname NOT LIKE 'pg_toast%'\n"
    "AND namespace.nspname NOT LIKE 'pg_temp%'";

constexpr std::uint32_t kTextOid = 25;
constexpr std::uint32_t kInt8Oid = 20;
// The server's "query_canceled", which the statement timeout raises.
constexpr std::string_view kQueryCanceled = "57014";

std::optional<std::int64_t> parse_i64(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text->data() + text->size();
  auto [at, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc{} || at != end) return std::nullopt;
  return value;
}


}  // namespace

// --- Limits and the reply ----------------------------------------------------------

std::uint64_t count_statement_budget_ms() { return connection_settings::scaled_timeout_ms(3000); }

std::chrono::steady_clock::duration count_overall_limit() {
  return std::chrono::milliseconds(connection_settings::scaled_timeout_ms(5000));
}

std::chrono::steady_clock::duration sqlserver_count_limit() {
  return std::chrono::milliseconds(connection_settings::scaled_timeout_ms(3000));
}

TableRowCount table_row_count(std::string session_id, Count count, std::chrono::steady_clock::time_point started) {
  TableRowCount reply;
  reply.session_generation = std::move(session_id);
  reply.timed_out = !count.has_value();
  reply.count = count;
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  if (elapsed.count() <= 0) {
    reply.elapsed_ms = 0;
  } else {
    const auto whole_seconds = static_cast<std::uint64_t>(seconds.count());
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const auto from_nanos = static_cast<std::uint64_t>(nanoseconds.count()) / 1'000'000;
    reply.elapsed_ms = whole_seconds > (kMax - from_nanos) / 1000 ? kMax : whole_seconds * 1000 + from_nanos;
  }
  return reply;
}

namespace {

// The count with a handle through which the caller can give it up: once
// abandoned it queues its ROLLBACK at once and sends nothing more.
runtime::Task<Result<Count>> count_postgres_rows_abandonable(std::shared_ptr<PostgresClient> client,
                                                            std::string schema, std::string table,
                                                            std::string filter_text,
                                                            std::uint64_t statement_timeout_ms,
                                                            std::shared_ptr<table_insight::ReadAbandon> abandon) {
  const std::shared_ptr<pw::Client> wire = wire_client_of(client);
  if (!wire) co_return fail(count_failed());

  // The lookup and the columns read run outside the transaction and
  // without the statement timeout; only the caller's overall limit bounds
  // them.
  std::vector<pw::QueryParam> names{{schema, kTextOid}, {table, kTextOid}};
  auto lookup = wire->query(std::string(kCountRelationLookup), std::move(names));
  auto found = co_await std::move(lookup);
  if (!found) co_return fail(map_preview_error(std::move(found).error()));
  if (found->rows.empty()) co_return fail(relation_gone());
  const auto& relation = found->rows.front();
  if (relation.size() < 2 || !relation[1]) co_return fail(count_failed());
  const auto oid = parse_i64(relation[0]);
  if (!oid) co_return fail(count_failed());
  auto kind = postgres_grid_relation(*relation[1]);
  if (!kind) co_return fail(std::move(kind).error());

  std::vector<pw::QueryParam> by_oid{{std::to_string(*oid), kInt8Oid}};
  auto columns_read = wire->query(std::string(preview_columns_by_oid_sql()), std::move(by_oid));
  auto columns = co_await std::move(columns_read);
  if (!columns) co_return fail(map_preview_error(std::move(columns).error()));
  std::vector<table_filter::FilterColumn> filter_columns;
  filter_columns.reserve(columns->rows.size());
  for (const auto& row : columns->rows) {
    if (row.size() < 2 || !row[0] || !row[1]) co_return fail(count_failed());
    filter_columns.push_back({*row[0], preview_cast_type(row)});
  }
  auto filter = table_filter::compile_filter_dialect(filter_text, filter_columns, table_filter::FilterDialect::Postgres);
  if (!filter) co_return fail(count_failed());

  auto opening = table_insight::ReadOnlyTransaction::begin(wire, statement_timeout_ms, std::move(abandon));
  auto transaction = co_await std::move(opening);
  if (!transaction) co_return fail(count_failed());
  std::vector<pw::QueryParam> values;
  values.reserve(filter->params.size());
  for (auto& value : filter->params) values.push_back({std::move(value), kTextOid});
  auto counting = transaction->query(build_postgres_count_query(schema, table, filter->sql), std::move(values));
  auto counted = co_await std::move(counting);
  auto finishing = transaction->finish();
  co_await std::move(finishing);
  if (!counted) {
    if (counted.error().sqlstate() == kQueryCanceled) co_return Count{};
    co_return fail(map_preview_error(std::move(counted).error()));
  }
  if (counted->rows.empty() || counted->rows.front().empty()) co_return fail(count_failed());
  const auto count = parse_i64(counted->rows.front().front());
  if (!count) co_return fail(count_failed());
  co_return Count(*count);
}

}  // namespace

runtime::Task<Result<Count>> count_postgres_table_rows(std::shared_ptr<PostgresClient> client, std::string schema,
                                                     std::string table, std::string filter_text,
                                                     std::uint64_t statement_timeout_ms) {
  co_return co_await count_postgres_rows_abandonable(std::move(client), std::move(schema), std::move(table),
                                                     std::move(filter_text), statement_timeout_ms, nullptr);
}

std::string build_postgres_count_query(std::string_view schema, std::string_view table, std::string_view filter_sql) {
  std::string sql = "SELECT count(*) FROM ";
  sql += quote_identifier(schema);
  sql += '.';
  sql += quote_identifier(table);
  sql += " WHERE (";
  sql += filter_sql;
  sql += ')';
  return sql;
}

// --- Sessions ------------------------------------------------------------------------

runtime::Task<Result<Count>> LiveSqliteSession::count_rows(std::string schema, std::string table,
                                                           std::string filter_text) const {
  auto job = [path = path, schema = std::move(schema), table = std::move(table),
              filter_text = std::move(filter_text)]() {
    return ::orvane::sqlite::count_table_rows(path, schema, table, filter_text, kSqliteCountBudget);
  };
  auto blocking = run_blocking<Result<Count>>(std::move(job));
  auto answer = co_await std::move(blocking);
  if (!answer) co_return fail(sqlite_task_failed());
  co_return std::move(*answer);
}

runtime::Task<Result<Count>> LiveMysqlSession::count_rows(std::string schema, std::string table,
                                                          std::string filter_text) {
  const auto budget = count_statement_budget_ms();
  const auto limit = count_overall_limit();
  auto inspector_held = co_await inspector_lock.lock();
  auto borrowed = co_await usable_conn();
  if (!borrowed) co_return fail(std::move(borrowed).error());
  auto [connection_held, connection] = std::move(*borrowed);
  auto read = mysql_count(connection, budget, flavour == MysqlFlavour::mariadb, std::move(schema), std::move(table),
                          std::move(filter_text));
  auto limited = within_limit_settled(std::move(read), limit, kCountUnwindWait);
  auto answer = co_await std::move(limited);
  if (!answer) {
    // Left mid-statement: the next lookup drops the session.
    closed.store(true);
    connection_held.unlock();
    inspector_held.unlock();
    co_return Count{};
  }
  connection_held.unlock();
  inspector_held.unlock();
  co_return std::move(*answer);
}

runtime::Task<Result<Count>> LiveSqlServerSession::count_rows(std::string schema, std::string table,
                                                              std::string filter_text) {
  const auto limit = sqlserver_count_limit();
  auto table_held = co_await table_read_lock.lock();
  auto connection_held = co_await connection_lock.lock();
  auto read = sqlserver_count(connection_, std::move(schema), std::move(table), std::move(filter_text));
  auto limited = within_limit_settled(std::move(read), limit, kCountUnwindWait);
  auto answer = co_await std::move(limited);
  if (!answer) {
    auto cancelling = connection_->cancel_running();
    const bool usable = co_await std::move(cancelling);
    if (!usable) closed.store(true);
    connection_held.unlock();
    table_held.unlock();
    co_return Count{};
  }
  if (!*answer) {
    auto probe = connection_->still_answers();
    const bool answers = co_await std::move(probe);
    if (!answers) closed.store(true);
  }
  connection_held.unlock();
  table_held.unlock();
  co_return std::move(*answer);
}

// --- The dispatch ----------------------------------------------------------------------

runtime::Task<Result<TableRowCount>> ConnectionManager::count_table_rows(std::string profile_id, std::string schema,
                                                                         std::string table, std::string filter_text) {
  auto sqlite = co_await sqlite_session(profile_id);
  if (sqlite) {
    const auto started = std::chrono::steady_clock::now();
    auto counting = sqlite->count_rows(std::move(schema), std::move(table), std::move(filter_text));
    auto count = co_await std::move(counting);
    if (!count) co_return fail(std::move(count).error());
    auto same = co_await same_session(sqlite_sessions_, profile_id, sqlite->generation);
    if (!same) co_return fail(session_not_found());
    co_return table_row_count(sqlite->generation, *count, started);
  }

  auto mysql = co_await mysql_session(profile_id);

  if (mysql) {
    const auto started = std::chrono::steady_clock::now();
    auto counting = mysql->count_rows(std::move(schema), std::move(table), std::move(filter_text));
    auto count = co_await std::move(counting);
    if (!count) co_return fail(std::move(count).error());
    auto same = co_await same_session(mysql_sessions_, profile_id, mysql->generation);
    if (!same) co_return fail(session_not_found());
    co_return table_row_count(mysql->generation, *count, started);
  }

  auto sqlserver = co_await sqlserver_session(profile_id);

  if (sqlserver) {
    const auto started = std::chrono::steady_clock::now();
    auto counting = sqlserver->count_rows(std::move(schema), std::move(table), std::move(filter_text));
    auto count = co_await std::move(counting);
    if (!count) co_return fail(std::move(count).error());
    auto same = co_await ensure_sqlserver_generation(profile_id, sqlserver->generation);
    if (!same) co_return fail(std::move(same).error());
    co_return table_row_count(sqlserver->generation, *count, started);
  }

  auto found = co_await current_postgres_session(profile_id);
  if (!found) co_return fail(std::move(found).error());
  std::shared_ptr<LiveSession> session = std::move(*found);
  const auto budget = count_statement_budget_ms();
  const auto limit = count_overall_limit();
  auto held = co_await session->lock_exclusive();
  const auto started = std::chrono::steady_clock::now();
  auto abandon = std::make_shared<table_insight::ReadAbandon>();
  auto counting = count_postgres_rows_abandonable(session->client(), std::move(schema), std::move(table),
                                                  std::move(filter_text), budget, abandon);
  auto limited = within_limit_settled(std::move(counting), limit, kCountUnwindWait);
  auto answer = co_await std::move(limited);
  if (!answer) {
    // Given up: its open transaction's ROLLBACK is queued now (if any) and
    // the count sends nothing more.
    abandon->abandon();
    // The abandoned count may have left its read-only transaction open:
    // the ROLLBACK is queued while the locks are still held, so it can only
    // end that transaction, never the next user's.
    auto rollback = queue_postgres_rollback(session->client(), kCountRollbackWait);
    co_await std::move(rollback);
    held.release();
    answer.emplace(Count{});
  } else {
    held.release();
  }
  if (!*answer) co_return fail(std::move(*answer).error());
  auto same = co_await ensure_postgres_generation(profile_id, session->generation());
  if (!same) co_return fail(std::move(same).error());
  co_return table_row_count(session->generation(), **answer, started);
}

}  // namespace orvane::connections
