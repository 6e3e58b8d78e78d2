// The SQLite connection check reads the file itself: opening a file is lazy
// in SQLite and "SELECT sqlite_version()" never touches it, so without a
// read of sqlite_master a text file or an encrypted database would
// "connect". An empty file is a valid empty database and does connect.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "connection_test_support.hpp"
#include "core/connections/sqlite_opener.hpp"

namespace {

namespace fs = std::filesystem;
namespace cn = orvane::connections;
using orvane::connections::test_support::run;

void make_database(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(SqliteConnectionCheckTest, only_files_sqlite_can_read_connect) {
  const fs::path folder = fs::temp_directory_path() / ("orvane-sqlite-check-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  make_database(folder / "plain.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  make_database(folder / "encrypted.db", "PRAGMA key = 'k'; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  std::ofstream(folder / "short.txt") << "hello\n";
  std::ofstream(folder / "csv.db") << "id,name\n1,alpha\n2,beta\n";
  std::ofstream(folder / "empty.db");
  struct Case {
    const char* file;
    bool connects;
  };
  for (const Case& test : std::vector<Case>{{"plain.db", true},
                                           {"empty.db", true},
                                           {"encrypted.db", false},
                                           {"short.txt", false},
                                           {"csv.db", false}}) {
    SCOPED_TRACE(test.file);
    auto opened = run(cn::open_sqlite_connection(orvane::Secret::from_text((folder / test.file).string()), false));
    ASSERT_EQ(opened.ok(), test.connects);
    if (!test.connects) {
      EXPECT_EQ(opened.error().code(), orvane::CommandErrorCode::connection_unavailable);
      EXPECT_EQ(opened.error().message(), "Orvane could not open the SQLite database file.");
    }
  }
  // The check wrote nothing: the empty file is still empty.
  EXPECT_EQ(fs::file_size(folder / "empty.db"), 0u);
  fs::remove_all(folder);
}

}  // namespace
