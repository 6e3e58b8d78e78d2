// The grid's filter language: the text of the filter box compiled into a
// WHERE fragment for one engine dialect plus the values to bind, in
// placeholder order. A pure function; values never enter the SQL text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "core/result.hpp"

namespace orvane::table_filter {

enum class FilterDialect : std::uint8_t { Postgres = 0, Mysql = 1, Sqlite = 2, SqlServer = 3 };

// One column the filter may name: its name exactly as the catalog gives it
// and its declared type text.
struct FilterColumn {
  std::string name;
  std::string data_type;

  friend bool operator==(const FilterColumn&, const FilterColumn&) = default;
};

struct CompiledFilter {
  std::string sql;                  // goes after WHERE
  std::vector<std::string> params;  // bound as text, the first to placeholder 1

  friend bool operator==(const CompiledFilter&, const CompiledFilter&) = default;
};

// A filter that does not compile; it carries nothing.
struct FilterError {
  friend bool operator==(const FilterError&, const FilterError&) = default;
};

Result<CompiledFilter, FilterError> compile_filter_dialect(std::string_view text, const std::vector<FilterColumn>& columns,
                                                           FilterDialect dialect);

}  // namespace orvane::table_filter
