// sqlite::Connection: one SQLite (SQLCipher) database connection, closed when
// it is destroyed. A thin layer over the C API: opening, keying, batches of
// statements, prepared statements and a few one-value queries. It adds no
// locking of its own; the owner serialises access (the local store opens its
// connection without SQLite's internal mutex and guards it with its own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/sqlite/error.hpp"
#include "core/sqlite/statement.hpp"

struct sqlite3;

namespace orvane::sqlite {

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // sqlite3_open_v2 with the given SQLITE_OPEN_* flags. On failure nothing
  // stays open.
  static Result<Connection> open(const std::filesystem::path& path, int flags);
  // A private, empty in-memory database.
  static Result<Connection> open_in_memory();

  bool is_open() const { return connection_ != nullptr; }
  // Closes now (also done by the destructor). Statements still alive keep
  // the handle until they are finalized.
  void close();
  // Closes now with sqlite3_close and reports its failure (a statement still
  // alive, a final write that failed). On failure the handle is still
  // released, with close_v2, so nothing stays open on this object.
  Status close_checked();

  // Hands the key to SQLCipher as a passphrase: the bytes go through the
  // cipher's key derivation, they are not the raw-key form.
  Status key(std::span<const std::uint8_t> passphrase);

  // Runs every statement of the text in order; rows are discarded.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // The first column of the first row of a query; an error when there is no
  // row.
  Result<std::int64_t> query_int64(std::string_view sql);
  // As above, but NULL or no row give no value.
  Result<std::optional<std::string>> query_text(std::string_view sql);

  // True outside an explicit transaction.
  bool autocommit() const;
  std::int64_t changes() const;
  // sqlite3_db_config with one int argument; gives the setting in effect.
  Result<int> configure(int option, int value);

  // The current error of the connection for a result code.
  Error error(int code) const;

  sqlite3* handle() const { return connection_; }

 private:
  explicit Connection(sqlite3* connection) : connection_(connection) {}
  sqlite3* connection_ = nullptr;
};

}  // namespace orvane::sqlite
