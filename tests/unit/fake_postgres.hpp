// A stand-in PostgreSQL client for the connection manager's unit tests (the
// wire client is not part of this build): it records batches, answers
// queries through a handler, can be closed, and can hold a query until the
// test lets it go.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/connections/postgres_client.hpp"
#include "core/runtime/semaphore.hpp"

namespace orvane::connections::test_support {

class FakePostgresClient : public PostgresClient {
 public:
  using Handler = std::function<Result<std::vector<PostgresRow>>(const std::string&, const std::vector<PostgresParam>&)>;
  using TypesHandler = std::function<Result<std::vector<PostgresType>>(const std::string&)>;

  bool is_closed() const override { return closed.load(); }

  runtime::Task<Status<>> simple_batch(std::string sql) override {
    {
      std::lock_guard lock(mutex);
      batches.push_back(sql);
    }
    if (batch_stall) {
      auto permit = co_await batch_stall->acquire();
      (void)permit;
    }
    if (fail_batches.load()) {
      if (close_on_failed_batch.load()) closed = true;
      co_return fail(CommandError(CommandErrorCode::sql_execution_failed, "rejected"));
    }
    co_return ok();
  }

  runtime::Task<Result<std::vector<PostgresRow>>> query(std::string sql, std::vector<PostgresParam> params) override {
    {
      std::lock_guard lock(mutex);
      queries.push_back(sql);
      query_params.push_back(params);
    }
    if (stall) {
      auto permit = co_await stall->acquire();
      (void)permit;
    }
    if (!handler) co_return fail(CommandError(CommandErrorCode::sql_execution_failed, "no handler"));
    co_return handler(sql, params);
  }

  // Answers through types_handler; records the prepared text.
  runtime::Task<Result<std::vector<PostgresType>>> parameter_types(std::string sql) override {
    {
      std::lock_guard lock(mutex);
      prepared.push_back(sql);
    }
    if (!types_handler) co_return fail(CommandError(CommandErrorCode::sql_execution_failed, "no types handler"));
    co_return types_handler(sql);
  }

  std::vector<std::string> batches_now() {
    std::lock_guard lock(mutex);
    return batches;
  }
  std::vector<std::string> queries_now() {
    std::lock_guard lock(mutex);
    return queries;
  }

  std::atomic<bool> closed{false};
  std::atomic<bool> fail_batches{false};
  // A failing batch also closes the connection (a lost connection rather
  // than a server refusal).
  std::atomic<bool> close_on_failed_batch{false};
  // When set, each batch waits for a permit first.
  std::shared_ptr<runtime::Semaphore> batch_stall;
  Handler handler;
  TypesHandler types_handler;
  // When set, each query waits for a permit first.
  std::shared_ptr<runtime::Semaphore> stall;
  std::mutex mutex;
  std::vector<std::string> batches;
  std::vector<std::string> queries;
  std::vector<std::vector<PostgresParam>> query_params;  // beside queries
  std::vector<std::string> prepared;                      // texts given to parameter_types
};

// A prepared connection over `client`; aborting its task closes the client.
inline PreparedPostgresConnection fake_prepared(const std::shared_ptr<FakePostgresClient>& client,
                                                std::int32_t pid = 4242) {
  PreparedPostgresConnection prepared;
  prepared.client = client;
  prepared.task = ConnectionTask([client] { client->closed = true; });
  prepared.backend_pid = pid;
  prepared.backend_start = "2026-01-01 00:00:00+00";
  prepared.summary.engine = "postgresql";
  return prepared;
}

inline Result<std::vector<PostgresRow>> one_cell(std::optional<std::string> value) {
  std::vector<PostgresRow> rows;
  rows.push_back(PostgresRow{std::move(value)});
  return rows;
}

}  // namespace orvane::connections::test_support
