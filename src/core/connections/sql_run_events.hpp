// SqlRunEvents: where the messages of one SQL run go, chosen once when the
// run starts: the run's own streaming channel (compact batches), or
// application-wide window events (the full records). Every run publishes
// result batches and then exactly one of complete, failed or cancelled.
//
// Channel messages are compact JSON text {"event": name, "payload": ...},
// name one of "batch", "complete", "failed", "cancelled". A batch's payload
// is the CompactSqlBatch form: the batch record's keys up to "columnMetadata",
// then "kinds" (one letter per column: "t" text, "n" number, "j" json; a
// column's kind is that of its first text, number or json cell in the batch,
// "t" when it has none) and "cells", where a cell of its column's kind is a
// bare JSON string, another string cell {"t"|"n"|"j": text}, an unavailable
// cell {"u": reason}, null and booleans as themselves. A cell past the end
// of "kinds" counts as kind "t". Outcome payloads are the records as the
// window events carry them.
//
// Window events: "sql-query-batch", "sql-query-complete",
// "sql-query-failed", "sql-query-cancelled", each with the record's JSON.
//
// emit_sql_batch is the publication step of PostgreSQL runs: it waits for a
// permit of the job's acknowledgement window and hands the batch to the
// publishing function. The window (ActiveSqlJob::acknowledgements) lets at
// most its size of batches be published and not yet acknowledged;
// acknowledge_sql_query_batch gives one permit back per pending sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// The compact view of one batch for the channel route. Copies nothing but
// the kind letters: the batch must outlive the view.
class CompactSqlBatch {
 public:
  explicit CompactSqlBatch(const contracts::SqlQueryBatchEvent& batch);

  const contracts::SqlQueryBatchEvent& batch() const { return *batch_; }
  // One ASCII letter per column name.
  const std::string& kinds() const { return kinds_; }
  // Appends the payload object.
  void write_json(std::string& out) const;

 private:
  const contracts::SqlQueryBatchEvent* batch_;
  std::string kinds_;
};

// One channel message; refers to its content, which must outlive it.
class SqlRunMessage {
 public:
  enum class Kind : std::uint8_t { batch, complete, failed, cancelled };

  static SqlRunMessage batch(const CompactSqlBatch& batch) { return SqlRunMessage(Kind::batch, &batch); }
  static SqlRunMessage complete(const contracts::SqlQueryCompleteEvent& record) {
    return SqlRunMessage(Kind::complete, &record);
  }
  static SqlRunMessage failed(const contracts::SqlQueryFailedEvent& record) {
    return SqlRunMessage(Kind::failed, &record);
  }
  static SqlRunMessage cancelled(const contracts::SqlQueryCancelledEvent& record) {
    return SqlRunMessage(Kind::cancelled, &record);
  }

  Kind kind() const { return kind_; }
  // The message as compact JSON text, written into one growing buffer. Never
  // fails: text that is not valid UTF-8 is written with replacement
  // characters.
  std::string to_json() const;

 private:
  using Content = std::variant<const CompactSqlBatch*, const contracts::SqlQueryCompleteEvent*,
                               const contracts::SqlQueryFailedEvent*>;
  SqlRunMessage(Kind kind, Content content) : kind_(kind), content_(content) {}
  Kind kind_;
  Content content_;
};

// The window event name of a run event ("sql-query-batch", ...).
std::string_view app_run_event_name(AppRunEvent::Kind kind);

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
// set: waits for an acknowledgement permit (no time limit; a closed window
// ends the wait), advances `batch_counter`, moves the rows out (the buffer
// keeps their count as capacity), records the sequence as pending before
// publishing, and on delivery keeps the permit taken and advances
// `row_offset`. True when delivered. False when the window was closed (the
// buffer, counter and offset are untouched) or the publication failed (the
// sequence is no longer pending, the window is closed and the rows are
// dropped); after false the caller publishes nothing more for the run.
runtime::Task<bool> emit_sql_batch(const std::string& job_id, const std::string& generation,
                                   const std::vector<contracts::SqlColumn>& columns, const SqlBatchPublisher& publish,
                                   const PreparedSqlInternalStatement& statement,
                                   std::vector<std::vector<contracts::SqlValue>>& rows, std::uint64_t& row_offset,
                                   std::uint64_t& batch_counter, ActiveSqlJob& job);

}  // namespace orvane::connections
