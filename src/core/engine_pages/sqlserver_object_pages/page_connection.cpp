#include "core/engine_pages/sqlserver_object_pages/page_connection.hpp"

#include <utility>

#include "contracts/postgres_catalog.hpp"
#include "core/connections/catalog_read_limit.hpp"
#include "core/connections/sqlserver_reads.hpp"

namespace orvane::sqlserver_object_pages {
namespace {

namespace sq = connections::sqlserver;

std::vector<PageRow> page_rows(const std::vector<connections::SqlServerRow>& rows) {
  std::vector<PageRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(sq::tds_row(row));
  return out;
}

// The driver's answer, or the failure of a time-out.
runtime::Task<Result<Result<std::vector<connections::SqlServerRow>, connections::DriverReadError>>> bounded_rows(
    std::shared_ptr<connections::LiveSqlServerSession> session, std::string sql, std::vector<tds::ColumnData> params,
    std::chrono::steady_clock::duration limit) {
  const std::shared_ptr<connections::DriverConnection> connection = session->connection();
  if (!connection) co_return fail(contracts::catalog_metadata_failed());
  auto read = sq::rows_of(connection, std::move(sql), std::move(params));
  auto bounded = sq::bounded_driver_read(connection, session->closed, std::move(read), limit);
  auto answer = co_await std::move(bounded);
  if (!answer) co_return fail(contracts::catalog_metadata_failed());
  co_return std::move(*answer);
}

}  // namespace

SqlServerPageConnection::SqlServerPageConnection(std::shared_ptr<connections::LiveSqlServerSession> session,
                                                 std::optional<std::chrono::steady_clock::duration> limit)
    : session_(std::move(session)), limit_(limit.value_or(connections::catalog_time_limit())) {}

runtime::Task<Result<std::vector<PageRow>>> SqlServerPageConnection::query(std::string sql,
                                                                           std::vector<tds::ColumnData> params) {
  auto reading = bounded_rows(session_, std::move(sql), std::move(params), limit_);
  auto answer = co_await std::move(reading);
  if (!answer) co_return fail(std::move(answer).error());
  if (!*answer) {
    auto settling = sq::settle_driver_error(session_->connection(), session_->closed, std::move(*answer).error());
    auto error = co_await std::move(settling);
    co_return fail(std::move(error));
  }
  co_return page_rows(**answer);
}

runtime::Task<Result<SectionRows>> SqlServerPageConnection::try_query(std::string sql,
                                                                      std::vector<tds::ColumnData> params) {
  auto reading = bounded_rows(session_, std::move(sql), std::move(params), limit_);
  auto answer = co_await std::move(reading);
  if (!answer) co_return fail(std::move(answer).error());
  if (!*answer) {
    const auto& error = answer->error();
    if (error.server_number) co_return SectionRows(QueryRejected{*error.server_number});
    auto settling = sq::settle_driver_error(session_->connection(), session_->closed, error);
    auto mapped = co_await std::move(settling);
    co_return fail(std::move(mapped));
  }
  co_return SectionRows(page_rows(**answer));
}

}  // namespace orvane::sqlserver_object_pages
