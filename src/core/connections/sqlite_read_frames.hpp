// The read frames of a SQLite session (LiveSqliteSession::catalog_read and
// ::inspect): the one road by which object pages and insights read a SQLite
// file. Each takes the frame's lock, hands a copy of the path and the read
// to the blocking pool, opens the file read-only there (extended result
// codes, 5000 ms busy time-out, no pragma), runs the read, closes the
// connection and answers the read's result unchanged. The callers wrap the
// whole frame in their own time limit: that ends the wait (and frees the
// lock), not the SQLite statement.
//
// The session's own preview and diagram reads open their file themselves
// (their reads take a path and check their request before opening) and so
// run through the frame's lock-and-pool half alone, `run_locked`, with the
// failure text of their own.
#pragma once

#include <utility>

#include "core/connections/blocking.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/sqlite/open_file.hpp"

namespace orvane::connections {

namespace sqlite_frames {

inline CommandError file_unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}

// Takes `lock`, runs `job` (Result<T> job()) on the blocking pool and
// answers its result, holding the lock until the result is taken over;
// `lost` when the task ends without a result. A caller that stops waiting
// releases the lock at once; the job runs to its end without it. The
// caller keeps the lock's owner alive while it waits.
template <class T, class Job>
runtime::Task<Result<T>> run_locked(runtime::AsyncMutex& lock, Job job, CommandError lost) {
  auto held = co_await lock.lock();
  auto blocking = run_blocking<Result<T>>(std::move(job));
  auto answer = co_await std::move(blocking);
  if (!answer) co_return fail(std::move(lost));
  co_return std::move(*answer);
}

template <class T, class Read>
runtime::Task<Result<T>> run_framed(runtime::AsyncMutex& lock, std::filesystem::path path, Read read,
                                    CommandError lost) {
  auto job = [path = std::move(path), read = std::move(read)]() mutable -> Result<T> {
    auto connection = sqlite::open_database_file(path, sqlite::kReadOnlyFlags);
    if (!connection) return fail(file_unavailable());
    Result<T> answer = read(*connection);
    connection->close();
    return answer;
  };
  return run_locked<T>(lock, std::move(job), std::move(lost));
}

}  // namespace sqlite_frames

template <class T, class Read>
runtime::Task<Result<T>> LiveSqliteSession::catalog_read(Read read) {
  return sqlite_frames::run_framed<T>(
      catalog_lock, path, std::move(read),
      CommandError(CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."));
}

template <class T, class Read>
runtime::Task<Result<T>> LiveSqliteSession::inspect(Read read) {
  return sqlite_frames::run_framed<T>(
      inspect_lock, path, std::move(read),
      CommandError(CommandErrorCode::inspector_query_failed, "Orvane could not load details for this selection."));
}

}  // namespace orvane::connections
