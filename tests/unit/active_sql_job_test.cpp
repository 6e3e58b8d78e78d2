// ActiveSqlJob: the whole transition table, cancellation (once, only when the
// cancelling move is accepted) and its races with the run's final moves,
// racing final moves of which exactly one wins, the shared row limit under
// concurrent admission, the statement clock and its deadline wait, the
// timeout message, the row budget; and SqlStreamError.
#include "core/connections/active_sql_job.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/sql_stream_error.hpp"
#include "core/runtime/timer.hpp"

namespace {

namespace cn = orvane::connections;
namespace rt = orvane::runtime;
using cn::SqlJobState;
using cn::test_support::run;
using cn::test_support::sqlite_editor;

std::shared_ptr<cn::ActiveSqlJob> make_job(SqlJobState initial = SqlJobState::pending,
                                           std::optional<std::uint64_t> row_limit = std::nullopt) {
  auto session = sqlite_editor("p");
  const std::string generation = session.generation();
  return std::make_shared<cn::ActiveSqlJob>(generation, std::move(session), cn::ActiveSqlJob::kAcknowledgementWindow,
                                            initial, row_limit);
}

// The deadline wait, owning the job: a wait that outlives its time limit
// runs on (with_time_limit leaves it behind), so it must keep the job alive.
rt::Task<void> deadline_passed(std::shared_ptr<cn::ActiveSqlJob> job) { co_await job->statement_deadline_passed(); }

constexpr std::array kStates = {SqlJobState::pending,   SqlJobState::running,   SqlJobState::cancelling,
                                SqlJobState::cancelled, SqlJobState::completed, SqlJobState::failed};

TEST(ActiveSqlJob, starts_with_the_documented_defaults) {
  auto job = make_job();
  EXPECT_EQ(job->state_now(), SqlJobState::pending);
  EXPECT_EQ(job->batch_size, 1000u);
  EXPECT_FALSE(job->statement_timeout);
  EXPECT_FALSE(job->row_limit);
  EXPECT_FALSE(job->cancellation.is_cancelled());
  EXPECT_EQ(job->acknowledgements->available(), 3u);
  EXPECT_FALSE(job->full_values.load());
  EXPECT_FALSE(job->row_limit_reached.load());
  EXPECT_FALSE(job->row_limit_stopped_on_server.load());
  EXPECT_FALSE(job->timed_out());
  EXPECT_FALSE(job->capture);
  EXPECT_EQ(job->generation, job->session.generation());
  EXPECT_EQ(run(job->state()), SqlJobState::pending);
}

TEST(ActiveSqlJob, transitions_follow_the_table_and_refuse_everything_else) {
  // accepted[from][to]
  const bool accepted[6][6] = {
      /* pending    */ {false, true, true, true, true, true},
      /* running    */ {false, false, true, true, true, true},
      /* cancelling */ {false, false, false, true, true, true},
      /* cancelled  */ {false, false, false, false, false, false},
      /* completed  */ {false, false, false, false, false, false},
      /* failed     */ {false, false, false, false, false, false},
  };
  for (std::size_t from = 0; from < kStates.size(); ++from) {
    for (std::size_t to = 0; to < kStates.size(); ++to) {
      auto job = make_job(kStates[from]);
      const bool moved = run(job->transition(kStates[to]));
      EXPECT_EQ(moved, accepted[from][to]) << from << " -> " << to;
      EXPECT_EQ(job->state_now(), moved ? kStates[to] : kStates[from]) << from << " -> " << to;
    }
  }
}

TEST(ActiveSqlJob, cancellation_fires_the_token_once_and_only_when_accepted) {
  auto job = make_job();
  ASSERT_TRUE(run(job->transition(SqlJobState::running)));
  EXPECT_TRUE(run(job->request_cancellation()));
  EXPECT_EQ(job->state_now(), SqlJobState::cancelling);
  EXPECT_TRUE(job->cancellation.is_cancelled());
  EXPECT_FALSE(run(job->request_cancellation()));
  // The run may still finish before the cancel takes effect.
  EXPECT_TRUE(run(job->transition(SqlJobState::completed)));

  for (const auto final_state : {SqlJobState::cancelled, SqlJobState::completed, SqlJobState::failed}) {
    auto finished = make_job(final_state);
    EXPECT_FALSE(run(finished->request_cancellation()));
    EXPECT_FALSE(finished->cancellation.is_cancelled());
    EXPECT_EQ(finished->state_now(), final_state);
  }
}

// Many tasks on the runtime's worker threads race at once: a cancel request
// and the three final moves. Exactly one final move wins; the token fired
// exactly when the cancel was accepted, and then it came before the winner.
TEST(ActiveSqlJob, racing_final_moves_and_cancels_have_one_winner) {
  for (int trial = 0; trial < 200; ++trial) {
    auto job = make_job(SqlJobState::running);
    std::vector<std::future<bool>> finals;
    auto cancel = rt::test_support::start(job->request_cancellation());
    for (int racer = 0; racer < 6; ++racer) {
      const SqlJobState target = racer % 3 == 0   ? SqlJobState::cancelled
                                 : racer % 3 == 1 ? SqlJobState::completed
                                                  : SqlJobState::failed;
      finals.push_back(rt::test_support::start(job->transition(target)));
    }
    int winners = 0;
    for (auto& result : finals) winners += rt::test_support::outcome(result) ? 1 : 0;
    const bool cancelled = rt::test_support::outcome(cancel);
    EXPECT_EQ(winners, 1) << trial;
    EXPECT_EQ(job->cancellation.is_cancelled(), cancelled) << trial;
    EXPECT_TRUE(cn::is_final_job_state(job->state_now())) << trial;
  }
}

TEST(ActiveSqlJob, row_limit_admits_exactly_the_limit_across_statements) {
  auto job = make_job(SqlJobState::running, 100);
  // Two statements share the limit: 60 rows, then the rest.
  for (int row = 0; row < 60; ++row) ASSERT_TRUE(job->admit_row());
  for (int row = 0; row < 40; ++row) ASSERT_TRUE(job->admit_row()) << row;
  EXPECT_FALSE(job->row_limit_reached.load());
  EXPECT_FALSE(job->admit_row());
  EXPECT_TRUE(job->row_limit_reached.load());
  EXPECT_EQ(job->admitted_rows(), 100u);

  auto zero = make_job(SqlJobState::running, 0);
  EXPECT_FALSE(zero->admit_row());
  EXPECT_TRUE(zero->row_limit_reached.load());

  auto unlimited = make_job();
  for (int row = 0; row < 1000; ++row) ASSERT_TRUE(unlimited->admit_row());
  EXPECT_FALSE(unlimited->row_limit_reached.load());
}

TEST(ActiveSqlJob, concurrent_admission_never_passes_the_limit) {
  auto job = make_job(SqlJobState::running, 5000);
  std::atomic<std::uint64_t> admitted{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 8; ++thread) {
    threads.emplace_back([&] {
      for (int row = 0; row < 1000; ++row) {
        if (job->admit_row()) admitted.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(admitted.load(), 5000u);
  EXPECT_EQ(job->admitted_rows(), 5000u);
  EXPECT_TRUE(job->row_limit_reached.load());
}

TEST(ActiveSqlJob, row_budget_is_one_mebibyte_unless_full_values) {
  auto job = make_job();
  auto budget = job->row_budget();
  EXPECT_EQ(budget.remaining(), 1024u * 1024u);
  EXPECT_EQ(budget.reason(), "Value exceeds the SQL row display budget.");
  EXPECT_EQ(job->value_byte_limit(), 262144u);
  job->full_values = true;
  EXPECT_EQ(job->row_budget().remaining(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(job->value_byte_limit());
}

TEST(ActiveSqlJob, timeout_message_writes_seconds_without_trailing_zeros) {
  using std::chrono::milliseconds;
  const std::vector<std::pair<std::optional<milliseconds>, std::string>> cases = {
      {milliseconds(30000), "30"}, {milliseconds(2500), "2.5"},  {milliseconds(1500), "1.5"},
      {milliseconds(1), "0.001"},  {milliseconds(10), "0.01"},   {milliseconds(90061), "90.061"},
      {std::nullopt, "0"},         {milliseconds(0), "0"},
  };
  for (const auto& [timeout, seconds] : cases) EXPECT_EQ(cn::timeout_seconds_text(timeout), seconds);
  auto job = make_job();
  EXPECT_EQ(job->timeout_message(), "The statement ran longer than the 0-second statement timeout and was stopped.");
  job->statement_timeout = milliseconds(1500);
  EXPECT_EQ(job->timeout_message(), "The statement ran longer than the 1.5-second statement timeout and was stopped.");
}

TEST(ActiveSqlJob, without_a_timeout_the_clock_never_runs_out) {
  auto job = make_job(SqlJobState::running);
  job->statement_clock(true);
  EXPECT_FALSE(job->statement_timed_out());
  const bool finished = run(rt::with_time_limit(deadline_passed(job), std::chrono::milliseconds(300)));
  EXPECT_FALSE(finished);
  EXPECT_FALSE(job->statement_timed_out());
}

TEST(ActiveSqlJob, the_deadline_is_noticed_when_it_passes_and_stays_noticed) {
  auto job = make_job(SqlJobState::running);
  job->statement_timeout = std::chrono::milliseconds(30);
  // Between statements (no deadline) nothing times out.
  EXPECT_FALSE(run(rt::with_time_limit(deadline_passed(job), std::chrono::milliseconds(100))));

  job->statement_clock(true);
  EXPECT_FALSE(job->statement_timed_out());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(rt::with_time_limit(deadline_passed(job), std::chrono::seconds(5))));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(25));
  // At the deadline, not at the next 200 ms poll.
  EXPECT_LT(waited, std::chrono::milliseconds(190));
  EXPECT_TRUE(job->timed_out());

  // Sticky: a fresh statement clock does not clear it.
  job->statement_clock(false);
  EXPECT_TRUE(job->statement_timed_out());
  job->statement_clock(true);
  EXPECT_TRUE(job->statement_timed_out());
}

TEST(ActiveSqlJob, a_fresh_clock_moves_the_deadline) {
  auto job = make_job(SqlJobState::running);
  // Margins wide enough for a loaded machine; the "not yet" check counts
  // only when the test itself was not held up past the moved deadline.
  job->statement_timeout = std::chrono::milliseconds(1000);
  job->statement_clock(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const auto restarted = std::chrono::steady_clock::now();
  job->statement_clock(true);  // the next statement starts
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the first deadline
  const bool timed_out = job->statement_timed_out();
  if (std::chrono::steady_clock::now() - restarted < std::chrono::milliseconds(1000)) EXPECT_FALSE(timed_out);
  std::this_thread::sleep_until(restarted + std::chrono::milliseconds(1100));
  EXPECT_TRUE(job->statement_timed_out());
}

TEST(SqlStreamError, each_kind_gives_its_statements_batches_and_cancellation) {
  orvane::contracts::SqlStatementResult result;
  result.statement_id = "s1";
  const auto only = cn::SqlStreamError::message_only("Lost.");
  EXPECT_TRUE(only.statements().empty());
  EXPECT_EQ(only.batches(), 0u);
  EXPECT_EQ(only.message(), "Lost.");
  EXPECT_FALSE(only.counts_as_cancellation());

  cn::PostgresRunError pg;
  pg.statements = {result, result};
  pg.batches = 4;
  pg.message = "canceling statement due to user request";
  pg.error.server.emplace();
  pg.error.server->code = "57014";
  const cn::SqlStreamError postgres(pg);
  EXPECT_EQ(postgres.statements().size(), 2u);
  EXPECT_EQ(postgres.batches(), 4u);
  EXPECT_TRUE(postgres.counts_as_cancellation());
  pg.error.server->code = "42601";
  EXPECT_FALSE(cn::SqlStreamError(pg).counts_as_cancellation());

  auto execution = cn::ExecutionError::failed(cn::EditorEngineKind::sqlite, "Interrupted.", true);
  execution.statements = {result};
  const cn::SqlStreamError sqlite(execution);
  EXPECT_EQ(sqlite.message(), "Interrupted.");
  EXPECT_EQ(sqlite.statements()[0].statement_id, "s1");
  EXPECT_TRUE(sqlite.counts_as_cancellation());
}

}  // namespace
