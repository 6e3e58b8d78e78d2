#include "core/lock_forecast/lock_wait.hpp"

#include <array>
#include <cctype>
#include <map>
#include <mutex>

#include "core/connections/live_session.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace orvane::lock_wait {

namespace {
std::mutex table_mutex;
std::map<std::string, std::uint64_t>& table() {
  static std::map<std::string, std::uint64_t> limits;
  return limits;
}

// The lock_timeout a session had before a run applied the user's limit,
// keyed by the session's generation; present while the limit is applied.
std::mutex saved_mutex;
std::map<std::string, std::string>& saved() {
  static std::map<std::string, std::string> previous;
  return previous;
}

// Statements whose locks the user's limit bounds: schema changes and the
// maintenance commands that take strong table locks.
bool takes_bounded_lock(std::string_view statement) {
  const std::size_t start = leading_sql_trivia_len(statement).value_or(statement.size());
  std::string word;
  for (std::size_t pos = start; pos < statement.size(); ++pos) {
    const auto ch = static_cast<unsigned char>(statement[pos]);
    if (!std::isalpha(ch)) break;
    word.push_back(static_cast<char>(std::toupper(ch)));
  }
  static constexpr std::array<std::string_view, 12> kWords = {"ALTER",   "DROP",    "TRUNCATE", "CREATE",
                                                              "LOCK",    "REINDEX", "CLUSTER",  "VACUUM",
                                                              "REFRESH", "COMMENT", "GRANT",    "REVOKE"};
  for (const auto known : kWords) {
    if (word == known) return true;
  }
  return false;
}

constexpr std::string_view kSetLockTimeout = "SELECT pg_catalog.set_config('lock_timeout', $1, false)";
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

runtime::Task<void> before_statement(connections::LiveSession& session, std::string_view statement) {
  const std::optional<std::uint64_t> limit_ms = limit(session.generation());
  if (!limit_ms || !takes_bounded_lock(statement)) co_return;
  {
    std::lock_guard lock(saved_mutex);
    if (saved().contains(session.generation())) co_return;  // applied for this run already
  }
  const std::shared_ptr<connections::PostgresClient> client = session.client();
  auto reading = client->query("SELECT pg_catalog.current_setting('lock_timeout')", {});
  auto current = co_await std::move(reading);
  if (!current || current->size() != 1 || current->front().empty() || !current->front()[0]) co_return;
  std::string previous = *current->front()[0];
  std::vector<connections::PostgresParam> params;
  params.emplace_back(std::to_string(*limit_ms) + "ms");
  auto setting = client->query(std::string(kSetLockTimeout), std::move(params));
  auto set = co_await std::move(setting);
  if (!set) co_return;
  std::lock_guard lock(saved_mutex);
  saved().emplace(session.generation(), std::move(previous));
}

runtime::Task<void> after_run(connections::LiveSession& session) {
  std::optional<std::string> previous;
  {
    std::lock_guard lock(saved_mutex);
    auto found = saved().find(session.generation());
    if (found == saved().end()) co_return;
    previous = std::move(found->second);
    saved().erase(found);
  }
  const std::shared_ptr<connections::PostgresClient> client = session.client();
  std::vector<connections::PostgresParam> params;
  params.emplace_back(std::move(*previous));
  auto restoring = client->query(std::string(kSetLockTimeout), std::move(params));
  auto restored = co_await std::move(restoring);
  (void)restored;
}

}  // namespace orvane::lock_wait
