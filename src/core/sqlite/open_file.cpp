// Opening user database files (see open_file.hpp).
#include "core/sqlite/open_file.hpp"

#include <sqlite3.h>

namespace orvane::sqlite {

Result<Connection> open_database_file(const std::filesystem::path& path, int flags) {
  auto connection = Connection::open(path, flags);
  if (!connection) return fail(std::move(connection).error());
  sqlite3_extended_result_codes(connection->handle(), 1);
  sqlite3_busy_timeout(connection->handle(), static_cast<int>(kFileBusyTimeout.count()));
  return std::move(connection).value();
}

void clear_progress_handler(Connection& connection) {
  if (connection.handle() != nullptr) sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
}

ProgressDeadline::ProgressDeadline(Connection& connection, std::chrono::steady_clock::duration limit,
                                   int every_instructions)
    : connection_(connection), deadline_(std::chrono::steady_clock::now() + limit) {
  sqlite3_progress_handler(connection.handle(), every_instructions, &ProgressDeadline::past, this);
}

ProgressDeadline::~ProgressDeadline() { clear_progress_handler(connection_); }

int ProgressDeadline::past(void* self) {
  const auto* guard = static_cast<const ProgressDeadline*>(self);
  return std::chrono::steady_clock::now() >= guard->deadline_ ? 1 : 0;
}

}  // namespace orvane::sqlite
