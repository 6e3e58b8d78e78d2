// The connection form's checks and lookups end to end through the headless
// driver: SQLite connection tests on real files (a database, a blank path, a
// text file, an encrypted file), the engines whose drivers are not built yet
// answering their own error (against the real MariaDB address), PostgreSQL
// database lists against the test server, the local server probe against
// the test servers' real ports with a silent listener beside them, the
// clipboard URL, the SQLite file dialog and the SSH configuration's hosts.
// Server cases skip when the server's variables are missing (and fail when
// ORVANE_REQUIRE_SERVERS=1).
#include "drive_session.hpp"
#include "drive_support.hpp"

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "../unit/loopback_listener.hpp"
#include "core/local_integrations/server_probe.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using orvane::testing::environment_value;
using orvane::testing::servers_required;
namespace fs = std::filesystem;
namespace li = orvane::local_integrations;

// The value of a server variable; a failure when servers are required.
std::optional<std::string> server_value(const char* name) {
  auto value = environment_value(name);
  if (!value && servers_required()) ADD_FAILURE() << name << " is not set";
  return value;
}

Json call_line(long id, const std::string& cmd, const Json& args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", args}};
}

Json server_request(const std::string& host, int port, const std::string& database, const std::string& user) {
  return Json{{"host", host},         {"port", port}, {"database", database}, {"username", user},
              {"sslMode", "disable"}, {"connectTimeoutSeconds", 10}};
}

// The probe's answer and how long it took, timed inside the task (the test
// thread's own wake-up is not the probe's).
struct TimedProbe {
  std::vector<li::FoundServer> found;
  std::chrono::steady_clock::duration took{};
};

orvane::runtime::Task<TimedProbe> timed_probe(std::vector<li::ProbeCandidate> candidates) {
  const auto started = std::chrono::steady_clock::now();
  auto probing = li::probe_local_servers(std::move(candidates), li::kLocalProbeLimit);
  TimedProbe timed;
  timed.found = co_await std::move(probing);
  timed.took = std::chrono::steady_clock::now() - started;
  co_return timed;
}

class ConnectionLookupsDrive : public DriveTest {
 protected:
  // Runs the calls in one driver; the answer lines by id.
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

TEST_F(ConnectionLookupsDrive, sqlite_tests_connect_only_to_real_database_files) {
  const fs::path folder = home_ / "files";
  fs::create_directories(folder);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "real.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "locked.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA key = 'not-given'; CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  { std::ofstream(folder / "notes.db") << "just some text, not a database\n"; }
  { std::ofstream(folder / "page.db") << std::string(4096, 'x'); }

  struct Case {
    std::string path;
    std::optional<std::string> code;  // none: connected
    std::string message;
  };
  const std::vector<Case> cases = {
      {(folder / "real.sqlite").string(), std::nullopt, ""},
      {"", "connection_invalid_input", "Choose a valid SQLite database file."},
      {" \n ", "connection_invalid_input", "Choose a valid SQLite database file."},
      {(folder / "notes.db").string(), "connection_unavailable", "Orvane could not open the SQLite database file."},
      {(folder / "page.db").string(), "connection_unavailable", "Orvane could not open the SQLite database file."},
      {(folder / "locked.db").string(), "connection_unavailable", "Orvane could not open the SQLite database file."},
      {(folder / "missing.db").string(), "connection_database_not_found",
       "The selected SQLite database file does not exist or is not a file."},
      {folder.string(), "connection_database_not_found",
       "The selected SQLite database file does not exist or is not a file."},
  };
  std::vector<Json> calls;
  for (std::size_t case_idx = 0; case_idx < cases.size(); ++case_idx) {
    calls.push_back(call_line(static_cast<long>(case_idx + 1), "test_sqlite_connection",
                              {{"request", {{"path", cases[case_idx].path}}}}));
  }
  auto replies = answers(calls);
  for (std::size_t case_idx = 0; case_idx < cases.size(); ++case_idx) {
    const Case& test = cases[case_idx];
    SCOPED_TRACE(test.path);
    ASSERT_TRUE(replies.contains(static_cast<long>(case_idx + 1))) << run_.err;
    const Json& reply = replies.at(static_cast<long>(case_idx + 1));
    if (!test.code) {
      ASSERT_TRUE(reply.contains("ok")) << reply.dump();
      const Json& summary = reply["ok"];
      EXPECT_EQ(summary["engine"], "sqlite");
      EXPECT_EQ(summary["database"], "real.sqlite");
      EXPECT_EQ(summary["host"], fs::canonical(folder).string());
      EXPECT_EQ(summary["state"], "connected");
      EXPECT_FALSE(summary.contains("verification"));
    } else {
      ASSERT_TRUE(reply.contains("err")) << reply.dump();
      EXPECT_EQ(reply["err"], (Json{{"code", *test.code}, {"message", test.message}}));
    }
  }
}

TEST_F(ConnectionLookupsDrive, engines_without_a_driver_answer_their_own_connection_error) {
  const auto host = server_value("ORVANE_TEST_MARIADB_HOST");
  const auto port = server_value("ORVANE_TEST_MARIADB_PORT");
  const auto user = server_value("ORVANE_TEST_MARIADB_USER");
  if (!host || !port || !user) GTEST_SKIP() << "no MariaDB test server";
  const Json request = server_request(*host, std::stoi(*port), "", *user);
  struct Case {
    const char* command;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"test_sqlserver_connection", "Orvane could not connect to the SQL Server server."},
      {"list_sqlserver_databases", "Orvane could not connect to the SQL Server server."},
  };
  std::vector<Json> calls;
  for (std::size_t case_idx = 0; case_idx < cases.size(); ++case_idx) {
    calls.push_back(call_line(static_cast<long>(case_idx + 1), cases[case_idx].command, {{"request", request}}));
  }
  auto replies = answers(calls);
  for (std::size_t case_idx = 0; case_idx < cases.size(); ++case_idx) {
    SCOPED_TRACE(cases[case_idx].command);
    Json& reply = replies[static_cast<long>(case_idx + 1)];
    EXPECT_EQ(reply["err"], (Json{{"code", "connection_unavailable"}, {"message", cases[case_idx].message}}));
  }
}

TEST_F(ConnectionLookupsDrive, postgres_lists_the_databases_that_accept_connections) {
  const auto host = server_value("ORVANE_TEST_PG_HOST");
  const auto port = server_value("ORVANE_TEST_PG_PORT");
  const auto user = server_value("ORVANE_TEST_PG_USER");
  if (!host || !port || !user) GTEST_SKIP() << "no PostgreSQL test server";
  const int pg_port = std::stoi(*port);
  Json wrong_password = server_request(*host, pg_port, "app", "orvane_scram");
  wrong_password["password"] = "certainly-not-the-password";
  const std::vector<Json> calls = {
      call_line(1, "list_postgres_databases", {{"request", server_request(*host, pg_port, " app ", *user)}}),
      call_line(2, "list_postgres_databases", {{"request", server_request(*host, pg_port, "", *user)}}),
      call_line(3, "list_postgres_databases", {{"request", wrong_password}}),
      call_line(4, "list_postgres_databases",
                {{"request", server_request(*host, orvane::testing::closed_loopback_port(), "app", *user)}}),
      call_line(5, "list_postgres_databases", {{"request", {{"host", *host}}}}),
  };
  auto replies = answers(calls);
  for (long id : {1L, 2L}) {
    Json& reply = replies[id];
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    std::vector<std::string> names = reply["ok"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "app"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "postgres"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "template0"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());
  }
  EXPECT_EQ(replies[3]["err"]["code"], "connection_authentication_failed") << replies[3].dump();
  EXPECT_EQ(replies[3]["err"]["message"], "PostgreSQL rejected the username or password.");
  EXPECT_EQ(replies[4]["err"]["code"], "connection_refused") << replies[4].dump();
  // A request that does not decode never reaches a server.
  ASSERT_TRUE(replies[5]["err"].is_string()) << replies[5].dump();
  EXPECT_NE(replies[5]["err"].get<std::string>().find("invalid args `request`"), std::string::npos);
}

// Probes the test servers' real ports beside a silent listener: the fixed
// candidate table names ports these servers never use, so the probe itself is
// given their ports here.
TEST_F(ConnectionLookupsDrive, the_probe_finds_the_test_servers_within_its_limit_beside_a_silent_port) {
  const auto pg_port = server_value("ORVANE_TEST_PG_PORT");
  const auto mariadb_port = server_value("ORVANE_TEST_MARIADB_PORT");
  if (!pg_port || !mariadb_port) GTEST_SKIP() << "no test servers";
  const auto pg = static_cast<std::uint16_t>(std::stoi(*pg_port));
  const auto mariadb = static_cast<std::uint16_t>(std::stoi(*mariadb_port));
  orvane::testing::LoopbackListener silent;
  const std::uint16_t closed = orvane::testing::closed_loopback_port();
  auto& runtime = orvane::runtime::Runtime::shared();

  // Table order is kept whatever order the probes finish in.
  const std::vector<li::ProbeCandidate> candidates = {
      {silent.port(), li::ProbeProtocol::postgresql}, {pg, li::ProbeProtocol::postgresql},
      {silent.port(), li::ProbeProtocol::mysql},      {mariadb, li::ProbeProtocol::mysql},
      {closed, li::ProbeProtocol::sqlserver},         {silent.port(), li::ProbeProtocol::sqlserver},
      // Each port checked with the other's protocol is not reported.
      {pg, li::ProbeProtocol::mysql},                 {mariadb, li::ProbeProtocol::postgresql},
  };
  runtime.block_on(li::probe_local_servers({}, li::kLocalProbeLimit));  // the runtime's threads start
  // What is found, with a limit long enough for a loaded machine (each probe
  // of the PostgreSQL port makes the server start a backend process).
  const auto found = runtime.block_on(li::probe_local_servers(candidates, std::chrono::seconds(3)));
  EXPECT_EQ(found, (std::vector<li::FoundServer>{{"postgresql", pg}, {"mariadb", mariadb}}));
  const auto reversed = runtime.block_on(li::probe_local_servers(
      {{mariadb, li::ProbeProtocol::mysql}, {pg, li::ProbeProtocol::postgresql}}, std::chrono::seconds(3)));
  EXPECT_EQ(reversed, (std::vector<li::FoundServer>{{"mariadb", mariadb}, {"postgresql", pg}}));

  // The real limit: the reply comes within it although the silent port never
  // answers. Best of three: on a machine shared with busy builds a thread
  // wake-up can take tens of milliseconds; a probe that waited on the silent
  // port would miss the mark every time. What is found then is never more
  // than the long run found, nor out of order.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    const TimedProbe probed = runtime.block_on(timed_probe(candidates));
    EXPECT_LT(probed.took, std::chrono::seconds(1));
    for (const auto& server : probed.found) {
      EXPECT_NE(std::find(found.begin(), found.end(), server), found.end());
    }
    EXPECT_TRUE(std::is_sorted(probed.found.begin(), probed.found.end(),
                               [&](const li::FoundServer& left, const li::FoundServer& right) {
                                 return std::find(found.begin(), found.end(), left) <
                                        std::find(found.begin(), found.end(), right);
                               }));
    fastest = std::min(fastest, probed.took);
  }
  EXPECT_LT(fastest, std::chrono::seconds(1));
  EXPECT_EQ(runtime.block_on(li::probe_port(pg, li::ProbeProtocol::postgresql)), "postgresql");
  EXPECT_EQ(runtime.block_on(li::probe_port(mariadb, li::ProbeProtocol::mysql)), "mariadb");
}

// The command probes the fixed ports. A silent listener on 1433 (when that
// port is free here) must not hold the reply past the limit.
TEST_F(ConnectionLookupsDrive, the_probe_command_answers_within_its_limit_and_honours_skip_ports) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(1433);
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const bool silent_on_1433 = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                              ::listen(fd, 8) == 0;  // the kernel accepts; nobody answers

  DriveSession session(env());
  ASSERT_TRUE(session.call("list_ssh_config_hosts", Json::object()).contains("ok"));  // started up
  // Best of three, as above; each call's time includes the driver's pipes.
  Json probed;
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    const auto started = std::chrono::steady_clock::now();
    probed = session.call("probe_local_database_servers", {{"skipPorts", Json::array()}});
    fastest = std::min(fastest, std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(probed.contains("ok")) << probed.dump();
  }
  EXPECT_LT(fastest, std::chrono::seconds(1)) << "silent listener on 1433: " << silent_on_1433;
  for (const Json& server : probed["ok"]) {
    EXPECT_NE(server["port"], 1433);  // the silent port is never reported
    EXPECT_EQ(std::vector<std::string>({"engine", "port"}),
              (std::vector<std::string>{server.begin().key(), std::next(server.begin()).key()}));
  }
  Json skipped =
      session.call("probe_local_database_servers", {{"skipPorts", {5432, 5433, 3306, 3307, 1433}}});
  EXPECT_EQ(skipped["ok"], Json::array());
  Json refused = session.call("probe_local_database_servers", {{"skipPorts", {70000}}});
  EXPECT_TRUE(refused["err"].is_string()) << refused.dump();
  session.finish();
  ::close(fd);
}

TEST_F(ConnectionLookupsDrive, the_clipboard_offers_only_connection_urls) {
  struct Case {
    std::optional<std::string> clipboard;
    Json reply;
  };
  const std::vector<Case> cases = {
      {" \n\tPOSTGRESQL://Admin@DB.example.com:5432/App \r\n", "POSTGRESQL://Admin@DB.example.com:5432/App"},
      {"postgres://", nullptr},
      {"postgres://u@h /app", nullptr},
      {"https://example.com", nullptr},
      {std::string(3000, 'm'), nullptr},
      {std::nullopt, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.clipboard ? test.clipboard->substr(0, 60) : "(empty clipboard)");
    std::map<std::string, std::string> extra;
    if (test.clipboard) extra["ORVANE_DRIVE_CLIPBOARD"] = *test.clipboard;
    auto replies = answers({call_line(1, "read_clipboard_connection_url", Json::object())}, extra);
    ASSERT_TRUE(replies.contains(1)) << run_.err;
    EXPECT_EQ(replies[1]["ok"], test.reply) << replies[1].dump();
  }
}

TEST_F(ConnectionLookupsDrive, the_sqlite_dialog_answers_the_chosen_path_or_null) {
  auto cancelled = answers({call_line(1, "pick_sqlite_database", Json::object())});
  ASSERT_TRUE(cancelled[1].contains("ok")) << cancelled[1].dump();
  EXPECT_TRUE(cancelled[1]["ok"].is_null());
  bool dialog_seen = false;
  for (const Json& line : run_.lines) {
    if (line.contains("dialog")) {
      dialog_seen = true;
      EXPECT_EQ(line["dialog"], "open-file");
      EXPECT_EQ(line["filter"], "SQLite databases");
      EXPECT_EQ(line["extensions"], (Json{"db", "sqlite", "sqlite3"}));
    }
  }
  EXPECT_TRUE(dialog_seen);
  const std::string chosen = (home_ / "chosen file.sqlite3").string();
  auto picked = answers({call_line(1, "pick_sqlite_database", Json::object())}, {{"ORVANE_DRIVE_CHOSEN_FILE", chosen}});
  EXPECT_EQ(picked[1]["ok"], chosen) << picked[1].dump();
}

TEST_F(ConnectionLookupsDrive, ssh_config_hosts_come_from_the_users_file) {
  auto none = answers({call_line(1, "list_ssh_config_hosts", Json::object())});
  EXPECT_EQ(none[1]["ok"], Json::array()) << none[1].dump();
  fs::create_directories(home_ / ".ssh");
  std::ofstream(home_ / ".ssh" / "config") << "Host *\n  User everyone\n"
                                              "Host jump db db\n  HostName %h.corp\n  Port 2022\n"
                                              "Host db\n  ProxyJump jump\n  IdentityFile ~/.ssh/id_db\n";
  auto listed = answers({call_line(1, "list_ssh_config_hosts", Json::object())});
  EXPECT_EQ(listed[1]["ok"].dump(),
            R"([{"alias":"jump","hostName":"jump.corp","user":"everyone","port":2022,"identityFile":null,"proxyJump":null},)"
            R"({"alias":"db","hostName":"db.corp","user":"everyone","port":2022,"identityFile":"~/.ssh/id_db","proxyJump":"jump"}])");
}

}  // namespace
