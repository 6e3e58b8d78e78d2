// The wire client over Asio; see client.hpp.
//
// One Connection per socket, on its own strand. The driver is two
// coroutines on that strand: the writer takes queued requests, moves them
// to `in_flight_` and writes their bytes in one go (so back-to-back requests
// are pipelined); the reader reads the socket in large chunks, takes the
// frames that are not part of any answer (notices, notifications,
// parameter changes) itself and hands every other frame to the oldest
// request in flight. A request's waiter learns the outcome through a
// channel of its own; a streamed query's batches go through that channel
// too, and when it is full the reader waits, so the socket is not read
// while the reader of the rows lags behind.
#include "core/postgres_wire/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "core/postgres_wire/cancel_exchange.hpp"
#include "core/postgres_wire/frontend_messages.hpp"
#include "core/postgres_wire/query_exchange.hpp"
#include "core/postgres_wire/startup_exchange.hpp"
#include "core/postgres_wire/transport.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"

namespace orvane::postgres_wire {

std::string DriverError::display() const {
  if (server) return server->severity + ": " + server->message;
  return text;
}

namespace detail {
namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 256 * 1024;

// What a request's channel carries. A simple stream also passes its
// other answer messages (complete, empty, error) in order with the rows.
struct Delivery {
  enum class Kind : std::uint8_t { columns, batch, finished, complete, empty_query, statement_error } kind =
      Kind::finished;
  RowBatch batch;
  std::vector<Column> columns;
  std::string tag;
  ServerMessage error;
};
using Channel = asio::experimental::concurrent_channel<void(ErrorCode, Delivery)>;

DriverError abandoned_error() {
  DriverError error;
  error.protocol = WireError::none;
  error.text = "the request was abandoned";
  return error;
}

DriverError statement_failure(ServerMessage message, TransactionStatus status) {
  DriverError error;
  error.protocol = WireError::server_error;
  error.server = std::move(message);
  error.transaction_status = status;
  error.text = "the server reported an error";
  return error;
}

DriverError encode_failure(WireError code) {
  DriverError error;
  error.protocol = code;
  error.text = std::string(describe(code));
  return error;
}

}  // namespace

// One request from the time it is queued until its answer is complete.
class Pending : public AnswerSink {
 public:
  Pending(AnswerKind kind, const Strand& strand, std::size_t capacity) : answer(kind), channel(strand, capacity) {}

  QueryAnswer answer;
  std::vector<std::uint8_t> bytes;
  Channel channel;
  // Set by the waiter that went away; the driver then only drains.
  std::atomic<bool> abandoned{false};
  std::optional<ServerMessage> statement_error;

  void on_statement_error(ServerMessage error) override {
    if (!statement_error) statement_error = std::move(error);
  }

  // Driver side: the answer is complete (ReadyForQuery read).
  virtual asio::awaitable<void> finished() {
    Delivery delivery;
    channel.try_send(ErrorCode(), std::move(delivery));
    co_return;
  }
  // Driver side, after each frame: whether the reader must wait to hand rows over.
  virtual bool wants_flush() const { return false; }
  virtual asio::awaitable<void> flush() { co_return; }

  // Any side: the connection ended before the answer was complete.
  void fail(DriverError error) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) {
        if (statement_error) {
          // A FATAL error before the end: the server's reason is the better one.
          error.server = statement_error;
          error.protocol = WireError::server_error;
        }
        failure_ = std::move(error);
      }
    }
    channel.close();
    channel.cancel();
  }
  std::optional<DriverError> failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  // Waiter side: ends the wait for good; the driver drains what is left.
  void abandon() {
    abandoned = true;
    channel.close();
    // Closing does not wake a send that waits on a full window; cancelling
    // does, so a driver parked there goes back to draining the answer.
    channel.cancel();
  }

 private:
  std::mutex mutex_;
  std::optional<DriverError> failure_;
};

namespace {

class SimplePending final : public Pending {
 public:
  explicit SimplePending(const Strand& strand) : Pending(AnswerKind::simple, strand, 1) {}
  SimpleQueryResult result;
  void on_columns(std::vector<Column> columns) override {
    if (!abandoned) result.messages.emplace_back(QueryColumns{std::move(columns)});
  }
  Status<WireError> on_row(Bytes body, std::size_t column_count) override {
    auto row = text_data_row(body, column_count);
    if (!row) return orvane::fail(row.error());
    if (!abandoned) result.messages.emplace_back(QueryRow{std::move(row).value()});
    return ok();
  }
  void on_complete(std::string_view tag) override {
    if (!abandoned) result.messages.emplace_back(QueryComplete{std::string(tag)});
  }
  void on_empty_query() override {
    if (!abandoned) result.messages.emplace_back(QueryEmpty{});
  }
};

class QueryPending final : public Pending {
 public:
  explicit QueryPending(const Strand& strand) : Pending(AnswerKind::extended, strand, 1) {}
  QueryResult result;
  void on_columns(std::vector<Column> columns) override { result.columns = std::move(columns); }
  Status<WireError> on_row(Bytes body, std::size_t column_count) override {
    auto row = text_data_row(body, column_count);
    if (!row) return orvane::fail(row.error());
    if (!abandoned) result.rows.push_back(std::move(row).value());
    return ok();
  }
  void on_complete(std::string_view tag) override { result.command_tag.assign(tag); }
};

class DescribePending final : public Pending {
 public:
  explicit DescribePending(const Strand& strand) : Pending(AnswerKind::describe_statement, strand, 1) {}
  std::vector<std::uint32_t> type_oids;
  std::vector<Column> columns;
  void on_parameter_types(std::vector<std::uint32_t> oids) override { type_oids = std::move(oids); }
  void on_columns(std::vector<Column> described) override { columns = std::move(described); }
};

}  // namespace

class StreamState final : public Pending {
 public:
  StreamState(const Strand& strand, StreamWindow window)
      : Pending(AnswerKind::extended, strand, std::max<std::size_t>(window.max_batches, 1) + 1), window_(window) {}

  // Driver side -----------------------------------------------------------
  void on_columns(std::vector<Column> columns) override {
    columns_ = std::move(columns);
    filling_.set_column_count(columns_.size());
    columns_pending_ = true;
  }
  Status<WireError> on_row(Bytes body, std::size_t column_count) override {
    if (abandoned) {
      // Still checked, so a malformed row closes the connection either way.
      scratch_.clear();
      scratch_.set_column_count(column_count);
      return append_data_row(body, column_count, scratch_);
    }
    return append_data_row(body, column_count, filling_);
  }
  void on_complete(std::string_view tag) override { command_tag_.assign(tag); }

  bool wants_flush() const override {
    if (columns_pending_) return true;
    return filling_.size() >= window_.batch_rows || filling_.byte_size() >= window_.batch_bytes;
  }
  asio::awaitable<void> flush() override {
    // Deliveries are named before they are awaited: g++ 12 mishandles
    // temporaries inside a co_await expression.
    if (columns_pending_) {
      columns_pending_ = false;
      Delivery columns;
      columns.kind = Delivery::Kind::columns;
      co_await send(std::move(columns));
    }
    if (!filling_.empty()) {
      Delivery delivery;
      delivery.kind = Delivery::Kind::batch;
      delivery.batch = std::move(filling_);
      filling_ = RowBatch();
      filling_.set_column_count(columns_.size());
      co_await send(std::move(delivery));
    }
  }
  asio::awaitable<void> finished() override {
    co_await flush();
    status_ = answer.status();
    Delivery end;
    end.kind = Delivery::Kind::finished;
    co_await send(std::move(end));
  }

  // Waiter side -----------------------------------------------------------
  const std::vector<Column>& columns() const { return columns_; }
  const std::string& command_tag() const { return command_tag_; }
  TransactionStatus status() const { return status_; }
  bool ended = false;

 private:
  asio::awaitable<void> send(Delivery delivery) {
    if (abandoned) co_return;
    // The common case does not suspend; a full window does, and so the
    // reader stops reading the socket.
    if (channel.try_send(ErrorCode(), std::move(delivery))) co_return;
    if (abandoned || !channel.is_open()) co_return;
    auto sent = co_await channel.async_send(ErrorCode(), std::move(delivery), kTuple);
    if (std::get<0>(sent)) abandoned = true;
  }

  StreamWindow window_;
  std::vector<Column> columns_;
  bool columns_pending_ = false;
  RowBatch filling_;
  RowBatch scratch_;
  std::string command_tag_;
  TransactionStatus status_ = TransactionStatus::idle;
};

// A simple Query whose answer is handed to the reader as it arrives. Rows
// collect in one batch buffer; every other message first closes the batch
// being filled, so the reader sees the messages in the server's order.
class SimpleStreamState final : public Pending {
 public:
  SimpleStreamState(const Strand& strand, StreamWindow window)
      : Pending(AnswerKind::simple, strand, std::max<std::size_t>(window.max_batches, 1) + 1), window_(window) {}

  // Driver side -----------------------------------------------------------
  void on_columns(std::vector<Column> columns) override {
    stage_rows();
    filling_.set_column_count(columns.size());
    if (abandoned) return;
    Delivery delivery;
    delivery.kind = Delivery::Kind::columns;
    delivery.columns = std::move(columns);
    outbox_.push_back(std::move(delivery));
  }
  Status<WireError> on_row(Bytes body, std::size_t column_count) override {
    if (abandoned) {
      // Still checked, so a malformed row closes the connection either way.
      scratch_.clear();
      scratch_.set_column_count(column_count);
      return append_data_row(body, column_count, scratch_);
    }
    return append_data_row(body, column_count, filling_);
  }
  void on_complete(std::string_view tag) override {
    stage_rows();
    if (abandoned) return;
    Delivery delivery;
    delivery.kind = Delivery::Kind::complete;
    delivery.tag.assign(tag);
    outbox_.push_back(std::move(delivery));
  }
  void on_empty_query() override {
    stage_rows();
    if (abandoned) return;
    Delivery delivery;
    delivery.kind = Delivery::Kind::empty_query;
    outbox_.push_back(std::move(delivery));
  }
  void on_statement_error(ServerMessage error) override {
    stage_rows();
    if (!abandoned) {
      Delivery delivery;
      delivery.kind = Delivery::Kind::statement_error;
      delivery.error = error;
      outbox_.push_back(std::move(delivery));
    }
    Pending::on_statement_error(std::move(error));
  }

  bool wants_flush() const override {
    if (!outbox_.empty()) return true;
    return filling_.size() >= window_.batch_rows || filling_.byte_size() >= window_.batch_bytes;
  }
  asio::awaitable<void> flush() override {
    if (filling_.size() >= window_.batch_rows || filling_.byte_size() >= window_.batch_bytes) stage_rows();
    while (!outbox_.empty()) {
      // Named before it is awaited: g++ 12 mishandles temporaries inside a
      // co_await expression.
      Delivery delivery = std::move(outbox_.front());
      outbox_.pop_front();
      co_await send(std::move(delivery));
    }
  }
  asio::awaitable<void> finished() override {
    stage_rows();
    co_await flush();
    status_ = answer.status();
    Delivery end;
    end.kind = Delivery::Kind::finished;
    co_await send(std::move(end));
  }

  // Waiter side -----------------------------------------------------------
  TransactionStatus status() const { return status_; }
  bool ended = false;

 private:
  // Moves the rows filled so far into the outbox as one batch.
  void stage_rows() {
    if (filling_.empty()) return;
    const std::size_t columns = filling_.column_count();
    if (!abandoned) {
      Delivery delivery;
      delivery.kind = Delivery::Kind::batch;
      delivery.batch = std::move(filling_);
      outbox_.push_back(std::move(delivery));
    }
    filling_ = RowBatch();
    filling_.set_column_count(columns);
  }

  asio::awaitable<void> send(Delivery delivery) {
    if (abandoned) co_return;
    // The common case does not suspend; a full window does, and so the
    // reader stops reading the socket.
    if (channel.try_send(ErrorCode(), std::move(delivery))) co_return;
    if (abandoned || !channel.is_open()) co_return;
    auto sent = co_await channel.async_send(ErrorCode(), std::move(delivery), kTuple);
    if (std::get<0>(sent)) abandoned = true;
  }

  StreamWindow window_;
  RowBatch filling_;
  RowBatch scratch_;
  std::deque<Delivery> outbox_;
  TransactionStatus status_ = TransactionStatus::idle;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, std::shared_ptr<Transport> transport, InputBuffer input, FrameLimits limits,
             std::map<std::string, std::string> parameters)
      : strand_(std::move(strand)),
        transport_(std::move(transport)),
        input_(std::move(input)),
        limits_(limits),
        wake_(strand_),
        parameters_(std::move(parameters)) {}

  const Strand& strand() const { return strand_; }
  bool is_closed() const { return closed_.load(); }

  std::string parameter(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto found = parameters_.find(std::string(name));
    return found == parameters_.end() ? std::string() : found->second;
  }

  // Any thread: queues the request for the writer. False when closed.
  bool submit(std::shared_ptr<Pending> pending) {
    {
      std::lock_guard lock(mutex_);
      if (closed_.load()) return false;
      queue_.push_back(std::move(pending));
    }
    wake_writer();
    return true;
  }

  // Any thread: ends the connection; waiters fail as closed.
  void abort() {
    closed_.store(true);
    asio::post(strand_, [self = shared_from_this()] { self->close_now(closed_error("the connection was closed")); });
  }

  // Any thread: a request call that has not finished yet (it may still
  // queue requests) keeps the connection from being terminated.
  void add_hold() {
    std::lock_guard lock(mutex_);
    ++holds_;
  }
  void release_hold() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      --holds_;
      wake = holds_ == 0 && terminate_requested_;
    }
    if (wake) wake_writer();
  }

  // Any thread: the last client handle went away.
  void client_dropped() {
    {
      std::lock_guard lock(mutex_);
      terminate_requested_ = true;
    }
    if (!spawned_.load()) {
      abort();
      return;
    }
    wake_writer();
  }

  void start(std::shared_ptr<sql_run_feedback::PostgresNotices> notices) {
    notices_ = std::move(notices);
    spawned_.store(true);
    auto self = shared_from_this();
    asio::co_spawn(strand_, reader(self), asio::detached);
    asio::co_spawn(strand_, writer(self), asio::detached);
    // A client already gone before the driver started: end at once.
    bool terminate = false;
    {
      std::lock_guard lock(mutex_);
      terminate = terminate_requested_;
    }
    if (terminate) wake_writer();
  }

 private:
  void wake_writer() {
    asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
  }

  // Strand only.
  void close_now(const DriverError& error) {
    std::deque<std::shared_ptr<Pending>> queued;
    {
      std::lock_guard lock(mutex_);
      closed_.store(true);
      queued.swap(queue_);
    }
    if (!transport_closed_) {
      transport_closed_ = true;
      transport_->close();
    }
    wake_.cancel();
    for (auto& pending : in_flight_) pending->fail(error);
    in_flight_.clear();
    for (auto& pending : queued) pending->fail(error);
  }

  // `keep_alive` holds the connection for as long as the coroutine runs.
  asio::awaitable<void> writer([[maybe_unused]] std::shared_ptr<Connection> keep_alive) {
    std::vector<std::uint8_t> out;
    while (!closed_.load()) {
      std::deque<std::shared_ptr<Pending>> taken;
      bool terminate = false;
      {
        std::lock_guard lock(mutex_);
        taken.swap(queue_);
        terminate = terminate_requested_ && holds_ == 0;
      }
      if (taken.empty()) {
        if (terminate) {
          const auto bye = encode_terminate();
          ErrorCode ignored;
          co_await transport_->write(asio::buffer(bye), ignored);
          terminate_sent_ = true;
          // The reader ends at the server's close; answers still in flight arrive first.
          if (in_flight_.empty()) close_now(closed_error("the connection was closed"));
          co_return;
        }
        wake_.expires_at(asio::steady_timer::time_point::max());
        ErrorCode ignored;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      out.clear();
      for (auto& pending : taken) {
        // Abandoned before a byte was sent: nothing to drain, so never send it.
        if (pending->abandoned.load()) continue;
        out.insert(out.end(), pending->bytes.begin(), pending->bytes.end());
        pending->bytes.clear();
        pending->bytes.shrink_to_fit();
        in_flight_.push_back(std::move(pending));
      }
      if (out.empty()) continue;
      ErrorCode error;
      co_await transport_->write(asio::buffer(out), error);
      if (error) {
        close_now(io_error_from(error, "write to the server", false));
        co_return;
      }
      if (out.capacity() > kReadChunk) out = std::vector<std::uint8_t>();
    }
  }

  asio::awaitable<void> reader([[maybe_unused]] std::shared_ptr<Connection> keep_alive) {
    std::vector<std::uint8_t> chunk(kReadChunk);
    while (true) {
      const bool going = co_await take_frames();
      if (!going) co_return;
      ErrorCode error;
      const std::size_t count = co_await transport_->read_some(asio::buffer(chunk), error);
      if (error) {
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
          close_now(closed_error("the server closed the connection"));
        } else {
          close_now(io_error_from(error, "read from the server", false));
        }
        co_return;
      }
      input_.append(Bytes(chunk.data(), count));
    }
  }

  // Handles every whole frame buffered; false once the connection is closed.
  asio::awaitable<bool> take_frames() {
    while (!closed_.load()) {
      auto probe = probe_frame(input_.available(), limits_);
      if (!probe) {
        close_now(wire_error(WireFailure{probe.error(), std::nullopt}));
        co_return false;
      }
      if (!probe->frame) co_return true;
      const Frame frame = *probe->frame;
      if (frame.type == 'N' || frame.type == 'A' || frame.type == 'S') {
        const bool taken = take_unsolicited(frame);
        input_.consume(frame.size);
        if (!taken) co_return false;
        continue;
      }
      if (in_flight_.empty()) {
        // Nothing asked: a FATAL error (the server ending the session) or a stray message.
        DriverError error = closed_error("the server ended the session");
        if (frame.type == 'E') {
          auto fields = decode_server_message(frame.body);
          if (fields) {
            error.server = std::move(fields).value();
            error.protocol = WireError::server_error;
          }
        } else {
          error = wire_error(WireFailure{WireError::unexpected_message, std::nullopt});
        }
        input_.consume(frame.size);
        close_now(error);
        co_return false;
      }
      auto pending = in_flight_.front();
      const AnswerStep step = pending->answer.on_frame(frame, *pending);
      input_.consume(frame.size);
      if (step.state == AnswerState::failed) {
        close_now(wire_error(WireFailure{step.failure, std::nullopt}));
        co_return false;
      }
      if (pending->wants_flush()) co_await pending->flush();
      if (step.state == AnswerState::done) {
        in_flight_.pop_front();
        co_await pending->finished();
        if (terminate_pending_close()) co_return false;
      }
    }
    co_return false;
  }

  // After the Terminate went out and the last answer arrived: close.
  bool terminate_pending_close() {
    if (terminate_sent_ && in_flight_.empty()) {
      close_now(closed_error("the connection was closed"));
      return true;
    }
    return false;
  }

  bool take_unsolicited(const Frame& frame) {
    switch (frame.type) {
      case 'N': {
        auto fields = decode_server_message(frame.body);
        if (!fields) {
          close_now(wire_error(WireFailure{fields.error(), std::nullopt}));
          return false;
        }
        if (notices_) {
          sql_run_feedback::PostgresNotice notice;
          notice.severity = fields->severity;
          notice.message = fields->message;
          if (!fields->detail.empty()) notice.detail = fields->detail;
          if (!fields->hint.empty()) notice.hint = fields->hint;
          notices_->push(sql_run_feedback::postgres_notice_text(notice));
        }
        return true;
      }
      case 'A': {
        // LISTEN/NOTIFY is not used: dropped, after checking it is well formed.
        auto notification = decode_notification(frame.body);
        if (!notification) {
          close_now(wire_error(WireFailure{notification.error(), std::nullopt}));
          return false;
        }
        return true;
      }
      default: {
        auto status = decode_parameter_status(frame.body);
        if (!status) {
          close_now(wire_error(WireFailure{status.error(), std::nullopt}));
          return false;
        }
        std::lock_guard lock(mutex_);
        parameters_[std::string(status->name)] = std::string(status->value);
        return true;
      }
    }
  }

  Strand strand_;
  std::shared_ptr<Transport> transport_;
  InputBuffer input_;
  FrameLimits limits_;
  asio::steady_timer wake_;  // strand only
  std::shared_ptr<sql_run_feedback::PostgresNotices> notices_;
  std::deque<std::shared_ptr<Pending>> in_flight_;  // strand only
  bool transport_closed_ = false;                   // strand only
  bool terminate_sent_ = false;                     // strand only

  mutable std::mutex mutex_;  // guards the members below
  std::deque<std::shared_ptr<Pending>> queue_;
  std::map<std::string, std::string> parameters_;
  bool terminate_requested_ = false;
  std::size_t holds_ = 0;

  std::atomic<bool> closed_{false};
  std::atomic<bool> spawned_{false};
};

namespace {

// The waiter's side of one request: abandons it unless it completed.
class WaitGuard {
 public:
  explicit WaitGuard(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  WaitGuard(const WaitGuard&) = delete;
  WaitGuard& operator=(const WaitGuard&) = delete;
  ~WaitGuard() {
    if (pending_ && !done_) pending_->abandon();
  }
  void done() { done_ = true; }

 private:
  std::shared_ptr<Pending> pending_;
  bool done_ = false;
};

// One request call of a Client from its creation until its coroutine ends:
// it owns the connection (the Client may go away meanwhile) and holds off
// the Terminate the last Client's drop asks for, so that a call made before
// the drop still gets its answers, a call with two round trips both.
class RequestHold {
 public:
  explicit RequestHold(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {
    connection_->add_hold();
  }
  RequestHold(RequestHold&&) noexcept = default;
  RequestHold& operator=(RequestHold&&) = delete;
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;
  ~RequestHold() {
    if (connection_) connection_->release_hold();
  }
  Connection& connection() const { return *connection_; }

 private:
  std::shared_ptr<Connection> connection_;
};

// Waits for the request's next delivery. Errors: the connection's failure,
// or "abandoned" when the wait itself was cancelled.
asio::awaitable<Result<Delivery, DriverError>> receive(Pending& pending) {
  // No structured binding here: g++ 12 destroys the bound value twice
  // inside a coroutine.
  auto received = co_await pending.channel.async_receive(kTuple);
  if (!std::get<0>(received)) co_return std::move(std::get<1>(received));
  if (auto failure = pending.failure()) co_return fail(std::move(*failure));
  co_return fail(abandoned_error());
}

DriverError closed_now() { return closed_error("the connection is closed"); }

}  // namespace

// ---- connect ---------------------------------------------------------------

namespace {

struct Connected {
  std::shared_ptr<Connection> connection;
  SessionStart session;
};

asio::awaitable<Result<OpenedConnection, DriverError>> start_session(Strand strand,
                                                                    std::shared_ptr<Transport> transport,
                                                                    std::unique_ptr<Watchdog> watchdog,
                                                                    ConnectOptions options) {
  if (options.tls_mode != TlsMode::disable && !options.tls) {
    DriverError error = closed_error("TLS settings are missing for a connection that may use TLS");
    error.io.reset();
    error.protocol = WireError::none;
    error.tls = TlsFailure::setup;
    transport->close();
    co_return fail(std::move(error));
  }
  StartupConfig config;
  config.user = options.user;
  config.database = options.database;
  config.application_name = options.application_name;
  config.options = options.extra_startup_parameters;
  config.password = std::move(options.password);
  config.tls = options.tls_mode == TlsMode::disable  ? TlsRequest::disable
               : options.tls_mode == TlsMode::prefer ? TlsRequest::prefer
                                                     : TlsRequest::require;
  config.limits = options.limits;
  StartupExchange exchange(std::move(config));
  InputBuffer input;
  auto outcome = co_await run_exchange(*transport, input, exchange, options.tls, options.socket.host_name,
                                       watchdog.get());
  if (watchdog) watchdog->disarm();
  if (!outcome) {
    transport->close();
    DriverError error = std::move(outcome).error();
    if (watchdog && watchdog->fired() && !error.server) error = io_error(IoKind::timed_out, "the connection attempt timed out");
    co_return fail(std::move(error));
  }
  const SessionStart& session = exchange.session();
  OpenedConnection opened;
  opened.tls_in_use = transport->tls();
  opened.channel_bound = session.channel_bound;
  opened.cancel_token.socket = options.socket;
  opened.cancel_token.tls_mode = options.tls_mode;
  if (session.key) {
    opened.cancel_token.process_id = static_cast<std::int32_t>(session.key->process_id);
    opened.cancel_token.secret_key = static_cast<std::int32_t>(session.key->secret_key);
  }
  auto connection =
      std::make_shared<Connection>(strand, std::move(transport), std::move(input), options.limits, session.parameters);
  opened.client = std::make_shared<Client>(connection);
  opened.half = ConnectionHalf(connection);
  co_return opened;
}

// co_spawn hands its value over default-constructed first; Result has no
// default, so the strand-side coroutines answer in an optional.
using MaybeOpened = std::optional<Result<OpenedConnection, DriverError>>;

asio::awaitable<MaybeOpened> connect_on_strand(Strand strand, ConnectOptions options,
                                               std::shared_ptr<AbortLatch> latch) {
  std::unique_ptr<Watchdog> watchdog;
  auto transport = co_await open_tcp(strand, options.socket, watchdog, latch);
  if (!transport) {
    latch->finish();
    co_return MaybeOpened(fail(std::move(transport).error()));
  }
  auto opened = co_await start_session(strand, std::move(transport).value(), std::move(watchdog), std::move(options));
  latch->finish();
  co_return MaybeOpened(std::move(opened));
}

asio::awaitable<MaybeOpened> connect_socket_on_strand(Strand strand, int native_socket, ConnectOptions options,
                                                      std::shared_ptr<AbortLatch> latch) {
  tcp::socket socket(strand);
  ErrorCode error;
  {
    // The protocol family decides how Asio wraps the descriptor.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(native_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(native_socket);
      co_return MaybeOpened(fail(io_error(IoKind::other, "the given socket is not usable")));
    }
    const tcp protocol = address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    socket.assign(protocol, native_socket, error);
  }
  if (error) {
    ::close(native_socket);
    co_return MaybeOpened(fail(io_error(IoKind::other, "the given socket is not usable: " + error.message())));
  }
  configure_socket(socket);
  auto transport = std::make_shared<Transport>(std::move(socket));
  if (latch->fired) {
    transport->close();
    latch->finish();
    co_return MaybeOpened(fail(io_error(IoKind::other, "the connection attempt was abandoned")));
  }
  latch->transport = transport;
  auto watchdog = std::make_unique<Watchdog>(strand, transport, options.socket.connect_timeout);
  auto opened = co_await start_session(strand, std::move(transport), std::move(watchdog), std::move(options));
  latch->finish();
  co_return MaybeOpened(std::move(opened));
}

asio::awaitable<bool> cancel_on_strand(Strand strand, CancelToken token, std::optional<tls::TlsConnector> tls,
                                       std::shared_ptr<AbortLatch> latch) {
  std::unique_ptr<Watchdog> watchdog;
  auto transport = co_await open_tcp(strand, token.socket, watchdog, latch);
  if (!transport) {
    latch->finish();
    co_return false;
  }
  // Finished on every way out: a late abandonment closes nothing.
  struct FinishLatch {
    AbortLatch& latch;
    ~FinishLatch() { latch.finish(); }
  } finish_latch{*latch};
  const TlsRequest request = token.tls_mode == TlsMode::disable  ? TlsRequest::disable
                             : token.tls_mode == TlsMode::prefer ? TlsRequest::prefer
                                                                 : TlsRequest::require;
  CancelExchange exchange(request, static_cast<std::uint32_t>(token.process_id),
                          static_cast<std::uint32_t>(token.secret_key));
  InputBuffer input;
  auto outcome = co_await run_exchange(**transport, input, exchange, tls, token.socket.host_name, watchdog.get());
  if (!outcome) {
    (*transport)->close();
    co_return false;
  }
  co_await (*transport)->shutdown();
  watchdog->disarm();
  (*transport)->close();
  co_return true;
}

}  // namespace
}  // namespace detail

using detail::asio::use_awaitable;

namespace detail {
namespace {

// Carries the caller's cancellation to `latch` on `strand` for as long as
// it lives; the strand-side work is spawned with no cancellation slot of
// its own (see AbortLatch).
class CancellationBridge {
 public:
  CancellationBridge(asio::cancellation_slot slot, Strand strand, std::shared_ptr<AbortLatch> latch) : slot_(slot) {
    if (!slot_.is_connected()) return;
    slot_.assign([strand = std::move(strand), latch = std::move(latch)](asio::cancellation_type) {
      asio::post(strand, [latch] { latch->fire(); });
    });
  }
  CancellationBridge(const CancellationBridge&) = delete;
  CancellationBridge& operator=(const CancellationBridge&) = delete;
  ~CancellationBridge() {
    if (slot_.is_connected()) slot_.clear();
  }

 private:
  asio::cancellation_slot slot_;
};

// The completion token for strand-side work: no cancellation forwarded.
inline auto uncancelled_awaitable() {
  return asio::bind_cancellation_slot(asio::cancellation_slot(), use_awaitable);
}

}  // namespace
}  // namespace detail

runtime::Task<Result<OpenedConnection, DriverError>> connect(ConnectOptions options) {
  auto executor = co_await detail::asio::this_coro::executor;
  detail::Strand strand = detail::asio::make_strand(executor);
  auto latch = std::make_shared<detail::AbortLatch>();
  auto cancellation = co_await detail::asio::this_coro::cancellation_state;
  const detail::CancellationBridge bridge(cancellation.slot(), strand, latch);
  auto opened = co_await detail::asio::co_spawn(strand, detail::connect_on_strand(strand, std::move(options), latch),
                                                detail::uncancelled_awaitable());
  co_return std::move(*opened);
}

runtime::Task<Result<OpenedConnection, DriverError>> connect_socket(int native_socket, ConnectOptions options) {
  auto executor = co_await detail::asio::this_coro::executor;
  detail::Strand strand = detail::asio::make_strand(executor);
  auto latch = std::make_shared<detail::AbortLatch>();
  auto cancellation = co_await detail::asio::this_coro::cancellation_state;
  const detail::CancellationBridge bridge(cancellation.slot(), strand, latch);
  auto opened = co_await detail::asio::co_spawn(
      strand, detail::connect_socket_on_strand(strand, native_socket, std::move(options), latch),
      detail::uncancelled_awaitable());
  co_return std::move(*opened);
}

namespace detail {
namespace {

runtime::Task<bool> send_cancel_owned(CancelToken token, std::optional<tls::TlsConnector> tls) {
  auto executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);
  auto latch = std::make_shared<AbortLatch>();
  auto cancellation = co_await asio::this_coro::cancellation_state;
  const CancellationBridge bridge(cancellation.slot(), strand, latch);
  co_return co_await asio::co_spawn(strand, cancel_on_strand(strand, std::move(token), std::move(tls), latch),
                                    uncancelled_awaitable());
}

}  // namespace
}  // namespace detail

// Not a coroutine: the token is copied now, so the caller's may go before
// the task runs.
runtime::Task<bool> send_cancel(const CancelToken& token, std::optional<tls::TlsConnector> tls) {
  return detail::send_cancel_owned(token, std::move(tls));
}

// ---- Client ----------------------------------------------------------------

Client::Client(std::shared_ptr<detail::Connection> connection) : connection_(std::move(connection)) {}

Client::~Client() {
  if (connection_) connection_->client_dropped();
}

bool Client::is_closed() const { return connection_->is_closed(); }

std::string Client::parameter(std::string_view name) const { return connection_->parameter(name); }

// The request calls are plain functions over free coroutines that own a
// RequestHold: a task may be made, the Client dropped, and the task run
// later; the task never touches the Client.
namespace detail {
namespace {

runtime::Task<Result<SimpleQueryResult, DriverError>> run_simple_query(RequestHold hold, std::string sql) {
  Connection& connection = hold.connection();
  auto pending = std::make_shared<SimplePending>(connection.strand());
  auto bytes = encode_request(AnswerKind::simple, sql, {});
  if (!bytes) co_return fail(encode_failure(bytes.error()));
  pending->bytes = std::move(bytes).value();
  WaitGuard guard(pending);
  if (!connection.submit(pending)) co_return fail(closed_now());
  auto delivery = co_await receive(*pending);
  if (!delivery) co_return fail(std::move(delivery).error());
  guard.done();
  if (pending->statement_error) {
    co_return fail(statement_failure(std::move(*pending->statement_error), pending->answer.status()));
  }
  pending->result.status = pending->answer.status();
  co_return std::move(pending->result);
}

runtime::Task<Result<QueryResult, DriverError>> run_query(Connection& connection, std::string sql,
                                                          std::vector<QueryParam> params) {
  auto pending = std::make_shared<QueryPending>(connection.strand());
  auto bytes = encode_request(AnswerKind::extended, sql, params);
  if (!bytes) co_return fail(encode_failure(bytes.error()));
  pending->bytes = std::move(bytes).value();
  WaitGuard guard(pending);
  if (!connection.submit(pending)) co_return fail(closed_now());
  auto delivery = co_await receive(*pending);
  if (!delivery) co_return fail(std::move(delivery).error());
  guard.done();
  if (pending->statement_error) {
    co_return fail(statement_failure(std::move(*pending->statement_error), pending->answer.status()));
  }
  pending->result.status = pending->answer.status();
  co_return std::move(pending->result);
}

runtime::Task<Result<QueryResult, DriverError>> run_held_query(RequestHold hold, std::string sql,
                                                               std::vector<QueryParam> params) {
  auto querying = run_query(hold.connection(), std::move(sql), std::move(params));
  co_return co_await std::move(querying);
}

runtime::Task<Result<RowStream, DriverError>> run_query_stream(RequestHold hold, std::string sql,
                                                               std::vector<QueryParam> params, StreamWindow window) {
  Connection& connection = hold.connection();
  if (window.batch_rows == 0) window.batch_rows = 1;
  auto state = std::make_shared<StreamState>(connection.strand(), window);
  auto bytes = encode_request(AnswerKind::extended, sql, params);
  if (!bytes) co_return fail(encode_failure(bytes.error()));
  state->bytes = std::move(bytes).value();
  WaitGuard guard(state);
  if (!connection.submit(state)) co_return fail(closed_now());
  auto delivery = co_await receive(*state);
  if (!delivery) co_return fail(std::move(delivery).error());
  guard.done();
  if (delivery->kind == Delivery::Kind::finished) {
    // The statement failed before describing its rows (or had none to describe).
    state->ended = true;
    if (state->statement_error) {
      co_return fail(statement_failure(std::move(*state->statement_error), state->status()));
    }
  }
  co_return RowStream(std::move(state));
}

// Schema and name of each type: the built-in ones from the table, the
// others from the catalogue in one query on `connection`.
runtime::Task<Result<std::vector<TypeName>, DriverError>> name_types(Connection& connection,
                                                                     std::vector<std::uint32_t> oids) {
  std::vector<TypeName> types;
  std::vector<std::uint32_t> unknown;
  for (const auto oid : oids) {
    TypeName type;
    type.oid = oid;
    if (auto name = builtin_type_name(oid)) {
      type.schema = "pg_catalog";
      type.name = std::string(*name);
    } else if (std::find(unknown.begin(), unknown.end(), oid) == unknown.end()) {
      unknown.push_back(oid);
    }
    types.push_back(std::move(type));
  }
  if (unknown.empty()) co_return types;

  std::string list = "{";
  for (std::size_t oid_idx = 0; oid_idx < unknown.size(); ++oid_idx) {
    if (oid_idx > 0) list += ',';
    list += std::to_string(unknown[oid_idx]);
  }
  list += '}';
  std::vector<QueryParam> params;
  params.push_back(QueryParam{std::move(list), 0});
  std::string catalogue_sql =
      "SELECT t.oid, n.nspname, t.typname FROM pg_catalog.pg_type AS t "
      "JOIN pg_catalog.pg_namespace AS n ON n.oid = t.typnamespace WHERE t.oid = ANY($1::pg_catalog.oid[])";
  auto naming = run_query(connection, std::move(catalogue_sql), std::move(params));
  auto names = co_await std::move(naming);
  if (!names) co_return fail(std::move(names).error());
  for (const auto& row : names->rows) {
    if (row.size() != 3 || !row[0] || !row[1] || !row[2]) continue;
    const auto oid = static_cast<std::uint32_t>(std::strtoul(row[0]->c_str(), nullptr, 10));
    for (auto& type : types) {
      if (type.oid == oid) {
        type.schema = *row[1];
        type.name = *row[2];
      }
    }
  }
  co_return types;
}

// Parse + Describe statement of `sql`; the answer's parameter types and columns.
runtime::Task<Result<std::shared_ptr<DescribePending>, DriverError>> describe(Connection& connection,
                                                                             std::string sql) {
  auto pending = std::make_shared<DescribePending>(connection.strand());
  auto bytes = encode_request(AnswerKind::describe_statement, sql, {});
  if (!bytes) co_return fail(encode_failure(bytes.error()));
  pending->bytes = std::move(bytes).value();
  {
    WaitGuard guard(pending);
    if (!connection.submit(pending)) co_return fail(closed_now());
    auto delivery = co_await receive(*pending);
    if (!delivery) co_return fail(std::move(delivery).error());
    guard.done();
  }
  if (pending->statement_error) {
    co_return fail(statement_failure(std::move(*pending->statement_error), pending->answer.status()));
  }
  co_return pending;
}

runtime::Task<Result<std::vector<TypeName>, DriverError>> run_parameter_types(RequestHold hold, std::string sql) {
  Connection& connection = hold.connection();
  auto describing = describe(connection, std::move(sql));
  auto described = co_await std::move(describing);
  if (!described) co_return fail(std::move(described).error());
  // Still under this call's hold: a Client dropped meanwhile does not end
  // the connection before the naming round trip.
  auto naming = name_types(connection, std::move((*described)->type_oids));
  co_return co_await std::move(naming);
}

runtime::Task<Result<std::vector<DescribedColumn>, DriverError>> run_describe_columns(RequestHold hold,
                                                                                      std::string sql) {
  Connection& connection = hold.connection();
  auto describing = describe(connection, std::move(sql));
  auto described = co_await std::move(describing);
  if (!described) co_return fail(std::move(described).error());
  std::vector<Column> columns = std::move((*described)->columns);
  std::vector<std::uint32_t> oids;
  oids.reserve(columns.size());
  for (const auto& column : columns) oids.push_back(column.type_oid);
  auto naming = name_types(connection, std::move(oids));
  auto types = co_await std::move(naming);
  if (!types) co_return fail(std::move(types).error());
  std::vector<DescribedColumn> out;
  out.reserve(columns.size());
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    out.push_back(DescribedColumn{std::move(columns[column_idx].name), std::move((*types)[column_idx])});
  }
  co_return out;
}

runtime::Task<Result<SimpleStream, DriverError>> run_simple_stream(RequestHold hold, std::string sql,
                                                                   StreamWindow window) {
  Connection& connection = hold.connection();
  if (window.batch_rows == 0) window.batch_rows = 1;
  auto state = std::make_shared<SimpleStreamState>(connection.strand(), window);
  auto bytes = encode_request(AnswerKind::simple, sql, {});
  if (!bytes) co_return fail(encode_failure(bytes.error()));
  state->bytes = std::move(bytes).value();
  if (!connection.submit(state)) co_return fail(closed_now());
  co_return SimpleStream(std::move(state));
}

}  // namespace

// A queued request from its queueing until its answer is taken: abandons
// the request when it goes away unanswered.
class QueuedRequest {
 public:
  QueuedRequest(std::shared_ptr<Pending> pending, std::optional<DriverError> failure)
      : pending_(std::move(pending)), failure_(std::move(failure)) {}
  QueuedRequest(const QueuedRequest&) = delete;
  QueuedRequest& operator=(const QueuedRequest&) = delete;
  ~QueuedRequest() {
    if (pending_ && !done_) pending_->abandon();
  }

  // Why the request could not be queued, if it could not.
  const std::optional<DriverError>& failure() const { return failure_; }
  Pending& pending() const { return *pending_; }
  void done() { done_ = true; }

 private:
  std::shared_ptr<Pending> pending_;
  std::optional<DriverError> failure_;
  bool done_ = false;
};

namespace {

// Encodes and queues a request now. Nothing queued on failure.
template <class PendingType>
std::shared_ptr<QueuedRequest> queue_now(Connection& connection, AnswerKind kind, std::string_view sql,
                                         const std::vector<QueryParam>& params) {
  auto bytes = encode_request(kind, sql, params);
  if (!bytes) return std::make_shared<QueuedRequest>(nullptr, encode_failure(bytes.error()));
  auto pending = std::make_shared<PendingType>(connection.strand());
  pending->bytes = std::move(bytes).value();
  if (!connection.submit(pending)) return std::make_shared<QueuedRequest>(nullptr, closed_now());
  return std::make_shared<QueuedRequest>(std::move(pending), std::nullopt);
}

DriverError missing_request() {
  DriverError error;
  error.text = "the request was already answered";
  return error;
}

runtime::Task<Result<QueryResult, DriverError>> answer_query(std::shared_ptr<QueuedRequest> request) {
  if (!request) co_return fail(missing_request());
  if (request->failure()) co_return fail(*request->failure());
  auto& pending = static_cast<QueryPending&>(request->pending());
  auto delivery = co_await receive(pending);
  if (!delivery) co_return fail(std::move(delivery).error());
  request->done();
  if (pending.statement_error) {
    co_return fail(statement_failure(std::move(*pending.statement_error), pending.answer.status()));
  }
  pending.result.status = pending.answer.status();
  co_return std::move(pending.result);
}

runtime::Task<Result<SimpleQueryResult, DriverError>> answer_simple_query(std::shared_ptr<QueuedRequest> request) {
  if (!request) co_return fail(missing_request());
  if (request->failure()) co_return fail(*request->failure());
  auto& pending = static_cast<SimplePending&>(request->pending());
  auto delivery = co_await receive(pending);
  if (!delivery) co_return fail(std::move(delivery).error());
  request->done();
  if (pending.statement_error) {
    co_return fail(statement_failure(std::move(*pending.statement_error), pending.answer.status()));
  }
  pending.result.status = pending.answer.status();
  co_return std::move(pending.result);
}

}  // namespace
}  // namespace detail

runtime::Task<Result<SimpleQueryResult, DriverError>> Client::simple_query(std::string sql) {
  return detail::run_simple_query(detail::RequestHold(connection_), std::move(sql));
}

runtime::Task<Result<QueryResult, DriverError>> Client::query(std::string sql, std::vector<QueryParam> params) {
  return detail::run_held_query(detail::RequestHold(connection_), std::move(sql), std::move(params));
}

runtime::Task<Result<RowStream, DriverError>> Client::query_stream(std::string sql, std::vector<QueryParam> params,
                                                                   StreamWindow window) {
  return detail::run_query_stream(detail::RequestHold(connection_), std::move(sql), std::move(params), window);
}

runtime::Task<Result<std::vector<TypeName>, DriverError>> Client::parameter_types(std::string sql) {
  return detail::run_parameter_types(detail::RequestHold(connection_), std::move(sql));
}

runtime::Task<Result<std::vector<DescribedColumn>, DriverError>> Client::describe_columns(std::string sql) {
  return detail::run_describe_columns(detail::RequestHold(connection_), std::move(sql));
}

runtime::Task<Result<SimpleStream, DriverError>> Client::simple_stream(std::string sql, StreamWindow window) {
  return detail::run_simple_stream(detail::RequestHold(connection_), std::move(sql), window);
}

QueuedQuery Client::queue_query(std::string sql, std::vector<QueryParam> params) {
  return QueuedQuery(detail::queue_now<detail::QueryPending>(*connection_, AnswerKind::extended, sql, params));
}

QueuedSimpleQuery Client::queue_simple_query(std::string sql) {
  return QueuedSimpleQuery(detail::queue_now<detail::SimplePending>(*connection_, AnswerKind::simple, sql, {}));
}

void Client::send_ignored(std::string sql) {
  auto bytes = encode_request(AnswerKind::simple, sql, {});
  if (!bytes) return;
  // Never abandoned: the writer sends it, the reader fills it and drops it.
  auto pending = std::make_shared<detail::SimplePending>(connection_->strand());
  pending->bytes = std::move(bytes).value();
  connection_->submit(std::move(pending));
}

runtime::Task<Result<QueryResult, DriverError>> QueuedQuery::answer() && {
  return detail::answer_query(std::move(request_));
}

runtime::Task<Result<SimpleQueryResult, DriverError>> QueuedSimpleQuery::answer() && {
  return detail::answer_simple_query(std::move(request_));
}

// ---- SimpleStream ------------------------------------------------------------

SimpleStream::SimpleStream(std::shared_ptr<detail::SimpleStreamState> state) : state_(std::move(state)) {}
SimpleStream::SimpleStream(SimpleStream&& other) noexcept = default;
SimpleStream& SimpleStream::operator=(SimpleStream&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->ended) state_->abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}
SimpleStream::~SimpleStream() {
  if (state_ && !state_->ended) state_->abandon();
}

TransactionStatus SimpleStream::transaction_status() const {
  return state_ ? state_->status() : TransactionStatus::idle;
}

namespace detail {
namespace {

runtime::Task<Result<std::optional<SimpleStreamEvent>, DriverError>> next_simple_event(
    std::shared_ptr<SimpleStreamState> state) {
  if (!state || state->ended) co_return std::optional<SimpleStreamEvent>();
  auto delivery = co_await receive(*state);
  if (!delivery) {
    state->ended = true;
    state->abandon();
    co_return fail(std::move(delivery).error());
  }
  SimpleStreamEvent event;
  switch (delivery->kind) {
    case Delivery::Kind::finished:
      state->ended = true;
      co_return std::optional<SimpleStreamEvent>();
    case Delivery::Kind::columns:
      event.kind = SimpleStreamEvent::Kind::columns;
      event.columns = std::move(delivery->columns);
      break;
    case Delivery::Kind::batch:
      event.kind = SimpleStreamEvent::Kind::rows;
      event.rows = std::move(delivery->batch);
      break;
    case Delivery::Kind::complete:
      event.kind = SimpleStreamEvent::Kind::complete;
      event.command_tag = std::move(delivery->tag);
      break;
    case Delivery::Kind::empty_query:
      event.kind = SimpleStreamEvent::Kind::empty_query;
      break;
    case Delivery::Kind::statement_error:
      event.kind = SimpleStreamEvent::Kind::statement_error;
      event.error = std::move(delivery->error);
      break;
  }
  co_return std::optional<SimpleStreamEvent>(std::move(event));
}

}  // namespace
}  // namespace detail

// Not a coroutine: the task owns the stream's state, so the SimpleStream
// may be moved or dropped before the task runs.
runtime::Task<Result<std::optional<SimpleStreamEvent>, DriverError>> SimpleStream::next() {
  return detail::next_simple_event(state_);
}

// ---- RowStream ---------------------------------------------------------------

RowStream::RowStream(std::shared_ptr<detail::StreamState> state) : state_(std::move(state)) {}
RowStream::RowStream(RowStream&& other) noexcept = default;
RowStream& RowStream::operator=(RowStream&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->ended) state_->abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}
RowStream::~RowStream() {
  if (state_ && !state_->ended) state_->abandon();
}

const std::vector<Column>& RowStream::columns() const {
  static const std::vector<Column> kNone;
  return state_ ? state_->columns() : kNone;
}

const std::string& RowStream::command_tag() const {
  static const std::string kNone;
  return state_ ? state_->command_tag() : kNone;
}

TransactionStatus RowStream::transaction_status() const {
  return state_ ? state_->status() : TransactionStatus::idle;
}

namespace detail {
namespace {

runtime::Task<Result<std::optional<RowBatch>, DriverError>> next_stream_batch(std::shared_ptr<StreamState> state) {
  if (!state || state->ended) co_return std::optional<RowBatch>();
  while (true) {
    auto delivery = co_await receive(*state);
    if (!delivery) {
      state->ended = true;
      state->abandon();
      co_return fail(std::move(delivery).error());
    }
    if (delivery->kind == Delivery::Kind::batch) co_return std::optional<RowBatch>(std::move(delivery->batch));
    if (delivery->kind == Delivery::Kind::finished) break;
  }
  state->ended = true;
  if (state->statement_error) {
    co_return fail(statement_failure(std::move(*state->statement_error), state->status()));
  }
  co_return std::optional<RowBatch>();
}

}  // namespace
}  // namespace detail

// Not a coroutine: the task owns the stream's state, so the RowStream may
// be moved or dropped before the task runs.
runtime::Task<Result<std::optional<RowBatch>, DriverError>> RowStream::next_batch() {
  return detail::next_stream_batch(state_);
}

// ---- ConnectionHalf ----------------------------------------------------------

ConnectionHalf::ConnectionHalf(std::shared_ptr<detail::Connection> connection) : connection_(std::move(connection)) {}
ConnectionHalf::ConnectionHalf(ConnectionHalf&& other) noexcept = default;
ConnectionHalf& ConnectionHalf::operator=(ConnectionHalf&& other) noexcept {
  if (this != &other) {
    if (connection_) connection_->abort();
    connection_ = std::move(other.connection_);
  }
  return *this;
}
ConnectionHalf::~ConnectionHalf() {
  if (connection_) connection_->abort();
}

std::function<void()> spawn_postgres_driver(ConnectionHalf half,
                                            std::shared_ptr<sql_run_feedback::PostgresNotices> notices) {
  return std::move(half).spawn(std::move(notices));
}

std::function<void()> ConnectionHalf::spawn(std::shared_ptr<sql_run_feedback::PostgresNotices> notices) && {
  auto connection = std::move(connection_);
  if (!connection) return [] {};
  connection->start(std::move(notices));
  return [weak = std::weak_ptr<detail::Connection>(connection)] {
    if (auto alive = weak.lock()) alive->abort();
  };
}

}  // namespace orvane::postgres_wire
