// Grid edits through the connection manager against the real server of
// scripts/test, in a database of their own: an edit waiting on a row lock
// that is given up leaves no transaction behind (its "ROLLBACK" is queued
// before the session's third lock is let go); a disconnect of the profile
// does not wait for a running edit; two edits of one session run one after
// the other. Skipped when the ORVANE_TEST_PG_* variables are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "contracts/table_edits.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/table_edits_apply.hpp"
#include "core/connections/wire_postgres_client.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/runtime.hpp"

#include "server_support.hpp"

namespace {

namespace cn = orvane::connections;
namespace rt = orvane::runtime;
using orvane::contracts::ApplyTableEditsRequest;
using orvane::contracts::TableEditValue;
using namespace std::chrono_literals;

using orvane::testing::environment_value;

rt::Runtime& runtime() { return rt::Runtime::shared(); }

orvane::contracts::PostgresConnectionRequest request_for(const std::string& database) {
  return orvane::testing::postgres_connection_request(orvane::testing::postgres_server_or_defaults(), database);
}

std::optional<cn::PreparedPostgresConnection> open(const std::string& database) {
  auto opened = runtime().block_on(cn::open_postgres_connection_owned(request_for(database), false));
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    return std::nullopt;
  }
  return std::move(*opened);
}

void run_batch(const std::shared_ptr<cn::PostgresClient>& client, const std::string& sql) {
  auto done = runtime().block_on(client->simple_batch(sql));
  ASSERT_TRUE(done.ok()) << sql;
}

std::string name_of(const std::shared_ptr<cn::PostgresClient>& client, int id) {
  auto rows = runtime().block_on(client->query("SELECT name FROM items WHERE id = $1", {std::int32_t{id}}));
  if (!rows || rows->empty() || !rows->front()[0]) return "?";
  return *rows->front()[0];
}

std::shared_ptr<const orvane::profiles::SavedProfile> saved_profile() {
  auto profile = std::make_shared<orvane::profiles::SavedProfile>();
  profile->id = "grid-profile";
  profile->engine = "postgresql";
  return profile;
}

ApplyTableEditsRequest rename(const std::string& generation, int id, const std::string& before,
                              const std::string& after) {
  ApplyTableEditsRequest request;
  auto& changes = request.changes;
  changes.pane_id = "pane";
  changes.profile_id = "grid-profile";
  changes.schema_name = "public";
  changes.table_name = "items";
  changes.session_generation = generation;
  orvane::contracts::TableEditRowChange row;
  row.identity.columns = {"id"};
  row.identity.values = {std::to_string(id)};
  row.changes = {{"name", TableEditValue::text(before), TableEditValue::text(after)}};
  changes.rows = {row};
  return request;
}

// An edit that owns what it uses, so that it can be given up.
rt::Task<cn::TableEditResult> owned_edit(std::shared_ptr<cn::ConnectionManager> manager, ApplyTableEditsRequest request) {
  orvane::capture_grid::Capture::Slot capture;
  auto applying = manager->apply_table_edits_journaled(request, saved_profile(), capture);
  co_return co_await std::move(applying);
}

class GridEditsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!environment_value("ORVANE_TEST_PG_HOST") || !environment_value("ORVANE_TEST_PG_PORT")) return;
    database_ = "orvane_grid_" + std::to_string(::getpid());
    auto admin = open("postgres");
    ASSERT_TRUE(admin);
    run_batch(admin->client, "DROP DATABASE IF EXISTS " + database_);
    run_batch(admin->client, "CREATE DATABASE " + database_);
  }
  static void TearDownTestSuite() {
    if (database_.empty()) return;
    auto admin = open("postgres");
    if (admin) (void)runtime().block_on(admin->client->simple_batch("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)"));
  }

  void SetUp() override {
    ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set());
    blocker_ = open(database_);
    ASSERT_TRUE(blocker_);
    run_batch(blocker_->client,
              "DROP TABLE IF EXISTS items; CREATE TABLE items (id int PRIMARY KEY, name text);"
              "INSERT INTO items VALUES (1, 'one'), (2, 'two');");
    manager_ = std::make_shared<cn::ConnectionManager>();
    auto prepared = open(database_);
    ASSERT_TRUE(prepared);
    runtime().block_on(manager_->register_prepared(std::move(*prepared), "grid-profile"));
    auto session = runtime().block_on(manager_->current_postgres_session("grid-profile"));
    ASSERT_TRUE(session.ok());
    session_ = *session;
  }

  // Takes row `id`'s lock in an open transaction of the blocking connection.
  void lock_row(int id) {
    run_batch(blocker_->client, "BEGIN; SELECT * FROM items WHERE id = " + std::to_string(id) + " FOR UPDATE");
  }
  // Whether a backend of the test database waits for a lock.
  bool someone_waits() {
    auto rows = runtime().block_on(blocker_->client->query(
        "SELECT count(*)::text FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'",
        {}));
    return rows && !rows->empty() && rows->front()[0] == std::optional<std::string>("1");
  }
  bool wait_for_waiter() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (someone_waits()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  static std::string database_;
  std::optional<cn::PreparedPostgresConnection> blocker_;
  std::shared_ptr<cn::ConnectionManager> manager_;
  std::shared_ptr<cn::LiveSession> session_;
};
std::string GridEditsServer::database_;

TEST_F(GridEditsServer, an_edit_given_up_inside_its_transaction_leaves_none_behind) {
  lock_row(1);
  auto limited = rt::with_time_limit_cancelling(owned_edit(manager_, rename(session_->generation(), 1, "one", "x")),
                                                std::chrono::milliseconds(1500));
  auto given_up = runtime().block_on(std::move(limited));
  EXPECT_FALSE(given_up.has_value());
  // The third lock is free again at once, while the abandoned UPDATE still
  // waits on the server.
  bool lock_free = false;
  for (int attempt = 0; attempt < 100 && !lock_free; ++attempt) {
    lock_free = session_->exclusive_third.try_lock().has_value();
    if (!lock_free) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(lock_free);
  EXPECT_TRUE(someone_waits());

  run_batch(blocker_->client, "ROLLBACK");
  // The session's next statement runs outside any transaction: the UPDATE
  // was rolled back, not left open for the next user.
  auto* wire = dynamic_cast<cn::WirePostgresClient*>(session_->client().get());
  ASSERT_NE(wire, nullptr);
  auto probe = runtime().block_on(wire->wire()->query("SELECT name FROM items WHERE id = 1", {}));
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe->status, orvane::postgres_wire::TransactionStatus::idle);
  ASSERT_EQ(probe->rows.size(), 1u);
  EXPECT_EQ(probe->rows[0][0], std::optional<std::string>("one"));

  // And the session still edits.
  auto applied = runtime().block_on(owned_edit(manager_, rename(session_->generation(), 1, "one", "uno")));
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(name_of(blocker_->client, 1), "uno");
}

TEST_F(GridEditsServer, a_disconnect_does_not_wait_for_a_running_edit_and_the_edit_fails) {
  lock_row(2);
  auto edit = std::async(std::launch::async, [this] {
    return runtime().block_on(owned_edit(manager_, rename(session_->generation(), 2, "two", "x")));
  });
  ASSERT_TRUE(wait_for_waiter());
  const auto started = std::chrono::steady_clock::now();
  auto status = runtime().block_on(manager_->disconnect_saved_profile("grid-profile"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  (void)status;
  ASSERT_EQ(edit.wait_for(10s), std::future_status::ready);
  auto result = edit.get();
  ASSERT_FALSE(result.ok());
  run_batch(blocker_->client, "ROLLBACK");
  EXPECT_EQ(name_of(blocker_->client, 2), "two");
}

TEST_F(GridEditsServer, edits_of_one_session_run_one_after_the_other) {
  lock_row(1);
  auto first = std::async(std::launch::async, [this] {
    return runtime().block_on(owned_edit(manager_, rename(session_->generation(), 1, "one", "first")));
  });
  ASSERT_TRUE(wait_for_waiter());
  // The second edit touches another row but waits for the first one's lock.
  auto second = std::async(std::launch::async, [this] {
    return runtime().block_on(owned_edit(manager_, rename(session_->generation(), 2, "two", "second")));
  });
  EXPECT_EQ(second.wait_for(500ms), std::future_status::timeout);
  run_batch(blocker_->client, "ROLLBACK");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(name_of(blocker_->client, 1), "first");
  EXPECT_EQ(name_of(blocker_->client, 2), "second");
}

}  // namespace

namespace {

// A value too long for a varchar(n) or bit(n) column is refused by the
// server, never cut to fit by a cast of the edit's own making.
TEST_F(GridEditsServer, a_value_too_long_for_its_column_is_refused_not_cut_short) {
  run_batch(blocker_->client,
            "DROP TABLE IF EXISTS items; CREATE TABLE items (id int PRIMARY KEY, name varchar(5));"
            "INSERT INTO items VALUES (1, 'one');");
  auto result = runtime().block_on(owned_edit(manager_, rename(session_->generation(), 1, "one", "ABCDEFG")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, orvane::CommandErrorCode::table_edit_constraint_failed);
  EXPECT_EQ(name_of(blocker_->client, 1), "one");
  auto fitting = runtime().block_on(owned_edit(manager_, rename(session_->generation(), 1, "one", "ABCDE")));
  EXPECT_TRUE(fitting.ok());
  EXPECT_EQ(name_of(blocker_->client, 1), "ABCDE");
}

}  // namespace
