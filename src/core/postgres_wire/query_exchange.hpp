// The answer side of one request on an open connection, sans I/O. The
// connection's driver writes a request's bytes (encode_request) and hands
// every frame of its answer, in order, to that request's QueryAnswer; the
// answer says whether more frames belong to it, and passes what it reads to
// an AnswerSink. NoticeResponse, NotificationResponse and ParameterStatus
// can arrive at any time and are the driver's own: they never reach here.
//
// Answers per kind (after an ErrorResponse the server skips to ReadyForQuery):
//
//   simple             (T D* C | C | I | E)* ... Z          (CopyOut data skipped)
//   extended           1 2 (T | n) D* (C | I | s) Z
//   describe_statement 1 t (T | n) Z
//
//   awaiting --frame of the answer--> awaiting   [QueryAnswer::on_frame: more]
//   awaiting --ReadyForQuery--> done             [QueryAnswer::on_frame: done]
//   awaiting --bad or out-of-place frame--> failed (the stream is lost:
//                                                 close the connection)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/postgres_wire/simple_query.hpp"
#include "core/postgres_wire/wire_error.hpp"
#include "core/result.hpp"

namespace orvane::postgres_wire {

enum class AnswerKind : std::uint8_t { simple, extended, describe_statement };

// Where an answer's content goes. Row bodies are views into the frame,
// valid only during the call.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void on_parameter_types(std::vector<std::uint32_t> /*type_oids*/) {}
  virtual void on_columns(std::vector<Column> /*columns*/) {}
  // A DataRow body; a row that does not match the columns is refused.
  [[nodiscard]] virtual Status<WireError> on_row(Bytes /*body*/, std::size_t /*column_count*/) { return ok(); }
  virtual void on_complete(std::string_view /*tag*/) {}
  virtual void on_empty_query() {}
  virtual void on_statement_error(ServerMessage /*error*/) {}
};

enum class AnswerState : std::uint8_t { more, done, failed };

struct AnswerStep {
  AnswerState state = AnswerState::more;
  WireError failure = WireError::none;  // when failed
};

class QueryAnswer {
 public:
  explicit QueryAnswer(AnswerKind kind) : kind_(kind) {}

  [[nodiscard]] AnswerStep on_frame(const Frame& frame, AnswerSink& sink);

  AnswerKind kind() const { return kind_; }
  // Valid once done.
  TransactionStatus status() const { return status_; }
  // Whether the server reported an ErrorResponse for this request.
  bool had_error() const { return had_error_; }

 private:
  AnswerStep fail(WireError code) {
    finished_ = true;
    return {AnswerState::failed, code};
  }

  AnswerKind kind_;
  // Extended and describe: how many of the fixed messages (1, 2/t, T/n)
  // arrived; simple: unused.
  int stage_ = 0;
  bool in_rows_ = false;
  bool in_copy_out_ = false;
  bool had_error_ = false;
  bool finished_ = false;
  std::size_t column_count_ = 0;
  TransactionStatus status_ = TransactionStatus::idle;
};

// The bytes of a request: Query for simple; Parse, Bind, Describe portal,
// Execute, Sync for extended; Parse, Describe statement, Sync for describe.
[[nodiscard]] Result<std::vector<std::uint8_t>, WireError> encode_request(AnswerKind kind, std::string_view sql,
                                                                         const std::vector<QueryParam>& params);

// DataRow parsing without a vector per row: checks the layout and the
// column count, then appends the cells to `batch`.
[[nodiscard]] Status<WireError> append_data_row(Bytes body, std::size_t column_count, RowBatch& batch);
// The same into owned text cells.
[[nodiscard]] Result<TextRow, WireError> text_data_row(Bytes body, std::size_t column_count);

// Schema and name of a built-in type (all in pg_catalog), or none.
std::optional<std::string_view> builtin_type_name(std::uint32_t oid);
// Every entry of the built-in table, for tests.
std::vector<std::pair<std::uint32_t, std::string_view>> builtin_type_table();

}  // namespace orvane::postgres_wire
