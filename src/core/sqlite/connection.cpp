// Database connections over the SQLite C API (the SQLCipher build).
#include "core/sqlite/connection.hpp"

#include <sqlite3.h>

#include <climits>

namespace orvane::sqlite {

Connection::Connection(Connection&& other) noexcept : connection_(other.connection_) {
  other.connection_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    connection_ = other.connection_;
    other.connection_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // close_v2 defers the close until the last statement is finalized instead
  // of failing with SQLITE_BUSY.
  if (connection_ != nullptr) sqlite3_close_v2(connection_);
  connection_ = nullptr;
}

Status Connection::close_checked() {
  if (connection_ == nullptr) return ok();
  int code = sqlite3_close(connection_);
  if (code == SQLITE_OK) {
    connection_ = nullptr;
    return ok();
  }
  Error failure = error(code);
  close();
  return fail(std::move(failure));
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* handle = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // SQLite usually hands out a handle even when the open failed; it must be
  // closed all the same.
  Connection connection(handle);
  if (code != SQLITE_OK) {
    Error error = handle ? connection.error(code) : Error{code, sqlite3_errstr(code)};
    return fail(std::move(error));
  }
  return connection;
}

Result<Connection> Connection::open_in_memory() {
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Error Connection::error(int code) const {
  if (connection_ == nullptr) return {code, sqlite3_errstr(code)};
  return {code, sqlite3_errmsg(connection_)};
}

Status Connection::key(std::span<const std::uint8_t> passphrase) {
  if (passphrase.size() > INT_MAX) return fail(Error{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
  int code = sqlite3_key(connection_, passphrase.data(), static_cast<int>(passphrase.size()));
  if (code != SQLITE_OK) return fail(error(code));
  return ok();
}

Status Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(connection_, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return ok();
  Error error{code, message ? message : sqlite3_errstr(code)};
  sqlite3_free(message);
  return fail(std::move(error));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > INT_MAX) return fail(Error{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)});
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    return fail(error(code));
  }
  if (statement == nullptr) return fail(Error{SQLITE_MISUSE, "the text holds no statement"});
  return Statement(connection_, statement);
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return fail(std::move(statement).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(Error{SQLITE_DONE, "the query gave no row"});
  return statement->column_int64(0);
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return fail(std::move(statement).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<std::string>();
  return statement->column_text(0);
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(connection_) != 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(connection_); }

Result<int> Connection::configure(int option, int value) {
  int in_effect = 0;
  int code = sqlite3_db_config(connection_, option, value, &in_effect);
  if (code != SQLITE_OK) return fail(error(code));
  return in_effect;
}

}  // namespace orvane::sqlite
