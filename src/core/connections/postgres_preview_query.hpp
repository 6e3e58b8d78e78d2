// The SELECT that reads one page of a PostgreSQL table preview, and the
// fallback order of relations without a primary key. Pure text builders.
//
// Every result column arrives as text or NULL; byte strings never leave
// the server (a size note such as "<binary · 12 kB>" stands in for them).
// The statement asks for one row more than the page size, so the caller
// knows whether another page follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_preview.hpp"
#include "core/result.hpp"

namespace orvane::connections {

// "SELECT {select list} FROM "schema"."relation" WHERE ({filter}){order}
// LIMIT {page size + 1, saturating} OFFSET {offset}". Sorts and key columns
// are qualified by the relation name alone. A sort on a column the
// relation lacks (exact comparison) fails with table_preview_failed.
Result<std::string> build_preview_query(std::string_view schema, std::string_view relation,
                                        const std::vector<contracts::PostgresPreviewColumn>& columns,
                                        const std::vector<std::string>& key_columns,
                                        const std::vector<std::string>& keyless_order,
                                        const std::vector<contracts::PostgresPreviewSort>& sorts,
                                        std::string_view filter_sql, std::uint32_t offset, std::uint32_t page_size);

// Order items for a relation without a primary key: "tableoid", "ctid" for
// a table, partitioned table or materialized view (kind "r", "p", "m");
// the text form of every column otherwise.
std::vector<std::string> postgres_keyless_order(std::string_view kind,
                                                const std::vector<contracts::PostgresPreviewColumn>& columns);

}  // namespace orvane::connections
