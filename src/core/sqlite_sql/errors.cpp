// SQLite failures on an editor connection (see errors.hpp).
#include "core/sqlite_sql/errors.hpp"

#include <sqlite3.h>

namespace orvane::sqlite_sql {

MappedError map_error(const sqlite::Error& error) {
  switch (error.primary_code()) {
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return {std::string(kRestricted)};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {std::string(kBusy)};
    case SQLITE_READONLY:
      return {std::string(kReadOnly)};
    case SQLITE_INTERRUPT:
      return {std::string(kCancelled), true, false};
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
      return {std::string(kStorageFailed), false, true};
    default:
      return {error.message};
  }
}

connections::ExecutionError execution_error(const sqlite::Error& error) {
  MappedError mapped = map_error(error);
  connections::ExecutionError failure = connections::ExecutionError::failed(
      connections::EditorEngineKind::sqlite, std::move(mapped.message), mapped.cancelled);
  failure.connection_unusable = mapped.discard_connection;
  return failure;
}

}  // namespace orvane::sqlite_sql
