// Readers of SQL Server result cells as the catalog reads take them
// (SqlServerRow, engine_sessions.hpp), and the display label of a column
// type. Shared by the editor completion reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/connections/engine_sessions.hpp"
#include "core/result.hpp"

namespace orvane::connections::sqlserver {

// The cell's text, or none when the row has no such column or the cell is
// NULL.
std::optional<std::string> cell_text(const SqlServerRow& row, std::size_t index);

// The same, required: a missing column or a NULL cell fails with
// metadata_query_failed ("Orvane could not load table metadata.").
Result<std::string> required_text(const SqlServerRow& row, std::size_t index);

// The cell as a 64-bit integer, or none: the integer cells (int32, uint8)
// give their value; a text cell is trimmed and read as an optional sign
// followed by decimal digits (none for any other character or on
// overflow); NULL, bit and a missing column give none.
std::optional<std::int64_t> cell_i64(const SqlServerRow& row, std::size_t index);

// The display label of a column type from sys.types' name and the column's
// max_length, precision and scale: char/varchar/binary/varbinary(n or max),
// nchar/nvarchar(n / 2 or max), decimal/numeric(p,s), time/datetime2/
// datetimeoffset(s) unless s is 7, rowversion for timestamp; any other name
// unchanged. The sized names are matched without ASCII case.
std::string sqlserver_type_label(std::string_view type_name, std::int64_t max_length, std::int64_t precision,
                                 std::int64_t scale);

}  // namespace orvane::connections::sqlserver
