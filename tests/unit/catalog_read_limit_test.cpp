// The catalog read time limit: 15 s scaled by the timeout multiplier, where
// 0 counts as 1 and anything above 4 as 4.
#include "core/connections/catalog_read_limit.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(CatalogReadLimit, FifteenSecondsScaledByTheClampedMultiplier) {
  const struct {
    std::uint32_t multiplier;
    std::chrono::seconds limit;
  } cases[] = {{0, 15s}, {1, 15s}, {2, 30s}, {3, 45s}, {4, 60s}, {9, 60s}, {4294967295u, 60s}};
  for (const auto& c : cases) EXPECT_EQ(orvane::connections::catalog_time_limit(c.multiplier), c.limit) << c.multiplier;
}

}  // namespace
