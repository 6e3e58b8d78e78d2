// The SQLite editor's own connection on real database files: how it opens,
// what its authorizer lets a statement do on writable and read-only
// editors, the compile check before a plan is stored (with the line and
// column of a syntax error), the failure mapping, manual transactions with
// their snapshots and the release check, and the completion catalog.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "connection_test_support.hpp"
#include "core/sqlite_sql/authorizer.hpp"
#include "core/sqlite_sql/editor_connection.hpp"
#include "core/sqlite_sql/errors.hpp"

namespace orvane::sqlite_sql {
namespace {

using connections::SqliteSqlSession;
using connections::test_support::run;
namespace ct = contracts;

const std::string kRestrictedText(kRestricted);

// A database file with a table `t`, removed at the end.
struct EditorFile {
  std::filesystem::path path;
  EditorFile() {
    path = std::filesystem::temp_directory_path() / ("orvane-editor-" + connections::new_generation() + ".db");
    auto connection = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    EXPECT_TRUE(connection.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a');"));
  }
  ~EditorFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::shared_ptr<SqliteSqlSession> session(bool read_only = false) const {
    auto connection = open_editor_connection(path, read_only);
    EXPECT_TRUE(connection.ok());
    return std::make_shared<SqliteSqlSession>("p", connections::new_generation(), std::move(connection).value(),
                                              read_only);
  }
};

Status<> compile_check(const std::shared_ptr<SqliteSqlSession>& session, const std::string& statement) {
  return run(session->check_statement_compiles(statement, statement, 0));
}

TEST(SqliteEditorSession, opening_sets_the_editor_up_and_never_creates_a_file) {
  EditorFile file;
  auto writable = file.session();
  auto read_only = file.session(true);
  sqlite::Connection& plain = *writable->slot()->connection;
  EXPECT_EQ(plain.query_int64("SELECT 1").value(), 1);
  // The settings the editor put in place, read back without its rules.
  sqlite3_set_authorizer(plain.handle(), nullptr, nullptr);
  EXPECT_EQ(plain.query_int64("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(plain.query_int64("PRAGMA query_only").value(), 0);
  sqlite::Connection& locked = *read_only->slot()->connection;
  sqlite3_set_authorizer(locked.handle(), nullptr, nullptr);
  EXPECT_EQ(locked.query_int64("PRAGMA query_only").value(), 1);

  const auto missing = std::filesystem::temp_directory_path() / ("orvane-missing-" + connections::new_generation());
  auto refused = open_editor_connection(missing, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_unavailable);
  EXPECT_EQ(refused.error().message(), kCouldNotOpen);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SqliteEditorSession, the_authorizer_decides_per_statement_on_writable_and_read_only_editors) {
  EditorFile file;
  auto writable = file.session();
  auto read_only = file.session(true);
  struct Case {
    std::string statement;
    bool writable_allows;
    bool read_only_allows;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t", true, true},
      {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT * FROM n", true, true},
      {"INSERT INTO t VALUES (2, 'b')", true, false},
      {"CREATE TABLE u(x)", true, false},
      {"BEGIN", true, false},
      {"ATTACH 'other.db' AS other", false, false},
      {"DETACH other", false, false},
      {"PRAGMA journal_mode = WAL", false, false},
      {"PRAGMA journal_mode", false, false},
      {"PRAGMA foreign_keys = OFF", true, false},
      {"PRAGMA foreign_keys", true, true},
      {"PRAGMA user_version", true, true},
      {"PRAGMA user_version = 3", false, false},
      {"PRAGMA table_info(t)", true, true},
      {"PRAGMA main.index_list('t')", true, true},
      {"PRAGMA key = 'secret'", false, false},
      {"PRAGMA cipher_compatibility = 4", false, false},
      {"SELECT load_extension('x')", false, false},
      {"SELECT LOAD_Extension('x')", false, false},
      {"SELECT readfile('/etc/passwd')", false, false},
      {"SELECT sqlcipher_export('x')", false, false},
      {"SELECT upper(name) FROM t", true, true},
  };
  for (const auto& item : cases) {
    Status<> on_writable = compile_check(writable, item.statement);
    EXPECT_EQ(on_writable.ok(), item.writable_allows) << item.statement;
    Status<> on_read_only = compile_check(read_only, item.statement);
    EXPECT_EQ(on_read_only.ok(), item.read_only_allows) << item.statement;
    if (!item.writable_allows) {
      ASSERT_FALSE(on_writable.ok());
      EXPECT_EQ(on_writable.error().code(), CommandErrorCode::sql_statement_invalid) << item.statement;
      // A denied function fails as SQLite's own "not authorized to use
      // function" (or "no such function" where this build leaves it out);
      // every other denial reads as the editor's restriction.
      if (item.statement.rfind("SELECT", 0) == 0)
        EXPECT_NE(on_writable.error().message().find("function"), std::string::npos) << item.statement;
      else
        EXPECT_EQ(on_writable.error().message(), kRestrictedText) << item.statement;
    }
    if (!item.read_only_allows && item.writable_allows) {
      // A statement a writable editor could run: the lock is named.
      ASSERT_FALSE(on_read_only.ok());
      EXPECT_EQ(on_read_only.error().code(), CommandErrorCode::connection_locked) << item.statement;
      EXPECT_EQ(on_read_only.error().message(), kLockedConnection);
    }
  }
  // The session rules are back after each check on the read-only editor.
  EXPECT_FALSE(compile_check(read_only, "DELETE FROM t").ok());
}

// VACUUM INTO copies the database to a file of the statement's choosing;
// SQLite asks the authorizer nothing about it while compiling, so the
// editor refuses it itself, in every spelling. The compile check lets a
// plain VACUUM through.
TEST(SqliteEditorSession, vacuum_into_another_file_is_refused_like_attach_and_a_plain_vacuum_compiles) {
  EditorFile file;
  const auto target = std::filesystem::temp_directory_path() / ("orvane-copy-" + connections::new_generation());
  const std::string quoted = "'" + target.string() + "'";
  const std::vector<std::string> refused = {
      "VACUUM INTO " + quoted,
      "vacuum/**/into " + quoted + ";",
      "VACUUM main INTO " + quoted,
      "-- copy\n/* it */ Vacuum \"main\" Into (" + quoted + " || '')",
      "VACUUM INTO 'file:" + target.string() + "?mode=rwc'",
  };
  for (bool read_only : {false, true}) {
    auto session = file.session(read_only);
    for (const std::string& statement : refused) {
      Status<> checked = compile_check(session, statement);
      ASSERT_FALSE(checked.ok()) << statement;
      EXPECT_EQ(checked.error().code(), CommandErrorCode::sql_statement_invalid) << statement;
      EXPECT_EQ(checked.error().message(), kRestrictedText) << statement;
    }
  }
  auto writable = file.session();
  for (const std::string statement : {"VACUUM", "vacuum main;", "/* VACUUM INTO 'x' */ VACUUM", "SELECT 'VACUUM INTO'"})
    EXPECT_TRUE(compile_check(writable, statement).ok()) << statement;
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The rules are on the connection as soon as it is opened, before any
// session holds it.
TEST(SqliteEditorSession, an_opened_editor_connection_already_carries_the_editors_rules) {
  EditorFile file;
  for (bool read_only : {false, true}) {
    auto connection = open_editor_connection(file.path, read_only);
    ASSERT_TRUE(connection.ok());
    auto attach = connection->prepare("ATTACH 'other.db' AS other");
    ASSERT_FALSE(attach.ok());
    EXPECT_EQ(attach.error().primary_code(), SQLITE_AUTH);
    EXPECT_TRUE(connection->prepare("SELECT * FROM t").ok());
  }
}

TEST(SqliteEditorSession, a_compile_error_names_sqlites_message_with_its_line_and_column_in_the_script) {
  EditorFile file;
  auto session = file.session();
  struct Case {
    std::string script;
    std::string statement;
    std::uint64_t start;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-- first line\nSELEC 1;", "SELEC 1;", 14, "near \"SELEC\": syntax error (line 2, column 1)"},
      {"SELECT 1; SELEC 2;", "SELEC 2;", 10, "near \"SELEC\": syntax error (line 1, column 11)"},
      {"SELECT nope FROM t;", "SELECT nope FROM t;", 0, "no such column: nope (line 1, column 8)"},
      // SQLite names no place for a missing table: its message alone.
      {"SELECT * FROM missing;", "SELECT * FROM missing;", 0, "no such table: missing"},
  };
  for (const auto& item : cases) {
    Status<> checked = run(session->check_statement_compiles(item.statement, item.script, item.start));
    ASSERT_FALSE(checked.ok()) << item.script;
    EXPECT_EQ(checked.error().code(), CommandErrorCode::sql_statement_invalid);
    EXPECT_EQ(checked.error().message(), item.message) << item.script;
  }
}

TEST(SqliteEditorSession, the_compile_check_passes_when_it_cannot_judge) {
  EditorFile file;
  auto session = file.session();
  // Another process holds the file's write lock: the run will judge it.
  auto other = sqlite::Connection::open(file.path, SQLITE_OPEN_READWRITE).value();
  ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (5, 'x');"));
  EXPECT_TRUE(compile_check(session, "INSERT INTO t VALUES (6, 'y')").ok());
  ASSERT_TRUE(other.exec("ROLLBACK"));

  // A run holds the connection: skipped.
  {
    auto held = session->slot()->lock.try_lock();
    ASSERT_TRUE(held);
    EXPECT_TRUE(compile_check(session, "SELEC nothing").ok());
  }
  // The connection was discarded: nothing to check on.
  session->slot()->connection.reset();
  EXPECT_TRUE(compile_check(session, "SELEC nothing").ok());
}

TEST(SqliteEditorSession, sqlite_failures_map_to_the_editors_texts_and_flags) {
  struct Case {
    int code;
    std::string message;
    bool cancelled;
    bool discard;
  };
  const std::string own = "SQLite's own words";
  const std::vector<Case> cases = {
      {SQLITE_AUTH, kRestrictedText, false, false},
      {SQLITE_PERM, kRestrictedText, false, false},
      {SQLITE_BUSY, std::string(kBusy), false, false},
      {SQLITE_LOCKED_SHAREDCACHE, std::string(kBusy), false, false},
      {SQLITE_READONLY, std::string(kReadOnly), false, false},
      {SQLITE_INTERRUPT, std::string(kCancelled), true, false},
      {SQLITE_IOERR_WRITE, std::string(kStorageFailed), false, true},
      {SQLITE_CORRUPT, std::string(kStorageFailed), false, true},
      {SQLITE_FULL, std::string(kStorageFailed), false, true},
      {SQLITE_CANTOPEN, std::string(kStorageFailed), false, true},
      {SQLITE_CONSTRAINT_UNIQUE, own, false, false},
      {SQLITE_ERROR, own, false, false},
  };
  for (const auto& item : cases) {
    const MappedError mapped = map_error(sqlite::Error{item.code, own});
    EXPECT_EQ(mapped.message, item.message) << item.code;
    EXPECT_EQ(mapped.cancelled, item.cancelled) << item.code;
    EXPECT_EQ(mapped.discard_connection, item.discard) << item.code;
  }
}

TEST(SqliteEditorSession, manual_transactions_raise_the_revision_and_gate_the_release) {
  EditorFile file;
  auto session = file.session();
  auto first = session->transaction_state("e");
  auto second = session->transaction_state("e");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->revision, second->revision);
  EXPECT_EQ(first->status, ct::SqlTransactionStatus::idle);
  EXPECT_EQ(first->identity.generation, session->generation());

  auto begun = run(session->control_transaction(ct::SqlTransactionAction::begin, first->revision, "e"));
  ASSERT_TRUE(begun.ok()) << begun.error().message();
  EXPECT_EQ(begun->status, ct::SqlTransactionStatus::in_transaction);
  EXPECT_EQ(begun->message, "Transaction started. Changes remain uncommitted until Commit.");
  auto blocked = session->check_can_release();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(),
            "A SQL editor has an open or unconfirmed transaction. Commit or roll back in that editor before closing "
            "it or changing the connection.");

  auto committed = run(session->control_transaction(ct::SqlTransactionAction::commit, begun->revision, "e"));
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(committed->revision, begun->revision + 1);
  EXPECT_EQ(committed->resolution, ct::SqlTransactionResolution::confirmed);
  EXPECT_EQ(committed->message, "Transaction committed.");
  EXPECT_EQ(committed->status, ct::SqlTransactionStatus::idle);
  EXPECT_TRUE(session->check_can_release().ok());

  // While something holds the connection, nothing waits for it.
  auto held = session->slot()->lock.try_lock();
  ASSERT_TRUE(held);
  auto busy = session->check_can_release();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(),
            "A SQLite editor is still running. Finish or cancel its query before closing the editor or changing the "
            "connection.");
  EXPECT_FALSE(session->transaction_state("e").ok());
}

TEST(SqliteEditorSession, completion_lists_main_and_temp_relations_and_skips_internal_ones) {
  EditorFile file;
  {
    auto setup = sqlite::Connection::open(file.path, SQLITE_OPEN_READWRITE).value();
    ASSERT_TRUE(setup.exec("CREATE TABLE \"it's\"(a INTEGER, b TEXT, c GENERATED ALWAYS AS (a + 1));"
                           "CREATE VIEW v AS SELECT id FROM t; CREATE INDEX ti ON t(name); ANALYZE;"));
  }
  for (bool read_only : {false, true}) {
    auto session = file.session(read_only);
    if (!read_only) ASSERT_TRUE(session->slot()->connection->exec("CREATE TEMP TABLE scratch(x)"));
    auto snapshot = SqliteSqlSession::completion(session->slot()->connection, session->identity("e"), read_only);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
    std::vector<std::string> names;
    for (const auto& relation : snapshot->relations) names.push_back(relation.schema_name + "." + relation.name);
    std::vector<std::string> expected = {"main.it's", "main.t", "main.v"};
    if (!read_only) expected.push_back("temp.scratch");
    EXPECT_EQ(names, expected) << read_only;  // no sqlite_stat1, no sqlite_schema
    ASSERT_EQ(snapshot->relations.front().columns.size(), 3u);
    EXPECT_EQ(snapshot->relations.front().columns[2].name, "c");  // generated columns stay
    // The editor's rules are back afterwards.
    Status<> attach = compile_check(session, "ATTACH 'x.db' AS x");
    EXPECT_FALSE(attach.ok());
  }
}

TEST(SqliteEditorSession, completion_fails_past_its_limits_and_without_a_connection) {
  EditorFile file;
  {
    auto setup = sqlite::Connection::open(file.path, SQLITE_OPEN_READWRITE).value();
    std::string script = "BEGIN;";
    for (int table_idx = 0; table_idx < 2001; ++table_idx) script += "CREATE TABLE t" + std::to_string(table_idx) + "(a);";
    script += "COMMIT;";
    ASSERT_TRUE(setup.exec(script));
  }
  auto session = file.session();
  auto too_many = SqliteSqlSession::completion(session->slot()->connection, session->identity("e"), false);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().code(), CommandErrorCode::metadata_query_failed);
  EXPECT_EQ(too_many.error().message(), "Orvane could not load table metadata.");

  session->slot()->connection.reset();
  auto gone = SqliteSqlSession::completion(session->slot()->connection, session->identity("e"), false);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::sql_transaction_disconnected);
}

}  // namespace
}  // namespace orvane::sqlite_sql
