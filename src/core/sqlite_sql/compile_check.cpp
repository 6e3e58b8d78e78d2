// SqliteSqlSession::check_statement_compiles: the compile check over an
// editor's connection (see editor_session.hpp).
#include <utility>

#include "core/connections/blocking.hpp"
#include "core/connections/editor_session.hpp"
#include "core/sqlite_sql/editor_connection.hpp"

namespace orvane::connections {

runtime::Task<Status<>> SqliteSqlSession::check_statement_compiles(std::string statement, std::string script,
                                                                   std::uint64_t start_offset) const {
  const std::shared_ptr<Slot> slot = slot_;
  auto held = slot->lock.try_lock();
  if (!held) co_return ok();  // a run holds the connection: the run judges it
  auto check = [slot, read_only = read_only_, lock = std::move(*held), statement = std::move(statement),
                script = std::move(script), start_offset]() mutable -> Status<> {
    Status<> checked = sqlite_sql::check_compiles(slot->connection, read_only, statement, script, start_offset);
    lock.unlock();
    return checked;
  };
  auto done = co_await run_blocking<Status<>>(std::move(check));
  if (!done) co_return ok();  // nothing was learnt; the run judges the statement
  co_return std::move(*done);
}

}  // namespace orvane::connections
