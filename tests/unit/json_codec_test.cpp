// Record reading and writing through core/json/codec.hpp: the reader's
// complaint texts for records (object and array form), presence rules of
// optional, Omittable and Patch members, camelCase and overridden keys,
// declared key order on write, and round trips.
#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::json {
namespace {

enum class TwoState { off, on };
ORVANE_ENUM(TwoState, (off, "off"), (on, "on"))

enum class SslMode { disable, prefer, verify_full };
ORVANE_ENUM(SslMode, (disable, "disable"), (prefer, "prefer"), (verify_full, "verify-full"))

struct WorkspaceChoiceRequest {
  std::optional<std::string> id;
  std::optional<std::string> new_name;
  std::string color;
};
ORVANE_RECORD(WorkspaceChoiceRequest, id, new_name, color)

struct SshTunnelRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::optional<Secret> password;
};
ORVANE_RECORD(SshTunnelRequest, host, port, username, password)

struct SecurityOptions {
  bool verify_hostname = false;
  std::optional<std::string> ca_certificate_path;
};
ORVANE_RECORD(SecurityOptions, verify_hostname, ca_certificate_path)

struct PostgresConnectionRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::optional<Secret> password;
  SslMode ssl_mode = SslMode::prefer;
  std::optional<SshTunnelRequest> ssh_tunnel;
  std::uint32_t connect_timeout_seconds = 0;
  Omittable<std::string> application_name;
  Omittable<SecurityOptions> security;
  Omittable<std::vector<std::string>> search_path;
};
ORVANE_RECORD(PostgresConnectionRequest, host, port, database, username, password, ssl_mode,
              ssh_tunnel, connect_timeout_seconds, application_name, security, search_path)

struct RenameRequest {
  Patch<std::string> name;
  std::int32_t position = 0;
};
ORVANE_RECORD(RenameRequest, name, position)

struct SingleRequest {
  std::string profile_id;
};
ORVANE_RECORD(SingleRequest, profile_id)

struct KeyedRecord {
  std::string profile_id;
  std::string type_;
  std::string x_1;
  std::string retry_after_ms;
  std::string user_name;
};
ORVANE_RECORD(KeyedRecord, profile_id, type_, x_1, retry_after_ms, user_name)
ORVANE_RECORD_KEYS(KeyedRecord, (retry_after_ms, "retry-after"), (user_name, "USER"))

struct Measurement {
  std::string label;
  double value = 0;
  float ratio = 0;
  std::int64_t count = 0;
  std::map<std::string, Value> extra;
  std::vector<std::optional<TwoState>> flags;
  Unit nothing;
};

struct TreeNode {
  std::string label;
  std::vector<TreeNode> children;
};
ORVANE_RECORD(TreeNode, label, children)

ORVANE_RECORD(Measurement, label, value, ratio, count, extra, flags, nothing)

// The complaint for reading `text` as T, or "ok" when it reads.
template <class T>
std::string complaint(std::string_view text) {
  auto result = read_text<T>(text);
  return result ? std::string("ok") : result.error();
}

constexpr std::string_view kFullConnection =
    R"({"host":"db","port":5432,"database":"app","username":"me","password":"pw",)"
    R"("sslMode":"verify-full","sshTunnel":{"host":"jump","port":22,"username":"u",)"
    R"("password":null},"connectTimeoutSeconds":10,"applicationName":"orvane",)"
    R"("security":{"verifyHostname":true,"caCertificatePath":"/ca.pem"},)"
    R"("searchPath":["a","b"]})";

TEST(JsonRecordComplaints, MatchTheReaderTexts) {
  struct Case {
    const char* behaviour;
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {"missing required key",
       complaint<PostgresConnectionRequest>(
           R"({"port":5432,"database":"a","username":"u","sslMode":"disable","connectTimeoutSeconds":1})"),
       "missing field `host`"},
      {"key given twice",
       complaint<PostgresConnectionRequest>(R"({"host":"a","host":"b"})"),
       "duplicate field `host`"},
      {"string for a record", complaint<WorkspaceChoiceRequest>(R"("x")"),
       "invalid type: string \"x\", expected struct WorkspaceChoiceRequest"},
      {"integer for a record", complaint<WorkspaceChoiceRequest>("5"),
       "invalid type: integer `5`, expected struct WorkspaceChoiceRequest"},
      {"null for a record", complaint<WorkspaceChoiceRequest>("null"),
       "invalid type: null, expected struct WorkspaceChoiceRequest"},
      {"array one short of a required member",
       complaint<PostgresConnectionRequest>(R"(["db",5432,"app","me",null,"disable",null])"),
       "invalid length 7, expected struct PostgresConnectionRequest with 11 elements"},
      {"empty array", complaint<PostgresConnectionRequest>("[]"),
       "invalid length 0, expected struct PostgresConnectionRequest with 11 elements"},
      {"array longer than the record",
       complaint<PostgresConnectionRequest>(
           R"(["db",5432,"app","me",null,"disable",null,10,null,null,null,"extra"])"),
       "invalid length 12, expected fewer elements in array"},
      {"a bad element is reported before the excess length",
       complaint<PostgresConnectionRequest>(R"([1,2,3,4,5,6,7,8,9,10,11,12])"),
       "invalid type: integer `1`, expected a string"},
      {"optional members count in the array form", complaint<WorkspaceChoiceRequest>("[null]"),
       "invalid length 1, expected struct WorkspaceChoiceRequest with 3 elements"},
      {"one-member record speaks of one element", complaint<SingleRequest>("[]"),
       "invalid length 0, expected struct SingleRequest with 1 element"},
      {"defaulted member skipped, required one after it missing", complaint<RenameRequest>("[]"),
       "invalid length 1, expected struct RenameRequest with 2 elements"},
      {"null for a required string", complaint<WorkspaceChoiceRequest>(R"({"color":null})"),
       "invalid type: null, expected a string"},
      {"only the required member is missing", complaint<WorkspaceChoiceRequest>("{}"),
       "missing field `color`"},
      {"nested complaint carries no path",
       complaint<PostgresConnectionRequest>(
           R"({"host":"db","port":5432,"database":"a","username":"u","sslMode":"disable",)"
           R"("connectTimeoutSeconds":1,"sshTunnel":{"host":"j","port":"22","username":"u"}})"),
       "invalid type: string \"22\", expected u16"},
      {"missing key inside a nested record",
       complaint<PostgresConnectionRequest>(
           R"({"host":"db","port":5432,"database":"a","username":"u","sslMode":"disable",)"
           R"("connectTimeoutSeconds":1,"sshTunnel":{"port":22,"username":"u"}})"),
       "missing field `host`"},
      {"bad value beats a missing key", complaint<WorkspaceChoiceRequest>(R"({"id":7})"),
       "invalid type: integer `7`, expected a string"},
      {"first bad value in the object's order",
       complaint<WorkspaceChoiceRequest>(R"({"color":5,"id":7})"),
       "invalid type: integer `5`, expected a string"},
      {"unknown enum text",
       complaint<PostgresConnectionRequest>(
           R"({"host":"db","port":1,"database":"a","username":"u","sslMode":"maybe"})"),
       "unknown variant `maybe`, expected one of `disable`, `prefer`, `verify-full`"},
      {"number for an enum",
       complaint<PostgresConnectionRequest>(
           R"({"host":"db","port":1,"database":"a","username":"u","sslMode":3})"),
       "invalid type: integer `3`, expected variant identifier"},
      {"port out of range",
       complaint<PostgresConnectionRequest>(
           R"({"host":"db","port":70000,"database":"a","username":"u"})"),
       "invalid value: integer `70000`, expected u16"},
      {"secret must be a string",
       complaint<SshTunnelRequest>(R"({"host":"h","port":1,"username":"u","password":12})"),
       "invalid type: integer `12`, expected a string"},
      {"recursive record element", complaint<TreeNode>(R"({"label":"a","children":[{"label":1}]})"),
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.behaviour;
}

TEST(JsonRecordRead, ReadsEveryMemberFromAnObject) {
  auto request = read_text<PostgresConnectionRequest>(kFullConnection);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->host, "db");
  EXPECT_EQ(request->port, 5432);
  EXPECT_EQ(request->database, "app");
  EXPECT_EQ(request->username, "me");
  ASSERT_TRUE(request->password.has_value());
  EXPECT_EQ(request->password->text(), "pw");
  EXPECT_EQ(request->ssl_mode, SslMode::verify_full);
  ASSERT_TRUE(request->ssh_tunnel.has_value());
  EXPECT_EQ(request->ssh_tunnel->host, "jump");
  EXPECT_EQ(request->ssh_tunnel->port, 22);
  EXPECT_FALSE(request->ssh_tunnel->password.has_value());
  EXPECT_EQ(request->connect_timeout_seconds, 10u);
  EXPECT_EQ(request->application_name, Omittable<std::string>("orvane"));
  ASSERT_TRUE(request->security.has_value());
  EXPECT_TRUE(request->security->verify_hostname);
  EXPECT_EQ(request->security->ca_certificate_path, "/ca.pem");
  EXPECT_EQ(*request->search_path, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonRecordRead, ArrayFormTakesMembersInDeclaredOrderAndDefaultsTheTail) {
  auto request =
      read_text<PostgresConnectionRequest>(R"(["db",5432,"app","me","pw","disable",null,10])");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->host, "db");
  EXPECT_EQ(request->port, 5432);
  EXPECT_EQ(request->password->text(), "pw");
  EXPECT_EQ(request->ssl_mode, SslMode::disable);
  EXPECT_FALSE(request->ssh_tunnel.has_value());
  EXPECT_EQ(request->connect_timeout_seconds, 10u);
  EXPECT_FALSE(request->application_name.has_value());
  EXPECT_FALSE(request->security.has_value());

  // Nested records may be arrays too.
  auto nested = read_text<PostgresConnectionRequest>(
      R"(["db",1,"a","u",null,"prefer",["jump",22,"me",null],5,"app",[true,null],["s"]])");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->ssh_tunnel->username, "me");
  EXPECT_TRUE(nested->security->verify_hostname);
  EXPECT_EQ(nested->application_name, Omittable<std::string>("app"));
}

TEST(JsonRecordRead, IgnoresUnknownKeys) {
  auto request = read_text<WorkspaceChoiceRequest>(
      R"({"color":"red","colour":5,"extra":{"deep":[1,2]},"newName":"n"})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->color, "red");
  EXPECT_EQ(request->new_name, "n");
  EXPECT_FALSE(request->id.has_value());
}

TEST(JsonRecordRead, OptionalIsEmptyWhenAbsentOrNull) {
  for (std::string_view text : {R"({"color":"c"})", R"({"color":"c","id":null})"}) {
    auto request = read_text<WorkspaceChoiceRequest>(text);
    ASSERT_TRUE(request) << request.error();
    EXPECT_FALSE(request->id.has_value()) << text;
  }
}

TEST(JsonRecordRead, PatchTellsAbsentFromNullFromValue) {
  auto absent = read_text<RenameRequest>(R"({"position":1})");
  auto null = read_text<RenameRequest>(R"({"position":1,"name":null})");
  auto value = read_text<RenameRequest>(R"({"position":1,"name":"x"})");
  ASSERT_TRUE(absent && null && value);
  EXPECT_TRUE(absent->name.is_absent());
  EXPECT_FALSE(absent->name.is_null());
  EXPECT_TRUE(null->name.is_null());
  EXPECT_FALSE(null->name.is_absent());
  ASSERT_TRUE(value->name.has_value());
  EXPECT_EQ(*value->name, "x");

  auto wrong = read_text<RenameRequest>(R"({"position":1,"name":true})");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: boolean `true`, expected a string");
}

TEST(JsonRecordWrite, KeysInDeclaredOrderWhateverTheInputOrder) {
  auto request = read_text<WorkspaceChoiceRequest>(R"({"color":"red","newName":"n","id":"1"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(write(*request), R"({"id":"1","newName":"n","color":"red"})");
}

TEST(JsonRecordWrite, RoundTripsEveryMemberKind) {
  auto request = read_text<PostgresConnectionRequest>(kFullConnection);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(write(*request), kFullConnection);
  auto again = read_text<PostgresConnectionRequest>(write(*request));
  ASSERT_TRUE(again);
  EXPECT_EQ(write(*again), kFullConnection);
}

TEST(JsonRecordWrite, EmptyOptionalIsNullEmptyOmittableIsLeftOut) {
  PostgresConnectionRequest request;
  request.host = "h";
  request.port = 1;
  request.database = "d";
  request.username = "u";
  EXPECT_EQ(write(request),
            R"({"host":"h","port":1,"database":"d","username":"u","password":null,)"
            R"("sslMode":"prefer","sshTunnel":null,"connectTimeoutSeconds":0})");
}

TEST(JsonRecordWrite, PatchWritesAbsentAsNoKeyAndNullAsNull) {
  RenameRequest request;
  request.position = 2;
  EXPECT_EQ(write(request), R"({"position":2})");
  request.name = Patch<std::string>::null();
  EXPECT_EQ(write(request), R"({"name":null,"position":2})");
  request.name = std::string("x");
  EXPECT_EQ(write(request), R"({"name":"x","position":2})");
}

TEST(JsonRecordWrite, PrettyTextIndentsByTwo) {
  WorkspaceChoiceRequest request{std::nullopt, "n", "red"};
  EXPECT_EQ(write_pretty(request), "{\n  \"id\": null,\n  \"newName\": \"n\",\n  \"color\": \"red\"\n}");
}

TEST(JsonRecordKeys, CamelCaseAndOverrides) {
  KeyedRecord record{"p", "t", "x", "r", "u"};
  EXPECT_EQ(write(record), R"({"profileId":"p","type":"t","x1":"x","retry-after":"r","USER":"u"})");
  auto back = read_text<KeyedRecord>(write(record));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->retry_after_ms, "r");
  EXPECT_EQ(back->user_name, "u");
  EXPECT_EQ(complaint<KeyedRecord>(R"({"profileId":"p","type":"t","x1":"x","retry-after":"r"})"),
            "missing field `USER`");
}

TEST(JsonRecordKeys, ReadsKeysInAnyOrder) {
  // Exercises the look-up that starts after the previous match and wraps.
  auto record = read_text<KeyedRecord>(
      R"({"USER":"u","x1":"x","profileId":"p","retry-after":"r","type":"t"})");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->profile_id, "p");
  EXPECT_EQ(record->type_, "t");
  EXPECT_EQ(record->x_1, "x");
  EXPECT_EQ(record->retry_after_ms, "r");
  EXPECT_EQ(record->user_name, "u");
}

TEST(JsonRecordWrite, RecursiveRecordsRoundTrip) {
  TreeNode tree{"root", {{"a", {}}, {"b", {{"c", {}}}}}};
  const std::string text = write(tree);
  EXPECT_EQ(text,
            R"({"label":"root","children":[{"label":"a","children":[]},)"
            R"({"label":"b","children":[{"label":"c","children":[]}]}]})");
  auto back = read_text<TreeNode>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(write(*back), text);
}

TEST(JsonRecordWrite, TextWriterMatchesTheTreeDump) {
  // write() skips the tree; its text must be the tree's, byte for byte.
  const std::string labels[] = {
      "plain",
      "quote\" back\\ slash/",
      std::string("controls \b\f\n\r\t \x01\x1f \x7f \0 end", 25),
      "caf\xC3\xA9 \xE2\x80\x8B \xF0\x9F\x98\x80",
      "bad \xC3 utf8 \xFF\xFE",
      "overlong \xC0\xAF surrogate \xED\xA0\x80 truncated \xF0\x9F",
  };
  const double values[] = {0.0, -0.0, 0.1, 1e20, -1.5e-7, 123456.789, 5e-324,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  for (const std::string& label : labels) {
    for (double value : values) {
      Measurement record;
      record.label = label;
      record.value = value;
      record.ratio = 0.3f;
      record.count = -42;
      record.extra = {{label, Value::parse(R"({"n":[1,2.5,null]})")}, {"b", Value(value)}};
      record.flags = {TwoState::on, std::nullopt, static_cast<TwoState>(9)};
      EXPECT_EQ(write(record), to_value(record).dump(-1, ' ', false, Value::error_handler_t::replace))
          << label << " " << value;
    }
  }
}

TEST(JsonRecordWrite, SecretIsWrittenAsItsText) {
  SshTunnelRequest request;
  request.host = "h";
  request.port = 22;
  request.username = "u";
  request.password = Secret::from_text("s3cr\"t");
  EXPECT_EQ(write(request), R"({"host":"h","port":22,"username":"u","password":"s3cr\"t"})");
  Value tree = to_value(request);
  EXPECT_EQ(tree["password"], "s3cr\"t");
}

}  // namespace
}  // namespace orvane::json
