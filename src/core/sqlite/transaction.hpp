// sqlite::Transaction: an explicit transaction that rolls back unless it was
// committed. Every exit path of the work inside it (an early error return, an
// exception) leaves the connection outside a transaction with nothing
// written.
//
//   (none) --begin--> ACTIVE --commit--> DONE      [Transaction::begin, commit]
//                     ACTIVE --destroyed--> ROLLED BACK  [~Transaction]
#pragma once

#include "core/sqlite/connection.hpp"

namespace orvane::sqlite {

class Transaction {
 public:
  enum class Kind { deferred, immediate, exclusive };

  static Result<Transaction> begin(Connection& connection, Kind kind = Kind::deferred);

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  Status commit();
  // Issues "ROLLBACK" when the connection is still inside a transaction; a
  // failing rollback is ignored (SQLite has then already ended it).
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace orvane::sqlite
