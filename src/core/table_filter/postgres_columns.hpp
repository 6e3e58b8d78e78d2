// The filter's columns as a PostgreSQL column query answers them: one row per
// column, field 0 the name and field 1 the formatted type, in row order.
#pragma once

#include <vector>

#include "core/connections/postgres_client.hpp"
#include "core/result.hpp"
#include "core/table_filter/filter.hpp"

namespace orvane::table_filter {

// Fails with table_preview_failed when a row lacks either field or holds a
// NULL there.
Result<std::vector<FilterColumn>> filter_columns_from_rows(const std::vector<connections::PostgresRow>& rows);

}  // namespace orvane::table_filter
