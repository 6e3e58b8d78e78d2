// The bounded quick check (see quick_check.hpp).
#include "core/sqlite/quick_check.hpp"

#include <sqlite3.h>

#include "core/sqlite/open_file.hpp"

namespace orvane::sqlite {

Result<std::optional<std::string>> quick_check_within(Connection& connection, std::chrono::milliseconds limit) {
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  {
    ProgressDeadline deadline(connection, limit, 100);
    answer = connection.query_text("PRAGMA quick_check");
  }
  if (!answer) {
    if (answer.error().primary_code() == SQLITE_INTERRUPT) return std::optional<std::string>();
    return fail(std::move(answer).error());
  }
  // A check that reports nothing at all is no verdict; the caller refuses
  // anything but "ok".
  return std::optional<std::string>(answer->value_or(std::string()));
}

}  // namespace orvane::sqlite
