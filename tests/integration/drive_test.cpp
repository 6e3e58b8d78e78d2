// End-to-end checks through the headless command driver: the real start-up
// (data folder, encrypted store, bootstrap key), the command table and the
// first commands, as a front end would see them.
#include "drive_support.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;

TEST_F(DriveTest, AnswersFolderAndSystemInfoCommands) {
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})",
                    R"({"id":2,"cmd":"get_settings_file_path"})",
                    R"({"id":3,"cmd":"get_system_info","args":{}})",
                    R"({"id":4,"cmd":"no_such_command","args":{}})",
                    R"({"id":5,"cmd":"Get_system_info","args":{}})",
                    R"({"id":6,"cmd":"get_system_info ","args":{}})"},
                   env());
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.by_id[1]["ok"], data_dir().string());
  EXPECT_EQ(run.by_id[2]["ok"], (data_dir() / "orvane-metadata.sqlite3").string());
  EXPECT_EQ(run.by_id[3]["ok"].dump(),
            R"({"appName":"Orvane","appVersion":"1.0.0","updateTarget":null,"updatesManagedBy":null,"aiSqlGeneration":false})");
  EXPECT_EQ(run.by_id[4]["err"], "Command no_such_command not found");
  EXPECT_EQ(run.by_id[5]["err"], "Command Get_system_info not found");
  EXPECT_EQ(run.by_id[6]["err"], "Command get_system_info  not found");
}

TEST_F(DriveTest, DataFolderFollowsXdgDataHome) {
  fs::path xdg = home_ / "xdg-data";
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})"},
                   {{"HOME", home_.string()}, {"XDG_DATA_HOME", xdg.string()}}, {});
  EXPECT_EQ(run.by_id[1]["ok"], (xdg / "app.orvane.desktop").string());
  EXPECT_TRUE(fs::exists(xdg / "app.orvane.desktop" / "orvane-metadata.sqlite3"));
}

TEST_F(DriveTest, StartUpCreatesPrivateFolderEncryptedStoreAndBootstrapKey) {
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})"}, env());
  ASSERT_EQ(run.status, 0);
  struct stat folder {};
  ASSERT_EQ(stat(data_dir().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  fs::path key_file = data_dir() / "metadata.bootstrap";
  struct stat key {};
  ASSERT_EQ(stat(key_file.c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 33);
  std::ifstream key_stream(key_file, std::ios::binary);
  std::string key_bytes((std::istreambuf_iterator<char>(key_stream)), {});
  EXPECT_EQ(key_bytes[0], '\x01');

  std::ifstream store(data_dir() / "orvane-metadata.sqlite3", std::ios::binary);
  char header[16] = {};
  store.read(header, sizeof header);
  ASSERT_EQ(store.gcount(), 16);
  EXPECT_NE(std::string(header, 16), std::string("SQLite format 3\0", 16));

  // A second start keeps the same key and store.
  auto again = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})"}, env());
  ASSERT_EQ(again.status, 0);
  std::ifstream key_again(key_file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(key_again)), {}), key_bytes);
}

TEST_F(DriveTest, ArgumentErrorsAndTheLinkAllowRule) {
  auto run = drive({R"({"id":1,"cmd":"open_external_url","args":{}})",
                    R"({"id":2,"cmd":"open_external_url","args":{"url":5}})",
                    R"({"id":3,"cmd":"open_external_url","args":{"url":"http://orvane.app/"}})",
                    R"({"id":4,"cmd":"open_external_url","args":{"url":" HTTPS://Orvane.App:443/docs ","extra":1}})",
                    R"({"id":5,"cmd":"open_external_url","args":{"url":null}})"},
                   env());
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.by_id[1]["err"],
            "invalid args `url` for command `open_external_url`: command open_external_url missing required key url");
  EXPECT_EQ(run.by_id[2]["err"],
            "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(run.by_id[3]["err"].dump(),
            R"({"code":"external_url_rejected","message":"Orvane only opens links to orvane.app."})");
  EXPECT_TRUE(run.by_id[4].contains("ok"));
  EXPECT_TRUE(run.by_id[4]["ok"].is_null());
  EXPECT_EQ(run.by_id[5]["err"],
            "invalid args `url` for command `open_external_url`: invalid type: null, expected a string");
  ASSERT_EQ(run.opened.size(), 1u);
  EXPECT_EQ(run.opened[0], "https://orvane.app/docs");
}

// A line nested 50,000 levels deep (about 100 KB) once overflowed the
// driver's stack while its value was copied. It gets an error line, and the
// lines after it are still served.
TEST_F(DriveTest, refuses_a_line_nested_past_the_depth_cap_with_an_error_line) {
  const std::string deep(50000, '[');
  const std::string closed(50000, ']');
  auto run = drive({R"({"id":)" + deep + closed + R"(,"cmd":"get_system_info","args":{}})",
                    R"({"id":2,"cmd":"get_system_info","args":{"a":)" + deep + closed + "}}",
                    R"({"id":3,"cmd":"get_system_info","args":{"a":)" + std::string(100, '[') +
                        std::string(100, ']') + "}}",
                    R"({"id":4,"cmd":"get_system_info","args":{}})"},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 4u);
  int refused = 0;
  for (const auto& line : run.lines) {
    if (!line.contains("id") || !line["id"].is_null()) continue;
    ++refused;
    EXPECT_NE(line["err"].get<std::string>().find("recursion limit exceeded"), std::string::npos) << line.dump();
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(run.by_id[3]["ok"]["appName"], "Orvane");
  EXPECT_EQ(run.by_id[4]["ok"]["appName"], "Orvane");
}

TEST_F(DriveTest, RevealLogsDirCreatesAndOpensTheFolder) {
  auto run = drive({R"({"id":1,"cmd":"reveal_logs_dir","args":{}})"}, env());
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.by_id[1]["ok"].is_null());
  EXPECT_TRUE(fs::is_directory(data_dir() / "logs"));
  ASSERT_EQ(run.opened.size(), 1u);
  EXPECT_EQ(run.opened[0], (data_dir() / "logs").string());
}

TEST_F(DriveTest, UncreatableDataFolderIsReportedAndCommandsStillAnswer) {
  // A home folder that is a plain file: nothing can be created below it.
  fs::path file_home = home_ / "not-a-folder";
  std::ofstream(file_home) << "x";
  auto run = drive({R"({"id":1,"cmd":"get_app_data_dir","args":{}})",
                    R"({"id":2,"cmd":"get_system_info","args":{}})"},
                   {{"HOME", file_home.string()}});
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("Orvane could not create its data folder: "), std::string::npos) << run.err;
  EXPECT_EQ(run.by_id[1]["ok"], (file_home / ".local/share/app.orvane.desktop").string());
  EXPECT_EQ(run.by_id[2]["ok"]["appName"], "Orvane");
}

}  // namespace
