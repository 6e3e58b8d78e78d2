// The blocking part of a SQLite editor's completion read.
#include <sqlite3.h>

#include <chrono>
#include <cstring>

#include "core/connections/editor_session.hpp"
#include "core/sqlite_completion/read_catalog.hpp"

namespace orvane::connections {
namespace {

constexpr auto kCompletionBudget = std::chrono::milliseconds(500);
constexpr int kProgressSteps = 1000;

int past_deadline(void* context) {
  const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(context);
  return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

// The read runs only catalog pragmas; anything else (a write, an attach, a
// function a hostile schema could reach) is refused while it runs.
int read_only_authorizer(void*, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      if (first && (std::strcmp(first, "schema_version") == 0 || std::strcmp(first, "table_list") == 0 ||
                    std::strcmp(first, "table_xinfo") == 0))
        return SQLITE_OK;
      return SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

}  // namespace

Result<contracts::SqliteEditorCompletionSnapshot> SqliteSqlSession::completion(
    std::optional<sqlite::Connection>& connection, contracts::SqlTransactionIdentity identity, bool) {
  if (!connection || !connection->is_open()) {
    return fail(CommandError{CommandErrorCode::sql_transaction_disconnected,
                             "The database session is disconnected; transaction state cannot be confirmed."});
  }
  sqlite3* handle = connection->handle();
  auto deadline = std::chrono::steady_clock::now() + kCompletionBudget;
  if (sqlite3_set_authorizer(handle, read_only_authorizer, nullptr) != SQLITE_OK) return fail(metadata_failed());
  sqlite3_progress_handler(handle, kProgressSteps, past_deadline, &deadline);
  auto relations = sqlite_sql::completion::read_catalog(*connection, deadline);
  // The editor's own state has neither: its run installs a progress handler
  // for the length of each run.
  sqlite3_progress_handler(handle, 0, nullptr, nullptr);
  const bool restored = sqlite3_set_authorizer(handle, nullptr, nullptr) == SQLITE_OK;
  if (!relations) return fail(std::move(relations).error());
  if (!restored) return fail(metadata_failed());
  return contracts::SqliteEditorCompletionSnapshot{std::move(identity), std::move(*relations)};
}

}  // namespace orvane::connections
