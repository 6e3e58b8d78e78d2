// Database lists (see database_lists.hpp).
#include "core/connections/database_lists.hpp"

#include <algorithm>
#include <optional>

#include "core/connection_security/connection_settings.hpp"
#include "core/connections/postgres_open.hpp"
#include "core/connections/sqlserver_test_report.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

using contracts::PostgresConnectionRequest;
using Names = std::vector<std::string>;

PostgresConnectionRequest attempt_request(const PostgresConnectionRequest& request, std::string database) {
  PostgresConnectionRequest copy = request.clone();
  copy.database = std::move(database);
  copy.connect_timeout_seconds =
      database_list_timeout(request.connect_timeout_seconds, connection_settings::timeout_multiplier());
  return copy;
}

CommandError postgres_query_failed() {
  return CommandError(CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.")
      .for_engine("postgresql");
}

// Names from the first column of a driver's rows; NULLs are skipped.
Names present_names(std::vector<std::optional<std::string>> column) {
  Names names;
  names.reserve(column.size());
  for (auto& cell : column) {
    if (cell) names.push_back(std::move(*cell));
  }
  return names;
}

// One PostgreSQL attempt: open, query, close.
runtime::Task<Result<Names>> postgres_attempt(PostgresConnectionRequest request,
                                              const EngineOpeners::Postgres& open) {
  std::optional<Result<PreparedPostgresConnection>> prepared;
  {
    auto opening = open(std::move(request), true);
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  auto asking = (*prepared)->client->query(std::string(kPostgresDatabaseListSql), {});
  auto rows = co_await std::move(asking);
  prepared.reset();
  if (!rows) co_return fail(postgres_query_failed());
  Names names;
  names.reserve(rows->size());
  for (auto& row : *rows) {
    if (!row.empty() && row.front()) names.push_back(std::move(*row.front()));
  }
  co_return names;
}

}  // namespace

std::uint8_t database_list_timeout(std::uint8_t requested_seconds, std::uint32_t factor) {
  const std::uint32_t bounded = std::clamp<std::uint32_t>(factor, 1, 4);
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(requested_seconds, 3 * bounded));
}

runtime::Task<Result<Names>> list_postgres_databases(const PostgresConnectionRequest& request,
                                                     const EngineOpeners::Postgres& open) {
  std::optional<CommandError> last_failure;
  std::vector<std::string> names = database_probe_names(request.database);
  for (std::string& name : names) {
    auto attempting = postgres_attempt(attempt_request(request, std::move(name)), open);
    auto listed = co_await std::move(attempting);
    if (listed) co_return std::move(listed).value();
    last_failure = std::move(listed).error();
  }
  // database_probe_names always gives at least two names.
  co_return fail(std::move(*last_failure));
}

runtime::Task<Result<Names>> list_mysql_databases(const PostgresConnectionRequest& request,
                                                  const EngineOpeners::Mysql& open) {
  std::optional<Result<PreparedMysqlConnection>> prepared;
  {
    auto opening = open(attempt_request(request, std::string()), true, false);
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  std::shared_ptr<DriverConnection> connection = (*prepared)->connection;
  if (!connection) co_return fail(engine_unavailable((*prepared)->summary.engine));
  auto asking = connection->first_column_texts(std::string(kMysqlDatabaseListSql));
  auto column = co_await std::move(asking);
  connection.reset();
  prepared.reset();
  if (!column) co_return fail(std::move(column).error());
  co_return present_names(std::move(column).value());
}

runtime::Task<Result<Names>> list_sqlserver_databases(const PostgresConnectionRequest& request,
                                                      const EngineOpeners::SqlServer& open) {
  std::optional<Result<PreparedSqlServerConnection>> prepared;
  {
    auto opening = open(attempt_request(request, std::string()), true, false);
    prepared.emplace(co_await std::move(opening));
  }
  if (!*prepared && is_azure_sql_host(request.host) && !text::trim_unicode_space(request.database).empty()) {
    // A contained user of an Azure SQL database logs in only to its own
    // database.
    std::optional<Result<PreparedSqlServerConnection>> retried;
    {
      auto opening = open(attempt_request(request, request.database), true, false);
      retried.emplace(co_await std::move(opening));
    }
    if (*retried) prepared = std::move(retried);
  }
  if (!*prepared) co_return fail(std::move(*prepared).error());
  std::shared_ptr<DriverConnection> connection = (*prepared)->connection;
  if (!connection) co_return fail(engine_unavailable("sqlserver"));
  auto asking = connection->first_column_texts(std::string(kSqlServerDatabaseListSql));
  auto column = co_await std::move(asking);
  connection.reset();
  prepared.reset();
  if (!column) co_return fail(std::move(column).error());
  co_return present_names(std::move(column).value());
}

}  // namespace orvane::connections
