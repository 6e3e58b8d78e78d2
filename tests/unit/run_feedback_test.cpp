// Run feedback: editor offsets of byte positions (leading comments, accented
// letters, astral characters, positions past the end or inside a
// character), PostgreSQL error details (position inside the statement only,
// hostile positions), SQLite input errors, SQL Server line positions, and the
// results record_failure writes for a stopped run.
#include "core/sql_run_feedback/run_feedback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/sql_run_feedback/postgres_columns.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace {

namespace fb = orvane::sql_run_feedback;
namespace ct = orvane::contracts;
using orvane::postgres_wire::ServerMessage;

// "😀" is four bytes and two UTF-16 units; "é" two bytes and one unit.
const std::string kEmoji = "\xF0\x9F\x98\x80";
const std::string kAccent = "\xC3\xA9";

TEST(ByteOffset, counts_utf16_units_from_the_end_of_the_leading_trivia) {
  struct Case {
    std::string text;
    std::uint64_t start;
    std::size_t position;
    std::optional<std::uint64_t> offset;
  };
  const std::string commented = "-- note\n/* x */  SELECT " + kEmoji + kAccent + "x";
  const std::size_t select_at = commented.find("SELECT");
  const std::vector<Case> cases = {
      {"SELECT 1", 10, 0, 10},
      {"SELECT 1", 10, 7, 17},
      {"SELECT 1", 10, 8, 18},                           // the end of the text is a position
      {"SELECT 1", 10, 9, std::nullopt},                 // past the end
      {commented, 100, select_at, 100},                  // the statement's first character
      {commented, 100, 3, 100},                          // inside the comment
      {commented, 100, select_at + 7, 107},              // the emoji
      {commented, 100, select_at + 7 + 4, 109},          // after the emoji: two units
      {commented, 100, select_at + 7 + 4 + 2, 110},      // after the accent: one unit
      {commented, 100, select_at + 7 + 1, std::nullopt},  // inside the emoji
      {commented, 100, select_at + 7 + 4 + 1, std::nullopt},  // inside the accent
      {"/* only a comment", 5, 4, 9},                   // nothing but trivia: counted from 0
      {"", 0, 0, 0},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(fb::byte_offset(item.text, item.start, item.position), item.offset)
        << item.text << " @" << item.position;
  }
}

ServerMessage syntax_error(std::string position) {
  ServerMessage server;
  server.severity = "ERROR";
  server.severity_nonlocalized = "ERROR";
  server.code = "42601";
  server.message = "syntax error at or near \"FORM\"";
  server.position = std::move(position);
  return server;
}

TEST(PostgresErrorDetails, a_syntax_error_after_a_comment_points_into_the_whole_text) {
  // Submitted: "SELECT 1;\n-- c\nSELECT 😀é FORM t": the second statement's
  // text begins with the comment; its start offset (past the comment) is 15.
  const std::string statement = "\n-- c\nSELECT " + kEmoji + kAccent + " FORM t";
  // The server counts characters from the start of what it was sent: the
  // line feed, "-- c", the line feed, "SELECT ", the emoji, é, a blank: F is
  // character 17.
  auto details = fb::postgres_error_details(syntax_error("17"), statement, 15);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->code, "42601");
  EXPECT_EQ(details->severity, "ERROR");
  EXPECT_EQ(details->position, 17u);
  // SELECT at 15, the emoji at 22 (two units), é at 24, blank at 25, F at 26.
  EXPECT_EQ(details->offset, 26u);
  EXPECT_FALSE(details->detail);
  EXPECT_FALSE(details->hint);
  EXPECT_FALSE(details->context);
}

// The same through the splitter: its statement text and start offset are
// what the runner hands over.
TEST(PostgresErrorDetails, offsets_agree_with_the_splitters_statements) {
  const std::string sql = "SELECT 1;\n-- c\nSELECT " + kEmoji + kAccent + " FORM t";
  auto statements = orvane::split_sql_statements(sql);
  ASSERT_TRUE(statements.ok());
  ASSERT_EQ(statements->size(), 2u);
  const auto& second = (*statements)[1];
  EXPECT_EQ(second.start_offset, 15u);
  auto details = fb::postgres_error_details(syntax_error("17"), second.text, second.start_offset);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->offset, 26u);
}

TEST(PostgresErrorDetails, an_error_inside_a_function_body_keeps_code_and_context_only) {
  ServerMessage server;
  server.severity = "ERROR";
  server.code = "42P01";
  server.where = "PL/pgSQL function f() line 3 at SQL statement";
  server.internal_position = "15";
  server.internal_query = "SELECT * FROM missing";
  server.detail = "d";
  server.hint = "h";
  auto details = fb::postgres_error_details(server, "SELECT f()", 0);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->code, "42P01");
  EXPECT_EQ(details->context, "PL/pgSQL function f() line 3 at SQL statement");
  EXPECT_EQ(details->detail, "d");
  EXPECT_EQ(details->hint, "h");
  EXPECT_FALSE(details->position);
  EXPECT_FALSE(details->offset);
  EXPECT_EQ(orvane::json::write(*details),
            R"({"code":"42P01","severity":"ERROR","detail":"d","hint":"h",)"
            R"("context":"PL/pgSQL function f() line 3 at SQL statement","position":null,"offset":null})");
}

TEST(PostgresErrorDetails, a_lost_connection_gives_no_details) {
  EXPECT_FALSE(fb::postgres_error_details(std::nullopt, "SELECT 1", 0));
}

TEST(PostgresErrorDetails, hostile_positions_from_the_server) {
  struct Case {
    std::string position;
    std::optional<std::uint32_t> kept;
    std::optional<std::uint64_t> offset;
  };
  const std::vector<Case> cases = {
      {"0", 0u, std::nullopt},                     // no character to point at
      {"4294967295", 4294967295u, 8},              // far past the end: the end of the text
      {"4294967296", std::nullopt, std::nullopt},  // does not fit 32 bits
      {"-3", std::nullopt, std::nullopt},
      {"3x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"9", 9u, 8},  // just past the end
  };
  for (const auto& item : cases) {
    auto details = fb::postgres_error_details(syntax_error(item.position), "SELECT 1", 0);
    ASSERT_TRUE(details) << item.position;
    EXPECT_EQ(details->position, item.kept) << item.position;
    EXPECT_EQ(details->offset, item.offset) << item.position;
  }
}

TEST(SqliteInputError, position_and_offset_only_for_a_place_in_the_text) {
  const std::string statement = "SELECT " + kEmoji + " FROMM t";
  fb::SqliteStatementFailure failure{{1, "near \"FROMM\": syntax error"}, static_cast<int>(statement.find("FROMM"))};
  auto found = fb::sqlite_input_error(failure, statement, 40);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, "near \"FROMM\": syntax error");
  EXPECT_EQ(found->second.position, 10u);  // "SELECT " 7, emoji 1, blank 1: F is the 10th character
  EXPECT_EQ(found->second.offset, 50u);    // 40 + 7 + 2 + 1
  EXPECT_FALSE(found->second.code);
  EXPECT_FALSE(found->second.severity);

  for (const int offset : {-1, 999, 8 /* inside the emoji */}) {
    fb::SqliteStatementFailure placeless{{1, "incomplete input"}, offset};
    auto kept = fb::sqlite_input_error(placeless, statement, 40);
    ASSERT_TRUE(kept) << offset;
    EXPECT_EQ(kept->first, "incomplete input");
    EXPECT_FALSE(kept->second.position) << offset;
    EXPECT_FALSE(kept->second.offset) << offset;
  }

  fb::SqliteStatementFailure not_input{{19, "UNIQUE constraint failed: t.id"}, std::nullopt};
  EXPECT_FALSE(fb::sqlite_input_error(not_input, statement, 0));
}

TEST(SqlServerErrorDetails, the_line_points_at_its_first_non_blank_character) {
  const std::string statement = "SELECT 1\r\nFROM t\r\n  \t" + kEmoji + "WHERE x";
  // Line 3 begins after the second line feed; its first non-blank is the emoji.
  auto third = fb::sqlserver_error_details(statement, 7, 3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->offset, 7u + 10u + 8u + 3u);
  EXPECT_FALSE(third->code);
  EXPECT_FALSE(third->position);
  auto first = fb::sqlserver_error_details(statement, 7, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 7u);
  EXPECT_FALSE(fb::sqlserver_error_details(statement, 7, 0));
  EXPECT_FALSE(fb::sqlserver_error_details(statement, 7, 4));
  EXPECT_FALSE(fb::sqlserver_error_details(statement, 7, 4294967295u));
  // A last line of blanks points at the end of the text.
  auto trailing = fb::sqlserver_error_details("SELECT 1\n   ", 0, 2);
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->offset, 12u);
}

TEST(PostgresColumnRecords, column_types_are_shown_by_their_sql_names) {
  const std::vector<std::string> names = {"id", "tags", "amount"};
  const std::vector<orvane::connections::PostgresType> types = {
      {23, "pg_catalog", "int4"}, {1015, "pg_catalog", "_varchar"}, {1700, "pg_catalog", "numeric"}};
  const auto columns = fb::postgres_column_records(names, std::span<const orvane::connections::PostgresType>(types));
  EXPECT_EQ(orvane::json::write(columns),
            R"([{"name":"id","databaseType":"integer","typeOid":23,"nullable":null},)"
            R"({"name":"tags","databaseType":"character varying[]","typeOid":1015,"nullable":null},)"
            R"({"name":"amount","databaseType":"numeric","typeOid":1700,"nullable":null}])");
  const auto untyped = fb::postgres_column_records(names, std::nullopt);
  EXPECT_FALSE(untyped[1].database_type);
  EXPECT_FALSE(untyped[1].type_oid);
}

std::vector<orvane::PreparedSqlInternalStatement> three_statements() {
  std::vector<orvane::PreparedSqlInternalStatement> statements(3);
  for (std::size_t index = 0; index < statements.size(); ++index) {
    statements[index].statement_id = "s" + std::to_string(index + 1);
    statements[index].text = "SELECT 1";
    statements[index].start_offset = index * 10;
    statements[index].end_offset = index * 10 + 8;
  }
  return statements;
}

TEST(RecordFailure, a_failure_then_skipped_statements) {
  const auto statements = three_statements();
  std::vector<ct::SqlStatementResult> results(1);
  results[0].statement_id = "s1";
  ct::SqlStatementError details;
  details.code = "42601";
  results.reserve(3);
  fb::record_failure(results, statements, fb::StatementFailure{details, "It failed.", {"NOTICE: n"}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(orvane::json::write(results[1]),
            R"({"statementId":"s2","startOffset":10,"endOffset":18,"status":"failed","elapsedMs":0,)"
            R"("rowsAffected":null,"columns":[],"rows":[],"resultSets":[],"notices":["NOTICE: n"],)"
            R"("message":"It failed.","error":{"code":"42601","severity":null,"detail":null,"hint":null,)"
            R"("context":null,"position":null,"offset":null}})");
  EXPECT_EQ(orvane::json::write(results[2]),
            R"({"statementId":"s3","startOffset":20,"endOffset":28,"status":"skipped","elapsedMs":0,)"
            R"("rowsAffected":null,"columns":[],"rows":[],"resultSets":[],"notices":[],)"
            R"("message":"Skipped after a previous statement failed."})");
}

TEST(RecordFailure, without_a_failure_the_rest_is_skipped_and_a_full_list_gains_nothing) {
  const auto statements = three_statements();
  std::vector<ct::SqlStatementResult> results(1);
  fb::record_failure(results, statements, std::nullopt);
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t index = 1; index < 3; ++index) {
    EXPECT_EQ(results[index].status, ct::SqlStatementStatus::skipped);
    EXPECT_EQ(results[index].message, "Skipped after a previous statement failed.");
    EXPECT_FALSE(results[index].error);
  }

  // A failure without details writes no "error".
  std::vector<ct::SqlStatementResult> none;
  fb::record_failure(none, statements, fb::StatementFailure{std::nullopt, "Lost.", {}});
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(none[0].status, ct::SqlStatementStatus::failed);
  EXPECT_FALSE(none[0].error);

  std::vector<ct::SqlStatementResult> full(3);
  fb::record_failure(full, statements, fb::StatementFailure{std::nullopt, "x", {}});
  EXPECT_EQ(full.size(), 3u);
  std::vector<ct::SqlStatementResult> over(5);
  fb::record_failure(over, statements, std::nullopt);
  EXPECT_EQ(over.size(), 5u);
}

}  // namespace
