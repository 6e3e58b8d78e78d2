// Opening editor sessions (see editor_open.hpp).
#include "core/connections/editor_open.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/connections/blocking.hpp"
#include "core/sqlite_sql/editor_connection.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {

const std::string_view kUserSchemaQuery =
    "\nSELECT namespace.nspname\nFROM pg_catalog.pg_namespace AS namespace\nWHERE namespace.nspname "
    "OPERATOR(pg_catalog.<>) 'pg_catalog'\n  AND namespace.nspname OPERATOR(pg_catalog.<>) 'information_schema'\n  "
    "AND namespace.nspname OPERATOR(pg_catalog.!~~) 'pg_toast%'\n  AND namespace.nspname OPERATOR(pg_catalog.!~~) "
    "'pg_temp%'\nORDER BY namespace.nspname\n";

namespace {

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Carries a branch's failure out of the parallel open, so the other branch
// is cancelled.
struct OpenFailed : std::exception {
  explicit OpenFailed(CommandError failure) : error(std::move(failure)) {}
  CommandError error;
};

runtime::Task<std::shared_ptr<LiveSession>> open_editor_branch(EngineOpeners::Postgres opener,
                                                               contracts::PostgresConnectionRequest request,
                                                               bool read_only, std::string profile_id) {
  auto opening = opener(std::move(request), read_only);
  auto prepared = co_await std::move(opening);
  if (!prepared) throw OpenFailed(std::move(prepared).error());
  auto session = std::move(*prepared).into_live_session(std::move(profile_id));
  auto applying = session->apply_editor_settings(std::nullopt, std::nullopt, std::nullopt);
  (void)co_await std::move(applying);  // without a default schema it cannot fail
  co_return session;
}

runtime::Task<PreparedPostgresConnection> open_side_branch(EngineOpeners::Postgres opener,
                                                                contracts::PostgresConnectionRequest request) {
  auto opening = opener(std::move(request), true);
  auto prepared = co_await std::move(opening);
  if (!prepared) throw OpenFailed(std::move(prepared).error());
  co_return std::move(*prepared);
}

}  // namespace

std::string user_schema_search_path(const std::vector<std::string>& schemas,
                                    const std::optional<std::string>& preferred) {
  std::vector<std::string> entries;
  if (preferred) entries.push_back(quote_identifier(*preferred));
  entries.push_back(quote_identifier("$user"));
  if (!preferred || *preferred != "public") entries.emplace_back("public");
  for (const std::string& schema : schemas) {
    if (schema == "public" || (preferred && schema == *preferred)) continue;
    entries.push_back(quote_identifier(schema));
  }
  std::string statement = "SET search_path TO ";
  for (std::size_t entry_idx = 0; entry_idx < entries.size(); ++entry_idx) {
    if (entry_idx > 0) statement += ", ";
    statement += entries[entry_idx];
  }
  return statement;
}

runtime::Task<Status<>> LiveSession::apply_editor_settings(
    std::optional<std::chrono::nanoseconds> statement_timeout, std::optional<std::string> default_schema,
    std::optional<contracts::SqlTransactionStatus> transaction_status) {
  if (transaction_status == contracts::SqlTransactionStatus::failed_transaction) co_return ok();
  const bool in_transaction = transaction_status.has_value();
  auto listing = client_->query(std::string(kUserSchemaQuery), {});
  auto rows = co_await std::move(listing);
  if (rows) {
    std::vector<std::string> schemas;
    for (const PostgresRow& row : *rows)
      if (!row.empty() && row.front()) schemas.push_back(*row.front());
    if (default_schema && std::find(schemas.begin(), schemas.end(), *default_schema) == schemas.end()) {
      co_return fail(CommandError(CommandErrorCode::sql_schema_not_found,
                                  fmt::format("Schema \"{}\" no longer exists. Pick another schema for this editor.",
                                              *default_schema)));
    }
    std::optional<std::string> search_path = user_schema_search_path(schemas, default_schema);
    auto sending =
        send_setting(applied_search_path, std::move(search_path), std::string(kSearchPathDefault), in_transaction);
    co_await std::move(sending);
  }
  std::optional<std::string> timeout;
  if (statement_timeout) timeout = statement_timeout_statement(*statement_timeout);
  auto sending =
      send_setting(applied_statement_timeout, std::move(timeout), std::string(kStatementTimeoutDefault), in_transaction);
  co_await std::move(sending);
  co_return ok();
}

runtime::Task<Result<EditorSession>> open_postgres_editor_session(EngineOpeners::Postgres opener,
                                                                  std::string profile_id,
                                                                  std::shared_ptr<const profiles::SavedProfile> profile) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto editor = open_editor_branch(opener, profile->connection_request(), profile->locked, profile_id);
  auto side = open_side_branch(opener, profile->connection_request());
  std::shared_ptr<LiveSession> session;
  PreparedPostgresConnection side_connection;
  try {
    auto both = co_await (std::move(editor) && std::move(side));
    session = std::move(std::get<0>(both));
    side_connection = std::move(std::get<1>(both));
  } catch (OpenFailed& failed) {
    co_return fail(std::move(failed.error));
  }
  session->set_side_connection(std::move(side_connection));
  co_return EditorSession(std::move(session));
}

runtime::Task<Result<EditorSession>> open_sqlite_editor_session(std::string profile_id, std::string path_text,
                                                                bool read_only) {
  const std::string trimmed(text::trim_unicode_space(path_text));
  secure_wipe(path_text.data(), path_text.size());
  if (trimmed.empty())
    co_return fail(CommandError(CommandErrorCode::connection_invalid_input, "Choose a valid SQLite database file."));
  auto open = [trimmed, read_only]() -> Result<sqlite::Connection> {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(trimmed, error);
    if (error || !std::filesystem::is_regular_file(canonical, error) || error)
      return fail(CommandError(CommandErrorCode::connection_database_not_found,
                               "The selected SQLite database file does not exist or is not a file."));
    return sqlite_sql::open_editor_connection(canonical, read_only);
  };
  auto opened = co_await run_blocking<Result<sqlite::Connection>>(std::move(open));
  if (!opened)
    co_return fail(CommandError(CommandErrorCode::connection_unavailable,
                                "Orvane could not open the SQLite database file."));
  if (!*opened) co_return fail(std::move(*opened).error());
  auto session = std::make_shared<SqliteSqlSession>(std::move(profile_id), new_generation(), std::move(**opened), read_only);
  co_return EditorSession(std::move(session));
}

}  // namespace orvane::connections
