// Running one blocking job (file or SQLite work) of the connection manager on
// the runtime's blocking pool. No value when the job threw or the pool
// dropped it (only while the runtime stops): "the blocking task ended
// without a result".
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

template <class T, class F>
class BlockingResultJob final : public runtime::PoolJob {
 public:
  explicit BlockingResultJob(F job) : job_(std::move(job)) {}
  void run() noexcept override {
    try {
      value_.emplace(job_());
    } catch (...) {
      value_.reset();
    }
  }
  std::optional<T> take() { return std::move(value_); }

 private:
  F job_;
  std::optional<T> value_;
};

template <class T, class F>
runtime::Task<std::optional<T>> run_blocking(F job) {
  auto state = std::make_shared<BlockingResultJob<T, F>>(std::move(job));
  const std::optional<std::string> dropped = co_await runtime::Runtime::shared().run_on_pool(state);
  if (dropped) co_return std::nullopt;
  co_return state->take();
}

}  // namespace orvane::connections
