// The blocking part of a SQLite editor's completion read.
#include <sqlite3.h>

#include <chrono>

#include "core/connections/editor_session.hpp"
#include "core/sqlite_completion/read_catalog.hpp"
#include "core/sqlite_sql/authorizer.hpp"

namespace orvane::connections {
namespace {

constexpr auto kCompletionBudget = std::chrono::milliseconds(500);
constexpr int kProgressSteps = 1000;

int past_deadline(void* context) {
  const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(context);
  return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

}  // namespace

Result<contracts::SqliteEditorCompletionSnapshot> SqliteSqlSession::completion(
    std::optional<sqlite::Connection>& connection, contracts::SqlTransactionIdentity identity, bool locked) {
  if (!connection || !connection->is_open()) {
    return fail(CommandError{CommandErrorCode::sql_transaction_disconnected,
                             "The database session is disconnected; transaction state cannot be confirmed."});
  }
  sqlite3* handle = connection->handle();
  auto deadline = std::chrono::steady_clock::now() + kCompletionBudget;
  Result<std::vector<contracts::PostgresCompletionRelation>> relations = fail(metadata_failed());
  {
    // The editor's rules, letting through what SQLite's own catalog pragmas
    // may ask on a read-only editor; the session rules come back after.
    sqlite_sql::RulesFor rules(handle, locked, sqlite_sql::Rules::completion);
    if (!rules.ok()) return fail(metadata_failed());
    sqlite3_progress_handler(handle, kProgressSteps, past_deadline, &deadline);
    relations = sqlite_sql::completion::read_catalog(*connection, deadline);
    // The editor keeps no progress handler at rest: its run installs one for
    // the length of each run.
    sqlite3_progress_handler(handle, 0, nullptr, nullptr);
  }
  if (!relations) return fail(std::move(relations).error());
  return contracts::SqliteEditorCompletionSnapshot{std::move(identity), std::move(*relations)};
}

}  // namespace orvane::connections
