// The default opener table (see engine_openers.hpp).
#include "core/connections/engine_openers.hpp"

#include "core/connections/mysql_open.hpp"
#include "core/mysql_sql/session.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/sqlite_opener.hpp"
#include "core/connections/sqlserver_open.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::connections {

CommandError engine_unavailable(std::string_view engine) {
  return CommandError(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.")
      .for_engine(engine);
}

namespace {

// The answer of an engine whose driver is not wired yet. A plain coroutine
// owning its argument: a capturing lambda coroutine would read its capture
// through the std::function that holds it.
template <class Prepared>
runtime::Task<Result<Prepared>> unwired_attempt(std::string engine) {
  co_return fail(engine_unavailable(engine));
}

}  // namespace

EngineOpeners default_engine_openers() {
  EngineOpeners openers;
  openers.postgres = [](contracts::PostgresConnectionRequest request, bool read_only) {
    return open_postgres_connection_owned(std::move(request), read_only);
  };
  openers.mysql = [](contracts::PostgresConnectionRequest request, bool read_only, bool database_required) {
    return mysql::open_mysql_connection(std::move(request), read_only, database_required);
  };
  openers.mariadb = [](contracts::PostgresConnectionRequest request, bool read_only, bool database_required) {
    return mysql::open_mariadb_connection(std::move(request), read_only, database_required);
  };
  openers.sqlite = [](Secret path, bool read_only) { return open_sqlite_connection(std::move(path), read_only); };
  openers.sqlserver = [](contracts::PostgresConnectionRequest request, bool read_only, bool database_required) {
    return sqlserver::open_sqlserver_connection(std::move(request), read_only, database_required);
  };
  openers.mysql_editor = [](std::string profile_id, std::shared_ptr<const profiles::SavedProfile> profile) {
    return mysql_sql::open_editor_session(std::move(profile_id), std::move(profile));
  };
  openers.sqlserver_editor = [](std::string, std::shared_ptr<const profiles::SavedProfile>) {
    return unwired_attempt<EditorSession>("sqlserver");
  };
  return openers;
}

}  // namespace orvane::connections
