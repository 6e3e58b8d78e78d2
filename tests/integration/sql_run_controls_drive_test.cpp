// The SQL run controls through the headless driver: cancel_sql and
// ack_sql_query_batch for jobs that do not exist (never an error), their
// argument checks, and the driver's input line that closes a streaming
// channel as a page that went away would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_support.hpp"

namespace {

using orvane::testing::DriveTest;
using orvane::testing::Json;

class SqlRunControlsDrive : public DriveTest {};

TEST_F(SqlRunControlsDrive, controls_of_unknown_jobs_answer_without_error_and_bad_arguments_are_refused) {
  const auto run = orvane::testing::drive(
      {
          R"({"id":1,"cmd":"cancel_sql","args":{"request":{"jobId":"nope","generation":"g"}}})",
          R"({"id":2,"cmd":"cancel_sql","args":{"request":["nope","g"]}})",
          R"({"id":3,"cmd":"ack_sql_query_batch","args":{"request":{"protocolVersion":2,"jobId":"nope",)"
          R"("generation":"g","statementId":"s","resultSetId":"s:result-1","sequence":1}}})",
          R"({"id":4,"cmd":"ack_sql_query_batch","args":{"request":[2,"nope","g",null,null,5]}})",
          R"({"id":5,"cmd":"cancel_sql","args":{"request":{"jobId":"nope"}}})",
          R"({"id":6,"cmd":"ack_sql_query_batch","args":{"request":[2,"nope","g",null,null]}})",
          R"({"id":7,"cmd":"cancel_sql","args":{}})",
          R"({"id":8,"cmd":"ack_sql_query_batch","args":{"request":{"jobId":"nope","generation":"g","sequence":-1}}})",
      },
      env());
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.by_id.size(), 8u);
  EXPECT_EQ(run.by_id.at(1).dump(), R"({"id":1,"ok":{"running":false}})");
  EXPECT_EQ(run.by_id.at(2).dump(), R"({"id":2,"ok":{"running":false}})");
  EXPECT_EQ(run.by_id.at(3).dump(), R"({"id":3,"ok":null})");
  EXPECT_EQ(run.by_id.at(4).dump(), R"({"id":4,"ok":null})");
  EXPECT_EQ(run.by_id.at(5)["err"], "invalid args `request` for command `cancel_sql`: missing field `generation`");
  EXPECT_EQ(run.by_id.at(6)["err"],
            "invalid args `request` for command `ack_sql_query_batch`: invalid length 5, expected struct "
            "AckSqlQueryBatchRequest with 6 elements");
  EXPECT_EQ(run.by_id.at(7)["err"],
            "invalid args `request` for command `cancel_sql`: command cancel_sql missing required key request");
  EXPECT_EQ(run.by_id.at(8)["err"],
            "invalid args `request` for command `ack_sql_query_batch`: invalid value: integer `-1`, expected u64");
}

TEST_F(SqlRunControlsDrive, the_close_channel_line_is_confirmed_and_other_forms_are_refused) {
  const auto run = orvane::testing::drive(
      {
          R"({"closeChannel":7})",
          R"({"closeChannel":4294967295})",
          R"({"closeChannel":4294967296})",
          R"({"closeChannel":-1})",
          R"({"closeChannel":"7"})",
          R"({"id":9,"cmd":"cancel_sql","args":{"request":{"jobId":"j","generation":"g"}}})",
      },
      env());
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> confirmations;
  int refused = 0;
  for (const auto& line : run.lines) {
    if (line.contains("channelClosed")) confirmations.push_back(line.dump());
    if (line.contains("err") && line.contains("id") && line["id"].is_null()) ++refused;
  }
  EXPECT_EQ(confirmations, (std::vector<std::string>{R"({"channelClosed":7})", R"({"channelClosed":4294967295})"}));
  EXPECT_EQ(refused, 3);
  // Lines after it are still read.
  EXPECT_EQ(run.by_id.at(9).dump(), R"({"id":9,"ok":{"running":false}})");
}

}  // namespace
