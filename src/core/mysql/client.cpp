// The MySQL/MariaDB client over MariaDB Connector/C's non-blocking calls.
//
// Every library operation is a `*_start` call followed by `*_cont` calls:
// each returns the events it waits for (MYSQL_WAIT_READ / _WRITE / _EXCEPT,
// plus MYSQL_WAIT_TIMEOUT with the library's own time limit), or 0 when the
// operation is done. `drive` waits for those events on the connection's
// socket through Asio (a duplicate of the library's descriptor, so that the
// library closing its own never leaves us watching a number that another
// connection may have been given) and never blocks a thread.
//
// Connection states (Core):
//
//   IDLE --a public operation starts--> BUSY                      [exclusive]
//   BUSY --drive: *_start returns events--> SUSPENDED
//   SUSPENDED --drive: *_cont returns 0--> BUSY
//   SUSPENDED --the awaiting task cancelled / deadline--> BROKEN   [abandon]
//   BUSY --the operation ends--> IDLE                             [BusyGuard]
//   any --Client::close / ~Client--> CLOSED (library freed at once
//         when idle, else when the running operation ends)       [release_library]
//   CLOSED/BROKEN --last owner gone--> freed                       [~Core]
//
// An operation started while another is still BUSY (one whose awaiting task
// gave it up and that is still unwinding) is refused and breaks the
// connection; `broken()` is true while an operation is BUSY, since an owner
// who looks then has given that operation up.
//
// Abandoning an operation part way leaves the library inside its own
// coroutine. `abandon` shuts the socket down and resumes the operation with
// "timed out" until it unwinds, so the library's state is consistent again
// before anything frees it; the connection stays broken. The operation's
// frame and the client share the Core, so a client destroyed while an
// operation waits only shuts the socket down: the waiting frame wakes,
// unwinds the library call and the last of the two frees the connection.
//
// `full` TLS: the library can only check the certificate's names against the
// address it connects to, and only hands the certificate out after the login
// was sent. So before the real connection a probe connection asks for TLS
// the way the protocol does (greeting, SSL request), verifies the chain and
// checks the configured host name against the certificate (OpenSSL
// X509_check_host / X509_check_ip_asc), and the real connection is then
// pinned to that certificate's fingerprint: the library refuses any other
// certificate before it sends the login.
#include "core/mysql/client.hpp"

#include <arpa/inet.h>
#include <errmsg.h>
#include <mysql.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstring>
#include <functional>
#include <mutex>

namespace asio = boost::asio;

namespace orvane::mysql {

namespace {

using Clock = std::chrono::steady_clock;
using runtime::Task;
using namespace boost::asio::experimental::awaitable_operators;

// Our own failures (code 0): no server text in them.
constexpr std::string_view kTimedOutText = "The connection attempt timed out.";
constexpr std::string_view kAbandonedText = "The operation was abandoned; the connection is unusable.";
constexpr std::string_view kBrokenText = "The connection is unusable after an earlier failure.";
constexpr std::string_view kBusyText = "The connection was used while an earlier operation was still in progress.";

MysqlDriverError own_error(std::string_view text, std::uint32_t code = 0) {
  return MysqlDriverError{code, "HY000", std::string(text)};
}

void library_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool is_numeric_address(const std::string& address) {
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, address.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, address.c_str(), buffer.data()) == 1;
}

std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The shared connection: owned by the client and by the frame of the
// operation in progress.
struct Core {
  // Guards every library call on `mysql` and the fields below; never held
  // across a wait.
  std::mutex mutex;
  MYSQL* mysql = nullptr;
  // Duplicate of the library's socket (ours to close).
  std::unique_ptr<asio::posix::stream_descriptor> socket;
  // The library call suspended between `*_start` and its last `*_cont`, to
  // be resumed when the operation is abandoned.
  std::function<int(int)> pending;
  bool broken = false;
  bool closed = false;
  // A public operation runs (from its call to its end, also while it is
  // being unwound after its awaiting task gave it up).
  bool busy = false;
  // mysql_close_start was called: the library frees `mysql` itself.
  bool closing = false;
  // The row set being streamed (mysql_use_result) and its head's warnings.
  MYSQL_RES* result = nullptr;
  MYSQL_STMT* statement = nullptr;
  std::uint32_t warnings = 0;
  // Facts read once the connection is made.
  std::uint64_t thread_id = 0;
  std::string server_version;
  ClientTlsFacts tls;
  // What mysql_real_connect_start was given. Our password copy is wiped
  // once the connect has ended; the library keeps a copy of its own
  // (MYSQL::passwd), which is wiped after a successful connect (see
  // wipe_library_password).
  std::string connect_address;
  std::string connect_user;
  std::string connect_database;
  std::vector<char> connect_password;
  // Outputs of the library calls (they outlive an abandoned frame).
  int int_ret = 0;
  my_bool bool_ret = 0;
  MYSQL* connect_ret = nullptr;
  MYSQL_ROW row_ret = nullptr;

  ~Core();
};

// Resumes the suspended library call with "timed out" until it returns, on
// a socket that was shut down: every read and write it still tries fails at
// once. Called with the mutex held.
void unwind_pending(Core& core) {
  if (core.socket) {
    ::shutdown(core.socket->native_handle(), SHUT_RDWR);
  }
  for (int round = 0; core.pending && round < 10000; ++round) {
    if (core.pending(MYSQL_WAIT_TIMEOUT) == 0) core.pending = nullptr;
  }
  core.pending = nullptr;
}

// Frees everything the library holds for the connection. Called with the
// mutex held, with no library call suspended.
void release_library(Core& core) {
  if (core.socket) {
    ::shutdown(core.socket->native_handle(), SHUT_RDWR);
  }
  if (core.result != nullptr) {
    mysql_free_result(core.result);  // the rest of its rows fail to arrive at once
    core.result = nullptr;
  }
  if (core.statement != nullptr) {
    mysql_stmt_close(core.statement);
    core.statement = nullptr;
  }
  if (core.mysql != nullptr && !core.closing) mysql_close(core.mysql);
  core.mysql = nullptr;
  if (core.socket) {
    boost::system::error_code ignored;
    core.socket->close(ignored);
    core.socket.reset();
  }
}

void wipe_connect_password(Core& core) {
  if (!core.connect_password.empty()) secure_wipe(core.connect_password.data(), core.connect_password.size());
  core.connect_password.clear();
}

// The library copies the password into MYSQL::passwd while it connects and
// keeps it until mysql_close, which frees it without clearing it. A made
// connection never needs it again: it never reconnects (MYSQL_OPT_RECONNECT
// is off) and never changes user, so the copy is cleared in place once the
// connect has succeeded. Called with the mutex held.
void wipe_library_password(Core& core) {
  if (core.mysql == nullptr || core.mysql->passwd == nullptr) return;
  secure_wipe(core.mysql->passwd, std::strlen(core.mysql->passwd));
}

Core::~Core() {
  std::lock_guard lock(mutex);
  if (pending) unwind_pending(*this);
  release_library(*this);
  wipe_connect_password(*this);
}

}  // namespace

struct Client::State {
  std::shared_ptr<Core> core;
};

namespace {

using CorePtr = std::shared_ptr<Core>;

// The error the library reports for the connection (or the statement).
MysqlDriverError library_error(MYSQL* mysql) {
  return MysqlDriverError{mysql_errno(mysql), text_or_empty(mysql_sqlstate(mysql)), text_or_empty(mysql_error(mysql))};
}
MysqlDriverError statement_error(MYSQL_STMT* statement) {
  return MysqlDriverError{mysql_stmt_errno(statement), text_or_empty(mysql_stmt_sqlstate(statement)),
                          text_or_empty(mysql_stmt_error(statement))};
}

// A failed call leaves the connection broken when the library gave its
// socket up or the failure was one of the connection itself.
void note_failure(Core& core, const MysqlDriverError& error) {
  const bool lost = error.code == CR_SERVER_GONE_ERROR || error.code == CR_SERVER_LOST ||
                    error.code == CR_SERVER_LOST_EXTENDED || error.code == CR_COMMANDS_OUT_OF_SYNC ||
                    error.code == CR_MALFORMED_PACKET || error.code == CR_SSL_CONNECTION_ERROR;
  if (lost || core.mysql == nullptr || core.mysql->net.pvio == nullptr) core.broken = true;
}

// Makes the Asio side of the library's socket once it exists.
void adopt_socket(Core& core, const asio::any_io_executor& executor) {
  if (core.socket || core.mysql == nullptr) return;
  const my_socket fd = mysql_get_socket(core.mysql);
  if (fd < 0) return;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  core.socket = std::make_unique<asio::posix::stream_descriptor>(executor, copy);
}

// What `wait_events` answers besides the events that happened.
constexpr int kDeadlinePassed = -1;
constexpr int kInterrupted = -2;

// Waits for the events of `status` on the socket, within the library's own
// time limit and `deadline`. The events that happened (MYSQL_WAIT_TIMEOUT
// when the library's limit passed), kDeadlinePassed, or kInterrupted when
// the awaiting task was cancelled or the socket failed.
Task<int> wait_events(CorePtr core, int status, std::optional<Clock::time_point> deadline) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<Clock::duration> limit;
  bool deadline_first = false;
  asio::posix::stream_descriptor* socket = nullptr;
  {
    std::lock_guard lock(core->mutex);
    if ((status & MYSQL_WAIT_TIMEOUT) != 0 && core->mysql != nullptr) {
      limit = std::chrono::milliseconds(mysql_get_timeout_value_ms(core->mysql));
    }
    socket = core->socket.get();
  }
  if (deadline) {
    const auto remaining = *deadline - Clock::now();
    if (!limit || remaining < *limit) {
      limit = remaining < Clock::duration::zero() ? Clock::duration::zero() : remaining;
      deadline_first = true;
    }
  }
  const int timed_out = deadline_first ? kDeadlinePassed : MYSQL_WAIT_TIMEOUT;
  const int io = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
  const auto wait_type = (io & MYSQL_WAIT_READ) != 0    ? asio::posix::descriptor_base::wait_read
                         : (io & MYSQL_WAIT_WRITE) != 0 ? asio::posix::descriptor_base::wait_write
                                                        : asio::posix::descriptor_base::wait_error;
  boost::system::error_code failure;
  if (io == 0 || socket == nullptr) {
    asio::steady_timer timer(executor, limit.value_or(Clock::duration::zero()));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, failure));
    co_return failure ? kInterrupted : timed_out;
  }
  if (!limit) {
    co_await socket->async_wait(wait_type, asio::redirect_error(asio::use_awaitable, failure));
    co_return failure ? kInterrupted : io;
  }
  asio::steady_timer timer(executor, *limit);
  boost::system::error_code timer_failure;
  auto either = socket->async_wait(wait_type, asio::redirect_error(asio::use_awaitable, failure)) ||
                timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_failure));
  const auto which = co_await std::move(either);
  if (which.index() == 0) co_return failure ? kInterrupted : io;
  co_return timer_failure ? kInterrupted : timed_out;
}

// The connection gives up the operation in progress: broken from now on.
void abandon(Core& core) {
  std::lock_guard lock(core.mutex);
  core.broken = true;
  if (core.pending) unwind_pending(core);
}

enum class Driven : std::uint8_t { done, abandoned, closed };

// Runs one library operation to its end. `start` and `resume` return the
// events to wait for, 0 once the operation is done (its outcome is in the
// Core's output fields and the library's error).
Task<Driven> drive(CorePtr core, std::function<int()> start, std::function<int(int)> resume,
                   std::optional<Clock::time_point> deadline = std::nullopt) {
  const auto executor = co_await asio::this_coro::executor;
  int status = 0;
  {
    std::lock_guard lock(core->mutex);
    if (core->closed || core->mysql == nullptr) co_return Driven::closed;
    status = start();
    if (status != 0) {
      adopt_socket(*core, executor);
      core->pending = resume;
    }
  }
  while (status != 0) {
    int events = kInterrupted;
    try {
      events = co_await wait_events(core, status, deadline);
    } catch (...) {
      events = kInterrupted;  // cancelled while waiting
    }
    if (events < 0) {
      abandon(*core);
      co_return Driven::abandoned;
    }
    std::lock_guard lock(core->mutex);
    if (!core->pending) co_return Driven::abandoned;  // unwound by close meanwhile
    if (core->closed) {
      // Freed when the operation ends (BusyGuard) or with the Core.
      core->broken = true;
      unwind_pending(*core);
      co_return Driven::closed;
    }
    status = core->pending(events);
    if (status == 0) core->pending = nullptr;
  }
  co_return Driven::done;
}

MysqlDriverError driven_error(Driven driven) {
  return driven == Driven::abandoned ? own_error(kAbandonedText, CR_SERVER_LOST) : own_error(kBrokenText, CR_SERVER_GONE_ERROR);
}

// Refuses work on a connection that is closed or broken.
std::optional<MysqlDriverError> unusable(Core& core) {
  std::lock_guard lock(core.mutex);
  if (core.closed || core.mysql == nullptr || core.broken) return own_error(kBrokenText, CR_SERVER_GONE_ERROR);
  return std::nullopt;
}

ColumnInfo column_of(const MYSQL_FIELD& field) {
  ColumnInfo column;
  column.name.assign(field.name, field.name_length);
  column.org_name.assign(field.org_name, field.org_name_length);
  column.table.assign(field.table, field.table_length);
  column.org_table.assign(field.org_table, field.org_table_length);
  column.database.assign(field.db, field.db_length);
  column.type = static_cast<std::uint32_t>(field.type);
  column.flags = field.flags;
  column.charset = field.charsetnr;
  column.length = field.length;
  column.decimals = field.decimals;
  return column;
}

// The head of the result the library has just read (mutex held): a row set
// (its rows streamed from now on) or an OK report.
ResultHead read_head(Core& core) {
  ResultHead head;
  MYSQL* mysql = core.mysql;
  if (mysql_field_count(mysql) > 0) {
    core.result = mysql_use_result(mysql);
    if (core.result != nullptr) {
      const unsigned int count = mysql_num_fields(core.result);
      const MYSQL_FIELD* fields = mysql_fetch_fields(core.result);
      head.columns.reserve(count);
      for (unsigned int column_idx = 0; column_idx < count; ++column_idx) {
        head.columns.push_back(column_of(fields[column_idx]));
      }
    }
  } else {
    const my_ulonglong affected = mysql_affected_rows(mysql);
    head.affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    head.insert_id = mysql_insert_id(mysql);
    head.warnings = mysql_warning_count(mysql);
    head.info = text_or_empty(mysql_info(mysql));
    core.warnings = head.warnings;
  }
  return head;
}

// Reads and drops what is left of the current reply (unread rows, further
// results), so that the next command is in step with the server.
Task<Status<MysqlDriverError>> finish_reply(CorePtr core) {
  for (;;) {
    MYSQL_RES* open_result = nullptr;
    bool more = false;
    {
      std::lock_guard lock(core->mutex);
      if (core->mysql == nullptr) co_return fail(own_error(kBrokenText, CR_SERVER_GONE_ERROR));
      open_result = core->result;
      more = open_result == nullptr && mysql_more_results(core->mysql);
    }
    if (open_result != nullptr) {
      auto start = [open_result] { return mysql_free_result_start(open_result); };
      auto resume = [open_result](int events) { return mysql_free_result_cont(open_result, events); };
      const Driven driven = co_await drive(core, std::move(start), std::move(resume));
      std::lock_guard lock(core->mutex);
      if (driven != Driven::done) {
        co_return fail(driven_error(driven));
      }
      core->result = nullptr;
      continue;
    }
    if (!more) co_return ok();
    Core* raw = core.get();
    auto start = [raw] { return mysql_next_result_start(&raw->int_ret, raw->mysql); };
    auto resume = [raw](int events) { return mysql_next_result_cont(&raw->int_ret, raw->mysql, events); };
    const Driven driven = co_await drive(core, std::move(start), std::move(resume));
    if (driven != Driven::done) co_return fail(driven_error(driven));
    std::lock_guard lock(core->mutex);
    if (core->int_ret > 0) {
      auto error = library_error(core->mysql);
      note_failure(*core, error);
      co_return fail(std::move(error));
    }
    if (core->int_ret == 0) {
      read_head(*core);
    }
  }
}

Task<Result<ResultHead, MysqlDriverError>> run_query(CorePtr core, std::string sql) {
  if (auto refused = unusable(*core)) co_return fail(std::move(*refused));
  auto finished = co_await finish_reply(core);
  if (!finished) co_return fail(std::move(finished).error());
  Core* raw = core.get();
  const char* text = sql.data();
  const unsigned long length = sql.size();
  auto start = [raw, text, length] { return mysql_real_query_start(&raw->int_ret, raw->mysql, text, length); };
  auto resume = [raw](int events) { return mysql_real_query_cont(&raw->int_ret, raw->mysql, events); };
  const Driven driven = co_await drive(core, std::move(start), std::move(resume));
  if (driven != Driven::done) co_return fail(driven_error(driven));
  std::lock_guard lock(core->mutex);
  core->warnings = 0;
  if (core->int_ret != 0) {
    auto error = library_error(core->mysql);
    note_failure(*core, error);
    co_return fail(std::move(error));
  }
  co_return read_head(*core);
}

Task<Result<std::optional<RowView>, MysqlDriverError>> fetch_row(CorePtr core) {
  if (auto refused = unusable(*core)) co_return fail(std::move(*refused));
  MYSQL_RES* result = nullptr;
  {
    std::lock_guard lock(core->mutex);
    result = core->result;
  }
  if (result == nullptr) co_return std::optional<RowView>();
  Core* raw = core.get();
  auto start = [raw, result] { return mysql_fetch_row_start(&raw->row_ret, result); };
  auto resume = [raw, result](int events) { return mysql_fetch_row_cont(&raw->row_ret, result, events); };
  const Driven driven = co_await drive(core, std::move(start), std::move(resume));
  if (driven != Driven::done) co_return fail(driven_error(driven));
  std::lock_guard lock(core->mutex);
  if (core->row_ret != nullptr) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    co_return std::optional<RowView>(RowView(core->row_ret, lengths, mysql_num_fields(result)));
  }
  // The end of the row set, or an error in place of the next row.
  const bool failed = mysql_errno(core->mysql) != 0;
  auto error = library_error(core->mysql);
  mysql_free_result(result);  // all rows were read: no input/output
  core->result = nullptr;
  core->warnings = mysql_warning_count(core->mysql);
  if (failed) {
    note_failure(*core, error);
    co_return fail(std::move(error));
  }
  co_return std::optional<RowView>();
}

Task<Result<std::optional<ResultHead>, MysqlDriverError>> move_to_next_result(CorePtr core) {
  if (auto refused = unusable(*core)) co_return fail(std::move(*refused));
  MYSQL_RES* open_result = nullptr;
  {
    std::lock_guard lock(core->mutex);
    open_result = core->result;
  }
  if (open_result != nullptr) {
    auto start = [open_result] { return mysql_free_result_start(open_result); };
    auto resume = [open_result](int events) { return mysql_free_result_cont(open_result, events); };
    const Driven driven = co_await drive(core, std::move(start), std::move(resume));
    if (driven != Driven::done) co_return fail(driven_error(driven));
    std::lock_guard lock(core->mutex);
    core->result = nullptr;
  }
  {
    std::lock_guard lock(core->mutex);
    if (!mysql_more_results(core->mysql)) co_return std::optional<ResultHead>();
  }
  Core* raw = core.get();
  auto start = [raw] { return mysql_next_result_start(&raw->int_ret, raw->mysql); };
  auto resume = [raw](int events) { return mysql_next_result_cont(&raw->int_ret, raw->mysql, events); };
  const Driven driven = co_await drive(core, std::move(start), std::move(resume));
  if (driven != Driven::done) co_return fail(driven_error(driven));
  std::lock_guard lock(core->mutex);
  if (core->int_ret > 0) {
    auto error = library_error(core->mysql);
    note_failure(*core, error);
    co_return fail(std::move(error));
  }
  if (core->int_ret < 0) co_return std::optional<ResultHead>();
  core->warnings = 0;
  co_return std::optional<ResultHead>(read_head(*core));
}

Task<Result<std::vector<TextRow>, MysqlDriverError>> read_all_rows(CorePtr core, std::string sql) {
  auto head = co_await run_query(core, std::move(sql));
  if (!head) co_return fail(std::move(head).error());
  std::vector<TextRow> rows;
  for (;;) {
    auto row = co_await fetch_row(core);
    if (!row) co_return fail(std::move(row).error());
    if (!*row) break;
    const RowView& view = **row;
    TextRow copy;
    copy.reserve(view.size());
    for (std::size_t cell_idx = 0; cell_idx < view.size(); ++cell_idx) {
      const auto cell = view[cell_idx];
      copy.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
    }
    rows.push_back(std::move(copy));
  }
  auto finished = co_await finish_reply(core);
  if (!finished) co_return fail(std::move(finished).error());
  co_return rows;
}

Task<Result<ResultHead, MysqlDriverError>> run_discarding(CorePtr core, std::string sql) {
  auto head = co_await run_query(core, std::move(sql));
  if (!head) co_return fail(std::move(head).error());
  auto finished = co_await finish_reply(core);
  if (!finished) co_return fail(std::move(finished).error());
  {
    std::lock_guard lock(core->mutex);
    head->warnings = core->warnings;
  }
  co_return std::move(head).value();
}

// --- Prepared statements --------------------------------------------------------

// Closes the core's statement (also after a failure of the statement).
Task<void> close_statement(CorePtr core) {
  MYSQL_STMT* statement = nullptr;
  {
    std::lock_guard lock(core->mutex);
    statement = core->statement;
    if (statement == nullptr) co_return;
    if (core->broken || core->closed) co_return;  // freed with the connection
  }
  Core* raw = core.get();
  auto start = [raw, statement] { return mysql_stmt_close_start(&raw->bool_ret, statement); };
  auto resume = [raw, statement](int events) { return mysql_stmt_close_cont(&raw->bool_ret, statement, events); };
  const Driven driven = co_await drive(core, std::move(start), std::move(resume));
  std::lock_guard lock(core->mutex);
  if (driven == Driven::done) core->statement = nullptr;  // the library freed it, whatever it answered
}

// One step of the statement: `start`/`resume` over the core's statement;
// the statement's error when the step's result is not 0.
Task<Status<MysqlDriverError>> statement_step(CorePtr core, std::function<int()> start,
                                              std::function<int(int)> resume) {
  const Driven driven = co_await drive(core, std::move(start), std::move(resume));
  if (driven != Driven::done) co_return fail(driven_error(driven));
  std::lock_guard lock(core->mutex);
  if (core->int_ret != 0) {
    auto error = statement_error(core->statement);
    note_failure(*core, error);
    co_return fail(std::move(error));
  }
  co_return ok();
}

// Every row of the statement's stored result, every cell as text.
Status<MysqlDriverError> take_rows(MYSQL_STMT* statement, std::size_t column_count, std::vector<TextRow>& rows) {
  constexpr unsigned long kFirstBuffer = 256;
  std::vector<MYSQL_BIND> binds(column_count);
  std::vector<std::vector<char>> buffers(column_count, std::vector<char>(kFirstBuffer));
  std::vector<unsigned long> lengths(column_count, 0);
  std::vector<my_bool> nulls(column_count, 0);
  std::vector<my_bool> truncated(column_count, 0);
  for (std::size_t column_idx = 0; column_idx < column_count; ++column_idx) {
    MYSQL_BIND& bind = binds[column_idx];
    std::memset(&bind, 0, sizeof(bind));
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = buffers[column_idx].data();
    bind.buffer_length = kFirstBuffer;
    bind.length = &lengths[column_idx];
    bind.is_null = &nulls[column_idx];
    bind.error = &truncated[column_idx];
  }
  if (mysql_stmt_bind_result(statement, binds.data()) != 0) return fail(statement_error(statement));
  for (;;) {
    const int fetched = mysql_stmt_fetch(statement);  // from the stored result: no input/output
    if (fetched == MYSQL_NO_DATA) break;
    if (fetched == 1) return fail(statement_error(statement));
    TextRow row;
    row.reserve(column_count);
    for (std::size_t column_idx = 0; column_idx < column_count; ++column_idx) {
      if (nulls[column_idx] != 0) {
        row.emplace_back(std::nullopt);
        continue;
      }
      const unsigned long length = lengths[column_idx];
      if (length <= kFirstBuffer) {
        row.emplace_back(std::string(buffers[column_idx].data(), length));
        continue;
      }
      std::string whole(length, '\0');
      MYSQL_BIND again;
      std::memset(&again, 0, sizeof(again));
      unsigned long again_length = 0;
      again.buffer_type = MYSQL_TYPE_STRING;
      again.buffer = whole.data();
      again.buffer_length = length;
      again.length = &again_length;
      if (mysql_stmt_fetch_column(statement, &again, static_cast<unsigned int>(column_idx), 0) != 0) {
        return fail(statement_error(statement));
      }
      whole.resize(std::min(again_length, length));
      row.emplace_back(std::move(whole));
    }
    rows.push_back(std::move(row));
  }
  return ok();
}

Task<Result<PreparedRun, MysqlDriverError>> run_statement(CorePtr core, std::string sql,
                                                          std::vector<ClientParam> params) {
  if (auto refused = unusable(*core)) co_return fail(std::move(*refused));
  auto finished = co_await finish_reply(core);
  if (!finished) co_return fail(std::move(finished).error());
  {
    std::lock_guard lock(core->mutex);
    core->statement = mysql_stmt_init(core->mysql);
    if (core->statement == nullptr) co_return fail(library_error(core->mysql));
  }
  Core* raw = core.get();
  MYSQL_STMT* statement = raw->statement;
  const char* text = sql.data();
  const unsigned long length = sql.size();
  auto prepare_start = [raw, statement, text, length] {
    return mysql_stmt_prepare_start(&raw->int_ret, statement, text, length);
  };
  auto prepare_resume = [raw, statement](int events) {
    return mysql_stmt_prepare_cont(&raw->int_ret, statement, events);
  };
  auto prepared = co_await statement_step(core, std::move(prepare_start), std::move(prepare_resume));
  if (!prepared) {
    co_await close_statement(core);
    co_return fail(std::move(prepared).error());
  }

  // The values live in `params` and `lengths` until the run ends.
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<unsigned long> lengths(params.size(), 0);
  if (mysql_stmt_param_count(statement) != params.size()) {
    co_await close_statement(core);
    co_return fail(own_error("The statement's placeholders do not match the values given.", CR_INVALID_PARAMETER_NO));
  }
  for (std::size_t param_idx = 0; param_idx < params.size(); ++param_idx) {
    MYSQL_BIND& bind = binds[param_idx];
    std::memset(&bind, 0, sizeof(bind));
    if (std::holds_alternative<ClientNull>(params[param_idx])) {
      bind.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* number = std::get_if<std::int64_t>(&params[param_idx])) {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = number;
    } else {
      auto& value = std::get<std::string>(params[param_idx]);
      lengths[param_idx] = value.size();
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = value.data();
      bind.buffer_length = value.size();
      bind.length = &lengths[param_idx];
    }
  }
  Status<MysqlDriverError> bound = ok();
  if (!params.empty()) {
    std::lock_guard lock(core->mutex);
    if (mysql_stmt_bind_param(statement, binds.data()) != 0) bound = fail(statement_error(statement));
  }
  if (!bound) {
    co_await close_statement(core);
    co_return fail(std::move(bound).error());
  }

  auto execute_start = [raw, statement] { return mysql_stmt_execute_start(&raw->int_ret, statement); };
  auto execute_resume = [raw, statement](int events) {
    return mysql_stmt_execute_cont(&raw->int_ret, statement, events);
  };
  auto executed = co_await statement_step(core, std::move(execute_start), std::move(execute_resume));
  if (!executed) {
    co_await close_statement(core);
    co_return fail(std::move(executed).error());
  }

  PreparedRun run;
  std::size_t column_count = 0;
  {
    std::lock_guard lock(core->mutex);
    column_count = mysql_stmt_field_count(statement);
    if (column_count > 0) {
      MYSQL_RES* meta = mysql_stmt_result_metadata(statement);
      if (meta != nullptr) {
        const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
        for (std::size_t column_idx = 0; column_idx < column_count; ++column_idx) {
          run.columns.push_back(column_of(fields[column_idx]));
        }
        mysql_free_result(meta);
      }
    }
  }
  if (column_count > 0) {
    auto store_start = [raw, statement] { return mysql_stmt_store_result_start(&raw->int_ret, statement); };
    auto store_resume = [raw, statement](int events) {
      return mysql_stmt_store_result_cont(&raw->int_ret, statement, events);
    };
    auto stored = co_await statement_step(core, std::move(store_start), std::move(store_resume));
    if (!stored) {
      co_await close_statement(core);
      co_return fail(std::move(stored).error());
    }
    Status<MysqlDriverError> taken = ok();
    {
      std::lock_guard lock(core->mutex);
      taken = take_rows(statement, column_count, run.rows);
    }
    if (!taken) {
      co_await close_statement(core);
      co_return fail(std::move(taken).error());
    }
  }
  {
    std::lock_guard lock(core->mutex);
    if (column_count == 0) {
      const my_ulonglong affected = mysql_stmt_affected_rows(statement);
      run.affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
      run.insert_id = mysql_stmt_insert_id(statement);
    }
    run.warnings = mysql_warning_count(core->mysql);
  }
  // Further results (a procedure's): read and dropped.
  for (;;) {
    bool more = false;
    {
      std::lock_guard lock(core->mutex);
      more = mysql_stmt_more_results(statement);
    }
    if (!more) break;
    auto next_start = [raw, statement] { return mysql_stmt_next_result_start(&raw->int_ret, statement); };
    auto next_resume = [raw, statement](int events) {
      return mysql_stmt_next_result_cont(&raw->int_ret, statement, events);
    };
    auto next = co_await statement_step(core, std::move(next_start), std::move(next_resume));
    if (!next) {
      co_await close_statement(core);
      co_return fail(std::move(next).error());
    }
    std::lock_guard lock(core->mutex);
    if (mysql_stmt_field_count(statement) > 0) mysql_stmt_free_result(statement);
  }
  co_await close_statement(core);
  co_return run;
}

// Clears `busy` when the operation's frame ends, however it ends.
struct BusyGuard {
  CorePtr core;
  explicit BusyGuard(CorePtr held) : core(std::move(held)) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() {
    std::lock_guard lock(core->mutex);
    core->busy = false;
    // Closed while this operation ran: the library is freed now.
    if (core->closed && !core->pending) release_library(*core);
  }
};

// Runs one public operation alone on the connection. An operation called
// while another one has not ended (one whose awaiting task gave it up and
// that is still unwinding) is refused and breaks the connection: the
// library's state is the other operation's.
template <class T>
Task<T> exclusive(CorePtr core, Task<T> work) {
  {
    std::lock_guard lock(core->mutex);
    if (core->busy) {
      core->broken = true;
      co_return fail(own_error(kBusyText, CR_COMMANDS_OUT_OF_SYNC));
    }
    core->busy = true;
  }
  BusyGuard guard{core};
  co_return co_await std::move(work);
}

// --- Connecting ---------------------------------------------------------------

// The client identity in a file only this process can read: an anonymous
// memory file, named through /proc/self/fd; closed (gone) once connected.
class IdentityFile {
 public:
  IdentityFile() = default;
  IdentityFile(const IdentityFile&) = delete;
  IdentityFile& operator=(const IdentityFile&) = delete;
  ~IdentityFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool write(const Secret& pem) {
    fd_ = ::memfd_create("orvane-mysql-identity", MFD_CLOEXEC);
    if (fd_ < 0) return false;
    ::fchmod(fd_, 0600);
    std::size_t written = 0;
    while (written < pem.size()) {
      const ssize_t step = ::write(fd_, pem.data() + written, pem.size() - written);
      if (step <= 0) return false;
      written += static_cast<std::size_t>(step);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The trust roots for chain checks: the given file, else the system's.
std::string roots_file(const ClientOptions& options) {
  if (options.ca_file) return options.ca_file->string();
  return X509_get_default_cert_file();
}

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Waits for `socket` to be ready within the deadline; false when it passed
// or the wait failed.
Task<bool> socket_ready(asio::ip::tcp::socket& socket, asio::socket_base::wait_type type, Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  boost::system::error_code failure;
  boost::system::error_code timer_failure;
  auto either = socket.async_wait(type, asio::redirect_error(asio::use_awaitable, failure)) ||
                timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_failure));
  const auto which = co_await std::move(either);
  co_return which.index() == 0 && !failure;
}

MysqlDriverError probe_failure(const boost::system::error_code& failure, const std::string& address) {
  if (failure == asio::error::timed_out || failure == asio::error::operation_aborted) return own_error(kTimedOutText);
  return MysqlDriverError{CR_CONN_HOST_ERROR, "HY000",
                          "Can't connect to server on '" + address + "' (" + std::to_string(failure.value()) + ")"};
}

// The probe of `full` TLS: asks the server for TLS as the protocol does,
// verifies the certificate chain against the trust roots and the host name
// against the certificate, and answers the certificate's SHA-1 fingerprint
// in hexadecimal (the form the library pins).
Task<Result<std::string, MysqlDriverError>> probe_certificate(const ClientOptions& options, Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  boost::system::error_code failure;
  const auto address = asio::ip::make_address(options.address, failure);
  if (failure) co_return fail(own_error("The server address is not a numeric address.", CR_UNKNOWN_HOST));
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer timer(executor, deadline);
  boost::system::error_code timer_failure;
  // Each step races the deadline; a step that loses is cancelled.
  {
    auto connecting = socket.async_connect(asio::ip::tcp::endpoint(address, options.port),
                                           asio::redirect_error(asio::use_awaitable, failure)) ||
                      timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_failure));
    const auto which = co_await std::move(connecting);
    if (which.index() == 1) co_return fail(own_error(kTimedOutText));
    if (failure) co_return fail(probe_failure(failure, options.address));
  }
  // The greeting: header (3-byte length, sequence), then the packet.
  std::array<unsigned char, 4> header{};
  std::vector<unsigned char> greeting;
  {
    auto reading = asio::async_read(socket, asio::buffer(header), asio::redirect_error(asio::use_awaitable, failure)) ||
                   timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_failure));
    const auto which = co_await std::move(reading);
    if (which.index() == 1) co_return fail(own_error(kTimedOutText));
    if (failure) co_return fail(probe_failure(failure, options.address));
    const std::size_t payload = header[0] | (header[1] << 8) | (header[2] << 16);
    if (payload == 0 || payload > 65536) {
      co_return fail(own_error("The server's greeting was malformed.", CR_MALFORMED_PACKET));
    }
    greeting.resize(payload);
    auto body = asio::async_read(socket, asio::buffer(greeting), asio::redirect_error(asio::use_awaitable, failure)) ||
                timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_failure));
    const auto body_which = co_await std::move(body);
    if (body_which.index() == 1) co_return fail(own_error(kTimedOutText));
    if (failure) co_return fail(probe_failure(failure, options.address));
  }
  if (greeting[0] == 0xff) {
    // An error packet: number, then "#" and SQLSTATE (optional), then text.
    MysqlDriverError error{0, "HY000", {}};
    if (greeting.size() >= 3) error.code = greeting[1] | (greeting[2] << 8);
    std::size_t text_at = 3;
    if (greeting.size() >= 9 && greeting[3] == '#') {
      error.sql_state.assign(greeting.begin() + 4, greeting.begin() + 9);
      text_at = 9;
    }
    if (greeting.size() > text_at) error.server_message.assign(greeting.begin() + text_at, greeting.end());
    co_return fail(std::move(error));
  }
  // SSL request: capabilities, maximum packet, character set, 23 zero bytes.
  constexpr std::uint32_t capabilities = CLIENT_PROTOCOL_41 | CLIENT_SSL | CLIENT_SECURE_CONNECTION |
                                         CLIENT_PLUGIN_AUTH;
  std::array<unsigned char, 36> request{};
  request[0] = 32;
  request[3] = static_cast<unsigned char>(header[3] + 1);
  for (int byte_idx = 0; byte_idx < 4; ++byte_idx) {
    request[4 + byte_idx] = static_cast<unsigned char>(capabilities >> (8 * byte_idx));
  }
  request[8 + 3] = 0x01;  // 16 MiB packets
  request[12] = 45;       // utf8mb4_general_ci
  {
    auto writing = asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, failure)) ||
                   timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_failure));
    const auto which = co_await std::move(writing);
    if (which.index() == 1) co_return fail(own_error(kTimedOutText));
    if (failure) co_return fail(probe_failure(failure, options.address));
  }

  std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) co_return fail(own_error("TLS could not be set up.", CR_SSL_CONNECTION_ERROR));
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  const std::string roots = roots_file(options);
  if (SSL_CTX_load_verify_locations(context.get(), roots.c_str(), nullptr) != 1) {
    ERR_clear_error();
    co_return fail(own_error("The trust roots could not be read.", CR_SSL_CONNECTION_ERROR));
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
  if (!ssl || SSL_set_fd(ssl.get(), socket.native_handle()) != 1) {
    co_return fail(own_error("TLS could not be set up.", CR_SSL_CONNECTION_ERROR));
  }
  socket.non_blocking(true);
  for (;;) {
    ERR_clear_error();
    const int done = SSL_connect(ssl.get());
    if (done == 1) break;
    const int why = SSL_get_error(ssl.get(), done);
    if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
      const long verified = SSL_get_verify_result(ssl.get());
      std::string reason = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : openssl_error_text();
      co_return fail(MysqlDriverError{CR_SSL_CONNECTION_ERROR, "HY000", "TLS handshake failed: " + reason});
    }
    const auto wait_type = why == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    const bool ready = co_await socket_ready(socket, wait_type, deadline);
    if (!ready) co_return fail(own_error(kTimedOutText));
  }
  std::unique_ptr<X509, X509Free> certificate(SSL_get1_peer_certificate(ssl.get()));
  if (!certificate) co_return fail(MysqlDriverError{CR_SSL_CONNECTION_ERROR, "HY000", "The server sent no certificate."});
  const std::string& name = options.host_name;
  const bool name_is_address = is_numeric_address(name);
  const int matched = name_is_address ? X509_check_ip_asc(certificate.get(), name.c_str(), 0)
                                      : X509_check_host(certificate.get(), name.data(), name.size(), 0, nullptr);
  if (matched != 1) {
    co_return fail(MysqlDriverError{CR_SSL_CONNECTION_ERROR, "HY000",
                                    "The server's certificate does not name the host \"" + name + "\"."});
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (X509_digest(certificate.get(), EVP_sha1(), digest.data(), &digest_length) != 1) {
    co_return fail(own_error("TLS could not be set up.", CR_SSL_CONNECTION_ERROR));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string fingerprint;
  for (unsigned int byte_idx = 0; byte_idx < digest_length; ++byte_idx) {
    fingerprint += kHex[digest[byte_idx] >> 4];
    fingerprint += kHex[digest[byte_idx] & 0x0f];
  }
  SSL_shutdown(ssl.get());
  co_return fingerprint;
}

// The restricted list of authentication plugins.
std::string auth_plugins(const ClientOptions& options) {
  std::string plugins = "mysql_native_password,caching_sha2_password,sha256_password,client_ed25519";
  if (options.allow_cleartext && options.tls != ClientTls::off) plugins += ",mysql_clear_password";
  return plugins;
}

}  // namespace

ClientFailure client_failure_kind(const MysqlDriverError& error) {
  if (error.code != 0 && (error.code < CR_MIN_ERROR || error.code > CR_MAX_ERROR)) return ClientFailure::server;
  if (error.code == 0) return error.server_message == kTimedOutText ? ClientFailure::timed_out : ClientFailure::other;
  const std::string_view text = error.server_message;
  const auto ends_with = [&](std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
  };
  if (ends_with("(110)") || ends_with("system error: 110")) return ClientFailure::timed_out;
  // The TCP connect failed. The number closing the text is not reliable when
  // the library connects without blocking (0, or EINPROGRESS left over).
  if (error.code == CR_CONNECTION_ERROR || error.code == CR_CONN_HOST_ERROR) return ClientFailure::refused;
  return ClientFailure::other;
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}

Client::~Client() {
  if (!state_ || !state_->core) return;
  Core& core = *state_->core;
  std::lock_guard lock(core.mutex);
  core.closed = true;
  core.broken = true;
  if (core.busy || core.pending) {
    // The waiting frame wakes on the shut-down socket and finishes the rest.
    if (core.socket) ::shutdown(core.socket->native_handle(), SHUT_RDWR);
    return;
  }
  release_library(core);
}

runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>> Client::connect(ClientOptions options) {
  library_init_once();
  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + options.connect_timeout;
  if (!is_numeric_address(options.address)) {
    co_return fail(own_error("The server address is not a numeric address.", CR_UNKNOWN_HOST));
  }
  std::string fingerprint;
  if (options.tls == ClientTls::full) {
    auto probed = co_await probe_certificate(options, deadline);
    if (!probed) co_return fail(std::move(probed).error());
    fingerprint = std::move(probed).value();
  }

  auto core = std::make_shared<Core>();
  core->mysql = mysql_init(nullptr);
  if (core->mysql == nullptr) co_return fail(own_error("The client could not be set up.", CR_OUT_OF_MEMORY));
  MYSQL* mysql = core->mysql;
  IdentityFile identity;
  {
    const unsigned int connect_seconds = static_cast<unsigned int>(
        std::max<std::int64_t>(1, (options.connect_timeout.count() + 999) / 1000));
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const my_bool no = 0;
    const my_bool yes = 1;
    const unsigned int local_infile = 0;
    mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_seconds);
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    mysql_options(mysql, MYSQL_OPT_RECONNECT, &no);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const std::string init = options.init_statement.empty() ? "SET NAMES utf8mb4" : options.init_statement;
    mysql_options(mysql, MYSQL_INIT_COMMAND, init.c_str());
    const std::string plugins = auth_plugins(options);
    mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, plugins.c_str());
    const my_bool cleartext = options.allow_cleartext && options.tls != ClientTls::off ? 1 : 0;
    mysql_options(mysql, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &cleartext);
    if (options.tls != ClientTls::off) {
      mysql_options(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
      // The library's own check compares names with the address: never used.
      mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
      if (options.tls != ClientTls::accept) {
        const std::string roots = roots_file(options);
        mysql_options(mysql, MYSQL_OPT_SSL_CA, roots.c_str());
      }
      if (!fingerprint.empty()) mysql_options(mysql, MARIADB_OPT_TLS_PEER_FP, fingerprint.c_str());
      if (options.identity_pem) {
        if (!identity.write(*options.identity_pem)) {
          co_return fail(own_error("The client certificate could not be handed to the connection.",
                                   CR_SSL_CONNECTION_ERROR));
        }
        mysql_options(mysql, MYSQL_OPT_SSL_CERT, identity.path().c_str());
        mysql_options(mysql, MYSQL_OPT_SSL_KEY, identity.path().c_str());
      }
    }
  }

  // What the library reads while it connects lives in the Core: an
  // unfinished connect may be unwound after this frame is gone.
  core->connect_address = options.address;
  core->connect_user = options.user;
  core->connect_database = options.database.value_or("");
  // Reserved whole first: a growing vector would leave copies behind.
  core->connect_password.reserve(options.password ? options.password->size() + 1 : 1);
  if (options.password) {
    core->connect_password.assign(options.password->text().begin(), options.password->text().end());
  }
  core->connect_password.push_back('\0');
  const unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_RESULTS;
  Core* raw = core.get();
  const bool with_password = options.password.has_value();
  const unsigned int port = options.port;
  auto start = [raw, with_password, port, flags] {
    return mysql_real_connect_start(&raw->connect_ret, raw->mysql, raw->connect_address.c_str(),
                                    raw->connect_user.c_str(), with_password ? raw->connect_password.data() : nullptr,
                                    raw->connect_database.empty() ? nullptr : raw->connect_database.c_str(), port,
                                    nullptr, flags);
  };
  auto resume = [raw](int events) { return mysql_real_connect_cont(&raw->connect_ret, raw->mysql, events); };
  const Driven driven = co_await drive(core, std::move(start), std::move(resume), deadline);
  {
    std::lock_guard lock(core->mutex);
    wipe_connect_password(*core);
  }
  if (driven == Driven::abandoned) {
    co_return fail(Clock::now() >= deadline ? own_error(kTimedOutText) : own_error(kAbandonedText, CR_SERVER_LOST));
  }
  if (driven != Driven::done) co_return fail(own_error(kBrokenText, CR_SERVER_GONE_ERROR));
  {
    std::lock_guard lock(core->mutex);
    if (core->connect_ret == nullptr) co_return fail(library_error(core->mysql));
    wipe_library_password(*core);
    core->thread_id = mysql_thread_id(mysql);
    core->server_version = text_or_empty(mysql_get_server_info(mysql));
    if (options.tls != ClientTls::off) {
      const char* version = nullptr;
      mariadb_get_infov(mysql, MARIADB_CONNECTION_TLS_VERSION, &version);
      core->tls.version = text_or_empty(version);
      core->tls.cipher = text_or_empty(mysql_get_ssl_cipher(mysql));
    }
    adopt_socket(*core, executor);
  }
  auto state = std::make_unique<State>();
  state->core = std::move(core);
  co_return std::shared_ptr<Client>(new Client(std::move(state)));
}

std::uint64_t Client::thread_id() const { return state_->core->thread_id; }
std::string Client::server_version() const { return state_->core->server_version; }
std::string Client::address() const { return state_->core->connect_address; }

std::uint16_t Client::server_status() const {
  Core& core = *state_->core;
  std::lock_guard lock(core.mutex);
  if (core.mysql == nullptr) return 0;
  unsigned int status = 0;
  mariadb_get_infov(core.mysql, MARIADB_CONNECTION_SERVER_STATUS, &status);
  return static_cast<std::uint16_t>(status);
}

ClientTlsFacts Client::tls() const { return state_->core->tls; }

bool Client::broken() const {
  Core& core = *state_->core;
  std::lock_guard lock(core.mutex);
  // An operation still running when its owner looks was given up by its
  // awaiting task (the owner holds the connection for one operation).
  return core.broken || core.busy || core.closed || core.mysql == nullptr;
}

runtime::Task<Result<ResultHead, MysqlDriverError>> Client::query(std::string sql) {
  return exclusive(state_->core, run_query(state_->core, std::move(sql)));
}

runtime::Task<Result<std::optional<RowView>, MysqlDriverError>> Client::next_row() {
  return exclusive(state_->core, fetch_row(state_->core));
}

runtime::Task<Result<std::optional<ResultHead>, MysqlDriverError>> Client::next_result() {
  return exclusive(state_->core, move_to_next_result(state_->core));
}

std::uint32_t Client::warning_count() const {
  Core& core = *state_->core;
  std::lock_guard lock(core.mutex);
  return core.warnings;
}

runtime::Task<Result<std::vector<TextRow>, MysqlDriverError>> Client::query_rows(std::string sql) {
  return exclusive(state_->core, read_all_rows(state_->core, std::move(sql)));
}

runtime::Task<Result<ResultHead, MysqlDriverError>> Client::execute(std::string sql) {
  return exclusive(state_->core, run_discarding(state_->core, std::move(sql)));
}

runtime::Task<Result<PreparedRun, MysqlDriverError>> Client::run_prepared(std::string sql,
                                                                          std::vector<ClientParam> params) {
  return exclusive(state_->core, run_statement(state_->core, std::move(sql), std::move(params)));
}

namespace {

Task<Status<MysqlDriverError>> run_ping(CorePtr core) {
  if (auto refused = unusable(*core)) co_return fail(std::move(*refused));
  auto finished = co_await finish_reply(core);
  if (!finished) co_return fail(std::move(finished).error());
  Core* raw = core.get();
  auto start = [raw] { return mysql_ping_start(&raw->int_ret, raw->mysql); };
  auto resume = [raw](int events) { return mysql_ping_cont(&raw->int_ret, raw->mysql, events); };
  const Driven driven = co_await drive(core, std::move(start), std::move(resume));
  if (driven != Driven::done) co_return fail(driven_error(driven));
  std::lock_guard lock(core->mutex);
  if (core->int_ret != 0) {
    auto error = library_error(core->mysql);
    note_failure(*core, error);
    co_return fail(std::move(error));
  }
  co_return ok();
}

Task<void> run_polite_close(CorePtr core, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  bool usable = false;
  {
    std::lock_guard lock(core->mutex);
    usable = !core->broken && !core->busy && !core->closed && core->mysql != nullptr &&
             core->result == nullptr && core->statement == nullptr;
    if (usable) core->busy = true;
  }
  if (usable) {
    Core* raw = core.get();
    // Once mysql_close_start ran, the library frees the connection itself
    // when the close ends (also when it is unwound).
    auto start = [raw] {
      raw->closing = true;
      return mysql_close_start(raw->mysql);
    };
    auto resume = [raw](int events) { return mysql_close_cont(raw->mysql, events); };
    co_await drive(core, std::move(start), std::move(resume), deadline);
    std::lock_guard lock(core->mutex);
    core->busy = false;
  }
  std::lock_guard lock(core->mutex);
  core->closed = true;
  if (core->busy || core->pending) {
    // Another operation still runs: it frees the library when it ends.
    if (core->socket) ::shutdown(core->socket->native_handle(), SHUT_RDWR);
    co_return;
  }
  release_library(*core);
}

}  // namespace

runtime::Task<Status<MysqlDriverError>> Client::ping() { return exclusive(state_->core, run_ping(state_->core)); }

runtime::Task<void> Client::close_politely(std::chrono::milliseconds limit) {
  return run_polite_close(state_->core, limit);
}

void Client::close() {
  Core& core = *state_->core;
  std::lock_guard lock(core.mutex);
  core.closed = true;
  if (core.busy || core.pending) {
    if (core.socket) ::shutdown(core.socket->native_handle(), SHUT_RDWR);
    return;
  }
  release_library(core);
}

}  // namespace orvane::mysql
