// The bounded quick check (see quick_check.hpp): a progress handler ends the
// statement once the deadline has passed.
#include "core/sqlite/quick_check.hpp"

#include <sqlite3.h>

namespace orvane::sqlite {
namespace {

using Clock = std::chrono::steady_clock;

int past_deadline(void* deadline) {
  return Clock::now() >= *static_cast<const Clock::time_point*>(deadline) ? 1 : 0;
}

}  // namespace

Result<std::string> quick_check_within(Connection& connection, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  // Every 1000 virtual-machine steps: cheap, and fine-grained enough.
  sqlite3_progress_handler(connection.handle(), 1000, past_deadline, &deadline);
  struct Unset {
    sqlite3* handle;
    ~Unset() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
  } unset{connection.handle()};
  auto answer = connection.query_text("PRAGMA quick_check");
  if (!answer) return fail(std::move(answer).error());
  return answer->value_or(std::string());
}

}  // namespace orvane::sqlite
