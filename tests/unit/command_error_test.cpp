// CommandError: the JSON form, code names and the shared message rewriters.
#include <gtest/gtest.h>

#include "contracts/command_error.hpp"

#include <nlohmann/json.hpp>

namespace orvane {
namespace {

TEST(CommandError, JsonFormHasCodeThenMessage) {
  CommandError error(CommandErrorCode::profile_store_unavailable, "Orvane could not access saved connections.");
  EXPECT_EQ(error.to_json_text(),
            R"({"code":"profile_store_unavailable","message":"Orvane could not access saved connections."})");
  EXPECT_EQ(CommandError(CommandErrorCode::sql_plan_expired, "x").code_name(), "sql_plan_expired");
  EXPECT_EQ(command_error_code_name(CommandErrorCode::ai_disabled), "ai_disabled");
  EXPECT_EQ(command_error_code_name(CommandErrorCode::cloud_sign_in_required), "cloud_sign_in_required");
}

TEST(CommandError, JsonFormEscapesMessageText) {
  CommandError error(CommandErrorCode::connection_refused, "quote \" backslash \\ line\nend");
  EXPECT_EQ(error.to_json_text(),
            R"({"code":"connection_refused","message":"quote \" backslash \\ line\nend"})");
}

TEST(CommandError, ServerActivityFailureUsesMetadataCode) {
  EXPECT_EQ(CommandError::server_activity_failed("x").code_name(), "metadata_query_failed");
}

struct ForEngineCase {
  CommandErrorCode code;
  std::string message;
  std::string engine;
  std::string expected;
};

TEST(CommandError, ForEngineRewritesOnlyTheGenericSentence) {
  const std::vector<ForEngineCase> cases = {
      {CommandErrorCode::connection_timeout, "The connection attempt timed out. Tried 10.0.0.1 and ::1.", "mysql",
       "The MySQL connection attempt timed out. Tried 10.0.0.1 and ::1."},
      {CommandErrorCode::connection_host_not_allowed,
       "The server's access rules do not allow this user to connect from this host. This is not a password "
       "problem.",
       "postgresql",
       "PostgreSQL's access rules (pg_hba.conf) do not allow this user to connect to this database from this "
       "host. This is not a password problem."},
      {CommandErrorCode::connection_host_not_allowed,
       "The server's access rules do not allow this user to connect from this host. This is not a password "
       "problem.",
       "mariadb",
       "MariaDB's access rules do not allow this user to connect from this host. This is not a password "
       "problem."},
      {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.", "sqlserver",
       "SQL Server could not execute this SQL statement."},
      {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.", "oracle",
       "Orvane could not connect to the server."},
      {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.", "",
       "Orvane could not connect to the server."},
      {CommandErrorCode::profile_not_found, "The connection attempt timed out.", "mysql",
       "The connection attempt timed out."},
      // Already rewritten: no longer starts with the generic sentence.
      {CommandErrorCode::connection_timeout, "The MySQL connection attempt timed out.", "mariadb",
       "The MySQL connection attempt timed out."},
  };
  for (const auto& c : cases) {
    CommandError rewritten = CommandError(c.code, c.message).for_engine(c.engine);
    EXPECT_EQ(rewritten.message(), c.expected) << c.engine;
    EXPECT_EQ(rewritten.code(), c.code);
  }
}

TEST(CommandError, WithServerMessagePreparesTheServerText) {
  struct Case {
    std::string server;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  \n\t ", "Base."},
      {"password authentication failed", "Base. Password authentication failed."},
      {"9 lives.", "Base. 9 lives."},
      {"\"quoted\"", "Base. \"quoted\"."},
      {"élan", "Base. élan."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandError(CommandErrorCode::connection_refused, "Base.").with_server_message(c.server).message(),
              c.expected);
  }
  std::string long_text(500, 'x');
  auto message = CommandError(CommandErrorCode::connection_refused, "B").with_server_message(long_text).message();
  EXPECT_EQ(message, "B X" + std::string(299, 'x') + ".");
  // The cut counts characters, not bytes.
  std::string accents;
  for (int idx = 0; idx < 400; ++idx) accents += "é";
  message = CommandError(CommandErrorCode::connection_refused, "B").with_server_message(accents).message();
  EXPECT_EQ(message.size(), 2 + 300 * 2 + 1);
}

TEST(CommandError, WithTriedAddressesJoinsTheList) {
  CommandError base(CommandErrorCode::connection_refused, "Nope.");
  EXPECT_EQ(CommandError(base).with_tried_addresses({}).message(), "Nope.");
  EXPECT_EQ(CommandError(base).with_tried_addresses({"127.0.0.1"}).message(), "Nope. Tried 127.0.0.1.");
  EXPECT_EQ(CommandError(base).with_tried_addresses({"127.0.0.1", "::1"}).message(),
            "Nope. Tried 127.0.0.1 and ::1.");
  EXPECT_EQ(CommandError(base).with_tried_addresses({"a", "b", "c"}).message(), "Nope. Tried a, b and c.");
}

TEST(CommandError, CertificateUnverifiedCleansTheReason) {
  auto text = [](std::string_view reason) {
    return CommandError::connection_certificate_unverified("SQL Server", reason).message();
  };
  const std::string tail =
      ". No connection was opened. Install a certificate this computer trusts, or retry without certificate "
      "verification.";
  EXPECT_EQ(text("."), "Orvane could not verify the TLS certificate SQL Server presented: it is not trusted" + tail);
  EXPECT_EQ(text(""), "Orvane could not verify the TLS certificate SQL Server presented: it is not trusted" + tail);
  EXPECT_EQ(text(" self-signed certificate... "),
            "Orvane could not verify the TLS certificate SQL Server presented: self-signed certificate" + tail);
  EXPECT_EQ(CommandError::connection_certificate_unverified("x", "y").code(),
            CommandErrorCode::connection_server_rejected);
}

// The value every command is rejected with.
TEST(CommandError, IntoGivesTheRejectionObjectWithBothKeys) {
  struct Case {
    CommandError error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{CommandErrorCode::connection_locked, "This connection is locked and only read-only SQL can run."},
       R"({"code":"connection_locked","message":"This connection is locked and only read-only SQL can run."})"},
      {{CommandErrorCode::sql_execution_failed, ""}, R"({"code":"sql_execution_failed","message":""})"},
      // Bytes that are not UTF-8 cannot reach the window as they are.
      {{CommandErrorCode::sql_statement_invalid, "bad \xff byte"},
       "{\"code\":\"sql_statement_invalid\",\"message\":\"bad \xEF\xBF\xBD byte\"}"},
  };
  for (const auto& item : cases) {
    const nlohmann::ordered_json rejection = CommandError::into(item.error);
    ASSERT_TRUE(rejection.is_object());
    EXPECT_EQ(rejection.dump(), item.expected);
  }
  // The function-pointer form behaves the same.
  nlohmann::ordered_json (*convert)(CommandError) = &CommandError::into;
  EXPECT_EQ(convert(CommandError(CommandErrorCode::sql_invalid_scope, "x")).dump(),
            R"({"code":"sql_invalid_scope","message":"x"})");
}

}  // namespace
}  // namespace orvane
