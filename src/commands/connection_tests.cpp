// Connection tests: the connection form checks settings before they are
// saved. A test opens one connection through exactly the open path a saved
// profile uses, replies with what was reached and closes it again. It
// stores nothing, registers no session, reads nothing from the local store
// and emits no event. Every failure of the open path is the command's
// error, unchanged.
//
//   test_postgres_connection   open_postgres_connection_checked, not
//                              read-only, TLS report on (the open path
//                              builds the verification)
//   test_mysql_connection      ConnectionManager::test_mysql_connection
//   test_mariadb_connection      with "mysql" / "mariadb"
//   test_sqlserver_connection  the SQL Server opener, then the encryption
//                              question and the verification built here
//                              (sqlserver_test_report.hpp); a request that
//                              fails the SQL Server checks after a
//                              successful open replies without it
//   test_sqlite_connection     open_sqlite_connection; no verification
#include <optional>

#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "contracts/connection_request.hpp"
#include "contracts/connection_summary.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/sqlite_opener.hpp"
#include "core/connections/sqlserver_test_report.hpp"
#include "core/ssh_tunnel/hop_plan.hpp"

namespace orvane::commands {
namespace {

using contracts::ConnectionSummary;
using contracts::PostgresConnectionRequest;

CommandError test_fault(std::string_view engine) {
  return CommandError(CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.")
      .for_engine(engine);
}

CommandError sqlite_test_fault() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}

runtime::Task<Result<ConnectionSummary>> test_postgres_connection(CommandContext&, PostgresConnectionRequest request) {
  auto opening = connections::open_postgres_connection_checked(request, false, true);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened).error());
  ConnectionSummary summary = opened->summary;
  // The connection closes here: its client and driver task go with it.
  { auto closing = std::move(opened).value(); }
  co_return summary;
}

runtime::Task<Result<ConnectionSummary>> test_mysql_engine(CommandContext& context, PostgresConnectionRequest request,
                                                           std::string engine) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  auto testing = manager.test_mysql_connection(std::move(request), std::move(engine));
  co_return co_await std::move(testing);
}

runtime::Task<Result<ConnectionSummary>> test_mysql_connection(CommandContext& context,
                                                               PostgresConnectionRequest request) {
  auto testing = test_mysql_engine(context, std::move(request), "mysql");
  co_return co_await std::move(testing);
}

runtime::Task<Result<ConnectionSummary>> test_mariadb_connection(CommandContext& context,
                                                                 PostgresConnectionRequest request) {
  auto testing = test_mysql_engine(context, std::move(request), "mariadb");
  co_return co_await std::move(testing);
}

// The SSH hops of the request's tunnel: the planned route, or the jump hosts
// plus one when it cannot be planned; 0 without a tunnel.
runtime::Task<std::uint64_t> sqlserver_ssh_hops(const PostgresConnectionRequest& request) {
  if (!request.ssh_tunnel) co_return 0;
  auto planning = ssh_tunnel::planned_hop_count(*request.ssh_tunnel);
  const std::optional<std::uint64_t> planned = co_await std::move(planning);
  if (planned) co_return *planned;
  co_return request.ssh_tunnel->jump_hosts.size() + 1;
}

runtime::Task<Result<ConnectionSummary>> test_sqlserver_connection(CommandContext& context,
                                                                   PostgresConnectionRequest request) {
  auto& manager = context.app.state<connections::ConnectionManager>();
  std::optional<Result<connections::PreparedSqlServerConnection>> prepared;
  {
    auto opening = manager.openers().sqlserver(request.clone(), false, true);
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  ConnectionSummary summary = (*prepared)->summary;

  auto settings = connections::sqlserver_test_settings(request);
  if (!settings) co_return summary;  // `prepared` closes on the way out

  std::optional<bool> encrypted;
  if (auto connection = (*prepared)->connection) {
    auto asking = connection->first_column_texts(std::string(connections::kSqlServerEncryptionQuery));
    const auto answer = co_await std::move(asking);
    encrypted = connections::sqlserver_encryption(answer);
  }
  prepared.reset();

  auto counting = sqlserver_ssh_hops(request);
  const std::uint64_t hops = co_await std::move(counting);
  summary.verification = connections::sqlserver_verification(encrypted, *settings, hops, request);
  co_return summary;
}

runtime::Task<Result<ConnectionSummary>> test_sqlite_connection(CommandContext&,
                                                                contracts::SqliteConnectionRequest request) {
  // The path moves into wiped storage at once.
  Secret path = Secret::take(request.path);
  // A test opens read-only and keeps nothing.
  auto opening = connections::open_sqlite_connection(std::move(path), true);
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(std::move(opened).error());
  co_return opened->summary;
}

}  // namespace

void register_connection_test_commands(Registry& table) {
  table.async("test_postgres_connection", test_fault("postgresql"), test_postgres_connection,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("test_mysql_connection", test_fault("mysql"), test_mysql_connection,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("test_mariadb_connection", test_fault("mariadb"), test_mariadb_connection,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("test_sqlserver_connection", test_fault("sqlserver"), test_sqlserver_connection,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("test_sqlite_connection", sqlite_test_fault(), test_sqlite_connection,
              Arg<contracts::SqliteConnectionRequest>{"request"});
}

}  // namespace orvane::commands
