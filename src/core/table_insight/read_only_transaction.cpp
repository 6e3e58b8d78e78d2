// The read-only insight transaction; see read_only_transaction.hpp.
#include "core/table_insight/read_only_transaction.hpp"

#include <utility>

namespace orvane::table_insight {

namespace pw = postgres_wire;

namespace {

pw::DriverError abandoned_read() {
  pw::DriverError error;
  error.text = "the read was abandoned";
  return error;
}

}  // namespace

void ReadAbandon::abandon() {
  std::lock_guard lock(mutex_);
  if (abandoned_) return;
  abandoned_ = true;
  if (open_ && client_) client_->send_ignored("ROLLBACK");
  open_ = false;
}

bool ReadAbandon::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

bool ReadAbandon::queue(const std::shared_ptr<pw::Client>& client, bool opens,
                        const std::function<void()>& queue_requests) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return false;
  client_ = client;
  queue_requests();
  if (opens) open_ = true;
  return true;
}

void ReadAbandon::closed() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void ReadAbandon::release() {
  std::lock_guard lock(mutex_);
  if (open_ && !abandoned_ && client_) client_->send_ignored("ROLLBACK");
  open_ = false;
}

std::string read_only_begin_sql(std::uint64_t statement_timeout_ms) {
  return "BEGIN READ ONLY; SET LOCAL statement_timeout = " + std::to_string(statement_timeout_ms);
}

runtime::Task<Result<ReadOnlyTransaction, pw::DriverError>> ReadOnlyTransaction::begin(
    std::shared_ptr<pw::Client> client, std::uint64_t statement_timeout_ms, std::shared_ptr<ReadAbandon> abandon) {
  if (!abandon) abandon = std::make_shared<ReadAbandon>();
  pw::QueuedSimpleQuery beginning;
  const bool queued = abandon->queue(client, true, [&] {
    beginning = client->queue_simple_query(read_only_begin_sql(statement_timeout_ms));
  });
  if (!queued) co_return fail(abandoned_read());
  // From here a dropped task rolls back through the transaction's destructor.
  ReadOnlyTransaction transaction(client, abandon);
  auto answering = std::move(beginning).answer();
  auto begun = co_await std::move(answering);
  if (!begun) co_return fail(std::move(begun).error());
  co_return std::move(transaction);
}

ReadOnlyTransaction::~ReadOnlyTransaction() {
  if (abandon_) abandon_->release();
}

runtime::Task<Result<pw::QueryResult, pw::DriverError>> ReadOnlyTransaction::query(std::string sql,
                                                                                   std::vector<pw::QueryParam> params) {
  if (!abandon_) co_return fail(abandoned_read());
  pw::QueuedQuery querying;
  auto client = client_;
  const bool queued = abandon_->queue(client, true, [&] { querying = client->queue_query(std::move(sql), std::move(params)); });
  if (!queued) co_return fail(abandoned_read());
  auto answering = std::move(querying).answer();
  co_return co_await std::move(answering);
}

runtime::Task<void> ReadOnlyTransaction::finish() {
  if (!abandon_) co_return;
  auto abandon = abandon_;
  auto client = client_;
  pw::QueuedSimpleQuery rolling_back;
  const bool queued = abandon->queue(client, false, [&] { rolling_back = client->queue_simple_query("ROLLBACK"); });
  if (queued) {
    auto answering = std::move(rolling_back).answer();
    [[maybe_unused]] auto ignored = co_await std::move(answering);
  }
  // Only now: a wait dropped before the answer may have kept the ROLLBACK
  // from being written, and the destructor then queues another one.
  abandon->closed();
  abandon_.reset();
}

}  // namespace orvane::table_insight
