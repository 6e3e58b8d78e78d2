// The core migrations of the local store, in the order they run.
#include "core/profiles/core_migrations.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/transaction.hpp"

namespace orvane::profiles {
namespace {

using sqlite::Connection;
using sqlite::Transaction;

// ---------------------------------------------------------------------------
// Version 1: the first form of the four core tables. Always run.

constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS environments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id),
  name TEXT NOT NULL COLLATE NOCASE,
  classification TEXT NOT NULL CHECK (classification IN ('development', 'testing', 'staging', 'production', 'custom')),
  color TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (workspace_id, name)
);
CREATE INDEX IF NOT EXISTS environments_workspace_order ON environments(workspace_id, sort_order, name);
CREATE TABLE IF NOT EXISTS connection_profiles (
  id TEXT PRIMARY KEY,
  environment_id TEXT NOT NULL REFERENCES environments(id),
  custom_name TEXT NOT NULL COLLATE NOCASE,
  accent_color TEXT NOT NULL,
  engine TEXT NOT NULL CHECK (engine IN ('postgresql')),
  host TEXT NOT NULL,
  port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),
  database_name TEXT NOT NULL,
  username TEXT NOT NULL,
  ssl_mode TEXT NOT NULL CHECK (ssl_mode IN ('disable')),
  connect_timeout_seconds INTEGER NOT NULL CHECK (connect_timeout_seconds BETWEEN 1 AND 60),
  auto_connect INTEGER NOT NULL CHECK (auto_connect IN (0, 1)),
  password TEXT,
  sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (environment_id, custom_name)
);
CREATE INDEX IF NOT EXISTS profiles_environment_order ON connection_profiles(environment_id, sort_order, custom_name);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (1);
)sql";

// ---------------------------------------------------------------------------
// connection_profiles as rebuilt by versions 7 and 9-12: the first form plus
// locked and the SSH columns, without the ssl_mode list. Only the engine
// check and the table name differ between the rebuilds.

constexpr std::string_view kProfilesTableTemplate = R"sql(
CREATE TABLE {table} (
  id TEXT PRIMARY KEY,
  environment_id TEXT NOT NULL REFERENCES environments(id),
  custom_name TEXT NOT NULL COLLATE NOCASE,
  accent_color TEXT NOT NULL,
  engine TEXT NOT NULL {engine_check},
  host TEXT NOT NULL,
  port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),
  database_name TEXT NOT NULL,
  username TEXT NOT NULL,
  ssl_mode TEXT NOT NULL,
  connect_timeout_seconds INTEGER NOT NULL CHECK (connect_timeout_seconds BETWEEN 1 AND 60),
  auto_connect INTEGER NOT NULL CHECK (auto_connect IN (0, 1)),
  password TEXT,
  sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  locked INTEGER NOT NULL DEFAULT 1 CHECK (locked IN (0, 1)),
  ssh_host TEXT,
  ssh_port INTEGER,
  ssh_username TEXT,
  ssh_private_key_path TEXT,
  UNIQUE (environment_id, custom_name)
);
)sql";

// Columns of the first form plus locked, in table order.
constexpr std::string_view kVersion6Columns =
    "id, environment_id, custom_name, accent_color, engine, host, port, database_name, username, ssl_mode, "
    "connect_timeout_seconds, auto_connect, password, sort_order, created_at, updated_at, locked";
// The same, with ssl_mode 'disable' turned into 'prefer' (version 7).
constexpr std::string_view kVersion6ColumnsPreferringTls =
    "id, environment_id, custom_name, accent_color, engine, host, port, database_name, username, "
    "CASE WHEN ssl_mode = 'disable' THEN 'prefer' ELSE ssl_mode END, "
    "connect_timeout_seconds, auto_connect, password, sort_order, created_at, updated_at, locked";
// Columns of the rebuilt table.
constexpr std::string_view kVersion7Columns =
    "id, environment_id, custom_name, accent_color, engine, host, port, database_name, username, ssl_mode, "
    "connect_timeout_seconds, auto_connect, password, sort_order, created_at, updated_at, locked, "
    "ssh_host, ssh_port, ssh_username, ssh_private_key_path";

constexpr std::string_view kPostgresOnly = "CHECK (engine IN ('postgresql'))";
constexpr std::string_view kPostgresMysql = "CHECK (engine IN ('postgresql', 'mysql'))";
constexpr std::string_view kWithSqlite = "CHECK (engine IN ('postgresql', 'mysql', 'sqlite'))";
// Version 27 looks for exactly this text in the stored definition.
constexpr std::string_view kWithMariadb = "CHECK (engine IN ('postgresql', 'mysql', 'sqlite', 'duckdb', 'mariadb'))";
constexpr std::string_view kWithSqlserver =
    "CHECK (engine IN ('postgresql', 'mysql', 'sqlite', 'duckdb', 'mariadb', 'sqlserver'))";

// Rebuilds connection_profiles through `table` and records `version`.
std::string rebuild_profiles(std::string_view table, std::string_view engine_check, std::string_view source_columns,
                             std::string_view target_columns, int version) {
  return fmt::format(fmt::runtime(kProfilesTableTemplate), fmt::arg("table", table), fmt::arg("engine_check", engine_check)) +
         fmt::format(
             "INSERT INTO {0} ({1}) SELECT {2} FROM connection_profiles;\n"
             "DROP TABLE connection_profiles;\n"
             "ALTER TABLE {0} RENAME TO connection_profiles;\n"
             "CREATE INDEX IF NOT EXISTS profiles_environment_order "
             "ON connection_profiles(environment_id, sort_order, custom_name);\n"
             "INSERT OR IGNORE INTO schema_migrations(version) VALUES ({3});\n",
             table, target_columns, source_columns, version);
}

// ---------------------------------------------------------------------------
// Versions 2-12.

// The statements of numbered migration `version` (2 to 12); the last one
// records the version.
std::string numbered_migration(int version) {
  switch (version) {
    // Workspaces get a colour, taken from their first environment when it is
    // one the palette of the time knew.
    case 2:
      return R"sql(
ALTER TABLE workspaces ADD COLUMN color TEXT NOT NULL DEFAULT 'emerald';
UPDATE workspaces SET color = COALESCE((
  SELECT CASE WHEN environments.color IN ('emerald', 'blue', 'violet', 'amber', 'rose', 'slate')
              THEN environments.color ELSE 'emerald' END
  FROM environments
  WHERE environments.workspace_id = workspaces.id
  ORDER BY environments.sort_order, environments.name COLLATE NOCASE
  LIMIT 1), 'emerald');
INSERT OR IGNORE INTO schema_migrations(version) VALUES (2);
)sql";
    case 3:
      return R"sql(
CREATE TABLE IF NOT EXISTS workspace_tab_state (
  workspace_id TEXT PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  version INTEGER NOT NULL CHECK (version > 0),
  payload_json TEXT NOT NULL,
  previous_version INTEGER,
  previous_payload_json TEXT,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (3);
)sql";
    case 4:
      return R"sql(
CREATE TABLE IF NOT EXISTS sql_documents (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  content TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (workspace_id, title)
);
CREATE INDEX IF NOT EXISTS sql_documents_workspace_updated ON sql_documents(workspace_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS sql_document_snapshots (
  id TEXT PRIMARY KEY,
  document_id TEXT NOT NULL REFERENCES sql_documents(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL,
  content TEXT NOT NULL,
  reason TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS sql_document_snapshots_document_created
  ON sql_document_snapshots(document_id, created_at DESC);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (4);
)sql";
    case 5:
      return R"sql(
CREATE TABLE IF NOT EXISTS sql_roots (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  label TEXT NOT NULL COLLATE NOCASE,
  path TEXT NOT NULL COLLATE NOCASE,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (workspace_id, label),
  UNIQUE (workspace_id, path)
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (5);
)sql";
    // Profiles that existed before the lock are locked.
    case 6:
      return R"sql(
ALTER TABLE connection_profiles ADD COLUMN locked INTEGER NOT NULL DEFAULT 1 CHECK (locked IN (0, 1));
INSERT OR IGNORE INTO schema_migrations(version) VALUES (6);
)sql";
    // SSH columns and any TLS mode; profiles that had TLS off ask for it.
    case 7:
      return rebuild_profiles("connection_profiles_remote", kPostgresOnly, kVersion6ColumnsPreferringTls,
                              kVersion6Columns, 7);
    case 8:
      return R"sql(
CREATE TABLE IF NOT EXISTS application_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL CHECK (version > 0),
  payload_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (8);
)sql";
    case 9:
      return rebuild_profiles("connection_profiles_engines", kPostgresMysql, kVersion7Columns, kVersion7Columns, 9);
    case 10:
      return rebuild_profiles("connection_profiles_sqlite", kWithSqlite, kVersion7Columns, kVersion7Columns, 10);
    case 11:
      return rebuild_profiles("connection_profiles_mariadb", kWithMariadb, kVersion7Columns, kVersion7Columns, 11);
    // The same definition as 11 once more.
    case 12:
      return rebuild_profiles("connection_profiles_mariadb_v12", kWithMariadb, kVersion7Columns, kVersion7Columns,
                              12);
  }
  return {};
}

constexpr int kFirstNumberedMigration = 2;
constexpr int kLastNumberedMigration = 12;

// ---------------------------------------------------------------------------
// Helpers.

sqlite::Result<bool> version_applied(Connection& connection, int version) {
  auto applied = connection.query_int64(
      fmt::format("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = {})", version));
  if (!applied) return fail(std::move(applied).error());
  return *applied != 0;
}

sqlite::Result<bool> profiles_column_exists(Connection& connection, std::string_view column) {
  auto statement =
      connection.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info('connection_profiles') WHERE name = ?1)");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind(1, column); !bound) return fail(std::move(bound).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  return *row && statement->column_int64(0) != 0;
}

// Runs `sql` in one deferred transaction; rolled back on any failure.
sqlite::Status run_in_transaction(Connection& connection, std::string_view sql) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(std::move(transaction).error());
  if (auto ran = connection.exec(sql); !ran) return ran;
  return transaction->commit();
}

// The numbered steps that drop and re-create connection_profiles.
bool rebuilds_profiles(int version) { return version == 7 || (version >= 9 && version <= 12); }

// No foreign key may point nowhere once a rebuild is done.
sqlite::Status check_foreign_keys(Connection& connection) {
  auto dangling = connection.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
  if (!dangling) return fail(std::move(dangling).error());
  if (*dangling != 0) {
    return fail(sqlite::Error{SQLITE_CONSTRAINT_FOREIGNKEY, "the rebuild left foreign keys without their rows"});
  }
  return ok();
}

// A profile-table rebuild. Dropping the old table with enforcement on would
// first delete its rows, and with them, by cascade, every row of every table
// that references a profile; so enforcement is off around the transaction
// (the switch has no effect inside one), and the transaction commits only
// when no reference dangles.
sqlite::Status run_rebuild(Connection& connection, std::string_view sql) {
  if (auto off = connection.exec("PRAGMA foreign_keys = OFF;"); !off) return off;
  auto rebuilt = [&]() -> sqlite::Status {
    auto transaction = Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction).error());
    if (auto ran = connection.exec(sql); !ran) return ran;
    if (auto checked = check_foreign_keys(connection); !checked) return checked;
    return transaction->commit();
  }();
  auto on = connection.exec("PRAGMA foreign_keys = ON;");
  if (!rebuilt) return rebuilt;
  return on;
}

sqlite::Status run_numbered_migrations(Connection& connection) {
  for (int version = kFirstNumberedMigration; version <= kLastNumberedMigration; ++version) {
    auto applied = version_applied(connection, version);
    if (!applied) return fail(std::move(applied).error());
    if (*applied) continue;
    const std::string sql = numbered_migration(version);
    auto ran = rebuilds_profiles(version) ? run_rebuild(connection, sql) : run_in_transaction(connection, sql);
    if (!ran) return ran;
  }
  return ok();
}

// Adds the columns of a step tested by `marker_column` when it is missing.
sqlite::Status run_column_step(Connection& connection, std::string_view marker_column, std::string_view sql) {
  auto present = profiles_column_exists(connection, marker_column);
  if (!present) return fail(std::move(present).error());
  if (*present) return ok();
  return run_in_transaction(connection, sql);
}

constexpr std::string_view kVersion16 = R"sql(
ALTER TABLE connection_profiles ADD COLUMN is_sample INTEGER NOT NULL DEFAULT 0 CHECK (is_sample IN (0, 1));
CREATE TABLE IF NOT EXISTS application_markers (
  name TEXT PRIMARY KEY,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (16);
)sql";

constexpr std::string_view kVersion22 = R"sql(
ALTER TABLE connection_profiles ADD COLUMN ssh_auth_method TEXT;
ALTER TABLE connection_profiles ADD COLUMN ssh_secret TEXT;
CREATE TABLE IF NOT EXISTS ssh_known_hosts (
  host TEXT NOT NULL,
  port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535),
  algorithm TEXT NOT NULL,
  public_key TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (host, port, algorithm)
);
INSERT OR IGNORE INTO schema_migrations(version) VALUES (22);
)sql";

// ---------------------------------------------------------------------------
// Version 27.

// The statements that turn the stored definition into the widened one.
struct SqlserverRebuild {
  std::string create_table;
  std::string column_list;
  std::vector<std::string> index_statements;
};

// Reads what the rebuild needs; no value when the table already allows
// 'sqlserver'.
sqlite::Result<std::optional<SqlserverRebuild>> plan_sqlserver_rebuild(Connection& connection) {
  auto stored = connection.query_text(
      "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'connection_profiles'");
  if (!stored) return fail(std::move(stored).error());
  if (!*stored) return fail(sqlite::Error{SQLITE_ERROR, "connection_profiles is missing"});
  const std::string& definition = **stored;
  if (definition.find("'sqlserver'") != std::string::npos) return std::optional<SqlserverRebuild>();

  // Only the engine list changes. A definition without the expected list is
  // not rebuilt at all: recording version 27 over a table that still refuses
  // SQL Server would hide the problem for good.
  // The list must stand exactly once in the column part: with two of them
  // there is no telling which one is the engine check.
  const std::size_t body = definition.find('(');
  const std::size_t check = body == std::string::npos ? std::string::npos : definition.find(kWithMariadb, body);
  if (check == std::string::npos || definition.find(kWithMariadb, check + 1) != std::string::npos) {
    return fail(sqlite::Error{SQLITE_ERROR, "connection_profiles has an unexpected definition"});
  }
  // Everything before the column list is the old name (quoted or not, as
  // SQLite left it after earlier renames).
  constexpr std::string_view kNewHead = "CREATE TABLE connection_profiles_v27 ";
  SqlserverRebuild rebuild;
  rebuild.create_table = std::string(kNewHead) + definition.substr(body);
  rebuild.create_table.replace(kNewHead.size() + (check - body), kWithMariadb.size(), kWithSqlserver);

  auto indexes = connection.prepare(
      "SELECT sql FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'connection_profiles' AND sql IS NOT NULL");
  if (!indexes) return fail(std::move(indexes).error());
  while (true) {
    auto row = indexes->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    rebuild.index_statements.emplace_back(indexes->column_text_view(0));
  }

  auto columns = connection.prepare("SELECT name FROM pragma_table_info('connection_profiles') ORDER BY cid");
  if (!columns) return fail(std::move(columns).error());
  while (true) {
    auto row = columns->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    std::string name(columns->column_text_view(0));
    std::string quoted = "\"";
    for (char letter : name) quoted += letter == '"' ? std::string("\"\"") : std::string(1, letter);
    quoted += '"';
    if (!rebuild.column_list.empty()) rebuild.column_list += ", ";
    rebuild.column_list += quoted;
  }
  return std::optional<SqlserverRebuild>(std::move(rebuild));
}

sqlite::Status rebuild_for_sqlserver(Connection& connection, const SqlserverRebuild& rebuild) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) return fail(std::move(transaction).error());
  if (auto created = connection.exec(rebuild.create_table); !created) return created;
  std::string copy = "INSERT INTO connection_profiles_v27(" + rebuild.column_list + ") " + "SELECT " +
                     rebuild.column_list + " FROM connection_profiles;" + " DROP TABLE connection_profiles;" +
                     " ALTER TABLE connection_profiles_v27 RENAME TO connection_profiles;";
  if (auto copied = connection.exec(copy); !copied) return copied;
  for (const std::string& index : rebuild.index_statements) {
    if (auto indexed = connection.exec(index); !indexed) return indexed;
  }
  if (auto checked = check_foreign_keys(connection); !checked) return checked;
  if (auto recorded = connection.exec("INSERT OR IGNORE INTO schema_migrations(version) VALUES (27);"); !recorded) {
    return recorded;
  }
  return transaction->commit();
}

}  // namespace

Status<> allow_sqlserver_profiles(Connection& connection) {
  auto plan = plan_sqlserver_rebuild(connection);
  if (!plan) return fail(profile_store_unavailable());
  if (!*plan) return ok();
  // Dropping the old table with enforcement on would delete, by cascade,
  // every feature row that references a profile. The switch has no effect
  // inside a transaction, so it brackets it.
  if (!connection.exec("PRAGMA foreign_keys = OFF;")) return fail(profile_store_unavailable());
  auto rebuilt = rebuild_for_sqlserver(connection, **plan);
  auto enforced = connection.exec("PRAGMA foreign_keys = ON;");
  if (!rebuilt || !enforced) return fail(profile_store_unavailable());
  return ok();
}

Status<> run_core_migrations(Connection& connection) {
  auto core = [&]() -> sqlite::Status {
    if (auto first = connection.exec(kVersion1); !first) return first;
    if (auto numbered = run_numbered_migrations(connection); !numbered) return numbered;
    if (auto samples = run_column_step(connection, "is_sample", kVersion16); !samples) return samples;
    return run_column_step(connection, "ssh_secret", kVersion22);
  }();
  if (!core) return fail(profile_store_unavailable());

  if (auto widened = allow_sqlserver_profiles(connection); !widened) return widened;

  auto columns = [&]() -> sqlite::Status {
    if (auto options = run_column_step(connection, "engine_options",
                                       "ALTER TABLE connection_profiles ADD COLUMN engine_options TEXT;");
        !options) {
      return options;
    }
    return run_column_step(connection, "connection_security",
                           "ALTER TABLE connection_profiles ADD COLUMN connection_security TEXT;");
  }();
  if (!columns) return fail(profile_store_unavailable());
  return ok();
}

}  // namespace orvane::profiles
