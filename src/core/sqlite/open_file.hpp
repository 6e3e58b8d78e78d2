// Opening a user's SQLite database file (not the local store): every such
// connection gets extended result codes and a busy time-out of 5000 ms the
// moment it is open, and no key and no pragma. Catalog reads, previews,
// counts, diagram reads and the connect-time check open read-only without
// SQLite's connection mutex; grid edits open read-write. The file is never
// created.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {

// SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
inline constexpr int kReadOnlyFlags = 0x8001;
// SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX
inline constexpr int kReadWriteFlags = 0x8002;
inline constexpr std::chrono::milliseconds kFileBusyTimeout{5000};

// sqlite3_open_v2 with `flags` (no VFS name), then extended result codes on
// and the busy time-out set.
Result<Connection> open_database_file(const std::filesystem::path& path, int flags);

// Removes any progress handler from the connection.
void clear_progress_handler(Connection& connection);

// A progress handler that interrupts the running statement once `limit` has
// passed since the guard was made; removed when the guard goes.
class ProgressDeadline {
 public:
  ProgressDeadline(Connection& connection, std::chrono::steady_clock::duration limit, int every_instructions);
  ProgressDeadline(const ProgressDeadline&) = delete;
  ProgressDeadline& operator=(const ProgressDeadline&) = delete;
  ~ProgressDeadline();

 private:
  static int past(void* self);
  Connection& connection_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace orvane::sqlite
