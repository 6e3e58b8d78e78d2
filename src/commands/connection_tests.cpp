// Connection tests: the connection form checks settings before they are
// saved. A test opens one connection through exactly the open path a saved
// profile uses, replies with what was reached and closes it again. It
// stores nothing, registers no session, reads nothing from the local store
// and emits no event.
//
// test_postgres_connection: open_postgres_connection_checked with the
// read-only option off and the TLS report on; the summary carries the
// verification. Every failure is the open path's error, unchanged.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "contracts/connection_request.hpp"
#include "contracts/connection_summary.hpp"
#include "core/connections/postgres_open.hpp"

namespace orvane::commands {
namespace {

CommandError postgres_test_fault() {
  return CommandError(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.")
      .for_engine("postgresql");
}

runtime::Task<Result<contracts::ConnectionSummary>> test_postgres_connection(
    CommandContext&, contracts::PostgresConnectionRequest request) {
  auto opening = connections::open_postgres_connection_checked(request, false, true);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened).error());
  contracts::ConnectionSummary summary = opened->summary;
  // The connection closes here: its client and driver task go with it.
  { auto closing = std::move(opened).value(); }
  co_return summary;
}

}  // namespace

void register_connection_test_commands(Registry& table) {
  table.async("test_postgres_connection", postgres_test_fault(), test_postgres_connection,
              Arg<contracts::PostgresConnectionRequest>{"request"});
}

}  // namespace orvane::commands
