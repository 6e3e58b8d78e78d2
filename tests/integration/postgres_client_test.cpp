// The PostgreSQL wire client against the real test server of scripts/test:
// every login method (trust, SCRAM with and without channel binding, MD5,
// cleartext, client certificates as PEM and PKCS#12), the server's refusals
// with their SQLSTATE, TLS 1.3, a million streamed rows in bounded memory,
// notices and notifications, the server ending the session, cancel
// requests, an abandoned query, parameter types and the built-in type
// table checked against the server's own catalogue. Skipped when the
// ORVANE_TEST_PG_* variables are missing.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "core/connection_security/tls_connector.hpp"
#include "core/connections/postgres_cancel.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/postgres_wire/query_exchange.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"

#include "drive_support.hpp"

namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using orvane::testing::environment_value;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

#define REQUIRE_SERVER() ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set())

#define REQUIRE_ROLES()                                                                              \
  do {                                                                                               \
    REQUIRE_SERVER();                                                                                \
    if (!environment_value("ORVANE_TEST_PG_PASSWORD") || !environment_value("ORVANE_TEST_PG_CA"))    \
      GTEST_SKIP() << "the test server has no TLS and login roles (ORVANE_TEST_PG_CA unset)";         \
  } while (false)

enum class Identity { none, pem, pkcs12 };

// A connector trusting only the test CA, checking the host name (unless
// `check_host` is false), with an optional client identity.
orvane::tls::TlsConnector test_connector(Identity identity = Identity::none, bool check_host = true) {
  orvane::tls::TlsConnectorBuilder builder;
  builder.disable_built_in_roots(true);
  builder.danger_accept_invalid_hostnames(!check_host);
  const std::string ca = file_text(*environment_value("ORVANE_TEST_PG_CA"));
  BIO* bio = BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size()));
  orvane::tls::X509Ptr root(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  EXPECT_TRUE(root);
  builder.add_root_certificate(root);
  if (identity == Identity::pem) {
    const std::string certificate = file_text(*environment_value("ORVANE_TEST_PG_CLIENT_CERT"));
    const std::string key = file_text(*environment_value("ORVANE_TEST_PG_CLIENT_KEY"));
    auto made = orvane::tls::identity_from_pkcs8(bytes_of(certificate), bytes_of(key));
    EXPECT_TRUE(made);
    if (made) builder.identity(std::move(made).value());
  } else if (identity == Identity::pkcs12) {
    const std::string bundle = file_text(*environment_value("ORVANE_TEST_PG_CLIENT_P12"));
    const std::string password = environment_value("ORVANE_TEST_PG_CLIENT_P12_PASSWORD").value_or("");
    auto made = orvane::tls::identity_from_pkcs12(bytes_of(bundle), bytes_of(password));
    EXPECT_TRUE(made);
    if (made) builder.identity(std::move(made).value());
  }
  auto built = builder.build();
  EXPECT_TRUE(built);
  return std::move(built).value();
}

pw::ConnectOptions options(std::string user, std::optional<std::string> password = std::nullopt,
                           pw::TlsMode tls = pw::TlsMode::disable, std::string host_name = "localhost") {
  pw::ConnectOptions options;
  options.socket.host_name = std::move(host_name);
  options.socket.address = environment_value("ORVANE_TEST_PG_HOST").value_or("127.0.0.1");
  options.socket.port =
      static_cast<std::uint16_t>(std::stoi(environment_value("ORVANE_TEST_PG_PORT").value_or("5432")));
  options.socket.connect_timeout = 10s;
  options.tls_mode = tls;
  if (tls != pw::TlsMode::disable) options.tls = test_connector();
  options.user = std::move(user);
  options.database = environment_value("ORVANE_TEST_PG_PASSWORD") ? "app" : "postgres";
  if (password) options.password = orvane::Secret::from_text(*password);
  options.application_name = "orvane-client-test";
  return options;
}

pw::ConnectOptions superuser() { return options(environment_value("ORVANE_TEST_PG_USER").value_or("postgres")); }

struct Session {
  std::shared_ptr<pw::Client> client;
  std::function<void()> abort;
  std::shared_ptr<orvane::sql_run_feedback::PostgresNotices> notices;
  pw::CancelToken token;
  bool tls = false;
  bool channel_bound = false;
  ~Session() {
    if (abort) abort();
  }
};

std::unique_ptr<Session> open(rt::Runtime& runtime, pw::ConnectOptions connect_options) {
  auto opened = runtime.block_on(pw::connect(std::move(connect_options)));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().display() + " / " + opened.error().text);
  if (!opened) return nullptr;
  auto session = std::make_unique<Session>();
  session->client = opened->client;
  session->token = opened->cancel_token;
  session->tls = opened->tls_in_use;
  session->channel_bound = opened->channel_bound;
  session->notices = std::make_shared<orvane::sql_run_feedback::PostgresNotices>();
  session->abort = std::move(opened->half).spawn(session->notices);
  return session;
}

// The first cell of the first row of a simple query, or the error.
std::string scalar(rt::Runtime& runtime, pw::Client& client, std::string sql) {
  auto answer = runtime.block_on(client.simple_query(std::move(sql)));
  if (!answer) return "error: " + std::string(answer.error().sqlstate()) + " " + answer.error().display();
  for (const auto& message : answer->messages) {
    if (const auto* row = std::get_if<pw::QueryRow>(&message)) return row->cells.at(0).value_or("NULL");
  }
  return "";
}

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

template <class T>
rt::Task<std::optional<T>> boxed(rt::Task<T> task) {
  co_return co_await std::move(task);
}

}  // namespace

TEST(PostgresClientServer, trust_login_runs_simple_and_extended_queries) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open(runtime, superuser());
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->client->parameter("server_version").empty());
  EXPECT_NE(session->token.process_id, 0);
  EXPECT_EQ(scalar(runtime, *session->client, "SELECT current_setting('application_name')"), "orvane-client-test");

  std::vector<pw::QueryParam> params{{"41", 23}, {std::nullopt, 25}, {"text with 'quotes'", 0}};
  auto answer = runtime.block_on(session->client->query("SELECT $1::int4 + 1, $2::text, $3::text", params));
  ASSERT_TRUE(answer) << answer.error().display();
  ASSERT_EQ(answer->rows.size(), 1u);
  EXPECT_EQ(answer->rows[0][0], std::optional<std::string>("42"));
  EXPECT_EQ(answer->rows[0][1], std::nullopt);
  EXPECT_EQ(answer->rows[0][2], std::optional<std::string>("text with 'quotes'"));
  EXPECT_EQ(answer->command_tag, "SELECT 1");
  EXPECT_EQ(answer->columns.size(), 3u);

  // A statement error leaves the connection usable and names the SQLSTATE.
  auto failed = runtime.block_on(session->client->query("SELECT 1/0", {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().sqlstate(), "22012");
  EXPECT_FALSE(failed.error().closed);
  EXPECT_EQ(scalar(runtime, *session->client, "SELECT 'still here'"), "still here");

  // Transaction status travels with each answer.
  auto begun = runtime.block_on(session->client->simple_query("BEGIN"));
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->status, pw::TransactionStatus::in_transaction);
  auto broken = runtime.block_on(session->client->simple_query("SELECT nope"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().transaction_status, pw::TransactionStatus::failed);
  auto ended = runtime.block_on(session->client->simple_query("ROLLBACK"));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, pw::TransactionStatus::idle);
}

TEST(PostgresClientServer, parameter_types_and_the_builtin_table_match_the_catalogue) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open(runtime, superuser());
  ASSERT_TRUE(session);
  auto created = runtime.block_on(session->client->simple_query(
      "DROP DOMAIN IF EXISTS pg_temp.orvane_positive; CREATE DOMAIN pg_temp.orvane_positive AS int4 CHECK (VALUE > 0)"));
  ASSERT_TRUE(created) << created.error().display();
  auto types = runtime.block_on(
      session->client->parameter_types("SELECT $1::int4, $2::text[], $3::pg_temp.orvane_positive, $4::jsonb"));
  ASSERT_TRUE(types) << types.error().display();
  ASSERT_EQ(types->size(), 4u);
  EXPECT_EQ((*types)[0].name, "int4");
  EXPECT_EQ((*types)[0].schema, "pg_catalog");
  EXPECT_EQ((*types)[1].name, "_text");
  EXPECT_EQ((*types)[2].name, "orvane_positive");
  EXPECT_EQ((*types)[2].schema.rfind("pg_temp", 0), 0u);
  EXPECT_EQ((*types)[3].name, "jsonb");

  // Every entry of the compiled table is what the server calls that oid.
  for (const auto& [oid, name] : pw::builtin_type_table()) {
    std::vector<pw::QueryParam> params{{std::to_string(oid), 26}};
    auto row = runtime.block_on(session->client->query(
        "SELECT n.nspname, t.typname FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = "
        "t.typnamespace WHERE t.oid = $1",
        params));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->rows.size(), 1u) << oid;
    EXPECT_EQ(row->rows[0][0], std::optional<std::string>("pg_catalog")) << oid;
    EXPECT_EQ(row->rows[0][1], std::optional<std::string>(std::string(name))) << oid;
  }
}

TEST(PostgresClientServer, every_login_method_and_refusal) {
  REQUIRE_ROLES();
  const std::string password = *environment_value("ORVANE_TEST_PG_PASSWORD");
  rt::Runtime runtime({2, 2});
  struct Case {
    const char* role;
    pw::TlsMode tls;
    bool bound;
  };
  for (const Case& test : {Case{"orvane_scram", pw::TlsMode::disable, false},
                           Case{"orvane_scram", pw::TlsMode::require, true},
                           Case{"orvane_md5", pw::TlsMode::prefer, false},
                           Case{"orvane_password", pw::TlsMode::disable, false},
                           Case{"orvane_sslonly", pw::TlsMode::require, true}}) {
    SCOPED_TRACE(test.role);
    auto session = open(runtime, options(test.role, password, test.tls));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->channel_bound, test.bound);
    EXPECT_EQ(scalar(runtime, *session->client, "SELECT current_user"), test.role);
  }

  auto wrong = runtime.block_on(pw::connect(options("orvane_scram", "not-the-password")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().sqlstate(), "28P01");

  auto missing = runtime.block_on(pw::connect(options("orvane_md5")));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().password_missing);

  auto rejected = runtime.block_on(pw::connect(options("orvane_reject", password)));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().sqlstate(), "28000");
  ASSERT_TRUE(rejected.error().server);
  EXPECT_NE(rejected.error().server->message.find("pg_hba.conf"), std::string::npos);

  // hostssl only: a plain connection is refused by the server's rules.
  auto plain = runtime.block_on(pw::connect(options("orvane_sslonly", password)));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().sqlstate(), "28000");
}

TEST(PostgresClientServer, tls_is_version_1_3_and_checks_the_host_name) {
  REQUIRE_ROLES();
  rt::Runtime runtime({2, 2});
  auto session = open(runtime, options(environment_value("ORVANE_TEST_PG_USER").value_or("postgres"), std::nullopt,
                                       pw::TlsMode::require));
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->tls);
  EXPECT_EQ(scalar(runtime, *session->client, "SELECT version FROM pg_catalog.pg_stat_ssl WHERE pid = pg_backend_pid()"),
            "TLSv1.3");

  // The certificate names "localhost" only: another host name fails the check.
  auto other = options(environment_value("ORVANE_TEST_PG_USER").value_or("postgres"), std::nullopt,
                       pw::TlsMode::require, "127.0.0.1");
  auto refused = runtime.block_on(pw::connect(std::move(other)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().tls, pw::TlsFailure::handshake);
  // Without the host check the same certificate is accepted.
  auto relaxed = options(environment_value("ORVANE_TEST_PG_USER").value_or("postgres"), std::nullopt,
                         pw::TlsMode::require, "127.0.0.1");
  relaxed.tls = test_connector(Identity::none, false);
  auto accepted = runtime.block_on(pw::connect(std::move(relaxed)));
  EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error().text);
}

TEST(PostgresClientServer, client_certificates_log_in_as_pem_and_pkcs12) {
  REQUIRE_ROLES();
  if (!environment_value("ORVANE_TEST_PG_CLIENT_CERT") || !environment_value("ORVANE_TEST_PG_CLIENT_P12"))
    GTEST_SKIP() << "no client certificate";
  rt::Runtime runtime({2, 2});
  for (const auto identity : {Identity::pem, Identity::pkcs12}) {
    auto connect_options = options("orvane_cert", std::nullopt, pw::TlsMode::require);
    connect_options.tls = test_connector(identity);
    auto session = open(runtime, std::move(connect_options));
    ASSERT_TRUE(session);
    EXPECT_EQ(scalar(runtime, *session->client, "SELECT current_user"), "orvane_cert");
  }
}

TEST(PostgresClientServer, a_million_rows_stream_in_bounded_memory) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open(runtime, superuser());
  ASSERT_TRUE(session);
  const long baseline = rss_kib();
  std::atomic<long> peak{baseline};
  auto read_all = [](std::shared_ptr<pw::Client> client, std::atomic<long>* peak) -> rt::Task<std::pair<std::size_t, std::size_t>> {
    std::string sql = "SELECT g, md5(g::text), g::numeric / 7, now() FROM generate_series(1, 1000000) AS g";
    std::vector<pw::QueryParam> no_params;
    auto stream = co_await client->query_stream(std::move(sql), std::move(no_params));
    if (!stream) co_return std::make_pair(std::size_t{0}, std::size_t{0});
    std::size_t rows = 0;
    std::size_t bytes = 0;
    while (true) {
      auto batch = co_await stream->next_batch();
      if (!batch || !*batch) break;
      rows += (*batch)->size();
      bytes += (*batch)->byte_size();
      if (rows % 65536 < (*batch)->size()) {
        const long now = rss_kib();
        if (now > peak->load()) peak->store(now);
      }
    }
    co_return std::make_pair(rows, bytes);
  };
  auto [rows, bytes] = runtime.block_on(read_all(session->client, &peak));
  EXPECT_EQ(rows, 1000000u);
  EXPECT_GT(bytes, 40u * 1000000u);
  // The result is over 60 MB of text; the client holds a small window of it.
  EXPECT_LT(peak.load() - baseline, 24 * 1024) << "RSS grew by " << (peak.load() - baseline) << " KiB";
}

TEST(PostgresClientServer, notices_are_collected_and_notifications_dropped) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open(runtime, superuser());
  ASSERT_TRUE(session);
  auto raised = runtime.block_on(session->client->simple_query(
      "DO $$BEGIN RAISE NOTICE 'first notice'; RAISE WARNING 'careful' USING HINT = 'a hint'; END$$"));
  ASSERT_TRUE(raised) << raised.error().display();
  EXPECT_EQ(session->notices->take(),
            (std::vector<std::string>{"NOTICE: first notice", "WARNING: careful\nHINT: a hint"}));
}

TEST(PostgresClientServer, server_ending_the_session_closes_the_client) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto victim = open(runtime, superuser());
  auto killer = open(runtime, superuser());
  ASSERT_TRUE(victim && killer);
  EXPECT_EQ(scalar(runtime, *killer->client,
                   "SELECT pg_terminate_backend(" + std::to_string(victim->token.process_id) + ")"),
            "t");
  bool closed = false;
  for (int attempt = 0; attempt < 200 && !closed; ++attempt) {
    closed = victim->client->is_closed();
    if (!closed) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(closed);
  auto after = runtime.block_on(victim->client->simple_query("SELECT 1"));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().closed);
}

TEST(PostgresClientServer, cancel_stops_a_running_statement) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  for (const auto tls : {pw::TlsMode::disable, pw::TlsMode::prefer}) {
    if (tls != pw::TlsMode::disable && !environment_value("ORVANE_TEST_PG_CA")) continue;
    auto connect_options = superuser();
    connect_options.tls_mode = tls;
    if (tls != pw::TlsMode::disable) connect_options.tls = test_connector();
    auto session = open(runtime, std::move(connect_options));
    ASSERT_TRUE(session);
    const auto cancel = tls == pw::TlsMode::disable
                            ? orvane::connections::PostgresCancel::without_tls(session->token)
                            : orvane::connections::PostgresCancel::with_tls(session->token, test_connector());
    // Idle: delivered, and the session stays usable. The server acts on
    // the request on its own time, so a query sent at once can still meet it.
    EXPECT_TRUE(runtime.block_on(cancel.cancel()));
    std::string idle_answer = scalar(runtime, *session->client, "SELECT 1");
    if (idle_answer.find("57014") != std::string::npos) idle_answer = scalar(runtime, *session->client, "SELECT 1");
    EXPECT_EQ(idle_answer, "1");

    auto sleeping = std::async(std::launch::async, [&] {
      return runtime.block_on(session->client->simple_query("SELECT pg_sleep(30)"));
    });
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(runtime.block_on(cancel.cancel()));
    auto answer = sleeping.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().sqlstate(), "57014");
    EXPECT_EQ(scalar(runtime, *session->client, "SELECT 'alive'"), "alive");
  }
}

TEST(PostgresClientServer, an_abandoned_query_is_drained_before_the_next_answer) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto session = open(runtime, superuser());
  ASSERT_TRUE(session);
  asio::cancellation_signal signal;
  std::atomic<bool> ended{false};
  asio::co_spawn(runtime.executor(), boxed(session->client->simple_query("SELECT 'stale' FROM pg_sleep(0.3)")),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, auto) { ended = true; }));
  std::this_thread::sleep_for(50ms);
  asio::post(runtime.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(scalar(runtime, *session->client, "SELECT 'fresh'"), "fresh");

  // LISTEN/NOTIFY on the same connection: the notification is dropped.
  auto listened = runtime.block_on(session->client->simple_query("LISTEN orvane_channel; NOTIFY orvane_channel, 'x'"));
  ASSERT_TRUE(listened) << listened.error().display();
  EXPECT_EQ(scalar(runtime, *session->client, "SELECT 'after notify'"), "after notify");
}
