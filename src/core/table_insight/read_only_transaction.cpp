// The read-only insight transaction; see read_only_transaction.hpp.
#include "core/table_insight/read_only_transaction.hpp"

#include <utility>

namespace orvane::table_insight {

namespace pw = postgres_wire;

std::string read_only_begin_sql(std::uint64_t statement_timeout_ms) {
  return "BEGIN READ ONLY; SET LOCAL statement_timeout = " + std::to_string(statement_timeout_ms);
}

runtime::Task<Result<ReadOnlyTransaction, pw::DriverError>> ReadOnlyTransaction::begin(
    std::shared_ptr<pw::Client> client, std::uint64_t statement_timeout_ms) {
  // Queued at once: when this task is dropped while the BEGIN is in flight,
  // the transaction below already exists and rolls back on its own.
  auto beginning = client->queue_simple_query(read_only_begin_sql(statement_timeout_ms));
  ReadOnlyTransaction transaction(client);
  auto answering = std::move(beginning).answer();
  auto begun = co_await std::move(answering);
  if (!begun) {
    // The server refused the BEGIN text. When only its SET LOCAL failed the
    // transaction is open but aborted: the guard's ROLLBACK still ends it.
    co_return fail(std::move(begun).error());
  }
  co_return std::move(transaction);
}

ReadOnlyTransaction::ReadOnlyTransaction(ReadOnlyTransaction&& other) noexcept : client_(std::move(other.client_)) {}

ReadOnlyTransaction::~ReadOnlyTransaction() {
  if (client_) client_->send_ignored("ROLLBACK");
}

runtime::Task<Result<pw::QueryResult, pw::DriverError>> ReadOnlyTransaction::query(std::string sql,
                                                                                   std::vector<pw::QueryParam> params) {
  if (!client_) {
    pw::DriverError error;
    error.text = "the transaction is over";
    co_return fail(std::move(error));
  }
  auto client = client_;
  auto querying = client->query(std::move(sql), std::move(params));
  co_return co_await std::move(querying);
}

runtime::Task<void> ReadOnlyTransaction::finish() {
  if (!client_) co_return;
  auto client = client_;
  auto rolling_back = client->queue_simple_query("ROLLBACK");
  auto answering = std::move(rolling_back).answer();
  [[maybe_unused]] auto ignored = co_await std::move(answering);
  // Only now: a wait dropped before the answer may have kept the ROLLBACK
  // from being written, and the destructor then queues another one.
  client_.reset();
}

}  // namespace orvane::table_insight
