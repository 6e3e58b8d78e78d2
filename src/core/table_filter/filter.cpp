#include "core/table_filter/filter.hpp"

namespace orvane::table_filter {

// Placeholder body: the filter owner replaces it.
Result<CompiledFilter, FilterError> compile_filter_dialect(std::string_view, const std::vector<FilterColumn>&,
                                                           FilterDialect) {
  return fail(FilterError{});
}

}  // namespace orvane::table_filter
