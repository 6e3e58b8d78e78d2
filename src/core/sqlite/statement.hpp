// sqlite::Statement: one prepared statement, finalized when it is destroyed.
// Parameters are bound by their 1-based index; columns are read by their
// 0-based index once step() has reported a row. Text and blobs are copied
// into SQLite when bound (SQLITE_TRANSIENT), so the caller's buffers need not
// outlive the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::sqlite {

// The storage class of a column value in the current row.
enum class ColumnType { integer, real, text, blob, null };

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::span<const std::uint8_t> blob);
  Status bind(int index, std::nullopt_t);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Binds the arguments to parameters 1, 2, ... in order; stops at the first
  // failure.
  template <class... Args>
  Status bind_all(const Args&... args) {
    Status status = ok();
    int index = 0;
    ((status.ok() ? void(status = bind(++index, args)) : void()), ...);
    return status;
  }

  // Runs the statement to its next row: true when a row is ready to be read,
  // false when the statement has finished.
  Result<bool> step();
  // Steps until the statement finishes, ignoring any rows it yields.
  Status run();
  // Makes the statement ready to run again; bindings are kept.
  Status reset();

  int column_count() const;
  ColumnType column_type(int column) const;
  bool column_is_null(int column) const { return column_type(column) == ColumnType::null; }
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // The value as text (numbers converted by SQLite); NULL gives an empty view.
  // The view is valid until the next step, reset or destruction.
  std::string_view column_text_view(int column) const;
  // The value as owned text; NULL gives no value.
  std::optional<std::string> column_text(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  std::string column_name(int column) const;

  sqlite3_stmt* handle() const { return statement_; }

 private:
  friend class Connection;
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  Error error(int code) const;
  Status check(int code) const;

  sqlite3* connection_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace orvane::sqlite
