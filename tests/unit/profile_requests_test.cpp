// The profile command records as the window sends them and as the command
// table reads them: unknown keys skipped, null for the optional keys, the
// array form with its lengths, the two `locked` rules, the reader's
// complaints, how a command argument that cannot be read is refused (a
// plain text, not a CommandError), and the connection status reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"

namespace {

using orvane::contracts::EnvironmentChoiceRequest;
using orvane::contracts::ImportConnectionRequest;
using orvane::contracts::ImportConnectionsRequest;
using orvane::contracts::ProfileConnectionStatus;
using orvane::contracts::SavePostgresProfileRequest;
using orvane::contracts::WorkspaceChoiceRequest;
using orvane::contracts::WorkspaceMutationRequest;

const std::string kConnection =
    R"({"host":"h","port":1,"database":"d","username":"u","sslMode":"p","connectTimeoutSeconds":1})";

template <class T>
std::string complaint(const std::string& text) {
  auto read = orvane::json::read_text<T>(text);
  return read.ok() ? "<read>" : read.error();
}

TEST(ProfileRequests, choices_read_null_like_absent_and_skip_unknown_keys) {
  auto by_name = orvane::json::read_text<WorkspaceChoiceRequest>(R"({"newName":"W","color":"blue"})");
  auto with_null = orvane::json::read_text<WorkspaceChoiceRequest>(
      R"({"id":null,"newName":"W","color":"blue","extra":{"id":[1,2]}})");
  ASSERT_TRUE(by_name.ok() && with_null.ok());
  EXPECT_FALSE(with_null->id);
  EXPECT_EQ(with_null->new_name, by_name->new_name);
  EXPECT_EQ(with_null->color, "blue");
  // Texts stay exactly as sent.
  auto spaced = orvane::json::read_text<EnvironmentChoiceRequest>(R"({"newName":"  Prod  "})");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(*spaced->new_name, "  Prod  ");
  auto positional = orvane::json::read_text<WorkspaceChoiceRequest>(R"([null, "W", "rose"])");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->color, "rose");
}

TEST(ProfileRequests, complaints_name_the_record_the_key_or_the_length) {
  struct Case {
    const char* name;
    std::string complaint;
    const char* expected;
  };
  const std::string save_head = R"([null, {"newName":"W","color":"blue"}, {"newName":"E"}, "N", )";
  const std::vector<Case> cases = {
      {"workspace choice without colour", complaint<WorkspaceChoiceRequest>(R"({"newName":"W"})"),
       "missing field `color`"},
      {"environment given as a number",
       complaint<SavePostgresProfileRequest>(R"({"workspace":{"color":"blue"},"environment":5,"customName":"N",)"
                                             R"("connection":)" + kConnection + "}"),
       "invalid type: integer `5`, expected struct EnvironmentChoiceRequest"},
      {"choice with a short array", complaint<WorkspaceChoiceRequest>(R"([null, "W"])"),
       "invalid length 2, expected struct WorkspaceChoiceRequest with 3 elements"},
      {"optional element still required in array form", complaint<EnvironmentChoiceRequest>(R"(["e1"])"),
       "invalid length 1, expected struct EnvironmentChoiceRequest with 2 elements"},
      {"save request with six elements", complaint<SavePostgresProfileRequest>(save_head + kConnection + ", false]"),
       "<read>"},
      {"save request with seven elements",
       complaint<SavePostgresProfileRequest>(save_head + kConnection + ", false, 1]"),
       "invalid length 7, expected fewer elements in array"},
      {"mutation request", complaint<WorkspaceMutationRequest>(R"(["W"])"),
       "invalid length 1, expected struct WorkspaceMutationRequest with 2 elements"},
      {"mutation name as a boolean", complaint<WorkspaceMutationRequest>(R"({"name":true,"color":"blue"})"),
       "invalid type: boolean `true`, expected a string"},
      {"connections not a list",
       complaint<ImportConnectionsRequest>(R"({"scanId":"s","workspace":{"color":"blue"},"environment":{},)"
                                           R"("connections":{}})"),
       "invalid type: map, expected a sequence"},
      {"import request as text", complaint<ImportConnectionsRequest>(R"("scan")"),
       "invalid type: string \"scan\", expected struct ImportConnectionsRequest"},
      {"import candidate with four elements",
       complaint<ImportConnectionRequest>(R"(["c", "mysql", "N", )" + kConnection + "]"), "<read>"},
      {"import candidate with three elements", complaint<ImportConnectionRequest>(R"(["c", "mysql", "N"])"),
       "invalid length 3, expected struct ImportConnectionRequest with 6 elements"},
      {"import candidate with a null server group",
       complaint<ImportConnectionRequest>(R"({"candidateId":"c","engine":"mysql","customName":"N","serverGroup":null,)"
                                          R"("connection":)" + kConnection + "}"),
       "<read>"},
      {"import candidate locked as text",
       complaint<ImportConnectionRequest>(R"({"candidateId":"c","engine":"mysql","customName":"N","locked":"yes",)"
                                          R"("connection":)" + kConnection + "}"),
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.complaint, test.expected);
  }
}

TEST(ProfileRequests, save_and_import_locked_rules_differ) {
  auto save_locked = [](const std::string& locked_member) {
    auto read = orvane::json::read_text<SavePostgresProfileRequest>(
        R"({"workspace":{"color":"blue","newName":"W"},"environment":{"newName":"E"},"customName":"N",)"
        R"("connection":)" + kConnection + locked_member + "}");
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? read->locked.value_or(true) : false;
  };
  EXPECT_TRUE(save_locked(""));
  EXPECT_TRUE(save_locked(R"(,"locked":null)"));
  EXPECT_FALSE(save_locked(R"(,"locked":false)"));

  auto array_candidate = orvane::json::read_text<ImportConnectionRequest>(R"(["c", "mysql", "N", )" + kConnection +
                                                                          R"(, true, " Group "])");
  ASSERT_TRUE(array_candidate.ok());
  EXPECT_TRUE(array_candidate->locked.value);
  EXPECT_EQ(*array_candidate->server_group, " Group ");
}

// A command argument that cannot be read: refused before the handler runs,
// with the plain text template, never as a CommandError object.
TEST(ProfileRequests, unreadable_argument_is_refused_with_the_plain_text) {
  orvane::commands::CallRecord call;
  call.name = "update_connection_profile_details";
  call.payload = orvane::commands::Json::parse(
      R"({"request":{"profileId":null,"workspace":{"color":"blue"},"environment":{},"customName":"N"}})");
  auto read = orvane::commands::detail::read_argument(
      call, orvane::commands::Arg<orvane::contracts::UpdateProfileDetailsRequest>{"request"});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            "invalid args `request` for command `update_connection_profile_details`: "
            "invalid type: null, expected a string");

  call.name = "create_workspace";
  call.payload = orvane::commands::Json::object();
  auto missing = orvane::commands::detail::read_argument(call, orvane::commands::Arg<WorkspaceMutationRequest>{"request"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `request` for command `create_workspace`: command create_workspace missing required key "
            "request");
}

TEST(ProfileReplies, status_writes_its_message_or_null) {
  EXPECT_EQ(orvane::json::write(ProfileConnectionStatus::offline("p1", "Disconnected")),
            R"({"profileId":"p1","state":"offline","message":"Disconnected"})");
  EXPECT_EQ(orvane::json::write(ProfileConnectionStatus::offline("p1", "")),
            R"({"profileId":"p1","state":"offline","message":""})");
  ProfileConnectionStatus connected{"p2", orvane::contracts::ProfileConnectionState::connected, std::nullopt};
  EXPECT_EQ(orvane::json::write(connected), R"({"profileId":"p2","state":"connected","message":null})");
  orvane::contracts::SavedProfileResult saved{"p2", "w1", "e1", std::move(connected)};
  EXPECT_EQ(orvane::json::write(saved),
            R"({"profileId":"p2","workspaceId":"w1","environmentId":"e1",)"
            R"("status":{"profileId":"p2","state":"connected","message":null}})");
  orvane::contracts::ImportConnectionsResult imported{"w1", "e1", {"a", "b"}, {}};
  EXPECT_EQ(orvane::json::write(imported),
            R"({"workspaceId":"w1","environmentId":"e1","profileIds":["a","b"],"tree":{"workspaces":[]}})");
}

}  // namespace
