// SQLite failures.
#include "core/sqlite/error.hpp"

#include <sqlite3.h>

namespace orvane::sqlite {

bool Error::is_busy_or_locked() const {
  return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED;
}

}  // namespace orvane::sqlite
