// How a SQLite failure on an editor connection reads to the user, and what
// it means for the connection: by SQLite's primary result code.
//
//   SQLITE_PERM, SQLITE_AUTH        kRestricted
//   SQLITE_BUSY, SQLITE_LOCKED      kBusy
//   SQLITE_READONLY                 kReadOnly
//   SQLITE_INTERRUPT                kCancelled                    cancelled
//   SQLITE_IOERR, SQLITE_CORRUPT,   kStorageFailed                connection discarded
//   SQLITE_FULL, SQLITE_CANTOPEN
//   anything else                   SQLite's own message
#pragma once

#include <string>
#include <string_view>

#include "core/connections/sql_stream_error.hpp"
#include "core/sqlite/error.hpp"

namespace orvane::sqlite_sql {

inline constexpr std::string_view kRestricted =
    "This SQLite operation is unavailable in the SQL editor. Database attachment and sensitive connection settings "
    "are restricted.";
inline constexpr std::string_view kBusy = "SQLite database is busy or locked. Finish the other transaction and retry.";
inline constexpr std::string_view kReadOnly = "SQLite database is read-only.";
inline constexpr std::string_view kCancelled = "Query cancelled; any open transaction was rolled back.";
inline constexpr std::string_view kStorageFailed =
    "SQLite storage failed. The editor connection was discarded; verify any write outcome before reconnecting.";

struct MappedError {
  std::string message;
  bool cancelled = false;
  // The editor's connection must not be used again.
  bool discard_connection = false;
};

MappedError map_error(const sqlite::Error& error);

// The mapped error as the editor run's failure.
connections::ExecutionError execution_error(const sqlite::Error& error);

}  // namespace orvane::sqlite_sql
