// The DuckDB file commands end to end through the headless driver: the
// picker's dialog (its filter, a cancel answering null, a chosen path coming
// back unexamined), the connection test refusing even a real data file and
// a missing path, and a save refused for want of secure storage before its
// own refusal.
#include "drive_session.hpp"
#include "drive_support.hpp"

#include <fstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;

constexpr const char* kRefusal =
    R"({"code":"connection_invalid_input","message":"This version of Orvane can't open DuckDB, Parquet, CSV or JSON files yet."})";

Json call_line(long id, const std::string& cmd, const Json& args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", args}};
}

class DuckdbCommandsDrive : public DriveTest {
 protected:
  std::map<long, Json> answers(const std::vector<Json>& calls,
                               const std::map<std::string, std::string>& extra_env = {}) {
    std::vector<std::string> lines;
    for (const Json& call : calls) lines.push_back(call.dump());
    auto environment = env();
    for (const auto& [key, value] : extra_env) environment[key] = value;
    run_ = drive(lines, environment);
    EXPECT_EQ(run_.status, 0) << run_.err;
    return run_.by_id;
  }

  orvane::testing::DriveRun run_;
};

TEST_F(DuckdbCommandsDrive, the_dialog_offers_data_files_and_answers_the_path_or_null) {
  auto cancelled = answers({call_line(1, "pick_duckdb_file", Json::object())});
  ASSERT_TRUE(cancelled[1].contains("ok")) << cancelled[1].dump();
  EXPECT_TRUE(cancelled[1]["ok"].is_null());
  bool dialog_seen = false;
  for (const Json& line : run_.lines) {
    if (line.contains("dialog")) {
      dialog_seen = true;
      EXPECT_EQ(line["dialog"], "open-file");
      EXPECT_EQ(line["filter"], "DuckDB and data files");
      EXPECT_EQ(line["extensions"],
                (Json{"duckdb", "ddb", "db", "parquet", "csv", "tsv", "json", "jsonl", "ndjson"}));
    }
  }
  EXPECT_TRUE(dialog_seen);
  // Neither the extension nor the file is examined.
  const std::string chosen = (home_ / "no such folder" / "notes.txt").string();
  auto picked = answers({call_line(1, "pick_duckdb_file", Json::object())}, {{"ORVANE_DRIVE_CHOSEN_FILE", chosen}});
  EXPECT_EQ(picked[1]["ok"], chosen) << picked[1].dump();
}

TEST_F(DuckdbCommandsDrive, tests_and_unsecured_saves_are_refused) {
  const std::string csv = (home_ / "data.csv").string();
  std::ofstream(csv) << "a,b\n1,2\n";
  const Json save = {{"request",
                      {{"workspace", {{"newName", "Team"}, {"color", "violet"}}},
                       {"environment", {{"newName", "Dev"}}},
                       {"customName", "Data"},
                       {"connection", {{"path", csv}}}}}};
  auto replies = answers({call_line(1, "test_duckdb_connection", {{"request", {{"path", csv}}}}),
                          call_line(2, "test_duckdb_connection", {{"request", {{"path", "/no/such/file.duckdb"}}}}),
                          call_line(3, "save_duckdb_profile", save)});
  EXPECT_EQ(replies[1]["err"].dump(), kRefusal);
  EXPECT_EQ(replies[2]["err"].dump(), kRefusal);
  EXPECT_EQ(replies[3]["err"]["code"], "secure_storage_required") << replies[3].dump();
}

}  // namespace
