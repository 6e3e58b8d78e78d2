// The controls of a running SQL job against a real connection manager: the
// acknowledgement window of batch publication (never more than three
// batches unacknowledged, one permit back per pending sequence, a closed
// window wakes a waiting publisher), a publication that fails, and cancel_sql
// in every state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "connection_test_support.hpp"
#include "core/connections/sql_run_events.hpp"

namespace {

namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace rt = orvane::runtime;
using cn::SqlJobState;
using cn::test_support::add_job;
using cn::test_support::run;
using ct::SqlValue;

// The state a runner lends to each publication, and what was published.
struct Publisher {
  std::shared_ptr<cn::ActiveSqlJob> job;
  // The task keeps references to everything it is given.
  const std::string job_id = "job";
  std::vector<ct::SqlColumn> columns = {ct::SqlColumn{"id", std::string("integer"), 23u, std::nullopt}};
  orvane::PreparedSqlInternalStatement statement;
  std::vector<std::vector<SqlValue>> rows;
  std::uint64_t row_offset = 0;
  std::uint64_t counter = 0;

  std::mutex mutex;
  std::vector<ct::SqlQueryBatchEvent> published;
  int fail_from = 0;  // the publication number (from 1) that starts failing; 0: none
  cn::SqlBatchPublisher publish = [this](ct::SqlQueryBatchEvent event) -> orvane::Status<> {
    std::lock_guard lock(mutex);
    if (fail_from != 0 && static_cast<int>(published.size()) + 1 >= fail_from) {
      return orvane::fail(orvane::CommandError(orvane::CommandErrorCode::sql_execution_failed, "channel closed"));
    }
    published.push_back(std::move(event));
    return orvane::ok();
  };

  explicit Publisher(std::shared_ptr<cn::ActiveSqlJob> job_in) : job(std::move(job_in)) {
    statement.statement_id = "stmt";
    statement.start_offset = 4;
    statement.end_offset = 19;
  }

  void fill(std::size_t count) {
    for (std::size_t row = 0; row < count; ++row) rows.push_back({SqlValue::number_value(std::to_string(row))});
  }
  std::future<bool> emit() {
    return rt::test_support::start(
        cn::emit_sql_batch(job_id, job->generation, columns, publish, statement, rows, row_offset, counter, *job));
  }
  std::vector<std::uint64_t> sequences() {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> out;
    for (const auto& event : published) out.push_back(event.sequence);
    return out;
  }
  std::set<std::uint64_t> pending() {
    auto held = run(job->outstanding.mutex.lock());
    return job->outstanding.sequences;
  }
};

bool still_waiting(std::future<bool>& future) {
  return future.wait_for(std::chrono::milliseconds(150)) == std::future_status::timeout;
}

ct::AckSqlQueryBatchRequest ack(std::string job_id, std::string generation, std::uint64_t sequence) {
  return {std::nullopt, std::move(job_id), std::move(generation), std::nullopt, std::nullopt, sequence};
}

TEST(SqlBatchWindow, three_batches_go_out_then_each_acknowledgement_lets_exactly_one_more) {
  cn::ConnectionManager manager;
  auto job = add_job(manager, "job");
  Publisher publisher(job);
  for (int batch = 0; batch < 3; ++batch) {
    publisher.fill(1000);
    auto sent = publisher.emit();
    ASSERT_TRUE(rt::test_support::outcome(sent));
  }
  EXPECT_EQ(publisher.sequences(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(publisher.pending(), (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(job->acknowledgements->available(), 0u);

  publisher.fill(1000);
  auto fourth = publisher.emit();
  ASSERT_TRUE(still_waiting(fourth));
  // Waiting leaves the buffer and the counter alone.
  EXPECT_EQ(publisher.rows.size(), 1000u);
  EXPECT_EQ(publisher.counter, 3u);

  // Acknowledgements that change nothing: another generation, an unknown
  // job, a sequence never sent.
  run(manager.acknowledge_sql_query_batch(ack("job", "another generation", 2)));
  run(manager.acknowledge_sql_query_batch(ack("other job", job->generation, 2)));
  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 99)));
  EXPECT_TRUE(still_waiting(fourth));

  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 2)));
  ASSERT_TRUE(rt::test_support::outcome(fourth));
  EXPECT_EQ(publisher.sequences(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(publisher.pending(), (std::set<std::uint64_t>{1, 3, 4}));

  // The same sequence again returns nothing.
  publisher.fill(1);
  auto fifth = publisher.emit();
  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 2)));
  EXPECT_TRUE(still_waiting(fifth));

  // Acknowledging everything never opens the window past three.
  for (std::uint64_t sequence = 1; sequence <= 5; ++sequence) {
    run(manager.acknowledge_sql_query_batch(ack("job", job->generation, sequence)));
    run(manager.acknowledge_sql_query_batch(ack("job", job->generation, sequence)));
  }
  ASSERT_TRUE(rt::test_support::outcome(fifth));
  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 5)));
  EXPECT_TRUE(publisher.pending().empty());
  EXPECT_EQ(job->acknowledgements->available(), 3u);
}

TEST(SqlBatchWindow, batches_carry_the_statement_and_offsets_and_keep_the_buffer_capacity) {
  cn::ConnectionManager manager;
  auto job = add_job(manager, "job");
  Publisher publisher(job);
  publisher.fill(1000);
  auto first = publisher.emit();
  ASSERT_TRUE(rt::test_support::outcome(first));
  EXPECT_TRUE(publisher.rows.empty());
  EXPECT_GE(publisher.rows.capacity(), 1000u);
  EXPECT_EQ(publisher.row_offset, 1000u);
  publisher.fill(10);
  auto second = publisher.emit();
  ASSERT_TRUE(rt::test_support::outcome(second));
  EXPECT_EQ(publisher.row_offset, 1010u);

  std::lock_guard lock(publisher.mutex);
  ASSERT_EQ(publisher.published.size(), 2u);
  const auto& batch = publisher.published[0];
  EXPECT_EQ(batch.protocol_version, 2u);
  EXPECT_EQ(batch.job_id, "job");
  EXPECT_EQ(batch.generation, job->generation);
  EXPECT_EQ(batch.statement_id, "stmt");
  EXPECT_EQ(batch.result_set_id, "stmt:result-1");
  EXPECT_EQ(batch.sequence, 1u);
  EXPECT_EQ(batch.row_offset, 0u);
  EXPECT_EQ(batch.start_offset, 4u);
  EXPECT_EQ(batch.end_offset, 19u);
  EXPECT_EQ(batch.columns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(batch.column_metadata, publisher.columns);
  ASSERT_EQ(batch.values.size(), 1000u);
  EXPECT_EQ(batch.values[999][0], SqlValue::number_value("999"));
  EXPECT_EQ(publisher.published[1].row_offset, 1000u);
  EXPECT_EQ(publisher.published[1].sequence, 2u);
}

TEST(SqlBatchWindow, a_closed_window_wakes_the_waiting_publisher_and_refuses_later_ones) {
  cn::ConnectionManager manager;
  auto job = add_job(manager, "job");
  Publisher publisher(job);
  for (int batch = 0; batch < 3; ++batch) {
    publisher.fill(5);
    auto sent = publisher.emit();
    ASSERT_TRUE(rt::test_support::outcome(sent));
  }
  publisher.fill(5);
  auto waiting = publisher.emit();
  ASSERT_TRUE(still_waiting(waiting));

  ASSERT_TRUE(run(job->transition(SqlJobState::running)));
  EXPECT_EQ(run(manager.cancel_sql({"job", job->generation})), ct::CancelSqlResult{true});
  EXPECT_FALSE(rt::test_support::outcome(waiting));
  // Nothing of the held batch moved.
  EXPECT_EQ(publisher.rows.size(), 5u);
  EXPECT_EQ(publisher.counter, 3u);
  EXPECT_EQ(publisher.row_offset, 15u);

  // Later publications give up at once; acknowledgements change nothing.
  auto later = publisher.emit();
  EXPECT_FALSE(rt::test_support::outcome(later));
  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 1)));
  EXPECT_EQ(publisher.pending(), (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(job->acknowledgements->available(), 0u);
}

TEST(SqlBatchWindow, a_failed_publication_rolls_its_sequence_back_and_closes_the_window) {
  cn::ConnectionManager manager;
  auto job = add_job(manager, "job");
  Publisher publisher(job);
  publisher.fail_from = 2;
  publisher.fill(3);
  auto first = publisher.emit();
  ASSERT_TRUE(rt::test_support::outcome(first));
  publisher.fill(3);
  auto second = publisher.emit();
  EXPECT_FALSE(rt::test_support::outcome(second));
  EXPECT_EQ(publisher.counter, 2u);
  EXPECT_EQ(publisher.row_offset, 3u);
  EXPECT_TRUE(publisher.rows.empty());  // the rows went with the batch
  EXPECT_EQ(publisher.pending(), (std::set<std::uint64_t>{1}));
  EXPECT_TRUE(job->acknowledgements->is_closed());
  // The first batch's late acknowledgement is ignored.
  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 1)));
  EXPECT_EQ(publisher.pending(), (std::set<std::uint64_t>{1}));
  publisher.fill(1);
  auto third = publisher.emit();
  EXPECT_FALSE(rt::test_support::outcome(third));
  EXPECT_EQ(publisher.sequences(), (std::vector<std::uint64_t>{1}));
}

// Publishers and acknowledgements on many threads at once: every batch is
// published exactly once, in sequence, and no more than three are ever out.
TEST(SqlBatchWindow, concurrent_acknowledgements_never_open_the_window_past_three) {
  cn::ConnectionManager manager;
  auto job = add_job(manager, "job");
  Publisher publisher(job);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> most_out{0};
  std::thread acknowledger([&] {
    std::uint64_t next = 1;
    while (!done.load()) {
      const auto pending = publisher.pending();
      most_out.store(std::max(most_out.load(), pending.size()));
      if (pending.count(next) != 0) {
        // Twice, from two threads: only one may count.
        auto again = std::async(std::launch::async, [&] {
          run(manager.acknowledge_sql_query_batch(ack("job", job->generation, next)));
        });
        run(manager.acknowledge_sql_query_batch(ack("job", job->generation, next)));
        again.get();
        ++next;
      }
      std::this_thread::yield();
    }
  });
  for (int batch = 0; batch < 200; ++batch) {
    publisher.fill(2);
    auto sent = publisher.emit();
    ASSERT_TRUE(rt::test_support::outcome(sent)) << batch;
    EXPECT_LE(3u - job->acknowledgements->available(), 3u);
  }
  done.store(true);
  acknowledger.join();
  const auto sequences = publisher.sequences();
  ASSERT_EQ(sequences.size(), 200u);
  for (std::uint64_t index = 0; index < sequences.size(); ++index) EXPECT_EQ(sequences[index], index + 1);
  EXPECT_LE(most_out.load(), 3u);
  EXPECT_LE(job->acknowledgements->available(), 3u);
}

TEST(CancelSql, answers_and_effects_in_every_state) {
  cn::ConnectionManager manager;
  EXPECT_EQ(run(manager.cancel_sql({"job", "g"})), ct::CancelSqlResult{false});  // empty map

  auto job = add_job(manager, "job");
  // Unknown job, another generation: nothing changes.
  EXPECT_EQ(run(manager.cancel_sql({"other", job->generation})), ct::CancelSqlResult{false});
  EXPECT_EQ(run(manager.cancel_sql({"job", job->generation + "x"})), ct::CancelSqlResult{false});
  EXPECT_EQ(job->state_now(), SqlJobState::pending);
  EXPECT_FALSE(job->cancellation.is_cancelled());
  EXPECT_FALSE(job->acknowledgements->is_closed());

  // Before the run task started, and again: both answer running.
  EXPECT_EQ(run(manager.cancel_sql({"job", job->generation})), ct::CancelSqlResult{true});
  EXPECT_EQ(job->state_now(), SqlJobState::cancelling);
  EXPECT_TRUE(job->cancellation.is_cancelled());
  EXPECT_TRUE(job->acknowledgements->is_closed());
  EXPECT_EQ(run(manager.cancel_sql({"job", job->generation})), ct::CancelSqlResult{true});
  EXPECT_EQ(job->state_now(), SqlJobState::cancelling);

  // A streaming job.
  auto streaming = add_job(manager, "streaming");
  ASSERT_TRUE(run(streaming->transition(SqlJobState::running)));
  EXPECT_EQ(run(manager.cancel_sql({"streaming", streaming->generation})), ct::CancelSqlResult{true});
  EXPECT_EQ(streaming->state_now(), SqlJobState::cancelling);

  // Ended jobs still registered answer not running and stay as they are.
  for (const auto final_state : {SqlJobState::cancelled, SqlJobState::completed, SqlJobState::failed}) {
    auto ended = add_job(manager, "ended");
    ASSERT_TRUE(run(ended->transition(final_state)));
    EXPECT_EQ(run(manager.cancel_sql({"ended", ended->generation})), ct::CancelSqlResult{false});
    EXPECT_EQ(ended->state_now(), final_state);
    EXPECT_FALSE(ended->cancellation.is_cancelled());
    EXPECT_FALSE(ended->acknowledgements->is_closed());
  }
  // A job the run task removed is unknown.
  run(manager.remove_running_job("streaming"));
  EXPECT_EQ(run(manager.cancel_sql({"streaming", streaming->generation})), ct::CancelSqlResult{false});
}

// A job dropped by everything else while a publisher waits on its window:
// the publisher's own handle on the window keeps the wait sound, and the
// close still wakes it.
TEST(SqlBatchWindow, the_window_outlives_the_map_entry_of_a_waiting_publisher) {
  cn::ConnectionManager manager;
  auto job = add_job(manager, "job");
  Publisher publisher(job);
  for (int batch = 0; batch < 3; ++batch) {
    publisher.fill(1);
    auto sent = publisher.emit();
    ASSERT_TRUE(rt::test_support::outcome(sent));
  }
  publisher.fill(1);
  auto waiting = publisher.emit();
  ASSERT_TRUE(still_waiting(waiting));
  run(manager.remove_running_job("job"));
  // The acknowledgement now finds no job and frees nothing.
  run(manager.acknowledge_sql_query_batch(ack("job", job->generation, 1)));
  EXPECT_TRUE(still_waiting(waiting));
  job->acknowledgements->close();
  EXPECT_FALSE(rt::test_support::outcome(waiting));
}

}  // namespace
