// The bounded catalog read against the real PostgreSQL server of
// scripts/test: a read that overruns its limit is cancelled on the server
// and the connection drains and serves the next query; without a cancel
// handle a read that does not drain in time gets its connection closed, so
// it is never lent again. Skipped when the ORVANE_TEST_PG_* variables are
// missing.
#include "core/connections/catalog_read_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/connections/wire_postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"

namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace cn = orvane::connections;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

#define REQUIRE_SERVER()                                                    \
  do {                                                                      \
    if (!env("ORVANE_TEST_PG_HOST") || !env("ORVANE_TEST_PG_PORT")) {       \
      if (env("ORVANE_REQUIRE_SERVERS") == std::optional<std::string>("1")) \
        FAIL() << "ORVANE_TEST_PG_* are not set";                           \
      GTEST_SKIP() << "no PostgreSQL test server (ORVANE_TEST_PG_* unset)"; \
    }                                                                       \
  } while (false)

struct Opened {
  std::shared_ptr<cn::WirePostgresClient> client;
  std::function<void()> abort;
  pw::CancelToken token;
  ~Opened() {
    if (abort) abort();
  }
};

std::unique_ptr<Opened> open(rt::Runtime& runtime) {
  pw::ConnectOptions options;
  options.socket.host_name = "localhost";
  options.socket.address = env("ORVANE_TEST_PG_HOST").value_or("127.0.0.1");
  options.socket.port = static_cast<std::uint16_t>(std::stoi(env("ORVANE_TEST_PG_PORT").value_or("5432")));
  options.socket.connect_timeout = 10s;
  options.tls_mode = pw::TlsMode::disable;
  options.user = env("ORVANE_TEST_PG_USER").value_or("postgres");
  options.database = env("ORVANE_TEST_PG_PASSWORD") ? "app" : "postgres";
  options.application_name = "orvane-catalog-limit-test";
  auto opened = runtime.block_on(pw::connect(std::move(options)));
  EXPECT_TRUE(opened);
  if (!opened) return nullptr;
  auto result = std::make_unique<Opened>();
  result->client = std::make_shared<cn::WirePostgresClient>(opened->client);
  result->token = opened->cancel_token;
  result->abort = std::move(opened->half).spawn(std::make_shared<orvane::sql_run_feedback::PostgresNotices>());
  return result;
}

rt::Task<std::optional<std::string>> first_cell(std::shared_ptr<cn::PostgresClient> client, std::string sql) {
  auto rows = co_await client->query(std::move(sql), {});
  if (!rows || rows->empty() || rows->front().empty()) co_return std::nullopt;
  co_return rows->front().front();
}

rt::Task<std::optional<std::optional<std::string>>> limited_read(cn::CatalogReadConnection connection,
                                                                 std::string sql,
                                                                 std::chrono::steady_clock::duration limit) {
  auto read = first_cell(connection.client, std::move(sql));
  co_return co_await cn::with_catalog_time_limit(connection, std::move(read), limit);
}

}  // namespace

TEST(CatalogReadLimitServer, read_within_the_limit_answers_and_overrun_is_cancelled_and_drained) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto opened = open(runtime);
  ASSERT_TRUE(opened);
  std::atomic<int> closes{0};
  cn::CatalogReadConnection connection;
  connection.client = opened->client;
  connection.cancel = cn::PostgresCancel::without_tls(opened->token);
  connection.close = [&closes] { ++closes; };

  auto quick = runtime.block_on(limited_read(connection, "SELECT 'quick'", 10s));
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, std::optional<std::string>("quick"));

  const auto started = std::chrono::steady_clock::now();
  auto slow = runtime.block_on(limited_read(connection, "SELECT pg_sleep(30)::text", 300ms));
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // the cancel ended it, no 30 s drain
  EXPECT_EQ(closes.load(), 0);
  EXPECT_FALSE(opened->client->is_closed());
  // The connection is in step again: the next query gets its own answer.
  auto after = runtime.block_on(first_cell(opened->client, "SELECT 'after'"));
  EXPECT_EQ(after, std::optional<std::string>("after"));
}

TEST(CatalogReadLimitServer, overrun_that_cannot_be_cancelled_or_drained_closes_the_connection) {
  REQUIRE_SERVER();
  rt::Runtime runtime({2, 2});
  auto opened = open(runtime);
  ASSERT_TRUE(opened);
  cn::CatalogReadConnection connection;
  connection.client = opened->client;  // no cancel handle, as through an SSH tunnel
  connection.drain_limit = 300ms;
  auto* raw = opened.get();
  connection.close = [raw] { raw->abort(); };

  const auto started = std::chrono::steady_clock::now();
  auto slow = runtime.block_on(limited_read(connection, "SELECT pg_sleep(30)::text", 300ms));
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(opened->client->is_closed());
}
