// MySQL and MariaDB profiles end to end through the headless driver against
// the local MariaDB: the connection test (summary with the verification
// report; a "mysql" profile on a MariaDB server keeps the engine "mysql"),
// the database list without the server's own schemas, the mapped and
// engine-named failures (wrong password, unknown database, refused port,
// invalid settings), the TLS modes as the verification report shows them,
// and, with a private test keyring, save, disconnect and
// connect, counted in the server's process list.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "../unit/loopback_listener.hpp"
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "test_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using orvane::testing::TestKeyring;

using orvane::testing::environment_value;
using orvane::testing::output_of;

class MysqlConnectionDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    const auto host = environment_value("ORVANE_TEST_MARIADB_HOST");
    const auto port = environment_value("ORVANE_TEST_MARIADB_PORT");
    const auto user = environment_value("ORVANE_TEST_MARIADB_USER");
    ORVANE_REQUIRE_MARIADB(host && port && user);
    host_ = *host;
    port_ = std::stoi(*port);
    user_ = *user;
    // A database of this test process's own: ctest runs tests side by side.
    database_ = "orvane_open_" + std::to_string(::getpid());
    ASSERT_TRUE(sql("CREATE DATABASE IF NOT EXISTS " + database_)) << "could not create " << database_;
  }
  void TearDown() override {
    if (!database_.empty()) (void)sql("DROP DATABASE IF EXISTS " + database_);
    DriveTest::TearDown();
  }

  // One statement through the mariadb client; its output.
  std::optional<std::string> sql(const std::string& statement) const {
    return output_of("mariadb --no-defaults --protocol=tcp -h" + host_ + " -P" + std::to_string(port_) + " -u" +
                     user_ + " -N -B -e \"" + statement + "\"");
  }

  // Sessions of the server whose default database is the test's, once the
  // count has settled at `expected`.
  std::string sessions_in_database(int expected) const {
    std::string count;
    for (int attempt = 0; attempt < 50; ++attempt) {
      count = sql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + database_ + "'")
                  .value_or("?");
      if (count == std::to_string(expected)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return count;
  }

  Json request(const std::string& database, const std::string& ssl_mode = "disable") const {
    return Json{{"host", host_},         {"port", port_},    {"database", database},
                {"username", user_},     {"sslMode", ssl_mode}, {"connectTimeoutSeconds", 10}};
  }

  static std::string call(long id, const std::string& command, const Json& args) {
    return Json{{"id", id}, {"cmd", command}, {"args", args}}.dump();
  }

  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string database_;
};

TEST_F(MysqlConnectionDrive, tests_and_lists_answer_what_the_server_has) {
  Json prefer = request(database_, "prefer");
  auto run = drive({call(1, "test_mariadb_connection", {{"request", request(" " + database_ + " ")}}),
                    call(2, "test_mysql_connection", {{"request", prefer}}),
                    call(3, "list_mariadb_databases", {{"request", request("")}}),
                    call(4, "list_mysql_databases", {{"request", request(database_)}})},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;

  const Json& maria = run.by_id[1];
  ASSERT_TRUE(maria.contains("ok")) << maria.dump();
  EXPECT_EQ(maria["ok"]["engine"], "mariadb");
  EXPECT_EQ(maria["ok"]["host"], host_);
  EXPECT_EQ(maria["ok"]["port"], port_);
  EXPECT_EQ(maria["ok"]["database"], database_);
  EXPECT_EQ(maria["ok"]["displayLabel"], database_ + " \u00b7 " + host_);
  EXPECT_EQ(maria["ok"]["state"], "connected");
  const std::string account = maria["ok"]["username"];
  EXPECT_EQ(account.rfind(user_ + "@", 0), 0u) << account;
  const std::string version = maria["ok"]["serverVersion"];
  EXPECT_NE(version.find("MariaDB"), std::string::npos) << version;
  EXPECT_TRUE(maria["ok"].contains("verification")) << maria.dump();

  // A "mysql" profile on a MariaDB server keeps its engine in the summary.
  const Json& mysql = run.by_id[2];
  ASSERT_TRUE(mysql.contains("ok")) << mysql.dump();
  EXPECT_EQ(mysql["ok"]["engine"], "mysql");
  EXPECT_TRUE(mysql["ok"].contains("verification")) << mysql.dump();

  for (int id : {3, 4}) {
    SCOPED_TRACE(id);
    const Json& listed = run.by_id[id];
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    bool ours = false;
    for (const Json& name : listed["ok"]) {
      EXPECT_NE(name, "mysql");
      EXPECT_NE(name, "information_schema");
      EXPECT_NE(name, "performance_schema");
      EXPECT_NE(name, "sys");
      if (name == database_) ours = true;
    }
    EXPECT_TRUE(ours) << listed.dump();
  }
  // Nothing stays connected after the tests and lists.
  EXPECT_EQ(sessions_in_database(0), "0");
}

TEST_F(MysqlConnectionDrive, failures_are_mapped_and_named_for_the_engine) {
  Json wrong_password = request(database_);
  wrong_password["password"] = "certainly-not-the-password";
  Json capital_mode = request(database_, "Require");
  Json refused = request(database_);
  refused["port"] = orvane::testing::closed_loopback_port();
  Json no_database = request("");
  auto run = drive({call(1, "test_mariadb_connection", {{"request", wrong_password}}),
                    call(2, "test_mysql_connection", {{"request", wrong_password}}),
                    call(3, "test_mariadb_connection", {{"request", request("orvane_no_such_database")}}),
                    call(4, "test_mysql_connection", {{"request", refused}}),
                    call(5, "list_mariadb_databases", {{"request", refused}}),
                    call(6, "test_mariadb_connection", {{"request", capital_mode}}),
                    call(7, "test_mysql_connection", {{"request", no_database}})},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;
  struct Expected {
    int id;
    const char* code;
    const char* message;
  };
  const std::vector<Expected> expected = {
      {1, "connection_authentication_failed", "MariaDB rejected the username or password."},
      {2, "connection_authentication_failed", "MySQL rejected the username or password."},
      {3, "connection_database_not_found", "The selected MariaDB database does not exist."},
      {4, "connection_refused", "No MySQL server accepted the connection at this host and port."},
      {5, "connection_refused", "No MariaDB server accepted the connection at this host and port."},
      {6, "connection_invalid_input", "The MariaDB connection settings are invalid."},
      {7, "connection_invalid_input", "The MySQL connection settings are invalid."},
  };
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.id);
    EXPECT_EQ(run.by_id[want.id]["err"], (Json{{"code", want.code}, {"message", want.message}}))
        << run.by_id[want.id].dump();
  }
}

TEST_F(MysqlConnectionDrive, tls_modes_report_how_the_session_is_secured) {
  const auto ca = environment_value("ORVANE_TEST_MARIADB_CA");
  const auto other_ca = environment_value("ORVANE_TEST_MARIADB_OTHER_CA");
  const auto password_user = environment_value("ORVANE_TEST_MARIADB_PASSWORD_USER");
  const auto password = environment_value("ORVANE_TEST_MARIADB_PASSWORD");
  if (!ca || !other_ca || !password_user || !password) GTEST_SKIP() << "the MariaDB test server has no TLS set-up";
  auto with_ca = [&](const std::string& mode, const std::string& ca_path) {
    Json secured = request(database_, mode);
    secured["security"] = {{"caCertificatePath", ca_path}};
    return secured;
  };
  Json login = request(database_, "verify-full");
  login["username"] = *password_user;
  login["password"] = *password;
  login["security"] = {{"caCertificatePath", *ca}};
  auto run = drive({call(1, "test_mariadb_connection", {{"request", request(database_, "disable")}}),
                    call(2, "test_mariadb_connection", {{"request", request(database_, "prefer")}}),
                    call(3, "test_mariadb_connection", {{"request", request(database_, "require")}}),
                    call(4, "test_mariadb_connection", {{"request", with_ca("verify-ca", *ca)}}),
                    call(5, "test_mariadb_connection", {{"request", with_ca("verify-full", *ca)}}),
                    call(6, "test_mariadb_connection", {{"request", with_ca("verify-ca", *other_ca)}}),
                    call(7, "test_mysql_connection", {{"request", login}})},
                   env());
  ASSERT_EQ(run.status, 0) << run.err;

  const Json& plain = run.by_id[1];
  ASSERT_TRUE(plain.contains("ok")) << plain.dump();
  EXPECT_EQ(plain["ok"]["verification"]["encrypted"], false) << plain.dump();
  EXPECT_EQ(plain["ok"]["verification"]["certificate"], "none") << plain.dump();
  struct Secured {
    int id;
    const char* certificate;
  };
  for (const Secured& want : {Secured{2, "none"}, Secured{3, "none"}, Secured{4, "ca"}, Secured{5, "full"},
                              Secured{7, "full"}}) {
    SCOPED_TRACE(want.id);
    const Json& reply = run.by_id[want.id];
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& verification = reply["ok"]["verification"];
    EXPECT_EQ(verification["encrypted"], true) << reply.dump();
    ASSERT_TRUE(verification["protocol"].is_string()) << reply.dump();
    EXPECT_EQ(verification["protocol"].get<std::string>().rfind("TLSv1.", 0), 0u) << reply.dump();
    EXPECT_EQ(verification["certificate"], want.certificate) << reply.dump();
  }
  EXPECT_EQ(run.by_id[7]["ok"]["engine"], "mysql");
  // A chain that does not lead to the given CA is refused: no session.
  const Json& untrusted = run.by_id[6];
  ASSERT_TRUE(untrusted.contains("err")) << untrusted.dump();
  const std::string message = untrusted["err"]["message"];
  EXPECT_NE(message.find("MariaDB"), std::string::npos) << message;
}

TEST_F(MysqlConnectionDrive, a_saved_profile_connects_disconnects_and_reconnects) {
  TestKeyring keyring(home_ / "keyring-home");
  ASSERT_FALSE(keyring.address().empty()) << "the test keyring did not start";
  auto values = env();
  values["DBUS_SESSION_BUS_ADDRESS"] = keyring.address();
  DriveSession session(values);
  Json activated = session.call("activate_secure_storage", Json::object(), std::chrono::seconds(90));
  ASSERT_EQ(activated.dump(), R"({"id":1,"ok":"secured"})");

  Json save = {{"customName", "Shop"},
               {"connection", request(database_)},
               {"workspace", {{"newName", "Team"}, {"color", "violet"}}},
               {"environment", {{"newName", "Dev"}}}};
  Json saved = session.call("save_mariadb_profile", {{"request", save}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  const std::string profile_id = saved["ok"]["profileId"];
  EXPECT_EQ(saved["ok"]["status"]["state"], "connected") << saved.dump();
  EXPECT_EQ(sessions_in_database(1), "1");

  Json disconnected = session.call("disconnect_saved_profile", {{"profileId", profile_id}});
  EXPECT_EQ(disconnected["ok"]["state"], "offline") << disconnected.dump();
  EXPECT_EQ(sessions_in_database(0), "0");

  Json connected = session.call("connect_saved_profile", {{"profileId", profile_id}});
  EXPECT_EQ(connected["ok"]["state"], "connected") << connected.dump();
  EXPECT_EQ(sessions_in_database(1), "1");
  // Connecting again reuses the session.
  Json again = session.call("connect_saved_profile", {{"profileId", profile_id}});
  EXPECT_EQ(again["ok"]["state"], "connected") << again.dump();
  EXPECT_EQ(sessions_in_database(1), "1");

  Json dropped = session.call("disconnect_saved_profile", {{"profileId", profile_id}});
  EXPECT_EQ(dropped["ok"]["state"], "offline") << dropped.dump();
  EXPECT_EQ(sessions_in_database(0), "0");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
