// The catalog session's connection as it is lent to one SQL Server object
// page read. The lender holds the session's page lock and connection lock
// for as long as the page connection is used.
//
// Every query runs under the page time limit (15 s times the connection
// time-out multiplier, at most 4) and ends as core/connections/
// sqlserver_reads.hpp describes: a time-out cancels the request, an error
// probes the connection, and a connection that no longer answers marks the
// session unusable.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/tds/query.hpp"

namespace orvane::sqlserver_object_pages {

// One row of a page query, its cells as TDS values.
using PageRow = std::vector<tds::ColumnData>;

// The server answered the query with an error (for an optional section of a
// page, which is then shown as unavailable).
struct QueryRejected {
  std::int64_t server_number = 0;

  friend bool operator==(const QueryRejected&, const QueryRejected&) = default;
};

// The rows of an optional section's query, or the server's rejection of it.
using SectionRows = std::variant<std::vector<PageRow>, QueryRejected>;

class SqlServerPageConnection {
 public:
  // `limit` none: the page time limit in force now.
  explicit SqlServerPageConnection(std::shared_ptr<connections::LiveSqlServerSession> session,
                                   std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

  // The rows of the first result set; a time-out fails with
  // metadata_query_failed, any other error as map_catalog_error maps it.
  runtime::Task<Result<std::vector<PageRow>>> query(std::string sql, std::vector<tds::ColumnData> params);
  // The same, except that an error the server answered with (one with a
  // server number) comes back as QueryRejected.
  runtime::Task<Result<SectionRows>> try_query(std::string sql, std::vector<tds::ColumnData> params);

 private:
  std::shared_ptr<connections::LiveSqlServerSession> session_;
  std::chrono::steady_clock::duration limit_;
};

}  // namespace orvane::sqlserver_object_pages
