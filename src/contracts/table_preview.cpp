#include "contracts/table_preview.hpp"

#include <algorithm>

namespace orvane::contracts {

std::vector<PostgresPreviewSort> resolve_preview_sorts(const std::optional<PostgresPreviewSort>& sort,
                                                       const std::optional<std::vector<PostgresPreviewSort>>& sorts) {
  constexpr std::size_t kMostSorts = 4;
  std::vector<PostgresPreviewSort> source;
  if (sorts && !sorts->empty()) {
    source = *sorts;
  } else if (sort) {
    source.push_back(*sort);
  }
  std::vector<PostgresPreviewSort> taken;
  for (auto& candidate : source) {
    if (taken.size() == kMostSorts) break;
    const bool seen = std::any_of(taken.begin(), taken.end(),
                                  [&](const PostgresPreviewSort& kept) { return kept.column == candidate.column; });
    if (!seen) taken.push_back(std::move(candidate));
  }
  return taken;
}

}  // namespace orvane::contracts
