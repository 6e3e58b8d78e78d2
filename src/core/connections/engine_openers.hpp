// The engine openers the connection manager connects profiles with, as an
// injectable table: each engine's driver puts its opener here, tests put
// fakes. Until a driver is wired, its default entry answers that engine's
// own "could not connect" error.
//
// SQLite's opener (sqlite_opener.hpp) and PostgreSQL's (postgres_open.hpp)
// are the real ones; MySQL/MariaDB (mysql_open.hpp) and SQL Server
// (sqlserver_open.hpp) have their entry points, which answer the engine's
// own error until their drivers land.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "contracts/connection_request.hpp"
#include "core/connections/editor_session.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/secret/secret.hpp"

namespace orvane::profiles {
struct SavedProfile;
}

namespace orvane::connections {

struct EngineOpeners {
  // (request, read-only)
  using Postgres =
      std::function<runtime::Task<Result<PreparedPostgresConnection>>(contracts::PostgresConnectionRequest, bool)>;
  // (request, read-only, database required)
  using Mysql =
      std::function<runtime::Task<Result<PreparedMysqlConnection>>(contracts::PostgresConnectionRequest, bool, bool)>;
  // (file path text, read-only)
  using Sqlite = std::function<runtime::Task<Result<PreparedSqliteConnection>>(Secret, bool)>;
  using SqlServer = std::function<runtime::Task<Result<PreparedSqlServerConnection>>(
      contracts::PostgresConnectionRequest, bool, bool)>;
  // Opens an editor session of a MySQL/MariaDB ("mysql"/"mariadb") or SQL
  // Server profile: (profile id, profile).
  using EngineEditor =
      std::function<runtime::Task<Result<EditorSession>>(std::string, std::shared_ptr<const profiles::SavedProfile>)>;

  Postgres postgres;
  Mysql mysql;
  Mysql mariadb;
  Sqlite sqlite;
  SqlServer sqlserver;
  EngineEditor mysql_editor;
  EngineEditor sqlserver_editor;
};

// The table this build starts with: SQLite and PostgreSQL are real; the
// MySQL, MariaDB and SQL Server entries are those engines' opening entry
// points, which answer their own "could not connect" error until the
// drivers are wired.
EngineOpeners default_engine_openers();

// connection_unavailable "Orvane could not connect to the server." worded
// for the engine.
CommandError engine_unavailable(std::string_view engine);

}  // namespace orvane::connections
