// Explicit transactions that roll back unless committed.
#include "core/sqlite/transaction.hpp"

namespace orvane::sqlite {

Result<Transaction> Transaction::begin(Connection& connection, Kind kind) {
  const char* sql = kind == Kind::immediate   ? "BEGIN IMMEDIATE"
                    : kind == Kind::exclusive ? "BEGIN EXCLUSIVE"
                                              : "BEGIN DEFERRED";
  auto begun = connection.exec(sql);
  if (!begun) return fail(std::move(begun).error());
  return Transaction(connection);
}

Status Transaction::commit() {
  if (connection_ == nullptr) return ok();
  auto committed = connection_->exec("COMMIT");
  if (!committed) return committed;  // the destructor rolls back
  connection_ = nullptr;
  return ok();
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  Connection* connection = connection_;
  connection_ = nullptr;
  if (!connection->autocommit()) (void)connection->exec("ROLLBACK");
}

}  // namespace orvane::sqlite
