// The self-test probes pass against the libraries this build links; in
// particular the cipher probe proves SQLCipher (not plain SQLite) is linked.
#include <gtest/gtest.h>

#include "self_test/self_test.hpp"

namespace orvane::self_test {
namespace {

TEST(SelfTest, EveryProbePassesOnThisBuild) {
  EXPECT_EQ(probe_sqlcipher(), std::nullopt);
  EXPECT_EQ(probe_pg_query(), std::nullopt);
  EXPECT_EQ(probe_builtin_tls(), std::nullopt);
  EXPECT_EQ(probe_system_tls(), std::nullopt);
}

}  // namespace
}  // namespace orvane::self_test
