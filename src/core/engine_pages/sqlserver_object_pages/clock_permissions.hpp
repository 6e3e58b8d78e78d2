// Two reads shared by the SQL Server object pages, both on the page
// connection lent to one page read:
//   server_clock        the product version (as one number) and the server's
//                       UTC time, to stamp when a page was read
//   object_permissions  the permissions on one object and its columns, on
//                       its schema, and the database-wide grants of the
//                       common object permissions
// Neither maps errors itself: the page connection's failure (or, for the
// permissions, the server's rejection) comes back unchanged. Missing values
// never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/connections/sqlserver_pages.hpp"
#include "core/engine_pages/sqlserver_object_pages/page_connection.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::sqlserver_object_pages {

struct ServerClock {
  std::uint32_t version = 0;  // major * 10000 + minor * 100; 0 when missing
  std::string checked_at;     // "YYYY-MM-DDTHH:MM:SSZ" (UTC); empty when missing

  friend bool operator==(const ServerClock&, const ServerClock&) = default;
};

// The permissions of an object, or the server's rejection of the query.
using ObjectPermissions = std::variant<std::vector<Permission>, QueryRejected>;

extern const std::string_view kServerClockQuery;
// One parameter, the object id, used twice as @P1.
extern const std::string_view kObjectPermissionsQuery;

// From the clock query's rows: the first row's version and time (further
// rows ignored); with no row, 0 and the empty text.
ServerClock clock_from(const std::vector<PageRow>& rows);
// Each usable row as a Permission, in the query's order.
std::vector<Permission> permissions_from(const std::vector<PageRow>& rows);

runtime::Task<Result<ServerClock>> server_clock(SqlServerPageConnection& connection);
runtime::Task<Result<ObjectPermissions>> object_permissions(SqlServerPageConnection& connection,
                                                            std::int32_t object_id);

}  // namespace orvane::sqlserver_object_pages
