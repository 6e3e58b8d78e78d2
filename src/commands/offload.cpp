// Offload (see offload.hpp): the lanes and the cancellation failure text.
#include "commands/offload.hpp"

#include <fmt/format.h>

namespace orvane::offload {

BlockingWorkCancelled::BlockingWorkCancelled(std::string_view reason)
    : std::runtime_error(fmt::format("blocking command work was cancelled: {}", reason)) {}

runtime::Task<Lane::Permit> Lane::hold() {
  auto permit = co_await permits_.acquire();
  // A lane is never closed, so a permit always comes.
  co_return std::move(permit).value();
}

runtime::Task<bool> Lane::wait_free(std::chrono::milliseconds limit) {
  const auto permit = co_await permits_.acquire_for(limit);
  co_return permit.has_value();
}

// Created on first use and never destroyed: tasks still holding or awaiting a
// lane at exit must not find it gone.
Lane& store_lane() {
  static Lane* const lane = new Lane();
  return *lane;
}

Lane& files_lane() {
  static Lane* const lane = new Lane();
  return *lane;
}

}  // namespace orvane::offload
