// SQLite grid edits on real files: boolean cells and guards, NULL guards,
// identities that do not name a key of the table, deletes that must hit
// exactly one row, DEFAULT VALUES, and another writer holding the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "core/sqlite/connection.hpp"
#include "core/sqlite/grid_edits.hpp"

namespace {

namespace fs = std::filesystem;
namespace ct = orvane::contracts;
namespace sq = orvane::sqlite;
using orvane::CommandErrorCode;
using ct::TableEditValue;

TableEditValue text(std::string value) { return TableEditValue::text(std::move(value)); }

ct::TableRowIdentity primary(std::vector<std::string> columns, std::vector<std::string> values) {
  ct::TableRowIdentity identity;
  identity.columns = std::move(columns);
  identity.values = std::move(values);
  return identity;
}

class SqliteGridEditRules : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvane-sqlite-edits-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    path_ = folder_ / "t.db";
    exec("CREATE TABLE flags (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, on_sale BOOLEAN, note TEXT);"
         "INSERT INTO flags VALUES (1, 'a', 1, NULL), (2, 'b', 'true', 'x'), (3, 'c', 0, NULL);"
         "CREATE TABLE pairs (a INTEGER, b INTEGER, v TEXT DEFAULT 'dflt', PRIMARY KEY (a, b));"
         "INSERT INTO pairs VALUES (1, 1, 'p'), (1, 2, 'q');");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void exec(const std::string& sql) {
    auto connection = sq::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->exec(sql).ok()) << sql;
  }
  std::string rows(const std::string& sql) {
    auto connection = sq::Connection::open(path_, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(connection.ok());
    auto answer = connection->query_text(sql);
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? answer->value_or("") : "";
  }
  std::string flags() {
    return rows("SELECT group_concat(id || ':' || code || ':' || quote(on_sale) || ':' || quote(note), ' ') FROM "
                "(SELECT * FROM flags ORDER BY id)");
  }
  ct::TableEditChangeSet on(std::string table) {
    ct::TableEditChangeSet changes;
    changes.profile_id = "p";
    changes.schema_name = "main";
    changes.table_name = std::move(table);
    return changes;
  }
  orvane::connections::TableEditResult apply(const ct::TableEditChangeSet& changes) {
    return sq::apply_table_edits_sqlite_journaled(path_, changes, std::nullopt).result;
  }

  fs::path folder_;
  fs::path path_;
};

TEST(SqliteEditValues, BooleanSpellingsBecomeIntegersAndGuardsMatchBothForms) {
  EXPECT_EQ(sq::sqlite_edit_value(" TRUE ", "BOOLEAN"), sq::EditParameter(std::int64_t{1}));
  EXPECT_EQ(sq::sqlite_edit_value("false", "bool"), sq::EditParameter(std::int64_t{0}));
  EXPECT_EQ(sq::sqlite_edit_value("yes", "BOOLEAN"), sq::EditParameter(std::string("yes")));
  EXPECT_EQ(sq::sqlite_edit_value("true", "TEXT"), sq::EditParameter(std::string("true")));
  EXPECT_EQ(sq::sqlite_edit_value(std::nullopt, "BOOLEAN"), sq::EditParameter(std::monostate{}));

  std::vector<sq::EditParameter> parameters;
  EXPECT_EQ(sq::sqlite_original_guard("on\"sale", "true", "BOOLEAN", parameters),
            "(\"on\"\"sale\" IS ? OR \"on\"\"sale\" IS ?)");
  EXPECT_EQ(parameters, (std::vector<sq::EditParameter>{std::int64_t{1}, std::string("true")}));
  parameters.clear();
  EXPECT_EQ(sq::sqlite_original_guard("note", std::nullopt, "TEXT", parameters), "\"note\" IS ?");
  EXPECT_EQ(parameters, (std::vector<sq::EditParameter>{std::monostate{}}));
}

TEST_F(SqliteGridEditRules, BooleanCellsAreStoredAsIntegersAndMatchedEitherWay) {
  auto changes = on("flags");
  // Row 2 holds the text 'true', shown to the user as true.
  changes.rows = {{primary({"id"}, {"2"}), {{"on_sale", text("true"), text("FALSE")}}},
                  {primary({"id"}, {"3"}), {{"on_sale", text("false"), text("TRUE")}}}};
  changes.inserts = {ct::TableEditInsert{{{"id", text("4")}, {"code", text("d")}, {"on_sale", text("true")}}}};
  auto applied = apply(changes);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(applied->rows_affected, 3u);
  EXPECT_EQ(flags(), "1:a:1:NULL 2:b:0:'x' 3:c:1:NULL 4:d:1:NULL");
}

TEST_F(SqliteGridEditRules, AnAbsentOriginalMatchesOnlyNullAndAConflictUndoesTheWholeSet) {
  auto changes = on("flags");
  changes.rows = {{primary({"id"}, {"1"}), {{"note", TableEditValue{}, text("first")}}},
                  {primary({"id"}, {"2"}), {{"note", TableEditValue{}, text("second")}}}};
  auto applied = apply(changes);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, CommandErrorCode::table_edit_conflict);
  EXPECT_EQ(applied.error().failed_change, (ct::TableEditFailedChange{ct::TableEditChangeKind::update, 1}));
  EXPECT_EQ(flags(), "1:a:1:NULL 2:b:'true':'x' 3:c:0:NULL");
}

TEST_F(SqliteGridEditRules, IdentitiesMustNameAKeyOfTheTable) {
  ct::TableRowIdentity by_code = primary({"code"}, {"a"});
  by_code.kind = ct::TableRowIdentityKind::unique_index;
  by_code.name = "sqlite_autoindex_flags_1";
  ct::TableRowIdentity wrong_index = by_code;
  wrong_index.name = "no_such_index";
  struct Case {
    const char* name;
    std::string table;
    ct::TableRowIdentity identity;
    bool accepted;
  };
  const Case cases[] = {
      {"the primary key", "flags", primary({"id"}, {"1"}), true},
      {"a complete unique index by its name", "flags", by_code, true},
      {"a unique index that does not exist", "flags", wrong_index, false},
      {"a column that is no key", "flags", primary({"note"}, {"x"}), false},
      {"half of a composite key", "pairs", primary({"a"}, {"1"}), false},
      {"the composite key out of order", "pairs", primary({"b", "a"}, {"1", "1"}), false},
      {"more key columns than values", "pairs", primary({"a", "b"}, {"1"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changes = on(c.table);
    changes.deletes = {ct::TableEditDelete{c.identity, {}}};
    const std::string before = flags() + rows("SELECT group_concat(a || b, ' ') FROM pairs");
    auto applied = apply(changes);
    if (c.accepted) {
      ASSERT_TRUE(applied.ok()) << applied.error().message;
      EXPECT_EQ(applied->rows_affected, 1u);
      exec("DELETE FROM flags; INSERT INTO flags VALUES (1, 'a', 1, NULL), (2, 'b', 'true', 'x'), (3, 'c', 0, NULL);");
      continue;
    }
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().code, CommandErrorCode::table_edit_invalid_value);
    EXPECT_EQ(applied.error().failed_change, (ct::TableEditFailedChange{ct::TableEditChangeKind::delete_, 0}));
    EXPECT_EQ(flags() + rows("SELECT group_concat(a || b, ' ') FROM pairs"), before) << "nothing deleted";
  }
}

TEST_F(SqliteGridEditRules, DefaultValuesInsertsAndTheBuildersQuoteEveryName) {
  auto changes = on("pairs");
  changes.inserts = {ct::TableEditInsert{{{"a", text("2")}, {"b", text("1")}}}};
  auto applied = apply(changes);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(rows("SELECT v FROM pairs WHERE a = 2"), "dflt");

  const sq::EditColumns columns = {{"a", "INTEGER"}, {"we\"ird", "TEXT"}};
  auto empty = sq::build_sqlite_insert("t\"x", ct::TableEditInsert{}, columns);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->sql, "INSERT INTO \"t\"\"x\" DEFAULT VALUES");
  auto removal = sq::build_sqlite_delete("t", ct::TableEditDelete{primary({"a"}, {"1"}), {{"we\"ird", TableEditValue{}}}},
                                         columns);
  ASSERT_TRUE(removal.ok());
  EXPECT_EQ(removal->sql, "DELETE FROM \"t\" WHERE \"a\" = ? AND \"we\"\"ird\" IS ?");
  auto unknown = sq::build_sqlite_insert("t", ct::TableEditInsert{{{"nope", text("1")}}}, columns);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "One or more table edits are invalid.");
}

TEST_F(SqliteGridEditRules, AnotherWriterHoldingTheFileGivesTheBusyTextAndChangesNothing) {
  auto writer = sq::Connection::open(path_, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").ok());
  auto changes = on("flags");
  changes.rows = {{primary({"id"}, {"1"}), {{"note", TableEditValue{}, text("late")}}}};
  const auto started = std::chrono::steady_clock::now();
  auto applied = apply(changes);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500)) << "waited for the writer";
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, CommandErrorCode::table_edit_constraint_failed);
  EXPECT_EQ(applied.error().message,
            "Another connection or program is writing to this database file; no rows were changed. Try again once it "
            "finishes.");
  ASSERT_TRUE(writer->exec("ROLLBACK").ok());
  EXPECT_EQ(flags(), "1:a:1:NULL 2:b:'true':'x' 3:c:0:NULL");
}

// A reader keeps its lock on a rollback-journal file, so the COMMIT cannot
// take the file (SQLITE_BUSY once the 5 s busy time-out has passed; the
// apply opens its own connection, so a test cannot shorten it). The
// transaction is still open then and is rolled back: nothing was written,
// and that is a failure with the busy text, not an unknown outcome.
TEST_F(SqliteGridEditRules, ACommitAReaderKeepsBusyIsRolledBackAndReportedAsAFailure) {
  auto changes = on("flags");
  changes.rows = {{primary({"id"}, {"1"}), {{"note", TableEditValue{}, text("late")}}}};
  changes.deletes = {{primary({"id"}, {"3"}), {}}};
  {
    auto reader = sq::Connection::open(path_, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(reader.ok());
    ASSERT_EQ(reader->query_text("PRAGMA journal_mode").value().value_or(""), "delete");
    auto reading = reader->prepare("SELECT id FROM flags");
    ASSERT_TRUE(reading.ok());
    ASSERT_EQ(sqlite3_step(reading->handle()), SQLITE_ROW);  // the shared lock stays while the statement is open
    auto applied = apply(changes);
    ASSERT_FALSE(applied.ok()) << "committed while a reader held the file";
    EXPECT_EQ(applied.error().code, CommandErrorCode::table_edit_constraint_failed);
    EXPECT_EQ(applied.error().message,
              "Another connection or program is writing to this database file; no rows were changed. Try again once "
              "it finishes.");
    EXPECT_FALSE(applied.error().failed_change.has_value());
  }
  EXPECT_EQ(flags(), "1:a:1:NULL 2:b:'true':'x' 3:c:0:NULL");
  // With the reader gone the same edits commit.
  auto again = apply(changes);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, ct::TableEditOutcomeStatus::committed);
  EXPECT_EQ(flags(), "1:a:1:'late' 2:b:'true':'x'");
}

}  // namespace
