// test_postgres_connection through the headless driver against the test
// PostgreSQL server: the summary and verification a user sees for a TLS
// connection checked against the test CA, the certificate's host check, the
// errors of a wrong password, a reject line, a closed port and invalid
// settings, and a repeated key in the call. Each case skips when the
// server's variables (and, for TLS and roles, the set-up that provides them)
// are missing.
//
// Also the address race against the real server: an address whose port is
// closed is passed over for the next one.
#include "drive_support.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <optional>
#include <string>

#include "core/address_race/connect_first.hpp"
#include "core/connection_security/tls_connections.hpp"
#include "core/connections/postgres_validated_open.hpp"
#include "core/connections/dedicated_postgres.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;
using orvane::testing::environment_value;
using orvane::testing::servers_required;

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class PostgresConnectionDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    host_ = environment_value("ORVANE_TEST_PG_HOST");
    port_ = environment_value("ORVANE_TEST_PG_PORT");
    user_ = environment_value("ORVANE_TEST_PG_USER");
  }

  // Whether every variable is set. The server's address missing while
  // servers are required is a failure; anything else missing skips.
  bool have(std::initializer_list<const char*> names) {
    if (servers_required() && (!host_ || !port_ || !user_)) ADD_FAILURE() << "ORVANE_TEST_PG_* are not set";
    for (const char* name : names) {
      if (!environment_value(name)) return false;
    }
    return true;
  }

  int port() const { return std::stoi(*port_); }

  Json request(const std::string& host, const std::string& user, const std::string& ssl_mode) const {
    return Json{{"host", host},         {"port", port()}, {"database", " app "}, {"username", user},
                {"sslMode", ssl_mode}, {"connectTimeoutSeconds", 10}};
  }

  Json call(const Json& request) {
    Json line = {{"id", 1}, {"cmd", "test_postgres_connection"}, {"args", {{"request", request}}}};
    auto run = drive({line.dump()}, env());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.by_id.contains(1)) << run.err;
    return run.by_id[1];
  }

  std::optional<std::string> host_, port_, user_;
};

TEST_F(PostgresConnectionDrive, verify_full_against_the_test_ca_reports_the_verification) {
  if (!have({"ORVANE_TEST_PG_HOST", "ORVANE_TEST_PG_PORT", "ORVANE_TEST_PG_USER", "ORVANE_TEST_PG_CA"}))
    GTEST_SKIP() << "no TLS test server";
  const std::string ca = *environment_value("ORVANE_TEST_PG_CA");
  Json asked = request("localhost", *user_, "verify-full");
  asked["security"] = {{"caCertificatePath", ca}};
  const Json answer = call(asked);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& summary = answer["ok"];
  EXPECT_EQ(summary["engine"], "postgresql");
  EXPECT_EQ(summary["host"], "localhost");
  EXPECT_EQ(summary["database"], "app");
  EXPECT_EQ(summary["username"], *user_);
  EXPECT_EQ(summary["displayLabel"], "app · localhost");
  EXPECT_EQ(summary["state"], "connected");
  EXPECT_TRUE(summary["sessionId"].is_null());
  EXPECT_TRUE(summary["serverVersion"].get<std::string>().starts_with("15"));
  const Json& verification = summary["verification"];
  EXPECT_EQ(verification["encrypted"], true);
  EXPECT_EQ(verification["protocol"], "TLSv1.3");
  EXPECT_EQ(verification["certificate"], "full");
  EXPECT_EQ(verification["caFile"], std::filesystem::path(ca).filename().string());
  EXPECT_EQ(verification["clientCertificate"], false);
  EXPECT_EQ(verification["sshHops"], 0);
  EXPECT_TRUE(verification["passwordSource"].is_null());
  // Key order as the window reads it.
  std::vector<std::string> keys;
  for (auto item = summary.begin(); item != summary.end(); ++item) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "engine", "host", "port", "database", "username",
                                            "serverVersion", "displayLabel", "elapsedMs", "state", "verification"}));
}

TEST_F(PostgresConnectionDrive, a_certificate_for_another_host_passes_verify_ca_only) {
  if (!have({"ORVANE_TEST_PG_HOST", "ORVANE_TEST_PG_PORT", "ORVANE_TEST_PG_USER", "ORVANE_TEST_PG_CA"}))
    GTEST_SKIP() << "no TLS test server";
  Json chain_only = request("127.0.0.1", *user_, "verify-ca");
  chain_only["security"] = {{"caCertificatePath", *environment_value("ORVANE_TEST_PG_CA")}};
  const Json passed = call(chain_only);
  ASSERT_TRUE(passed.contains("ok")) << passed.dump();
  EXPECT_EQ(passed["ok"]["verification"]["certificate"], "ca");
  EXPECT_EQ(passed["ok"]["displayLabel"], "app · 127.0.0.1");

  Json full = chain_only;
  full["sslMode"] = "verify-full";
  const Json refused = call(full);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["code"], "connection_unavailable");
  EXPECT_EQ(refused["err"]["message"], "Orvane could not connect to the PostgreSQL server.");
}

TEST_F(PostgresConnectionDrive, plain_connection_reports_no_encryption) {
  if (!have({"ORVANE_TEST_PG_HOST", "ORVANE_TEST_PG_PORT", "ORVANE_TEST_PG_USER"})) GTEST_SKIP() << "no server";
  const Json answer = call(request(*host_, *user_, "disable"));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& verification = answer["ok"]["verification"];
  EXPECT_EQ(verification["encrypted"], false);
  EXPECT_TRUE(verification["protocol"].is_null());
  EXPECT_EQ(verification["certificate"], "none");
  EXPECT_TRUE(verification["caFile"].is_null());
}

TEST_F(PostgresConnectionDrive, login_failures_and_bad_settings_answer_their_errors) {
  if (!have({"ORVANE_TEST_PG_HOST", "ORVANE_TEST_PG_PORT", "ORVANE_TEST_PG_USER"})) GTEST_SKIP() << "no server";
  const std::optional<std::string> password = environment_value("ORVANE_TEST_PG_PASSWORD");
  struct Case {
    std::string name;
    Json request;
    std::string code;
    std::string message;
  };
  std::vector<Case> cases;
  if (password) {
    Json wrong = request(*host_, "orvane_scram", "prefer");
    wrong["password"] = "certainly-not-" + *password;
    cases.push_back({"wrong password", wrong, "connection_authentication_failed",
                     "PostgreSQL rejected the username or password."});
    Json rejected = request(*host_, "orvane_reject", "prefer");
    rejected["password"] = *password;
    cases.push_back({"reject line", rejected, "connection_host_not_allowed",
                     "PostgreSQL's access rules (pg_hba.conf) do not allow this user to connect to this database "
                     "from this host. This is not a password problem."});
  }
  Json closed = request("127.0.0.1", *user_, "disable");
  closed["port"] = closed_port();
  cases.push_back({"closed port", closed, "connection_refused",
                   "No PostgreSQL server accepted the connection at this host and port."});
  Json capital = request(*host_, *user_, "Require");
  cases.push_back({"capital mode", capital, "connection_invalid_input", "The PostgreSQL connection settings are invalid."});
  Json no_time = request(*host_, *user_, "disable");
  no_time["connectTimeoutSeconds"] = 0;
  cases.push_back({"no time", no_time, "connection_invalid_input", "The PostgreSQL connection settings are invalid."});
  Json tunnel = request(*host_, *user_, "disable");
  tunnel["sshTunnel"] = {{"host", "127.0.0.1"}, {"port", 22}, {"username", "me"}, {"authMethod", "agent"}};
  cases.push_back({"tunnel", tunnel, "connection_ssh_tunnel_failed",
                   "Orvane can't open SSH tunnels yet. Connect without an SSH tunnel, or through a tunnel you start "
                   "yourself."});

  for (const auto& c : cases) {
    const Json answer = call(c.request);
    ASSERT_TRUE(answer.contains("err")) << c.name << ": " << answer.dump();
    EXPECT_EQ(answer["err"]["code"], c.code) << c.name;
    // The reject line's answer goes on with the server's own words.
    EXPECT_TRUE(answer["err"]["message"].get<std::string>().starts_with(c.message))
        << c.name << ": " << answer["err"]["message"];
    if (password) {
      EXPECT_EQ(answer.dump().find(*password), std::string::npos) << c.name;
    }
  }
}

TEST_F(PostgresConnectionDrive, a_repeated_key_is_refused_naming_it) {
  const std::string line =
      R"({"id":1,"cmd":"test_postgres_connection","args":{"request":{"host":"127.0.0.1","host":"localhost",)"
      R"("port":5432,"database":"app","username":"u","sslMode":"disable","connectTimeoutSeconds":5}}})";
  auto run = drive({line}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_NE(run.lines[0]["err"].get<std::string>().find("duplicate field `host`"), std::string::npos)
      << run.lines[0].dump();
}

TEST(PostgresAddressRace, passes_over_a_closed_address_to_the_server) {
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const auto user = environment_value("ORVANE_TEST_PG_USER");
  ORVANE_REQUIRE_POSTGRES(host && port && user);
  using namespace orvane::connections;
  auto settings = std::make_shared<PostgresDriverSettings>();
  settings->host = "localhost";
  settings->port = static_cast<std::uint16_t>(std::stoi(*port));
  settings->database = "postgres";
  settings->user = *user;
  settings->application_name = "orvane-race-test";
  settings->tls_mode = orvane::postgres_wire::TlsMode::disable;
  settings->connect_timeout = std::chrono::seconds(5);
  const std::uint16_t closed = closed_port();
  std::shared_ptr<const PostgresDriverSettings> shared = settings;
  // ::1 is dialled on a port where nothing listens; 127.0.0.1 on the server's.
  auto starts = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  auto starts_mutex = std::make_shared<std::mutex>();
  orvane::address_race::Attempt<ConnectedPostgres> attempt = [shared, closed, starts,
                                                              starts_mutex](std::string address) {
    {
      std::lock_guard lock(*starts_mutex);
      starts->push_back(std::chrono::steady_clock::now());
    }
    auto own = std::make_shared<PostgresDriverSettings>();
    own->host = shared->host;
    own->port = address == "::1" ? closed : shared->port;
    own->database = shared->database;
    own->user = shared->user;
    own->application_name = shared->application_name;
    own->tls_mode = shared->tls_mode;
    own->connect_timeout = shared->connect_timeout;
    return connect_postgres_address(std::move(address), std::move(own), std::nullopt);
  };
  const auto began = std::chrono::steady_clock::now();
  auto connected = orvane::runtime::Runtime::shared().block_on(orvane::address_race::connect_first<ConnectedPostgres>(
      {"::1", "127.0.0.1"}, began + std::chrono::seconds(10), attempt));
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  EXPECT_EQ(connected->cancel_token.socket.address, "127.0.0.1");
  // The refusal let the second address start at once, not after the stagger.
  std::lock_guard lock(*starts_mutex);
  ASSERT_EQ(starts->size(), 2u);
  EXPECT_LT((*starts)[1] - (*starts)[0], orvane::address_race::kStagger);
  auto asked = orvane::runtime::Runtime::shared().block_on(connected->client->simple_query("SELECT 1"));
  EXPECT_TRUE(asked.ok());
}

namespace dedicated {

orvane::profiles::SavedProfile test_profile(const std::string& host, int port, const std::string& user) {
  orvane::profiles::SavedProfile profile;
  profile.id = "dedicated-test";
  profile.engine = "postgresql";
  profile.host = host;
  profile.port = static_cast<std::uint16_t>(port);
  profile.database_name = "postgres";
  profile.username = user;
  profile.connect_timeout_seconds = 10;
  profile.ssl_mode = "disable";
  return profile;
}

orvane::runtime::Task<orvane::Result<std::vector<orvane::connections::PostgresRow>>> run_query(
    std::shared_ptr<orvane::connections::PostgresClient> client, std::string sql) {
  auto running = client->query(std::move(sql), {});
  co_return co_await std::move(running);
}

TEST(PostgresDedicatedConnection, cancel_stops_the_statement_and_keeps_the_connection) {
  const auto host = environment_value("ORVANE_TEST_PG_HOST");
  const auto port = environment_value("ORVANE_TEST_PG_PORT");
  const auto user = environment_value("ORVANE_TEST_PG_USER");
  ORVANE_REQUIRE_POSTGRES(host && port && user);
  auto& runtime = orvane::runtime::Runtime::shared();
  const auto profile = test_profile(*host, std::stoi(*port), *user);
  auto opened = runtime.block_on(orvane::connections::open_dedicated_postgres(profile, false));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  auto connection = std::make_shared<orvane::connections::DedicatedPostgresConnection>(std::move(opened).value());
  ASSERT_TRUE(connection->cancel);

  // The statement runs as a task of its own; the cancel travels on a new
  // connection meanwhile.
  auto done = std::make_shared<std::promise<orvane::Result<std::vector<orvane::connections::PostgresRow>>>>();
  auto finished = done->get_future();
  runtime.spawn([](std::shared_ptr<orvane::connections::PostgresClient> client, decltype(done) promise)
                    -> orvane::runtime::Task<void> {
    auto ran = co_await run_query(std::move(client), "SELECT pg_sleep(30)");
    promise->set_value(std::move(ran));
  }(connection->client, done));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool delivered = runtime.block_on(connection->cancel_running());
  EXPECT_TRUE(delivered);
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto cancelled = finished.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_NE(cancelled.error().message().find("anceling statement due to user request"), std::string::npos)
      << cancelled.error().message();

  // Still open and usable.
  EXPECT_FALSE(connection->client->is_closed());
  const auto after = runtime.block_on(run_query(connection->client, "SELECT 1"));
  ASSERT_TRUE(after.ok());

  // A wrong password: the open path's error, worded for PostgreSQL.
  if (const auto password = environment_value("ORVANE_TEST_PG_PASSWORD")) {
    auto wrong = test_profile(*host, std::stoi(*port), "orvane_scram");
    wrong.password = orvane::Secret::from_text("not-" + *password);
    auto refused = runtime.block_on(orvane::connections::open_dedicated_postgres(wrong, false));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "PostgreSQL rejected the username or password.");
  }
}

TEST(PostgresDedicatedConnection, no_cancel_handle_sends_nothing) {
  orvane::connections::DedicatedPostgresConnection connection;
  EXPECT_FALSE(orvane::runtime::Runtime::shared().block_on(connection.cancel_running()));
}

}  // namespace dedicated

}  // namespace
