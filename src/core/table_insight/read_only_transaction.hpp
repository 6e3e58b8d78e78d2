// The read-only PostgreSQL transaction of insight reads (row counts, row
// version watches): opened with a statement timeout, never committed.
//
//   begin(client, ms)   "BEGIN READ ONLY; SET LOCAL statement_timeout = ms"
//   query(sql, params)  one statement inside the transaction
//   finish()            "ROLLBACK", awaited (its outcome ignored)
//   dropped unfinished  "ROLLBACK" queued on the client at once
//                       (Client::send_ignored), ahead of anything queued
//                       later, so the next user of the connection never
//                       lands inside this transaction
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::table_insight {

class ReadOnlyTransaction {
 public:
  // Fails with the client's error when the server refuses the BEGIN text
  // ("ROLLBACK" is still queued then, in case its SET LOCAL part failed
  // inside an open transaction).
  static runtime::Task<Result<ReadOnlyTransaction, postgres_wire::DriverError>> begin(
      std::shared_ptr<postgres_wire::Client> client, std::uint64_t statement_timeout_ms);

  ReadOnlyTransaction(ReadOnlyTransaction&& other) noexcept;
  ReadOnlyTransaction& operator=(ReadOnlyTransaction&&) = delete;
  ReadOnlyTransaction(const ReadOnlyTransaction&) = delete;
  ReadOnlyTransaction& operator=(const ReadOnlyTransaction&) = delete;
  ~ReadOnlyTransaction();

  // One statement in the transaction: its whole answer or the error.
  runtime::Task<Result<postgres_wire::QueryResult, postgres_wire::DriverError>> query(
      std::string sql, std::vector<postgres_wire::QueryParam> params);

  // Sends "ROLLBACK" and waits for it; its outcome is ignored. Afterwards
  // the transaction is over and dropping it sends nothing.
  runtime::Task<void> finish();

 private:
  explicit ReadOnlyTransaction(std::shared_ptr<postgres_wire::Client> client) : client_(std::move(client)) {}
  std::shared_ptr<postgres_wire::Client> client_;  // null once finished or moved from
};

// "BEGIN READ ONLY; SET LOCAL statement_timeout = {ms}".
std::string read_only_begin_sql(std::uint64_t statement_timeout_ms);

}  // namespace orvane::table_insight
