// The compile check over an editor's connection (see compile_check.hpp).
#include <utility>

#include "core/connections/blocking.hpp"
#include "core/sqlite_sql/compile_check.hpp"
#include "core/sqlite_sql/editor_connection.hpp"

namespace orvane::sqlite_sql {

runtime::Task<Status<>> check_statement_compiles(const connections::SqliteSqlSession& session, std::string statement,
                                                 std::string script, std::uint64_t start_offset) {
  const std::shared_ptr<connections::SqliteSqlSession::Slot> slot = session.slot();
  auto held = slot->lock.try_lock();
  if (!held) co_return ok();  // a run holds the connection: the run judges it
  auto check = [slot, read_only = session.read_only(), lock = std::move(*held), statement = std::move(statement),
                script = std::move(script), start_offset]() mutable -> Status<> {
    Status<> checked = check_compiles(slot->connection, read_only, statement, script, start_offset);
    lock.unlock();
    return checked;
  };
  auto done = co_await connections::run_blocking<Status<>>(std::move(check));
  if (!done) co_return ok();  // nothing was learnt; the run judges the statement
  co_return std::move(*done);
}

}  // namespace orvane::sqlite_sql
