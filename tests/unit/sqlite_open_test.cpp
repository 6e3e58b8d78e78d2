// Opening a SQLite file for a profile and the session's read frames: the
// path checks and their texts, files that are no usable database (refused,
// and left byte for byte as they were), the summary, the bounded quick
// check, and the frames' failures and locks.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "connection_test_support.hpp"
#include "core/connections/sqlite_opener.hpp"
#include "core/connections/sqlite_read_frames.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sqlite/open_file.hpp"
#include "core/sqlite/quick_check.hpp"

namespace {

namespace fs = std::filesystem;
namespace cn = orvane::connections;
namespace sq = orvane::sqlite;
using orvane::CommandErrorCode;
using orvane::Secret;
using cn::test_support::run;

class SqliteOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("orvane-sqlite-open-" + cn::new_generation());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path make_database(const std::string& name, const std::string& sql) {
    const auto path = folder_ / name;
    auto file = sq::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(file.ok());
    if (file.ok()) EXPECT_TRUE(file->exec(sql).ok()) << sql;
    return path;
  }
  static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static std::int64_t mtime_ns(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }
  orvane::Result<cn::PreparedSqliteConnection> open(const std::string& text) {
    return run(cn::open_sqlite_connection(Secret::from_text(text), true));
  }
  fs::path folder_;
};

TEST_F(SqliteOpen, BadInputGetsItsTextAndTheFileIsNeverChanged) {
  const auto encrypted = folder_ / "encrypted.db";
  {
    auto file = sq::Connection::open(encrypted, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(file.ok());
    const std::string key = "secret key";
    ASSERT_TRUE(file->key({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}).ok());
    ASSERT_TRUE(file->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);").ok());
  }
  const auto text_file = folder_ / "notes.db";
  std::ofstream(text_file) << "id,name\n1,alpha\n2,beta\n";
  fs::create_directories(folder_ / "a folder");
  fs::create_symlink(folder_ / "gone.db", folder_ / "dangling.db");

  const std::string unavailable = "Orvane could not open the SQLite database file.";
  const std::string not_a_file = "The selected SQLite database file does not exist or is not a file.";
  struct Case {
    const char* name;
    std::string path;
    CommandErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"a text file", text_file.string(), CommandErrorCode::connection_unavailable, unavailable},
      {"an encrypted database", encrypted.string(), CommandErrorCode::connection_unavailable, unavailable},
      {"a missing path", (folder_ / "missing.db").string(), CommandErrorCode::connection_database_not_found,
       not_a_file},
      {"a folder", (folder_ / "a folder").string(), CommandErrorCode::connection_database_not_found, not_a_file},
      {"a dangling link", (folder_ / "dangling.db").string(), CommandErrorCode::connection_database_not_found,
       not_a_file},
      {"blanks only", " \t\u3000 ", CommandErrorCode::connection_invalid_input, "Choose a valid SQLite database file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool exists = fs::is_regular_file(c.path);
    const std::string before = exists ? bytes_of(c.path) : "";
    const auto modified = exists ? mtime_ns(c.path) : -1;
    auto opened = open(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), c.code);
    EXPECT_EQ(opened.error().message(), c.message);
    if (exists) {
      EXPECT_EQ(bytes_of(c.path), before);
      EXPECT_EQ(mtime_ns(c.path), modified);
      EXPECT_FALSE(fs::exists(c.path + "-journal"));
      EXPECT_FALSE(fs::exists(c.path + "-wal"));
    }
  }
  EXPECT_FALSE(fs::exists(folder_ / "missing.db")) << "never created";
  EXPECT_FALSE(fs::exists(folder_ / "gone.db")) << "never created";
}

TEST_F(SqliteOpen, ASoundFileIsDescribedByItsCanonicalPath) {
  const auto path = make_database("shop.db", "CREATE TABLE t(x);");
  fs::create_symlink(path, folder_ / "link.db");
  auto opened = open("  " + (folder_ / "link.db").string() + "\n");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->path, fs::canonical(path));
  EXPECT_TRUE(opened->read_only);
  const auto summary = opened->summary;
  EXPECT_EQ(summary.engine, "sqlite");
  EXPECT_EQ(summary.database, "shop.db");
  EXPECT_EQ(summary.host, fs::canonical(folder_).string());
  EXPECT_EQ(summary.display_label, "shop.db \u00b7 " + fs::canonical(folder_).string());
  EXPECT_EQ(summary.server_version, sqlite3_libversion());
  EXPECT_EQ(summary.username, "");

  const std::string odd_name = std::string("caf") + '\xe9' + ".db";
  make_database(odd_name, "CREATE TABLE t(x);");
  auto odd = open((folder_ / odd_name).string());
  ASSERT_TRUE(odd.ok()) << odd.error().message();
  EXPECT_EQ(odd->summary.database, "SQLite database");
}

TEST_F(SqliteOpen, AQuickCheckCutShortByItsLimitGivesNoVerdict) {
  const auto path = make_database(
      "big.db",
      "CREATE TABLE t(x, y); CREATE INDEX t_y ON t(y);"
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000) "
      "INSERT INTO t SELECT n, hex(randomblob(16)) FROM c;");
  auto connection = sq::open_database_file(path, sq::kReadOnlyFlags);
  ASSERT_TRUE(connection.ok());
  auto cut = sq::quick_check_within(*connection, std::chrono::milliseconds(0));
  ASSERT_TRUE(cut.ok()) << cut.error().message;
  EXPECT_EQ(*cut, std::nullopt);
  auto whole = sq::quick_check_within(*connection, std::chrono::seconds(3));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, std::optional<std::string>("ok"));
  // The handler went with the check: a later statement runs to its end.
  EXPECT_TRUE(connection->query_int64("SELECT count(*) FROM t").ok());
}

TEST_F(SqliteOpen, ReadFramesOpenTheFileFreshAndMapTheirFailures) {
  const auto path = make_database("shop.db", "CREATE TABLE t(x); INSERT INTO t VALUES (41);");
  cn::LiveSqliteSession session;
  session.path = path;
  auto counted = run(session.catalog_read<std::int64_t>([](sq::Connection& connection) -> orvane::Result<std::int64_t> {
    auto value = connection.query_int64("SELECT x + 1 FROM t");
    if (!value) return orvane::fail(orvane::CommandError(CommandErrorCode::metadata_query_failed, "read"));
    return *value;
  }));
  ASSERT_TRUE(counted.ok()) << counted.error().message();
  EXPECT_EQ(*counted, 42);

  auto refused_write = run(session.inspect<bool>([](sq::Connection& connection) -> orvane::Result<bool> {
    return connection.exec("INSERT INTO t VALUES (1)").ok();
  }));
  ASSERT_TRUE(refused_write.ok());
  EXPECT_FALSE(*refused_write) << "frames open the file read-only";

  auto lost = run(session.catalog_read<int>([](sq::Connection&) -> orvane::Result<int> {
    throw std::runtime_error("the read broke");
  }));
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().code(), CommandErrorCode::metadata_query_failed);
  EXPECT_EQ(lost.error().message(), "Orvane could not load table metadata.");
  auto lost_inspection = run(session.inspect<int>([](sq::Connection&) -> orvane::Result<int> {
    throw std::runtime_error("the read broke");
  }));
  ASSERT_FALSE(lost_inspection.ok());
  EXPECT_EQ(lost_inspection.error().code(), CommandErrorCode::inspector_query_failed);
  EXPECT_EQ(lost_inspection.error().message(), "Orvane could not load details for this selection.");

  fs::remove(path);
  auto gone = run(session.catalog_read<int>([](sq::Connection&) -> orvane::Result<int> { return 1; }));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code(), CommandErrorCode::connection_unavailable);
  EXPECT_EQ(gone.error().message(), "Orvane could not open the SQLite database file.");
  EXPECT_FALSE(fs::exists(path)) << "never created";
}

}  // namespace
