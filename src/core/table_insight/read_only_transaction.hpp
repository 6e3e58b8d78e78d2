// The read-only PostgreSQL transaction of insight reads (row counts, row
// version watches, table previews): opened with a statement timeout, never
// committed.
//
//   begin(client, ms)   "BEGIN READ ONLY; SET LOCAL statement_timeout = ms"
//   query(sql, params)  one statement inside the transaction
//   finish()            "ROLLBACK", awaited (its outcome ignored)
//   dropped unfinished  "ROLLBACK" queued on the client at once
//                       (Client::send_ignored)
//
// A rollback is always queued on the connection before the read lets go of
// it: when the transaction is dropped (its task destroyed), or when the
// caller abandons the read through its ReadAbandon (a time limit that does
// not wait for the task to unwind). After abandon() the read queues nothing
// more, so the rollback is ahead of anything the next user of the
// connection sends and never lands inside that user's transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/postgres_wire/client.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::table_insight {

// How a caller gives a running read up; shared by the caller and the read.
// Thread-safe.
class ReadAbandon {
 public:
  // The caller's side: from now on the read queues nothing more; when it
  // may hold an open transaction, "ROLLBACK" is queued at once. Call it
  // before releasing the connection's locks. Idempotent.
  void abandon();
  bool abandoned() const;

  // The read's side. Runs `queue_requests` (which queues on `client`) unless
  // the read was abandoned; false when it was. `opens`: a transaction may be
  // open from then on.
  bool queue(const std::shared_ptr<postgres_wire::Client>& client, bool opens,
             const std::function<void()>& queue_requests);
  // The transaction was ended (its ROLLBACK answered) or never opened.
  void closed();
  // The read is going away: "ROLLBACK" when a transaction may be open.
  void release();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<postgres_wire::Client> client_;
  bool open_ = false;
  bool abandoned_ = false;
};

class ReadOnlyTransaction {
 public:
  // Fails with the client's error when the server refuses the BEGIN text
  // ("ROLLBACK" is still queued then, in case its SET LOCAL part failed
  // inside an open transaction), or when `abandon` was already used
  // (a DriverError with only its text set).
  static runtime::Task<Result<ReadOnlyTransaction, postgres_wire::DriverError>> begin(
      std::shared_ptr<postgres_wire::Client> client, std::uint64_t statement_timeout_ms,
      std::shared_ptr<ReadAbandon> abandon = nullptr);

  ReadOnlyTransaction(ReadOnlyTransaction&& other) noexcept = default;
  ReadOnlyTransaction& operator=(ReadOnlyTransaction&&) = delete;
  ReadOnlyTransaction(const ReadOnlyTransaction&) = delete;
  ReadOnlyTransaction& operator=(const ReadOnlyTransaction&) = delete;
  ~ReadOnlyTransaction();

  // One statement in the transaction: its whole answer or the error (an
  // abandoned read fails without sending anything).
  runtime::Task<Result<postgres_wire::QueryResult, postgres_wire::DriverError>> query(
      std::string sql, std::vector<postgres_wire::QueryParam> params);

  // Sends "ROLLBACK" and waits for it; its outcome is ignored. Afterwards
  // the transaction is over and dropping it sends nothing.
  runtime::Task<void> finish();

 private:
  ReadOnlyTransaction(std::shared_ptr<postgres_wire::Client> client, std::shared_ptr<ReadAbandon> abandon)
      : client_(std::move(client)), abandon_(std::move(abandon)) {}
  std::shared_ptr<postgres_wire::Client> client_;
  std::shared_ptr<ReadAbandon> abandon_;  // null once finished or moved from
};

// "BEGIN READ ONLY; SET LOCAL statement_timeout = {ms}".
std::string read_only_begin_sql(std::uint64_t statement_timeout_ms);

}  // namespace orvane::table_insight
