// Row-version watch and watch probe; see row_watch.hpp for the rules and the
// clean-up after an expired PostgreSQL read.
#include "core/connections/row_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/live_session.hpp"
#include "core/connections/postgres_preview.hpp"
#include "core/runtime/async_gate.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/table_insight/read_only_transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

namespace pw = postgres_wire;

constexpr std::uint32_t kTextTypeOid = 25;

// The relation lookup of the row counts, with both names as text.
constexpr std::string_view kRelationLookup =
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

constexpr std::string_view kKeyTypes =
    "SELECT attribute.attname, pg_catalog.format_type(attribute.atttypid, -1)\n"
    "FROM pg_catalog.pg_attribute AS attribute\n"
    "WHERE attribute.attrelid = $1::bigint::oid\n"
    "AND attribute.attname = ANY($2::text[])\n"
    "AND attribute.attnum > 0\n"
    "AND NOT attribute.attisdropped";

CommandError preview_failed() {
  return {CommandErrorCode::table_preview_failed, "Orvane could not load data from this table."};
}
CommandError preview_timed_out() { return {CommandErrorCode::table_preview_timed_out, "The table preview timed out."}; }
CommandError table_not_found() { return {CommandErrorCode::table_not_found, "This table is no longer available."}; }

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

bool acceptable_type_text(std::string_view type) {
  if (type.empty()) return false;
  if (type.find_first_of("';\\") != std::string_view::npos) return false;
  if (type.find("--") != std::string_view::npos || type.find("/*") != std::string_view::npos) return false;
  return std::count(type.begin(), type.end(), '"') % 2 == 0;
}

std::optional<std::int64_t> parse_int64(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t pos = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    pos = 1;
  }
  if (pos == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Every statement of a row-version read, inside the open transaction.
runtime::Task<Result<std::vector<WatchRowVersion>>> versions_in(table_insight::ReadOnlyTransaction& transaction,
                                                                const std::string& schema, const std::string& table,
                                                                const WatchKeySet& keys) {
  // The relation.
  std::vector<pw::QueryParam> names;
  names.push_back(pw::QueryParam{schema, kTextTypeOid});
  names.push_back(pw::QueryParam{table, kTextTypeOid});
  auto looking_up = transaction.query(std::string(kRelationLookup), std::move(names));
  auto lookup = co_await std::move(looking_up);
  if (!lookup) co_return fail(map_watch_row_versions_error(std::move(lookup).error()));
  if (lookup->rows.empty()) co_return fail(table_not_found());
  const pw::TextRow& relation = lookup->rows.front();
  if (relation.size() < 2 || !relation[0] || !relation[1]) co_return fail(preview_failed());
  const std::optional<std::int64_t> oid = parse_int64(*relation[0]);
  if (!oid) co_return fail(preview_failed());
  const std::string& kind = *relation[1];
  // Only tables, partitioned tables and materialized views have rows of
  // their own to watch.
  if (kind != "r" && kind != "p" && kind != "m") co_return std::vector<WatchRowVersion>{};

  // The key columns' types.
  std::vector<pw::QueryParam> type_params;
  type_params.push_back(pw::QueryParam{std::to_string(*oid), 0});
  type_params.push_back(pw::QueryParam{postgres_text_array(keys.columns), 0});
  auto reading_types = transaction.query(std::string(kKeyTypes), std::move(type_params));
  auto type_rows = co_await std::move(reading_types);
  if (!type_rows) co_return fail(map_watch_row_versions_error(std::move(type_rows).error()));
  std::map<std::string, std::string> types_by_name;
  for (const pw::TextRow& row : type_rows->rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    types_by_name[*row[0]] = *row[1];
  }
  std::vector<std::string> key_types;
  key_types.reserve(keys.columns.size());
  for (const std::string& column : keys.columns) {
    auto found = types_by_name.find(column);
    if (found == types_by_name.end()) co_return fail(preview_failed());
    key_types.push_back(found->second);
  }

  // The versions.
  auto query = build_postgres_row_versions_query(schema, table, keys.columns, key_types);
  if (!query) co_return fail(std::move(query).error());
  std::vector<pw::QueryParam> value_params;
  value_params.reserve(keys.values.size());
  for (const auto& column_values : keys.values) value_params.push_back(pw::QueryParam{postgres_text_array(column_values), 0});
  auto reading_versions = transaction.query(std::move(*query), std::move(value_params));
  auto version_rows = co_await std::move(reading_versions);
  if (!version_rows) co_return fail(map_watch_row_versions_error(std::move(version_rows).error()));
  const std::size_t key_count = keys.columns.size();
  std::vector<WatchRowVersion> versions;
  versions.reserve(version_rows->rows.size());
  for (pw::TextRow& row : version_rows->rows) {
    if (row.size() < key_count + 1) co_return fail(preview_failed());
    WatchRowVersion version;
    version.values.reserve(key_count);
    for (std::size_t column = 0; column < key_count; ++column) {
      if (!row[column]) co_return fail(preview_failed());
      version.values.push_back(std::move(*row[column]));
    }
    if (!row[key_count]) co_return fail(preview_failed());
    version.version = std::move(*row[key_count]);
    versions.push_back(std::move(version));
  }
  co_return versions;
}

runtime::Task<std::optional<std::string>> change_token_query(std::shared_ptr<PostgresClient> client) {
  auto querying = client->query("SELECT txid_current_snapshot()::text", {});
  auto rows = co_await std::move(querying);
  if (!rows || rows->size() != 1) co_return std::nullopt;
  const PostgresRow& row = rows->front();
  if (row.empty() || !row[0]) co_return std::nullopt;
  co_return *row[0];
}

// Fires the gate when the task that owns it ends, however it ends
// (finished, or destroyed after being told to stop).
struct EndSignal {
  std::shared_ptr<runtime::AsyncGate<bool>> gate;
  explicit EndSignal(std::shared_ptr<runtime::AsyncGate<bool>> gate) : gate(std::move(gate)) {}
  EndSignal(const EndSignal&) = delete;
  EndSignal& operator=(const EndSignal&) = delete;
  ~EndSignal() {
    if (gate) gate->open(true);
  }
};

runtime::Task<Result<std::vector<WatchRowVersion>>> load_signalling_end(std::shared_ptr<pw::Client> client,
                                                                        std::string schema, std::string table,
                                                                        WatchKeySet keys, std::uint64_t timeout_ms,
                                                                        std::shared_ptr<runtime::AsyncGate<bool>> ended,
                                                                        std::shared_ptr<table_insight::ReadAbandon> abandon) {
  EndSignal signal{std::move(ended)};
  auto loading = load_postgres_row_versions(std::move(client), std::move(schema), std::move(table), std::move(keys),
                                            timeout_ms, std::move(abandon));
  co_return co_await std::move(loading);
}

runtime::Task<Status<>> send_rollback(std::shared_ptr<PostgresClient> client) {
  auto sending = client->simple_batch("ROLLBACK");
  co_return co_await std::move(sending);
}

runtime::Task<bool> send_cancel(PostgresCancel cancel) {
  auto cancelling = cancel.cancel();
  co_return co_await std::move(cancelling);
}

// The status query on a connection the task owns, so that a read abandoned
// at its time limit never outlives the connection object.
runtime::Task<Result<std::vector<MysqlTextRow>, DriverReadError>> read_mysql_status(
    std::shared_ptr<DriverConnection> connection) {
  auto reading = connection->text_rows(std::string(kMysqlChangeTokenSql));
  co_return co_await std::move(reading);
}

std::string file_part(const struct stat& info) {
  std::uint64_t nanoseconds = 0;
  if (info.st_mtim.tv_sec >= 0 && info.st_mtim.tv_nsec >= 0) {
    const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
    const auto fraction = static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    nanoseconds = seconds > (kMax - fraction) / 1'000'000'000 ? kMax : seconds * 1'000'000'000 + fraction;
  }
  return std::to_string(static_cast<std::uint64_t>(info.st_size)) + "@" + std::to_string(nanoseconds);
}

}  // namespace

WatchRowVersions watch_row_versions_result(std::string session_id, std::vector<WatchRowVersion> versions) {
  return WatchRowVersions{std::move(session_id), std::move(versions)};
}

WatchProbe watch_probe_result(std::string session_id, std::optional<std::string> token,
                              std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  WatchProbe probe;
  probe.session_generation = std::move(session_id);
  probe.token = std::move(token);
  probe.elapsed_ms = milliseconds < 0 ? 0 : static_cast<std::uint64_t>(milliseconds);
  return probe;
}

Result<std::optional<WatchKeySet>> watch_key_set(const std::vector<contracts::TableRowIdentity>& keys) {
  if (keys.empty()) return std::optional<WatchKeySet>();
  if (keys.size() > kMaxWatchKeys) return fail(preview_failed());
  const std::vector<std::string>& columns = keys.front().columns;
  if (columns.empty()) return fail(preview_failed());
  WatchKeySet set;
  set.columns = columns;
  set.values.assign(columns.size(), {});
  for (auto& column_values : set.values) column_values.reserve(keys.size());
  for (const contracts::TableRowIdentity& key : keys) {
    if (key.columns != columns || key.values.size() != columns.size()) return fail(preview_failed());
    for (std::size_t column = 0; column < columns.size(); ++column) set.values[column].push_back(key.values[column]);
  }
  return std::optional<WatchKeySet>(std::move(set));
}

Result<std::string> build_postgres_row_versions_query(std::string_view schema, std::string_view table,
                                                      const std::vector<std::string>& key_names,
                                                      const std::vector<std::string>& key_types) {
  if (key_names.empty() || key_names.size() != key_types.size()) return fail(preview_failed());
  std::vector<std::string_view> types;
  types.reserve(key_types.size());
  for (const std::string& type : key_types) {
    std::string_view trimmed = text::trim_unicode_space(type);
    if (!acceptable_type_text(trimmed)) return fail(preview_failed());
    types.push_back(trimmed);
  }
  std::string select_list;
  std::string quoted_keys;
  for (std::size_t idx = 0; idx < key_names.size(); ++idx) {
    std::string quoted = quote_identifier(key_names[idx]);
    select_list += quoted + "::text, ";
    if (idx > 0) quoted_keys += ", ";
    quoted_keys += quoted;
  }
  select_list += "xmin::text";
  std::string condition;
  if (key_names.size() == 1 && !types.front().ends_with(']')) {
    condition = quoted_keys + " = ANY($1::text[]::" + std::string(types.front()) + "[])";
  } else {
    std::string items;
    std::string arrays;
    std::string aliases;
    for (std::size_t idx = 0; idx < key_names.size(); ++idx) {
      const std::string position = std::to_string(idx + 1);
      if (idx > 0) {
        items += ", ";
        arrays += ", ";
        aliases += ", ";
      }
      items += "u.c" + position + "::" + std::string(types[idx]);
      arrays += "$" + position + "::text[]";
      aliases += "c" + position;
    }
    condition = "(" + quoted_keys + ") IN (SELECT " + items + " FROM unnest(" + arrays + ") AS u(" + aliases + "))";
  }
  return "SELECT " + select_list + " FROM " + quote_identifier(schema) + "." + quote_identifier(table) + " WHERE " +
         condition;
}

std::string postgres_text_array(const std::vector<std::string>& values) {
  std::string literal = "{";
  bool first = true;
  for (const std::string& value : values) {
    if (!first) literal += ',';
    first = false;
    literal += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  literal += '}';
  return literal;
}

CommandError map_watch_row_versions_error(pw::DriverError error) {
  if (error.sqlstate() == "57014") return preview_timed_out();
  return map_preview_error(std::move(error));
}

runtime::Task<Result<std::vector<WatchRowVersion>>> load_postgres_row_versions(std::shared_ptr<pw::Client> client,
                                                                               std::string schema, std::string table,
                                                                               WatchKeySet keys,
                                                                               std::uint64_t statement_timeout_ms,
                                                                               std::shared_ptr<table_insight::ReadAbandon> abandon) {
  auto beginning = table_insight::ReadOnlyTransaction::begin(client, statement_timeout_ms, std::move(abandon));
  auto begun = co_await std::move(beginning);
  if (!begun) co_return fail(preview_failed());
  table_insight::ReadOnlyTransaction transaction = std::move(*begun);
  auto reading = versions_in(transaction, schema, table, keys);
  auto versions = co_await std::move(reading);
  auto finishing = transaction.finish();
  co_await std::move(finishing);
  co_return versions;
}

runtime::Task<std::optional<std::string>> postgres_change_token(std::shared_ptr<PostgresClient> client) {
  auto reading = change_token_query(std::move(client));
  auto limited = runtime::with_time_limit_cancelling(std::move(reading), watch_time_limit());
  auto token = co_await std::move(limited);
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

std::optional<std::string> sqlite_change_token(const std::string& database_path) {
  struct stat database {};
  if (::stat(database_path.c_str(), &database) != 0) return std::nullopt;
  std::string token = file_part(database) + "|";
  struct stat log {};
  const std::string log_path = database_path + "-wal";
  if (::stat(log_path.c_str(), &log) == 0) token += file_part(log);
  return token;
}

std::optional<std::string> mysql_change_token_from_rows(
    const std::vector<std::vector<std::optional<std::string>>>& rows) {
  if (rows.empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.size() < 2 || !row[0] || !row[1]) return std::nullopt;
    pairs.emplace_back(*row[0], *row[1]);
  }
  std::sort(pairs.begin(), pairs.end());
  std::string token;
  bool first = true;
  for (const auto& pair : pairs) {
    if (!first) token += ':';
    first = false;
    token += pair.second;
  }
  return token;
}

std::chrono::steady_clock::duration watch_time_limit() {
  return std::chrono::milliseconds(connection_settings::scaled_timeout_ms(2000));
}

std::uint64_t watch_statement_timeout_ms() { return connection_settings::scaled_timeout_ms(1500); }

// --- The sessions' change tokens ---------------------------------------------------

runtime::Task<std::optional<std::string>> LiveMysqlSession::change_token() {
  auto inspecting = inspector_lock.lock();
  auto inspector_held = co_await std::move(inspecting);
  auto borrowing = usable_conn();
  auto borrowed = co_await std::move(borrowing);
  if (!borrowed) co_return std::nullopt;
  auto [connection_held, connection] = std::move(*borrowed);
  auto reading = read_mysql_status(connection);
  auto limited = runtime::with_time_limit_cancelling(std::move(reading), watch_time_limit());
  auto answer = co_await std::move(limited);
  std::optional<std::string> token;
  if (!answer) {
    // The connection is left mid-read: the session gives it up for good.
    closed.store(true);
  } else if (*answer) {
    token = mysql_change_token_from_rows(**answer);
  }
  connection_held.unlock();
  inspector_held.unlock();
  co_return token;
}

runtime::Task<std::optional<std::string>> LiveSqliteSession::change_token() const {
  auto job = [database_path = path.string()] { return sqlite_change_token(database_path); };
  auto reading = run_blocking<std::optional<std::string>>(std::move(job));
  auto token = co_await std::move(reading);
  if (!token) co_return std::nullopt;
  co_return std::move(*token);
}

// --- The dispatch ---------------------------------------------------------------------

runtime::Task<Result<std::vector<WatchRowVersion>>> watch_postgres_row_versions(
    std::shared_ptr<LiveSession> session, std::string schema, std::string table, WatchKeySet keys,
    std::uint64_t statement_timeout_ms, std::chrono::steady_clock::duration overall_limit) {
  std::shared_ptr<pw::Client> wire = wire_client_of(session->client());
  if (!wire) co_return fail(preview_failed());

  auto locking = session->lock_exclusive();
  LiveSession::ExclusiveUse locks = co_await std::move(locking);
  auto ended = std::make_shared<runtime::AsyncGate<bool>>();
  auto abandon = std::make_shared<table_insight::ReadAbandon>();
  auto loading = load_signalling_end(std::move(wire), std::move(schema), std::move(table), std::move(keys),
                                     statement_timeout_ms, ended, abandon);
  auto limited = runtime::with_time_limit_cancelling(std::move(loading), overall_limit);
  auto loaded = co_await std::move(limited);
  if (!loaded) {
    // Still holding the locks: stop the statement on the server, let the
    // abandoned read end, and close whatever transaction it left open, so
    // the next user of the connection starts clean.
    if (session->cancel()) {
      auto cancelling = send_cancel(*session->cancel());
      [[maybe_unused]] const bool sent = co_await std::move(cancelling);
    }
    auto draining = ended->async_wait_for(kWatchRollbackWait);
    [[maybe_unused]] bool* drained = co_await std::move(draining);
    // Whatever the abandoned read still holds, it queues nothing more from
    // here on; its ROLLBACK (if a transaction may be open) is queued now,
    // ahead of anything sent once the locks are released.
    abandon->abandon();
    auto rolling_back = runtime::with_time_limit_cancelling(send_rollback(session->client()), kWatchRollbackWait);
    [[maybe_unused]] auto rolled_back = co_await std::move(rolling_back);
    locks.release();
    co_return fail(preview_timed_out());
  }
  locks.release();
  co_return std::move(*loaded);
}


runtime::Task<Result<WatchRowVersions>> ConnectionManager::watch_row_versions(
    std::string profile_id, std::string schema, std::string table, std::vector<contracts::TableRowIdentity> keys) {
  {
    auto finding = sqlite_session(profile_id);
    auto sqlite = co_await std::move(finding);
    if (sqlite) co_return watch_row_versions_result(sqlite->generation, {});
  }
  {
    auto finding = mysql_session(profile_id);
    auto mysql = co_await std::move(finding);
    if (mysql) co_return watch_row_versions_result(mysql->generation, {});
  }
  {
    auto finding = sqlserver_session(profile_id);
    auto sqlserver = co_await std::move(finding);
    if (sqlserver) co_return watch_row_versions_result(sqlserver->generation, {});
  }
  auto finding = current_postgres_session(profile_id);
  auto found = co_await std::move(finding);
  if (!found) co_return fail(std::move(found).error());
  const std::shared_ptr<LiveSession> session = std::move(*found);
  const std::string generation = session->generation();

  auto key_set = watch_key_set(keys);
  if (!key_set) co_return fail(std::move(key_set).error());
  if (!*key_set) {
    auto checking = ensure_postgres_generation(profile_id, generation);
    auto same = co_await std::move(checking);
    if (!same) co_return fail(std::move(same).error());
    co_return watch_row_versions_result(generation, {});
  }
  auto watching = watch_postgres_row_versions(session, std::move(schema), std::move(table), std::move(**key_set),
                                              watch_statement_timeout_ms(), watch_time_limit());
  auto watched = co_await std::move(watching);
  if (!watched) co_return fail(std::move(watched).error());
  auto checking = ensure_postgres_generation(profile_id, generation);
  auto same = co_await std::move(checking);
  if (!same) co_return fail(std::move(same).error());
  co_return watch_row_versions_result(generation, std::move(*watched));
}

runtime::Task<Result<WatchProbe>> ConnectionManager::watch_probe(std::string profile_id) {
  {
    auto finding = sqlite_session(profile_id);
    auto sqlite = co_await std::move(finding);
    if (sqlite) {
      const auto started = std::chrono::steady_clock::now();
      auto reading = sqlite->change_token();
      auto token = co_await std::move(reading);
      co_return watch_probe_result(sqlite->generation, std::move(token), started);
    }
  }
  {
    auto finding = mysql_session(profile_id);
    auto mysql = co_await std::move(finding);
    if (mysql) {
      const auto started = std::chrono::steady_clock::now();
      auto reading = mysql->change_token();
      auto token = co_await std::move(reading);
      // The registry as it is, closed sessions included: a probe that
      // closed its own session at the time limit still answers (no token).
      bool same = false;
      {
        auto held = co_await mysql_sessions_.mutex.lock();
        auto registered = mysql_sessions_.value.find(profile_id);
        same = registered != mysql_sessions_.value.end() && registered->second->generation == mysql->generation;
      }
      if (!same) co_return fail(session_not_found());
      co_return watch_probe_result(mysql->generation, std::move(token), started);
    }
  }
  {
    auto finding = sqlserver_session(profile_id);
    auto sqlserver = co_await std::move(finding);
    if (sqlserver) co_return watch_probe_result(sqlserver->generation, std::nullopt, std::chrono::steady_clock::now());
  }
  auto finding = current_postgres_session(profile_id);
  auto found = co_await std::move(finding);
  if (!found) co_return fail(std::move(found).error());
  const std::shared_ptr<LiveSession> session = std::move(*found);
  const std::string generation = session->generation();
  std::optional<std::string> token;
  std::chrono::steady_clock::time_point started;
  {
    auto locking = session->lock_exclusive();
    LiveSession::ExclusiveUse locks = co_await std::move(locking);
    started = std::chrono::steady_clock::now();
    auto reading = postgres_change_token(session->client());
    token = co_await std::move(reading);
  }
  auto checking = ensure_postgres_generation(profile_id, generation);
  auto same = co_await std::move(checking);
  if (!same) co_return fail(std::move(same).error());
  co_return watch_probe_result(generation, std::move(token), started);
}

}  // namespace orvane::connections
