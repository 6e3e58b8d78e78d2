// The simple-query exchange: Query, then for each statement RowDescription,
// DataRow*, CommandComplete (or EmptyQueryResponse, or ErrorResponse, after
// which the server skips the rest), and finally ReadyForQuery. Sans I/O, like
// every exchange (action.hpp); rows are handed out one at a time, so a
// caller can stop reading (back-pressure) between two rows.
//
//   initial --> awaiting            [resume: write Query]
//   awaiting --T/D/C/I/E/N/A--> awaiting  [resume: yields one event]
//   awaiting --Z--> done            [resume: done, connection clean]
//   any --bad frame, COPY, transport error--> done (failure)
//
// A failure (done with a WireFailure) means the stream is no longer in a
// known state: the connection must be closed, never lent again. A statement's
// ErrorResponse is not a failure of the exchange: it is yielded as an event
// and the exchange still ends at ReadyForQuery with a clean connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/postgres_wire/action.hpp"
#include "core/postgres_wire/backend_messages.hpp"

namespace orvane::postgres_wire {

enum class QueryEvent : std::uint8_t {
  none,             // no event: perform `action`
  columns,          // a statement returns rows: columns() describes them
  row,              // one row: row() (views valid until the next resume)
  complete,         // a statement finished: command_tag()
  empty_query,      // a statement was empty
  statement_error,  // a statement failed: statement_error(); the rest of the text is skipped
  notice,           // notice() (server text)
  notification,     // notification() (LISTEN/NOTIFY)
};

struct QueryStep {
  QueryEvent event = QueryEvent::none;
  Action action;  // meaningful only when event is none
};

struct Column {
  std::string name;  // server text
  std::uint32_t table_oid = 0;
  std::int16_t column_number = 0;
  std::uint32_t type_oid = 0;
  std::int16_t type_size = 0;
  std::int32_t type_modifier = 0;
  std::int16_t format = 0;  // 0 text, 1 binary
};

struct Notification {
  std::uint32_t process_id = 0;
  std::string channel;
  std::string payload;
};

class SimpleQueryExchange {
 public:
  SimpleQueryExchange(std::string sql, FrameLimits limits = {});

  [[nodiscard]] QueryStep resume(InputBuffer& input, WireError transport_error = WireError::none);

  const std::vector<Column>& columns() const { return columns_; }
  const DataRow& row() const { return row_; }
  const std::string& command_tag() const { return command_tag_; }
  const ServerMessage& statement_error() const { return server_message_; }
  const ServerMessage& notice() const { return server_message_; }
  const Notification& notification() const { return notification_; }
  // ParameterStatus messages seen during the exchange (e.g. after SET).
  const std::map<std::string, std::string>& parameter_changes() const { return parameter_changes_; }
  // Valid once done without failure.
  TransactionStatus transaction_status() const { return status_; }

 private:
  enum class State : std::uint8_t { initial, awaiting, done };
  QueryStep failed(WireError code);
  static QueryStep yield(QueryEvent event) { return {event, Action{}}; }

  std::string sql_;
  FrameLimits limits_;
  State state_ = State::initial;
  std::size_t pending_consume_ = 0;  // bytes of the frame the last event still points into
  bool in_rows_ = false;             // between RowDescription and the statement's end
  std::vector<Column> columns_;
  DataRow row_;
  std::string command_tag_;
  ServerMessage server_message_;
  Notification notification_;
  std::map<std::string, std::string> parameter_changes_;
  TransactionStatus status_ = TransactionStatus::idle;
};

}  // namespace orvane::postgres_wire
