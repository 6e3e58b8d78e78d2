// MySQL/MariaDB table reads (see table_reads.hpp).
#include "core/mysql/table_reads.hpp"

namespace orvane::connections {

runtime::Task<Result<std::vector<MysqlTextRow>, DriverReadError>> DriverConnection::mysql_text_rows(
    std::string, std::vector<std::string>) {
  co_return fail(DriverReadError{});
}

}  // namespace orvane::connections
