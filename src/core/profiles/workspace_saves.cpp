// The exit's wait for workspace tab-state saves (see workspace_saves.hpp).
#include "core/profiles/workspace_saves.hpp"

#include "core/runtime/timer.hpp"

namespace orvane::profiles {

runtime::Task<bool> LatestSaves::settled(std::chrono::steady_clock::duration limit) const {
  constexpr auto kTestEvery = std::chrono::milliseconds(5);
  const auto began = std::chrono::steady_clock::now();
  while (pending() != 0) {
    if (std::chrono::steady_clock::now() - began >= limit) co_return false;
    co_await runtime::sleep_for(kTestEvery);
  }
  co_return true;
}

}  // namespace orvane::profiles
