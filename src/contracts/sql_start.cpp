// The records of start_sql_query (see sql_start.hpp).
#include "contracts/sql_start.hpp"

namespace orvane::contracts {

std::uint64_t snapped_batch_size(std::optional<std::uint32_t> requested) {
  if (!requested.has_value()) return 1000;
  const std::uint32_t value = *requested;
  if (value < 500) return 250;
  if (value < 1000) return 500;
  if (value < 2000) return 1000;
  if (value < 5000) return 2000;
  return 5000;
}

}  // namespace orvane::contracts
