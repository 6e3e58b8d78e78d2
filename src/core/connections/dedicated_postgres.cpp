// Dedicated PostgreSQL connections (see dedicated_postgres.hpp).
#include "core/connections/dedicated_postgres.hpp"

#include "core/connections/postgres_open.hpp"
#include "core/profiles/saved_profile.hpp"

namespace orvane::connections {
namespace {

runtime::Task<bool> never_sent() { co_return false; }

}  // namespace

runtime::Task<Result<DedicatedPostgresConnection>> open_dedicated_postgres(const profiles::SavedProfile& profile,
                                                                          bool read_only) {
  std::optional<Result<PreparedPostgresConnection>> opened;
  {
    // The request, secrets and all, is dropped (and wiped) on both ways out.
    const contracts::PostgresConnectionRequest request = profile.connection_request();
    auto opening = open_postgres_connection(request, read_only);
    opened.emplace(co_await std::move(opening));
  }
  if (!*opened) co_return fail(std::move(*opened).error());
  PreparedPostgresConnection& prepared = opened->value();
  DedicatedPostgresConnection dedicated;
  dedicated.client = std::move(prepared.client);
  dedicated.task = std::move(prepared.task);
  dedicated.cancel = std::move(prepared.cancel);
  co_return dedicated;
}

DedicatedPostgresConnection::~DedicatedPostgresConnection() {
  client.reset();
  task.abort();
  cancel.reset();
}

// Not a coroutine: the cancel task owns copies of the handle's key, so it
// may outlive this connection object.
runtime::Task<bool> DedicatedPostgresConnection::cancel_running() const {
  if (!cancel) return never_sent();
  return cancel->cancel();
}

}  // namespace orvane::connections
