// The RAII layer over the SQLite (SQLCipher) C API: errors keep SQLite's code
// and text, values survive a bind/read round trip with their storage class,
// batches stop at the first failing statement, transactions roll back unless
// committed, and a keyed file is unreadable without its key.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/sqlite/connection.hpp"
#include "core/sqlite/transaction.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::profiles::test_support::TempFolder;
using orvane::sqlite::ColumnType;
using orvane::sqlite::Connection;
using orvane::sqlite::Transaction;

Connection memory() {
  auto connection = Connection::open_in_memory();
  EXPECT_TRUE(connection.ok());
  return std::move(*connection);
}

TEST(SqliteConnection, errors_carry_sqlite_code_and_text) {
  Connection connection = memory();
  auto syntax = connection.prepare("SELEC 1");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().code, SQLITE_ERROR);
  EXPECT_NE(syntax.error().message.find("syntax error"), std::string::npos) << syntax.error().message;

  ASSERT_TRUE(connection.exec("CREATE TABLE t (name TEXT UNIQUE); INSERT INTO t VALUES ('a');").ok());
  auto duplicate = connection.exec("INSERT INTO t VALUES ('a');");
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().primary_code(), SQLITE_CONSTRAINT);
  EXPECT_NE(duplicate.error().message.find("UNIQUE constraint failed"), std::string::npos);

  auto missing_folder = Connection::open("/nonexistent-folder/x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().primary_code(), SQLITE_CANTOPEN);
}

TEST(SqliteConnection, busy_and_locked_are_recognised) {
  EXPECT_TRUE((orvane::sqlite::Error{SQLITE_BUSY, ""}.is_busy_or_locked()));
  EXPECT_TRUE((orvane::sqlite::Error{SQLITE_LOCKED_SHAREDCACHE, ""}.is_busy_or_locked()));
  EXPECT_TRUE((orvane::sqlite::Error{SQLITE_BUSY_SNAPSHOT, ""}.is_busy_or_locked()));
  EXPECT_FALSE((orvane::sqlite::Error{SQLITE_NOTADB, ""}.is_busy_or_locked()));
}

TEST(SqliteStatement, values_round_trip_with_their_storage_class) {
  Connection connection = memory();
  ASSERT_TRUE(connection.exec("CREATE TABLE v (a, b, c, d, e, f, g, h)").ok());
  auto insert = connection.prepare("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  ASSERT_TRUE(insert.ok());
  const std::vector<std::uint8_t> blob{0, 1, 2, 255};
  const std::string with_nul("x\0y", 3);
  std::optional<std::string> absent;
  ASSERT_TRUE(insert->bind_all(std::numeric_limits<std::int64_t>::min(), 2.5, "grüße", std::string(), blob,
                               std::nullopt, with_nul, absent)
                  .ok());
  ASSERT_TRUE(insert->run().ok());
  EXPECT_EQ(connection.changes(), 1);

  auto select = connection.prepare("SELECT a, b, c, d, e, f, g, h FROM v");
  ASSERT_TRUE(select.ok());
  auto row = select->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(select->column_count(), 8);
  EXPECT_EQ(select->column_type(0), ColumnType::integer);
  EXPECT_EQ(select->column_int64(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(select->column_type(1), ColumnType::real);
  EXPECT_DOUBLE_EQ(select->column_double(1), 2.5);
  EXPECT_EQ(select->column_text(2), "grüße");
  // Empty text stays text, never NULL.
  EXPECT_EQ(select->column_type(3), ColumnType::text);
  EXPECT_EQ(select->column_text(3), "");
  EXPECT_EQ(select->column_type(4), ColumnType::blob);
  EXPECT_EQ(select->column_blob(4), blob);
  EXPECT_TRUE(select->column_is_null(5));
  EXPECT_EQ(select->column_text(5), std::nullopt);
  EXPECT_EQ(select->column_text(6), with_nul);
  EXPECT_TRUE(select->column_is_null(7));
  EXPECT_EQ(select->column_name(2), "c");
  auto end = select->step();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end);
}

TEST(SqliteStatement, reset_runs_again_with_kept_bindings) {
  Connection connection = memory();
  ASSERT_TRUE(connection.exec("CREATE TABLE n (x INTEGER)").ok());
  auto insert = connection.prepare("INSERT INTO n VALUES (?1)");
  ASSERT_TRUE(insert.ok());
  ASSERT_TRUE(insert->bind(1, 7).ok());
  ASSERT_TRUE(insert->run().ok());
  ASSERT_TRUE(insert->reset().ok());
  ASSERT_TRUE(insert->run().ok());
  auto total = connection.query_int64("SELECT SUM(x) FROM n");
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, 14);
}

TEST(SqliteConnection, one_value_queries) {
  Connection connection = memory();
  auto none = connection.query_int64("SELECT 1 WHERE 0");
  EXPECT_FALSE(none.ok());
  auto no_text = connection.query_text("SELECT 'x' WHERE 0");
  ASSERT_TRUE(no_text.ok());
  EXPECT_EQ(*no_text, std::nullopt);
  auto null_text = connection.query_text("SELECT NULL");
  ASSERT_TRUE(null_text.ok());
  EXPECT_EQ(*null_text, std::nullopt);
  auto text = connection.query_text("SELECT 'wal'");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "wal");
}

TEST(SqliteConnection, batch_stops_at_first_failure) {
  Connection connection = memory();
  auto batch = connection.exec(
      "CREATE TABLE b (x); INSERT INTO b VALUES (1); INSERT INTO missing VALUES (2); INSERT INTO b VALUES (3);");
  ASSERT_FALSE(batch.ok());
  EXPECT_NE(batch.error().message.find("no such table: missing"), std::string::npos);
  auto rows = connection.query_int64("SELECT COUNT(*) FROM b");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, 1);
}

TEST(SqliteTransaction, rolls_back_unless_committed) {
  Connection connection = memory();
  ASSERT_TRUE(connection.exec("CREATE TABLE t (x)").ok());
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_FALSE(connection.autocommit());
  }
  EXPECT_TRUE(connection.autocommit());
  EXPECT_EQ(*connection.query_int64("SELECT COUNT(*) FROM t"), 0);

  {
    auto transaction = Transaction::begin(connection, Transaction::Kind::immediate);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(transaction->commit().ok());
  }
  EXPECT_EQ(*connection.query_int64("SELECT COUNT(*) FROM t"), 1);

  // A transaction that SQLite already ended on its own (here by a ROLLBACK
  // in the work) is not rolled back a second time, and nothing fails.
  {
    auto transaction = Transaction::begin(connection);
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES (3); ROLLBACK;").ok());
  }
  EXPECT_TRUE(connection.autocommit());
  EXPECT_EQ(*connection.query_int64("SELECT COUNT(*) FROM t"), 1);
}

TEST(SqliteTransaction, a_second_begin_inside_a_transaction_fails) {
  Connection connection = memory();
  auto outer = Transaction::begin(connection);
  ASSERT_TRUE(outer.ok());
  auto inner = Transaction::begin(connection);
  ASSERT_FALSE(inner.ok());
  EXPECT_FALSE(connection.autocommit());  // the failed begin did not end the outer one
}

TEST(SqliteConnection, keyed_file_needs_its_key) {
  TempFolder folder;
  auto path = folder / "keyed.db";
  const std::vector<std::uint8_t> key(32, 0x5a);
  const std::vector<std::uint8_t> other(32, 0xa5);
  {
    auto connection = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->key(key).ok());
    ASSERT_TRUE(connection->exec("CREATE TABLE secret (x); INSERT INTO secret VALUES ('plain words');").ok());
  }
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("plain words"), std::string::npos);
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));

  auto wrong = Connection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(wrong.ok());
  ASSERT_TRUE(wrong->key(other).ok());  // the key is only tried on first read
  auto read = wrong->query_int64("SELECT COUNT(*) FROM sqlite_master");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().primary_code(), SQLITE_NOTADB);

  auto right = Connection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(right.ok());
  ASSERT_TRUE(right->key(key).ok());
  auto text = right->query_text("SELECT x FROM secret");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "plain words");
}

TEST(SqliteConnection, configure_reports_the_setting_in_effect) {
  Connection connection = memory();
  auto enabled = connection.configure(SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1);
  ASSERT_TRUE(enabled.ok());
  EXPECT_EQ(*enabled, 1);
}

}  // namespace
