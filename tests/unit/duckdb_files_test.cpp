// Recognising data files on real files in a temporary folder: the DuckDB
// and Parquet signatures, SQLite and binary files, JSON behind white space
// and a byte-order mark, the delimiter test's candidates and its 90 % rule,
// heads cut inside a character or a line, and paths that are not regular
// files (a directory, a named pipe that must not block, a missing file).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/duckdb_files/duckdb_files.hpp"
#include "core/json/codec.hpp"

namespace orvane::duckdb_files {
namespace {

namespace fs = std::filesystem;

class DuckdbFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("orvane-duckdb-files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path folder_;
};

std::string lines(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

TEST_F(DuckdbFiles, recognises_each_kind_by_its_content) {
  const std::string duck_header = std::string(8, '\x01') + "DUCK" + std::string(20, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<DuckdbSource> kind;
  };
  const std::vector<Case> cases = {
      {"data.txt", duck_header, DuckdbSource::database},
      {"short.duckdb", std::string(8, '\x01') + "DUC", std::nullopt},
      {"t.parquet", "PAR1" + std::string(10, '\x02') + "PAR1", DuckdbSource::parquet},
      // Too short for its tail to be read.
      {"tiny.parquet", "PAR1PAR", std::nullopt},
      // Starts like Parquet but does not end so: read as text.
      {"par.csv", "PAR1,b\n1,2\n", DuckdbSource::csv},
      {"db.sqlite", std::string("SQLite format 3\0", 16) + "more", std::nullopt},
      {"binary.csv", std::string("a,b\n1,\0\n", 8), std::nullopt},
      {"array.json", " \n [1, 2]", DuckdbSource::json},
      {"bom.json", "\xEF\xBB\xBF{\"a\": 1}", DuckdbSource::json},
      {"lines.jsonl", "{\"a\":1}\n{\"a\":2}\n", DuckdbSource::json},
      {"comma.csv", lines({"a,b", "1,2", "3,4"}), DuckdbSource::csv},
      {"tabs.txt", lines({"a\tb,c", "1\t2", "3\t4"}), DuckdbSource::tsv},
      {"semi.csv", "a;b\r\n1;2\r\n", DuckdbSource::csv},
      {"pipe.csv", lines({"a|b|c", "1|2|3"}), DuckdbSource::csv},
      {"one-column.csv", lines({"a", "1", "2"}), std::nullopt},
      // A quoted a,b followed by ,c is two fields on every line.
      {"quoted.csv", lines({"\"a,b\",c", "1,2", "\"x,y\",z"}), DuckdbSource::csv},
      {"blank-lines.csv", lines({"", "a,b", "   ", "1,2"}), DuckdbSource::csv},
      {"latin1.csv", "a,b\n\xE9,1\n", std::nullopt},
      {"empty.csv", "", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(sniff_file(write(test.name, test.bytes)), test.kind);
  }
}

TEST_F(DuckdbFiles, nine_in_ten_lines_must_agree) {
  std::vector<std::string> rows(9, "1,2");
  rows.insert(rows.begin(), "a,b");  // ten lines, all agree so far
  std::vector<std::string> ten = rows;
  ten.back() = "1,2,3";  // nine of ten agree: 90 is not below 90
  EXPECT_EQ(sniff_file(write("ten.csv", lines(ten))), DuckdbSource::csv);
  std::vector<std::string> eleven = ten;
  eleven.push_back("1");  // nine of eleven: 90 is below 99
  EXPECT_EQ(sniff_file(write("eleven.csv", lines(eleven))), std::nullopt);

  // Only the first 50 kept lines count.
  std::vector<std::string> many(50, "1,2");
  for (int idx = 0; idx < 40; ++idx) many.push_back("x");
  EXPECT_EQ(sniff_file(write("many.csv", lines(many))), DuckdbSource::csv);
}

TEST_F(DuckdbFiles, a_head_cut_inside_a_character_or_line_still_sniffs) {
  // The 64 KiB head ends inside "é" and inside a line.
  std::string text = "name,city\n";
  while (text.size() < kHeadBytes - 1) text += "ab,c\n";
  text.resize(kHeadBytes - 1);
  text += "\xC3\xA9,x\nlast,line\n";
  const fs::path path = write("big.csv", text);
  const std::optional<FileHead> head = read_head(path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->head.size(), kHeadBytes);
  EXPECT_TRUE(head->truncated);
  EXPECT_EQ(head->tail, std::optional<std::string>("ine\n"));
  EXPECT_EQ(sniff_file(path), DuckdbSource::csv);

  // An invalid byte inside the head is not a cut character.
  std::string broken = text;
  broken[100] = '\xFF';
  EXPECT_EQ(sniff_file(write("broken.csv", broken)), std::nullopt);
  // Nor is a cut character in a file that is not truncated.
  EXPECT_EQ(sniff_file(write("cut.csv", "a,b\n1,\xC3")), std::nullopt);
}

TEST_F(DuckdbFiles, paths_that_are_not_regular_files_yield_nothing) {
  EXPECT_EQ(read_head(folder_), std::nullopt);
  EXPECT_EQ(sniff_file(folder_ / "missing.csv"), std::nullopt);
  const fs::path pipe = folder_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(sniff_file(pipe), std::nullopt);  // returns at once: no writer is waited for
  EXPECT_EQ(read_head(write("small", "1234567")), (std::optional<FileHead>(FileHead{"1234567", std::nullopt, false})));
}

TEST(DuckdbSourceJson, kinds_travel_as_their_names) {
  for (auto [kind, name] : std::vector<std::pair<DuckdbSource, std::string>>{{DuckdbSource::database, "\"database\""},
                                                                                {DuckdbSource::parquet, "\"parquet\""},
                                                                                {DuckdbSource::csv, "\"csv\""},
                                                                                {DuckdbSource::tsv, "\"tsv\""},
                                                                                {DuckdbSource::json, "\"json\""}}) {
    EXPECT_EQ(json::write(kind), name);
  }
}

}  // namespace
}  // namespace orvane::duckdb_files
