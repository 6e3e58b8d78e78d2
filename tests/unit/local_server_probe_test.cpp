// The local server probe: how each protocol's first answer is judged (a
// table of well-formed, foreign and hostile answers), and the probe run
// against loopback listeners: silent ports and closed ports never delay the
// reply past its one time limit, the limit also cuts a probe that is still
// waiting, and what is found is listed in the candidates' order. The real
// PostgreSQL and MariaDB servers are probed in the integration tests.
#include <gtest/gtest.h>

#include <chrono>

#include "connection_test_support.hpp"
#include "core/local_integrations/server_probe.hpp"
#include "loopback_listener.hpp"

namespace {

namespace li = orvane::local_integrations;
using orvane::connections::test_support::run;
using orvane::testing::closed_loopback_port;
using orvane::testing::LoopbackListener;
using Bytes = std::vector<std::uint8_t>;

// The probe's answer and how long it took, timed inside the task (so the
// test thread's own wake-up is not counted).
struct TimedProbe {
  std::vector<li::FoundServer> found;
  std::chrono::steady_clock::duration took{};
};

orvane::runtime::Task<TimedProbe> timed_probe(std::vector<li::ProbeCandidate> candidates,
                                              std::chrono::steady_clock::duration limit) {
  const auto started = std::chrono::steady_clock::now();
  auto probing = li::probe_local_servers(std::move(candidates), limit);
  TimedProbe timed;
  timed.found = co_await std::move(probing);
  timed.took = std::chrono::steady_clock::now() - started;
  co_return timed;
}

Bytes mysql_greeting(const std::string& version) {
  Bytes payload = {10};
  payload.insert(payload.end(), version.begin(), version.end());
  payload.push_back(0);
  payload.insert(payload.end(), 20, 0x41);  // the rest of a greeting, unread
  Bytes packet = {static_cast<std::uint8_t>(payload.size()), 0, 0, 0};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// A pre-login reply: header, VERSION (6 bytes) and ENCRYPTION (1 byte).
Bytes prelogin_reply() {
  return {0x04, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x01, 0x00,  // header, total 26
          0x00, 0x00, 0x0B, 0x00, 0x06,                    // VERSION
          0x01, 0x00, 0x11, 0x00, 0x01,                    // ENCRYPTION
          0xFF,                                            // terminator
          0x10, 0x00, 0x07, 0xD0, 0x00, 0x00,              // 16.0.2000.0
          0x02};
}

TEST(LocalServerProbeProtocolTest, the_requests_are_the_protocols_first_messages) {
  EXPECT_EQ(li::probe_request(li::ProbeProtocol::postgresql), (Bytes{0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F}));
  EXPECT_TRUE(li::probe_request(li::ProbeProtocol::mysql).empty());
  const Bytes prelogin = li::probe_request(li::ProbeProtocol::sqlserver);
  ASSERT_EQ(prelogin.size(), 26u);
  EXPECT_EQ(prelogin[0], 0x12);
  EXPECT_EQ((prelogin[2] << 8) | prelogin[3], 26);
  // Its own option list reads as a valid pre-login body.
  EXPECT_EQ(li::sqlserver_engine(std::span(prelogin).subspan(8)), "sqlserver");
}

TEST(LocalServerProbeProtocolTest, answers_are_judged_by_their_shape) {
  using Judge = std::optional<std::string> (*)(std::span<const std::uint8_t>);
  struct Case {
    const char* what;
    Judge judge;
    Bytes answer;
    std::optional<std::string> engine;
  };
  const Bytes mariadb = mysql_greeting("5.5.5-10.11.6-MariaDB-0+deb12u1");
  const Bytes mysql = mysql_greeting("8.0.36");
  const Bytes shouting = mysql_greeting("10.6.0-MARIADB");
  const Bytes reply = prelogin_reply();
  const std::vector<Case> cases = {
      {"postgres refuses TLS", li::postgres_engine, {'N'}, "postgresql"},
      {"postgres offers TLS", li::postgres_engine, {'S'}, "postgresql"},
      {"postgres error packet", li::postgres_engine, {'E'}, std::nullopt},
      {"postgres nothing", li::postgres_engine, {}, std::nullopt},
      {"mariadb greeting", li::mysql_engine, Bytes(mariadb.begin() + 4, mariadb.end()), "mariadb"},
      {"mariadb in capitals", li::mysql_engine, Bytes(shouting.begin() + 4, shouting.end()), "mariadb"},
      {"mysql greeting", li::mysql_engine, Bytes(mysql.begin() + 4, mysql.end()), "mysql"},
      {"mysql error packet", li::mysql_engine, {0xFF, 0x6A, 0x04, 'H', 'o', 's', 't'}, "mysql"},
      {"protocol 9 greeting", li::mysql_engine, {9, '5', '.', '0', 0}, std::nullopt},
      {"greeting without NUL", li::mysql_engine, {10, 'm', 'a', 'r', 'i', 'a', 'd', 'b'}, "mariadb"},
      {"empty payload", li::mysql_engine, {}, std::nullopt},
      {"pre-login reply", li::sqlserver_engine, Bytes(reply.begin() + 8, reply.end()), "sqlserver"},
      {"no terminator", li::sqlserver_engine, {0x00, 0x00, 0x06, 0x00, 0x06, 1, 2, 3, 4, 5, 6}, std::nullopt},
      {"short VERSION", li::sqlserver_engine, {0x00, 0x00, 0x06, 0x00, 0x05, 0xFF, 1, 2, 3, 4, 5}, std::nullopt},
      {"no VERSION", li::sqlserver_engine, {0x01, 0x00, 0x06, 0x00, 0x01, 0xFF, 0}, std::nullopt},
      {"option cut short", li::sqlserver_engine, {0x00, 0x00, 0x06}, std::nullopt},
      {"terminator only", li::sqlserver_engine, {0xFF}, std::nullopt},
      {"empty body", li::sqlserver_engine, {}, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(test.judge(test.answer), test.engine);
  }
}

TEST(LocalServerProbeProtocolTest, announced_sizes_outside_their_bounds_are_refused_before_reading) {
  EXPECT_EQ(li::mysql_payload_size(Bytes{0x4A, 0, 0, 0}), 74u);
  EXPECT_EQ(li::mysql_payload_size(Bytes{0x00, 0x04, 0, 0}), 1024u);
  EXPECT_EQ(li::mysql_payload_size(Bytes{0x01, 0x04, 0, 0}), std::nullopt);  // 1025
  EXPECT_EQ(li::mysql_payload_size(Bytes{0xFF, 0xFF, 0xFF, 0}), std::nullopt);
  EXPECT_EQ(li::mysql_payload_size(Bytes{0, 0, 0, 0}), std::nullopt);
  EXPECT_EQ(li::mysql_payload_size(Bytes{1, 0}), std::nullopt);
  EXPECT_EQ(li::tds_body_size(Bytes{4, 1, 0x00, 0x1A, 0, 0, 1, 0}), 18u);
  EXPECT_EQ(li::tds_body_size(Bytes{4, 1, 0x00, 0x09, 0, 0, 1, 0}), 1u);
  EXPECT_EQ(li::tds_body_size(Bytes{4, 1, 0x10, 0x00, 0, 0, 1, 0}), 4088u);  // 4096
  EXPECT_EQ(li::tds_body_size(Bytes{4, 1, 0x10, 0x01, 0, 0, 1, 0}), std::nullopt);
  EXPECT_EQ(li::tds_body_size(Bytes{4, 1, 0x00, 0x08, 0, 0, 1, 0}), std::nullopt);
  EXPECT_EQ(li::tds_body_size(Bytes{0x12, 1, 0x00, 0x1A, 0, 0, 1, 0}), std::nullopt);  // not a reply
}

TEST(LocalServerProbeTest, the_candidate_table_is_the_usual_ports_in_order) {
  std::vector<std::pair<std::uint16_t, li::ProbeProtocol>> table;
  for (const auto& candidate : li::local_server_candidates()) table.emplace_back(candidate.port, candidate.protocol);
  EXPECT_EQ(table, (std::vector<std::pair<std::uint16_t, li::ProbeProtocol>>{
                       {5432, li::ProbeProtocol::postgresql},
                       {5433, li::ProbeProtocol::postgresql},
                       {3306, li::ProbeProtocol::mysql},
                       {3307, li::ProbeProtocol::mysql},
                       {1433, li::ProbeProtocol::sqlserver}}));
}

TEST(LocalServerProbeTest, silent_and_closed_ports_do_not_hold_the_reply_past_the_limit) {
  LoopbackListener silent;
  LoopbackListener sqlserver(26, prelogin_reply());
  // A port that reads the request and then answers with a header announcing
  // far more than a greeting may hold.
  LoopbackListener oversized(0, Bytes{0xFF, 0xFF, 0xFF, 0x00});
  const std::uint16_t closed = closed_loopback_port();
  const std::vector<li::ProbeCandidate> candidates = {
      {silent.port(), li::ProbeProtocol::postgresql}, {closed, li::ProbeProtocol::postgresql},
      {silent.port(), li::ProbeProtocol::mysql},      {oversized.port(), li::ProbeProtocol::mysql},
      {sqlserver.port(), li::ProbeProtocol::sqlserver}, {silent.port(), li::ProbeProtocol::sqlserver},
  };
  // The shared runtime starts its threads on first use; not part of the probe.
  run(li::probe_local_servers({}, li::kLocalProbeLimit));
  // Best of three. The bound is loose on purpose: the tests share the machine
  // with builds and other tests, so wake-ups lag; a probe that waited on a
  // silent port would still take seconds. The 200 ms figure is measured by
  // hand through the driver, not asserted here.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    const TimedProbe probed = run(timed_probe(candidates, li::kLocalProbeLimit));
    EXPECT_EQ(probed.found, (std::vector<li::FoundServer>{{"sqlserver", sqlserver.port()}}));
    EXPECT_GE(probed.took, std::chrono::milliseconds(140));  // the silent ports kept it to the limit
    EXPECT_LT(probed.took, std::chrono::seconds(1));
    fastest = std::min(fastest, probed.took);
  }
  EXPECT_LT(fastest, std::chrono::seconds(1));
  EXPECT_GE(silent.accepted(), 3);
}

TEST(LocalServerProbeTest, a_run_where_every_probe_ends_early_replies_at_once) {
  LoopbackListener sqlserver(26, prelogin_reply());
  const std::uint16_t closed = closed_loopback_port();
  const auto started = std::chrono::steady_clock::now();
  const auto found = run(li::probe_local_servers(
      {{closed, li::ProbeProtocol::mysql}, {sqlserver.port(), li::ProbeProtocol::sqlserver}}, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(found, (std::vector<li::FoundServer>{{"sqlserver", sqlserver.port()}}));
  EXPECT_TRUE(run(li::probe_local_servers({}, std::chrono::seconds(10))).empty());
}

TEST(LocalServerProbeTest, a_port_that_answers_only_after_the_limit_is_not_reported) {
  // Reads more than the request ever holds, so it never answers in time.
  LoopbackListener late(1000, prelogin_reply());
  const auto found = run(li::probe_local_servers({{late.port(), li::ProbeProtocol::sqlserver}},
                                                 std::chrono::milliseconds(50)));
  EXPECT_TRUE(found.empty());
}

TEST(LocalServerProbeTest, probe_port_names_the_engine_or_nothing) {
  LoopbackListener sqlserver(26, prelogin_reply());
  EXPECT_EQ(run(li::probe_port(sqlserver.port(), li::ProbeProtocol::sqlserver)), "sqlserver");
  EXPECT_EQ(run(li::probe_port(closed_loopback_port(), li::ProbeProtocol::postgresql)), std::nullopt);
  // A SQL Server reply is neither a PostgreSQL answer nor a MySQL greeting.
  LoopbackListener eager(0, prelogin_reply());
  EXPECT_EQ(run(li::probe_port(eager.port(), li::ProbeProtocol::postgresql)), std::nullopt);
  EXPECT_EQ(run(li::probe_port(eager.port(), li::ProbeProtocol::mysql)), std::nullopt);
}

}  // namespace
