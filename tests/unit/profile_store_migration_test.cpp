// Bringing older local stores forward: a store at version 5 (TLS off, no
// lock, no SSH), workspace colours taken from the first environment at
// version 2, the column-tested steps 16 and 22, and the version 27 rebuild
// that must keep every row that references a profile and must not commit
// over a dangling foreign key. Older stores are written by hand, in the
// schema those versions left behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "core/sqlite/connection.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::Secret;
using orvane::profiles::ProfileStore;
using orvane::sqlite::Connection;
using namespace orvane::profiles::test_support;

// A keyed connection that runs no migration: how the tests write old stores
// and look at stores the code refused.
Connection open_raw(const fs::path& path) {
  auto connection = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(connection.ok());
  Secret key = test_key();
  EXPECT_TRUE(connection->key(key.bytes()).ok());
  EXPECT_TRUE(connection->exec("PRAGMA cipher_compatibility = 4;").ok());
  return std::move(*connection);
}

void exec(Connection& connection, const std::string& sql) {
  auto ran = connection.exec(sql);
  ASSERT_TRUE(ran.ok()) << ran.error().message << "\n" << sql;
}

// An existing store, opened with the key every test here writes with.
std::unique_ptr<ProfileStore> open_store(const fs::path& path) { return open_verified_store(path, test_key(), true); }

// The tables as version 1 created them.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE UNIQUE, sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE environments (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL REFERENCES workspaces(id), name TEXT NOT NULL COLLATE NOCASE,
  classification TEXT NOT NULL CHECK (classification IN ('development', 'testing', 'staging', 'production', 'custom')),
  color TEXT NOT NULL, sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (workspace_id, name));
CREATE INDEX environments_workspace_order ON environments(workspace_id, sort_order, name);
CREATE TABLE connection_profiles (
  id TEXT PRIMARY KEY, environment_id TEXT NOT NULL REFERENCES environments(id),
  custom_name TEXT NOT NULL COLLATE NOCASE, accent_color TEXT NOT NULL,
  engine TEXT NOT NULL CHECK (engine IN ('postgresql')), host TEXT NOT NULL,
  port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535), database_name TEXT NOT NULL, username TEXT NOT NULL,
  ssl_mode TEXT NOT NULL CHECK (ssl_mode IN ('disable')),
  connect_timeout_seconds INTEGER NOT NULL CHECK (connect_timeout_seconds BETWEEN 1 AND 60),
  auto_connect INTEGER NOT NULL CHECK (auto_connect IN (0, 1)), password TEXT, sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  UNIQUE (environment_id, custom_name));
CREATE INDEX profiles_environment_order ON connection_profiles(environment_id, sort_order, custom_name);
INSERT INTO schema_migrations(version) VALUES (1);
)sql";

// What versions 2 to 5 added.
constexpr const char* kVersions2To5Schema = R"sql(
ALTER TABLE workspaces ADD COLUMN color TEXT NOT NULL DEFAULT 'emerald';
CREATE TABLE workspace_tab_state (
  workspace_id TEXT PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  version INTEGER NOT NULL CHECK (version > 0), payload_json TEXT NOT NULL, previous_version INTEGER,
  previous_payload_json TEXT, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE sql_documents (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  title TEXT NOT NULL, content TEXT NOT NULL, revision INTEGER NOT NULL CHECK (revision > 0),
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE (workspace_id, title));
CREATE TABLE sql_document_snapshots (
  id TEXT PRIMARY KEY, document_id TEXT NOT NULL REFERENCES sql_documents(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL, content TEXT NOT NULL, reason TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
CREATE TABLE sql_roots (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  label TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL COLLATE NOCASE,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, UNIQUE (workspace_id, label), UNIQUE (workspace_id, path));
INSERT INTO schema_migrations(version) VALUES (2), (3), (4), (5);
)sql";

TEST(ProfileStoreMigration, version_5_store_is_brought_forward) {
  TempFolder folder;
  {
    Connection old = open_raw(folder.store());
    exec(old, kVersion1Schema);
    exec(old, kVersions2To5Schema);
    exec(old, R"sql(
INSERT INTO workspaces (id, name, sort_order, color) VALUES ('w1', 'Work', 0, 'blue');
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order)
  VALUES ('e1', 'w1', 'Prod', 'production', 'blue', 0);
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order, created_at, updated_at)
  VALUES ('p1', 'e1', 'Billing', 'blue', 'postgresql', 'db.example', 5432, 'billing', 'app', 'disable', 10, 1,
          'pw', 0, '2023-01-02 03:04:05', '2023-01-02 03:04:05'),
         ('p2', 'e1', 'Reports', 'blue', 'postgresql', 'db.example', 6543, 'reports', 'ro', 'disable', 60, 0,
          NULL, 1, '2023-01-02 03:04:05', '2023-01-02 03:04:05');
INSERT INTO workspace_tab_state (workspace_id, version, payload_json) VALUES ('w1', 1, '{}');
INSERT INTO sql_documents (id, workspace_id, title, content, revision) VALUES ('d1', 'w1', 'Notes', 'SELECT 1', 1);
)sql");
  }

  auto store = open_store(folder.store());
  ASSERT_TRUE(store);
  EXPECT_EQ(rows(*store, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14",
                                      "15", "16", "18", "21", "22", "23", "24", "27", "28", "29", "30", "31"}));
  EXPECT_EQ(rows(*store,
                 "SELECT id, custom_name, host, port, database_name, username, ssl_mode, connect_timeout_seconds, "
                 "auto_connect, password, sort_order, created_at, locked, ssh_host, ssh_port, ssh_username, "
                 "ssh_private_key_path, is_sample, ssh_auth_method, ssh_secret, engine_options, connection_security "
                 "FROM connection_profiles ORDER BY id"),
            (std::vector<std::string>{
                "p1|Billing|db.example|5432|billing|app|prefer|10|1|pw|0|2023-01-02 03:04:05|1|NULL|NULL|NULL|NULL|0|"
                "NULL|NULL|NULL|NULL",
                "p2|Reports|db.example|6543|reports|ro|prefer|60|0|NULL|1|2023-01-02 03:04:05|1|NULL|NULL|NULL|NULL|"
                "0|NULL|NULL|NULL|NULL"}));
  // Rows of the other tables survive the rebuilds; the user's tree is kept
  // and no default workspace is added beside it.
  EXPECT_EQ(rows(*store, "SELECT workspace_id, payload_json FROM workspace_tab_state"),
            std::vector<std::string>{"w1|{}"});
  EXPECT_EQ(rows(*store, "SELECT title FROM sql_documents"), std::vector<std::string>{"Notes"});
  EXPECT_EQ(rows(*store, "SELECT name, color FROM workspaces"), std::vector<std::string>{"Work|blue"});
  EXPECT_EQ(rows(*store, "SELECT name FROM sqlite_schema WHERE tbl_name = 'connection_profiles' AND type = 'index' "
                         "AND sql IS NOT NULL"),
            std::vector<std::string>{"profiles_environment_order"});
  EXPECT_TRUE(rows(*store, "SELECT * FROM pragma_foreign_key_check").empty());
  EXPECT_EQ(rows(*store, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  // No rebuild left its work table behind.
  EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'connection_profiles_%'"),
            std::vector<std::string>{"0"});
}

TEST(ProfileStoreMigration, version_2_takes_workspace_colour_from_first_environment) {
  TempFolder folder;
  {
    Connection old = open_raw(folder.store());
    exec(old, kVersion1Schema);
    exec(old, R"sql(
INSERT INTO workspaces (id, name, sort_order) VALUES
  ('w-rose', 'Rose', 0), ('w-teal', 'Teal', 1), ('w-empty', 'Empty', 2), ('w-case', 'Case', 3),
  ('w-order', 'Order', 4);
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) VALUES
  ('e1', 'w-rose', 'Dev', 'development', 'rose', 0),
  ('e2', 'w-rose', 'Alpha', 'testing', 'teal', 1),
  ('e3', 'w-teal', 'Dev', 'development', 'teal', 0),
  ('e4', 'w-case', 'Beta', 'development', 'blue', 0),
  ('e5', 'w-case', 'alpha', 'testing', 'violet', 0),
  ('e6', 'w-order', 'A', 'development', 'amber', 1),
  ('e7', 'w-order', 'Z', 'testing', 'slate', 0);
)sql");
  }
  auto store = open_store(folder.store());
  ASSERT_TRUE(store);
  EXPECT_EQ(rows(*store, "SELECT id, color FROM workspaces ORDER BY sort_order"),
            (std::vector<std::string>{"w-rose|rose", "w-teal|emerald", "w-empty|emerald",
                                      // same sort place: names compared without case, "alpha" first
                                      "w-case|violet", "w-order|slate"}));
}

TEST(ProfileStoreMigration, versions_16_and_22_are_tested_by_column) {
  TempFolder folder;
  open_store(folder.store()).reset();
  {
    Connection raw = open_raw(folder.store());
    exec(raw, "DELETE FROM schema_migrations WHERE version IN (16, 22)");
  }
  auto store = open_store(folder.store());
  ASSERT_TRUE(store);
  // The columns are there, so the steps do not run and record nothing.
  EXPECT_TRUE(rows(*store, "SELECT version FROM schema_migrations WHERE version IN (16, 22)").empty());
  EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM pragma_table_info('connection_profiles') "
                         "WHERE name IN ('is_sample', 'ssh_auth_method', 'ssh_secret')"),
            std::vector<std::string>{"3"});
}

// Turns a current store back into one from before version 27, with a feature
// table whose rows reference a profile (and go with it on delete).
void make_pre_27_store(const fs::path& path) {
  open_store(path).reset();
  Connection raw = open_raw(path);
  exec(raw, R"sql(
PRAGMA writable_schema = ON;
UPDATE sqlite_schema SET sql = replace(sql, ', ''sqlserver''', '')
  WHERE type = 'table' AND name = 'connection_profiles';
PRAGMA writable_schema = OFF;
DELETE FROM schema_migrations WHERE version = 27;
)sql");
  raw = open_raw(path);
  exec(raw, R"sql(
PRAGMA foreign_keys = ON;
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order, locked, ssh_secret,
  engine_options, connection_security)
  SELECT 'p1', id, 'Main', 'emerald', 'mariadb', 'localhost', 3306, 'shop', 'root', 'prefer', 5, 0, 'pw', 0, 0,
         'ssh-pw', '{}', '{"passwordSource":"vault"}' FROM environments;
CREATE TABLE probe_runs (id INTEGER PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE);
INSERT INTO probe_runs (profile_id) VALUES ('p1'), ('p1');
CREATE INDEX probe_profiles_by_host ON connection_profiles(host);
)sql");
  auto check = raw.query_text("SELECT sql FROM sqlite_schema WHERE name = 'connection_profiles'");
  ASSERT_TRUE(check.ok() && *check);
  ASSERT_EQ((*check)->find("sqlserver"), std::string::npos);
}

TEST(ProfileStoreMigration, version_27_rebuild_keeps_rows_that_reference_profiles) {
  TempFolder folder;
  make_pre_27_store(folder.store());
  std::vector<std::string> profile_before;
  {
    Connection raw = open_raw(folder.store());
    profile_before = rows(raw, "SELECT * FROM connection_profiles");
  }

  auto store = open_store(folder.store());
  ASSERT_TRUE(store);
  auto definition = rows(*store, "SELECT sql FROM sqlite_schema WHERE name = 'connection_profiles'");
  ASSERT_EQ(definition.size(), 1u);
  EXPECT_NE(definition[0].find("CHECK (engine IN ('postgresql', 'mysql', 'sqlite', 'duckdb', 'mariadb', 'sqlserver'))"),
            std::string::npos)
      << definition[0];
  EXPECT_EQ(rows(*store, "SELECT version FROM schema_migrations WHERE version = 27"), std::vector<std::string>{"27"});
  EXPECT_EQ(rows(*store, "SELECT * FROM connection_profiles"), profile_before);
  // With enforcement on during the drop, these would have gone by cascade.
  EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM probe_runs"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(*store, "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'connection_profiles' "
                         "AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"probe_profiles_by_host", "profiles_environment_order"}));
  EXPECT_EQ(rows(*store, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  // Deleting the profile still cascades: the reference survived the rename.
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard->connection().exec("DELETE FROM connection_profiles WHERE id = 'p1'").ok());
  }
  EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM probe_runs"), std::vector<std::string>{"0"});
}

TEST(ProfileStoreMigration, version_27_is_not_committed_over_a_dangling_reference) {
  TempFolder folder;
  make_pre_27_store(folder.store());
  std::string definition_before;
  {
    Connection raw = open_raw(folder.store());
    exec(raw, R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order)
  VALUES ('orphan', 'no-such-environment', 'Orphan', 'blue', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 0, 0);
)sql");
    definition_before = **raw.query_text("SELECT sql FROM sqlite_schema WHERE name = 'connection_profiles'");
  }

  auto store = ProfileStore::open_verified(folder.store(), test_key(), true);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), orvane::profile_store_unavailable());

  Connection raw = open_raw(folder.store());
  EXPECT_EQ(**raw.query_text("SELECT sql FROM sqlite_schema WHERE name = 'connection_profiles'"), definition_before);
  EXPECT_TRUE(rows(raw, "SELECT version FROM schema_migrations WHERE version = 27").empty());
  EXPECT_EQ(rows(raw, "SELECT COUNT(*) FROM connection_profiles"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(raw, "SELECT COUNT(*) FROM probe_runs"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(raw, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'connection_profiles_v27'"),
            std::vector<std::string>{"0"});
}

TEST(ProfileStoreMigration, version_27_refuses_an_engine_check_it_cannot_place) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
  };
  const std::vector<Case> cases = {
      {"other spacing", "IN ('postgresql', 'mysql'", "IN ('postgresql','mysql'"},
      {"another engine list", "'duckdb', 'mariadb'", "'mariadb'"},
      {"the list twice", "UNIQUE (environment_id, custom_name)",
       "CHECK (engine IN ('postgresql', 'mysql', 'sqlite', 'duckdb', 'mariadb')), "
       "UNIQUE (environment_id, custom_name)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempFolder folder;
    make_pre_27_store(folder.store());
    std::string definition_before;
    {
      Connection raw = open_raw(folder.store());
      exec(raw, "PRAGMA writable_schema = ON;");
      auto edit = raw.prepare(
          "UPDATE sqlite_schema SET sql = replace(sql, ?1, ?2) WHERE type = 'table' AND name = 'connection_profiles'");
      ASSERT_TRUE(edit.ok());
      ASSERT_TRUE(edit->bind_all(test.from, test.to).ok());
      ASSERT_TRUE(edit->run().ok());
      exec(raw, "PRAGMA writable_schema = OFF;");
      definition_before = **raw.query_text("SELECT sql FROM sqlite_schema WHERE name = 'connection_profiles'");
      ASSERT_NE(definition_before.find(test.to), std::string::npos);
    }
    auto store = ProfileStore::open_verified(folder.store(), test_key(), true);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), orvane::profile_store_unavailable());

    Connection raw = open_raw(folder.store());
    EXPECT_EQ(**raw.query_text("SELECT sql FROM sqlite_schema WHERE name = 'connection_profiles'"), definition_before);
    EXPECT_TRUE(rows(raw, "SELECT version FROM schema_migrations WHERE version = 27").empty());
    EXPECT_EQ(rows(raw, "SELECT COUNT(*) FROM connection_profiles"), std::vector<std::string>{"1"});
  }
}

// The profile table as version 7 left it (and versions 9-12 rebuilt it), with
// the engine list of version 7.
constexpr const char* kVersion7Profiles = R"sql(
CREATE TABLE connection_profiles (
  id TEXT PRIMARY KEY, environment_id TEXT NOT NULL REFERENCES environments(id),
  custom_name TEXT NOT NULL COLLATE NOCASE, accent_color TEXT NOT NULL,
  engine TEXT NOT NULL CHECK (engine IN ('postgresql')), host TEXT NOT NULL,
  port INTEGER NOT NULL CHECK (port BETWEEN 1 AND 65535), database_name TEXT NOT NULL, username TEXT NOT NULL,
  ssl_mode TEXT NOT NULL,
  connect_timeout_seconds INTEGER NOT NULL CHECK (connect_timeout_seconds BETWEEN 1 AND 60),
  auto_connect INTEGER NOT NULL CHECK (auto_connect IN (0, 1)), password TEXT, sort_order INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  locked INTEGER NOT NULL DEFAULT 1 CHECK (locked IN (0, 1)),
  ssh_host TEXT, ssh_port INTEGER, ssh_username TEXT, ssh_private_key_path TEXT,
  UNIQUE (environment_id, custom_name));
)sql";

// A store whose next numbered step is the profile-table rebuild `version`
// (7 or 9-12), holding a profile, a feature table whose rows go with a
// deleted profile, and the workspace's tab state. Written with enforcement
// on, as the application writes.
void make_store_before_rebuild(const fs::path& path, int version) {
  Connection old = open_raw(path);
  exec(old, "PRAGMA foreign_keys = ON;");
  exec(old, kVersion1Schema);
  exec(old, kVersions2To5Schema);
  if (version == 7) {
    exec(old, "ALTER TABLE connection_profiles ADD COLUMN locked INTEGER NOT NULL DEFAULT 1 CHECK (locked IN (0, 1));"
              "INSERT INTO schema_migrations(version) VALUES (6);");
  } else {
    exec(old, "DROP TABLE connection_profiles;");
    exec(old, kVersion7Profiles);
    exec(old, "CREATE TABLE application_settings (id INTEGER PRIMARY KEY CHECK (id = 1), "
              "version INTEGER NOT NULL CHECK (version > 0), payload_json TEXT NOT NULL, "
              "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);");
    for (int applied = 6; applied < version; ++applied) {
      exec(old, "INSERT INTO schema_migrations(version) VALUES (" + std::to_string(applied) + ");");
    }
  }
  exec(old, R"sql(
INSERT INTO workspaces (id, name, sort_order, color) VALUES ('w1', 'Work', 0, 'blue');
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order)
  VALUES ('e1', 'w1', 'Prod', 'production', 'blue', 0);
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order)
  VALUES ('p1', 'e1', 'Billing', 'blue', 'postgresql', 'db.example', 5432, 'billing', 'app', 'disable', 10, 1, 'pw', 0);
CREATE TABLE profile_runs (id INTEGER PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE);
INSERT INTO profile_runs (profile_id) VALUES ('p1'), ('p1'), ('p1');
INSERT INTO workspace_tab_state (workspace_id, version, payload_json) VALUES ('w1', 4, '{"tabs":[1]}');
)sql");
}

// Regression: the rebuilds dropped the old profile table with foreign keys
// enforced, so the drop deleted, by cascade, every row that referenced a
// profile.
TEST(ProfileStoreMigration, profile_table_rebuilds_keep_rows_that_reference_profiles) {
  for (int version : {7, 9, 10, 11, 12}) {
    SCOPED_TRACE("next step " + std::to_string(version));
    TempFolder folder;
    make_store_before_rebuild(folder.store(), version);

    auto store = open_store(folder.store());
    ASSERT_TRUE(store);
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM profile_runs"), std::vector<std::string>{"3"});
    EXPECT_EQ(rows(*store, "SELECT id, custom_name, password FROM connection_profiles"),
              std::vector<std::string>{"p1|Billing|pw"});
    EXPECT_EQ(rows(*store, "SELECT payload_json FROM workspace_tab_state"), std::vector<std::string>{R"({"tabs":[1]})"});
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM schema_migrations WHERE version BETWEEN 7 AND 12"),
              std::vector<std::string>{"6"});
    EXPECT_EQ(rows(*store, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    // The reference still works after the renames: deleting cascades.
    {
      auto guard = store->lock();
      ASSERT_TRUE(guard->connection().exec("DELETE FROM connection_profiles WHERE id = 'p1'").ok());
    }
    EXPECT_EQ(rows(*store, "SELECT COUNT(*) FROM profile_runs"), std::vector<std::string>{"0"});
  }
}

// A rebuild that would leave a row pointing nowhere is not committed.
TEST(ProfileStoreMigration, profile_table_rebuild_is_not_committed_over_a_dangling_reference) {
  TempFolder folder;
  make_store_before_rebuild(folder.store(), 9);
  {
    Connection raw = open_raw(folder.store());
    exec(raw, "PRAGMA foreign_keys = OFF; INSERT INTO profile_runs (profile_id) VALUES ('gone');");
  }
  auto store = ProfileStore::open_verified(folder.store(), test_key(), true);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), orvane::profile_store_unavailable());
  Connection raw = open_raw(folder.store());
  EXPECT_TRUE(rows(raw, "SELECT version FROM schema_migrations WHERE version = 9").empty());
  EXPECT_EQ(rows(raw, "SELECT COUNT(*) FROM profile_runs"), std::vector<std::string>{"4"});
  EXPECT_EQ(rows(raw, "SELECT COUNT(*) FROM connection_profiles"), std::vector<std::string>{"1"});
}

}  // namespace
