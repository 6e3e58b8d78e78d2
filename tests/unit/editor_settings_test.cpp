// The settings a PostgreSQL editor session applies before a run (search path
// and statement timeout, each sent only when it changed or when it was last
// sent inside a transaction) and the side connection's check whether an
// open transaction has written anything, over fake clients.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/live_session.hpp"
#include "fake_postgres.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace cts = orvane::connections::test_support;
using cts::FakePostgresClient;
using cts::run;
using ct::SqlTransactionStatus;

constexpr const char* kPath = "SET search_path TO \"$user\", public, \"app\"";

// A session whose schema list answers "app" and "public".
std::shared_ptr<cn::LiveSession> session_over(const std::shared_ptr<FakePostgresClient>& main) {
  main->handler = [](const std::string&, const auto&) -> orvane::Result<std::vector<cn::PostgresRow>> {
    std::vector<cn::PostgresRow> rows;
    rows.push_back(cn::PostgresRow{std::string("app")});
    rows.push_back(cn::PostgresRow{std::string("public")});
    return rows;
  };
  return cts::fake_prepared(main).into_live_session("p");
}

TEST(EditorSettingsTest, each_setting_is_sent_only_when_it_changes) {
  struct Step {
    const char* what;
    std::optional<std::chrono::nanoseconds> timeout;
    std::optional<SqlTransactionStatus> status;
    std::vector<std::string> sent;
  };
  const std::vector<Step> steps = {
      {"first apply: the search path only", std::nullopt, std::nullopt, {kPath}},
      {"unchanged: nothing", std::nullopt, std::nullopt, {}},
      {"a timeout", 2500ms, std::nullopt, {"SET statement_timeout = 2500"}},
      {"the same timeout: nothing", 2500ms, std::nullopt, {}},
      {"no timeout: back to the default", std::nullopt, std::nullopt, {"SET statement_timeout TO DEFAULT"}},
      {"still none: nothing", std::nullopt, std::nullopt, {}},
      {"in a transaction", 1s, SqlTransactionStatus::in_transaction, {"SET statement_timeout = 1000"}},
      {"out of it: sent again", 1s, std::nullopt, {"SET statement_timeout = 1000"}},
      {"a failed transaction: nothing, not even the schema list", 5s, SqlTransactionStatus::failed_transaction, {}},
      {"huge and tiny limits are clamped", std::chrono::milliseconds(2'500'000'000), std::nullopt,
       {"SET statement_timeout = 2147483647"}},
      {"below a millisecond", 10us, std::nullopt, {"SET statement_timeout = 1"}},
  };
  auto main = std::make_shared<FakePostgresClient>();
  auto session = session_over(main);
  std::size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t queries_before = main->queries_now().size();
    ASSERT_TRUE(run(session->apply_editor_settings(step.timeout, std::nullopt, step.status)).ok());
    auto batches = main->batches_now();
    EXPECT_EQ(std::vector<std::string>(batches.begin() + static_cast<std::ptrdiff_t>(seen), batches.end()), step.sent);
    seen = batches.size();
    if (step.status == SqlTransactionStatus::failed_transaction) EXPECT_EQ(main->queries_now().size(), queries_before);
  }
}

TEST(EditorSettingsTest, a_dropped_default_schema_is_named_and_leaves_the_timeout_alone) {
  auto main = std::make_shared<FakePostgresClient>();
  auto session = session_over(main);
  auto refused = run(session->apply_editor_settings(5s, std::string("sales"), std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), orvane::CommandErrorCode::sql_schema_not_found);
  EXPECT_EQ(refused.error().message(), "Schema \"sales\" no longer exists. Pick another schema for this editor.");
  EXPECT_TRUE(main->batches_now().empty());
  ASSERT_TRUE(run(session->apply_editor_settings(5s, std::string("app"), std::nullopt)).ok());
  EXPECT_EQ(main->batches_now(),
            (std::vector<std::string>{"SET search_path TO \"app\", \"$user\", public", "SET statement_timeout = 5000"}));
  // A failing schema list is silent: only the timeout is looked at.
  main->handler = nullptr;
  ASSERT_TRUE(run(session->apply_editor_settings(6s, std::string("gone"), std::nullopt)).ok());
  EXPECT_EQ(main->batches_now().back(), "SET statement_timeout = 6000");
}

TEST(EditorSettingsTest, the_write_check_asks_the_side_connection_about_this_backend_only) {
  auto main = std::make_shared<FakePostgresClient>();
  auto without_side = cts::fake_prepared(main).into_live_session("p");
  EXPECT_FALSE(run(without_side->has_written_nothing()));

  auto side = std::make_shared<FakePostgresClient>();
  auto session = cts::fake_prepared(std::make_shared<FakePostgresClient>(), 77).into_live_session("p");
  session->set_side_connection(cts::fake_prepared(side, 1));
  std::vector<cn::PostgresParam> asked;
  std::optional<std::string> answer = "t";
  side->handler = [&](const std::string&, const std::vector<cn::PostgresParam>& params) {
    asked = params;
    return cts::one_cell(answer);
  };
  EXPECT_TRUE(run(session->has_written_nothing()));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(std::get<std::int32_t>(asked[0]), 77);
  EXPECT_EQ(std::get<std::string>(asked[1]), session->backend_start());
  EXPECT_EQ(side->queries_now().back(),
            "SELECT backend_xid IS NULL FROM pg_catalog.pg_stat_activity WHERE pid = $1 AND backend_start::text = $2");
  answer = "f";
  EXPECT_FALSE(run(session->has_written_nothing()));
  answer.reset();
  EXPECT_FALSE(run(session->has_written_nothing()));
  side->handler = nullptr;  // the query fails
  EXPECT_FALSE(run(session->has_written_nothing()));
}

}  // namespace
