// Listing the databases of a server for the connection form: one command
// per server engine, each over an unsaved request (database_lists.hpp). The
// connections are the lists' own; no live session is used or registered.
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "contracts/connection_request.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/connections/database_lists.hpp"

namespace orvane::commands {
namespace {

using contracts::PostgresConnectionRequest;
using Names = std::vector<std::string>;

CommandError list_fault(std::string_view engine) { return connections::engine_unavailable(engine); }

runtime::Task<Result<Names>> list_postgres_databases(CommandContext& context, PostgresConnectionRequest request) {
  const auto& openers = context.app.state<connections::ConnectionManager>().openers();
  auto listing = connections::list_postgres_databases(request, openers.postgres);
  co_return co_await std::move(listing);
}

runtime::Task<Result<Names>> list_mysql_databases(CommandContext& context, PostgresConnectionRequest request) {
  const auto& openers = context.app.state<connections::ConnectionManager>().openers();
  auto listing = connections::list_mysql_databases(request, openers.mysql);
  co_return co_await std::move(listing);
}

runtime::Task<Result<Names>> list_mariadb_databases(CommandContext& context, PostgresConnectionRequest request) {
  const auto& openers = context.app.state<connections::ConnectionManager>().openers();
  auto listing = connections::list_mysql_databases(request, openers.mariadb);
  co_return co_await std::move(listing);
}

runtime::Task<Result<Names>> list_sqlserver_databases(CommandContext& context, PostgresConnectionRequest request) {
  const auto& openers = context.app.state<connections::ConnectionManager>().openers();
  auto listing = connections::list_sqlserver_databases(request, openers.sqlserver);
  co_return co_await std::move(listing);
}

}  // namespace

void register_database_list_commands(Registry& table) {
  table.async("list_postgres_databases", list_fault("postgresql"), list_postgres_databases,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("list_mysql_databases", list_fault("mysql"), list_mysql_databases,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("list_mariadb_databases", list_fault("mariadb"), list_mariadb_databases,
              Arg<PostgresConnectionRequest>{"request"});
  table.async("list_sqlserver_databases", list_fault("sqlserver"), list_sqlserver_databases,
              Arg<PostgresConnectionRequest>{"request"});
}

}  // namespace orvane::commands
