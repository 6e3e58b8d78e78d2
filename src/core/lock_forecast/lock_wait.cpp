#include "core/lock_forecast/lock_wait.hpp"

#include <map>
#include <mutex>

namespace orvane::lock_wait {

namespace {
std::mutex table_mutex;
std::map<std::string, std::uint64_t>& table() {
  static std::map<std::string, std::uint64_t> limits;
  return limits;
}
}  // namespace

void set_limit(const std::string& key, std::optional<std::uint64_t> limit_ms) {
  std::lock_guard lock(table_mutex);
  if (limit_ms && *limit_ms != 0) {
    table()[key] = *limit_ms;
  } else {
    table().erase(key);
  }
}

std::optional<std::uint64_t> limit(const std::string& key) {
  std::lock_guard lock(table_mutex);
  auto found = table().find(key);
  if (found == table().end()) return std::nullopt;
  return found->second;
}

runtime::Task<void> before_statement(connections::LiveSession&, std::string_view) { co_return; }
runtime::Task<void> after_run(connections::LiveSession&) { co_return; }

}  // namespace orvane::lock_wait
