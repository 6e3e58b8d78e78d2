// SQL Server table reads (see table_reads.hpp).
#include "core/sqlserver/table_reads.hpp"

namespace orvane::connections {

runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> DriverConnection::sqlserver_param_rows(
    std::string, std::vector<std::string>) {
  co_return fail(DriverReadError{});
}

}  // namespace orvane::connections
