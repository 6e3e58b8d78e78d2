// The cancel and acknowledgement requests of a running SQL job: both JSON
// forms, the reader's complaints, and the cancel reply's exact text.
#include "contracts/sql_run_controls.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"

namespace {

namespace ct = orvane::contracts;
using orvane::json::read_text;

TEST(SqlRunControlRecords, cancel_request_forms) {
  const ct::CancelSqlRequest expected{"j", "g"};
  for (const std::string text : {R"({"jobId":"j","generation":"g","extra":1})", R"(["j","g"])",
                                 R"({"generation":"g","jobId":"j"})"}) {
    auto read = read_text<ct::CancelSqlRequest>(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"jobId":"j"})", "missing field `generation`"},
      {R"({})", "missing field `jobId`"},
      {R"({"jobId":"j","jobId":"k","generation":"g"})", "duplicate field `jobId`"},
      {R"(["j"])", "invalid length 1, expected struct CancelSqlRequest with 2 elements"},
      {R"(["j","g","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"jobId":7,"generation":"g"})", "invalid type: integer `7`, expected a string"},
      {R"("j")", "invalid type: string \"j\", expected struct CancelSqlRequest"},
      {R"(null)", "invalid type: null, expected struct CancelSqlRequest"},
  };
  for (const auto& [text, message] : refused) {
    auto read = read_text<ct::CancelSqlRequest>(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error().find(message), std::string::npos) << text << ": " << read.error();
  }
}

TEST(SqlRunControlRecords, cancel_result_is_exactly_one_key) {
  EXPECT_EQ(orvane::json::write(ct::CancelSqlResult{true}), R"({"running":true})");
  EXPECT_EQ(orvane::json::write(ct::CancelSqlResult{false}), R"({"running":false})");
}

TEST(SqlRunControlRecords, acknowledgement_request_forms) {
  const ct::AckSqlQueryBatchRequest full{2, "job", "gen", std::string("s1"), std::string("s1:result-1"), 5};
  const ct::AckSqlQueryBatchRequest bare{std::nullopt, "job", "gen", std::nullopt, std::nullopt, 5};
  const std::vector<std::pair<std::string, ct::AckSqlQueryBatchRequest>> accepted = {
      {R"({"protocolVersion":2,"jobId":"job","generation":"gen","statementId":"s1","resultSetId":"s1:result-1",)"
       R"("sequence":5})",
       full},
      {R"({"jobId":"job","generation":"gen","sequence":5,"other":[1]})", bare},
      {R"({"protocolVersion":null,"jobId":"job","generation":"gen","statementId":null,"sequence":5})", bare},
      {R"([null,"job","gen",null,null,5])", bare},
      {R"([2,"job","gen","s1","s1:result-1",5])", full},
      {R"({"jobId":"job","generation":"gen","sequence":18446744073709551615})",
       {std::nullopt, "job", "gen", std::nullopt, std::nullopt, 18446744073709551615ull}},
  };
  for (const auto& [text, expected] : accepted) {
    auto read = read_text<ct::AckSqlQueryBatchRequest>(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"generation":"gen","sequence":5})", "missing field `jobId`"},
      {R"({"sequence":5})", "missing field `jobId`"},
      {R"({"jobId":"job","sequence":5})", "missing field `generation`"},
      {R"({"jobId":"job","generation":"gen"})", "missing field `sequence`"},
      {R"({"jobId":"job","generation":"gen","sequence":5,"sequence":6})", "duplicate field `sequence`"},
      {R"([2,"job","gen",null,null])", "invalid length 5, expected struct AckSqlQueryBatchRequest with 6 elements"},
      {R"([2,"job","gen",null,null,5,1])", "invalid length 7, expected fewer elements in array"},
      {R"({"jobId":"job","generation":"gen","sequence":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"jobId":"job","generation":"gen","sequence":null})", "invalid type: null, expected u64"},
      {R"({"protocolVersion":70000,"jobId":"job","generation":"gen","sequence":1})",
       "invalid value: integer `70000`, expected u16"},
      {R"(5)", "expected struct AckSqlQueryBatchRequest"},
  };
  for (const auto& [text, message] : refused) {
    auto read = read_text<ct::AckSqlQueryBatchRequest>(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_NE(read.error().find(message), std::string::npos) << text << ": " << read.error();
  }
}

}  // namespace
