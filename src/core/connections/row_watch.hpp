// Row-version watch and watch probe: how the grid learns, without reloading
// its page, that the rows it shows or the database as a whole changed.
//
//   watch_row_versions  PostgreSQL: each watched row's xmin, found by its key
//                       values; a missing row was deleted or re-keyed. Every
//                       other engine answers an empty list.
//   watch_probe         a change token: PostgreSQL the transaction snapshot,
//                       MySQL/MariaDB the InnoDB row counters, SQLite the
//                       size and modification time of the file and its
//                       write-ahead log; SQL Server none.
//
// Neither command connects: the profile must have a live session already.
// The session is found in the order SQLite, MySQL/MariaDB, SQL Server,
// PostgreSQL (ConnectionManager::watch_row_versions / watch_probe in
// row_watch.cpp).
//
// A PostgreSQL watch holds the session's three exclusive-use locks for the
// whole read. The row-version read runs in a read-only transaction with a
// statement timeout of 1500 ms x m under an overall limit of 2 s x m; when
// the overall limit passes, still holding the locks:
//
//   READING --limit--> ABANDONED   the read task is told to stop
//   ABANDONED --cancel request (awaited, outcome ignored)--> CANCELLED
//   CANCELLED --the abandoned task has ended (at most 5 s)--> DRAINED
//   DRAINED --"ROLLBACK" (at most 5 s, outcome ignored)--> locks released
//
// so nothing of the abandoned read can reach the connection after the
// locks go to the next user. (m: the connection time-out multiplier, 0
// counting as 1 and above 4 as 4.)
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_preview.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/json/codec.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/table_insight/read_only_transaction.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

class LiveSession;

// One watched row as the server has it now.
struct WatchRowVersion {
  // The key column values as the server prints them cast to text, in
  // key-column order.
  std::vector<std::string> values;
  // The row's xmin as text.
  std::string version;

  friend bool operator==(const WatchRowVersion&, const WatchRowVersion&) = default;
};
ORVANE_RECORD(WatchRowVersion, values, version)

// The reply of watch_row_versions.
struct WatchRowVersions {
  std::string session_generation;
  std::vector<WatchRowVersion> versions;  // in the server's order
};
ORVANE_RECORD(WatchRowVersions, session_generation, versions)

// The reply of watch_probe.
struct WatchProbe {
  std::string session_generation;
  // None when the engine gives no token or it could not be read.
  std::optional<std::string> token;
  // Whole milliseconds from the engine's clock start to the reply.
  std::uint64_t elapsed_ms = 0;
};
ORVANE_RECORD(WatchProbe, session_generation, token, elapsed_ms)

WatchRowVersions watch_row_versions_result(std::string session_id, std::vector<WatchRowVersion> versions);
// "elapsedMs" measured from `started` to now (never negative, saturating).
WatchProbe watch_probe_result(std::string session_id, std::optional<std::string> token,
                              std::chrono::steady_clock::time_point started);

// The watched keys in the form the row-version query binds them.
struct WatchKeySet {
  // The first key's column names, in order.
  std::vector<std::string> columns;
  // Column-major: for each key column, that column's value of every key,
  // in key order.
  std::vector<std::vector<std::string>> values;

  friend bool operator==(const WatchKeySet&, const WatchKeySet&) = default;
};

// The most keys one watch may name.
inline constexpr std::size_t kMaxWatchKeys = 500;

// None for no keys. Fails (table_preview_failed) for more than 500 keys, a
// first key without columns, or a key whose column names (compared byte for
// byte, in order) or value count differ from the first key's.
Result<std::optional<WatchKeySet>> watch_key_set(const std::vector<contracts::TableRowIdentity>& keys);

// "SELECT {keys}::text..., xmin::text FROM {schema}.{table} WHERE {condition}":
// one scalar key compares with "= ANY($1::text[]::{type}[])", several keys
// or an array-typed key with "(...) IN (SELECT ... FROM unnest(...))". The
// type texts come from the catalog; one that is blank or holds an
// apostrophe, a semicolon, a backslash, "--", "/*" or an odd number of
// double quotes fails (table_preview_failed), as do name and type lists of
// different or zero length.
Result<std::string> build_postgres_row_versions_query(std::string_view schema, std::string_view table,
                                                      const std::vector<std::string>& key_names,
                                                      const std::vector<std::string>& key_types);

// A PostgreSQL array literal of text elements ("{"a","b\"c"}"), the form in
// which each key column's values are bound as one text parameter.
std::string postgres_text_array(const std::vector<std::string>& values);

// 57014 table_preview_timed_out; anything else as map_preview_error.
CommandError map_watch_row_versions_error(postgres_wire::DriverError error);

// The versions of the watched rows of one relation: inside a read-only
// transaction with `statement_timeout_ms`, the relation lookup, the key
// columns' types and the row-version query. Views, foreign tables and other
// relations that are not tables or materialized views answer an empty list.
runtime::Task<Result<std::vector<WatchRowVersion>>> load_postgres_row_versions(
    std::shared_ptr<postgres_wire::Client> client, std::string schema, std::string table, WatchKeySet keys,
    std::uint64_t statement_timeout_ms, std::shared_ptr<table_insight::ReadAbandon> abandon = nullptr);

// The PostgreSQL side of watch_row_versions for a non-empty key set: the
// session's three locks, load_postgres_row_versions under `overall_limit`,
// and on expiry the clean-up drawn at the top of this file before the locks
// go (table_preview_timed_out). A client that is not the wire client fails
// with table_preview_failed.
runtime::Task<Result<std::vector<WatchRowVersion>>> watch_postgres_row_versions(
    std::shared_ptr<LiveSession> session, std::string schema, std::string table, WatchKeySet keys,
    std::uint64_t statement_timeout_ms, std::chrono::steady_clock::duration overall_limit);

// "SELECT txid_current_snapshot()::text" on the client, outside any
// transaction; none on any failure.
runtime::Task<std::optional<std::string>> postgres_change_token(std::shared_ptr<PostgresClient> client);

// The SQLite token of a database file: "{size}@{mtime ns}" of the file and
// of "{path}-wal" joined by "|" (the log part empty when the log cannot be
// read); none when the database file cannot be read. Blocking file work.
std::optional<std::string> sqlite_change_token(const std::string& database_path);

// The MySQL/MariaDB token from the rows of the status query: the
// (name, value) pairs sorted ascending and their values joined by ":";
// none for no rows or a row without two texts.
std::optional<std::string> mysql_change_token_from_rows(const std::vector<std::vector<std::optional<std::string>>>& rows);

inline constexpr std::string_view kMysqlChangeTokenSql =
    "SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_rows_inserted', 'Innodb_rows_updated', "
    "'Innodb_rows_deleted')";

// 2 s scaled: the overall limit of a row-version watch and of every token read.
std::chrono::steady_clock::duration watch_time_limit();
// 1500 ms scaled: the row-version read's statement timeout.
std::uint64_t watch_statement_timeout_ms();
// Fixed: how long the clean-up after an expired row-version watch waits for
// the abandoned read to end, and then for its "ROLLBACK".
inline constexpr std::chrono::steady_clock::duration kWatchRollbackWait = std::chrono::seconds(5);

}  // namespace orvane::connections
