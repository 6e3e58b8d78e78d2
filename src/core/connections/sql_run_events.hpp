// SqlRunEvents: where the messages of one SQL run go, chosen once when the
// run starts: the run's own streaming channel (compact batches), or
// application-wide window events (the full records). Every run publishes
// result batches and then exactly one of complete, failed or cancelled.
//
// emit_sql_batch is the publication step of PostgreSQL runs: it waits for a
// permit of the job's acknowledgement window and hands the batch to the
// publishing function.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "contracts/sql_run.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/sql_statements/prepared_statement.hpp"

namespace orvane::connections {

class ActiveSqlJob;

// One run message for the window-events route, owning its record.
struct AppRunEvent {
  enum class Kind : std::uint8_t { batch, complete, failed, cancelled };
  Kind kind = Kind::batch;
  std::variant<contracts::SqlQueryBatchEvent, contracts::SqlQueryCompleteEvent, contracts::SqlQueryFailedEvent>
      record;
};

// Emits run events to every window (implemented over the application handle).
class AppRunEvents {
 public:
  virtual ~AppRunEvents() = default;
  virtual Status<> emit_run_event(AppRunEvent event) = 0;
};

// A run's streaming channel: takes one message as compact JSON text.
// Fails when the channel can no longer deliver (window or page gone).
class RunChannel {
 public:
  virtual ~RunChannel() = default;
  virtual Status<> send_json(std::string compact_json) = 0;
};

class SqlRunEvents {
 public:
  static SqlRunEvents app(std::shared_ptr<AppRunEvents> app);
  static SqlRunEvents channel(std::shared_ptr<RunChannel> channel);

  Status<> batch(contracts::SqlQueryBatchEvent event);
  Status<> complete(contracts::SqlQueryCompleteEvent event);
  Status<> failed(contracts::SqlQueryFailedEvent event);
  Status<> cancelled(contracts::SqlQueryCancelledEvent event);

 private:
  std::variant<std::shared_ptr<AppRunEvents>, std::shared_ptr<RunChannel>> route_;
};

// Publishes one batch (for editor runs: SqlRunEvents::batch).
using SqlBatchPublisher = std::function<Status<>(contracts::SqlQueryBatchEvent)>;

// Publishes the rows buffer as the next batch of the statement's result
// set: waits for an acknowledgement permit (while watching the job's
// cancellation), advances `batch_counter`, records the sequence as pending,
// moves the rows out and advances `row_offset`. True when delivered; after
// false the caller publishes nothing more for the run.
runtime::Task<bool> emit_sql_batch(const std::string& job_id, const std::string& generation,
                                   const std::vector<contracts::SqlColumn>& columns, const SqlBatchPublisher& publish,
                                   const PreparedSqlInternalStatement& statement,
                                   std::vector<std::vector<contracts::SqlValue>>& rows, std::uint64_t& row_offset,
                                   std::uint64_t& batch_counter, ActiveSqlJob& job);

}  // namespace orvane::connections
