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
#include <utility>

#include "core/connections/wire_postgres_client.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"

#include "server_support.hpp"

namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace cn = orvane::connections;
using namespace std::chrono_literals;

namespace {

using orvane::testing::environment_value;

#define REQUIRE_SERVER() ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set())

struct Opened {
  std::shared_ptr<cn::WirePostgresClient> client;
  std::function<void()> abort;
  pw::CancelToken token;
  ~Opened() {
    if (abort) abort();
  }
};

std::unique_ptr<Opened> open(rt::Runtime& runtime) {
  auto options = orvane::testing::superuser_connect_options(
      environment_value("ORVANE_TEST_PG_PASSWORD") ? "app" : "postgres", "orvane-catalog-limit-test");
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
  auto limited = cn::with_catalog_time_limit(std::move(connection), std::move(read), limit);
  co_return co_await std::move(limited);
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
  connection.close = [raw] {
    auto abort = std::exchange(raw->abort, nullptr);
    if (abort) abort();
  };

  const auto started = std::chrono::steady_clock::now();
  auto slow = runtime.block_on(limited_read(connection, "SELECT pg_sleep(30)::text", 300ms));
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(opened->client->is_closed());
}
