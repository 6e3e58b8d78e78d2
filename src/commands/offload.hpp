// Offload: how command code moves blocking work (local-store access, file
// work, dialogs, external tools) off the runtime's worker threads.
//
// - blocking(job): runs the job on the runtime's blocking pool and waits for
//   it without holding a worker. No queue: such jobs run side by side, up to
//   the pool's size.
// - Lane: a width-one queue for blocking work that must not overlap, served
//   first come, first served. Waiting for a lane holds no thread. Two lanes
//   exist for the whole run: store_lane() for the commands' local-store work
//   and files_lane() for the small settings-like files; each orders only its
//   own jobs.
// - in_place(job): for code already running on a worker that must block
//   there briefly.
//
// A job that throws has its exception rethrown in the awaiting task. A job
// the pool drops unrun (only while the runtime shuts down) fails the awaiting
// task with BlockingWorkCancelled.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/runtime/semaphore.hpp"
#include "core/runtime/task.hpp"

namespace orvane::offload {

// what() is "blocking command work was cancelled: <reason>".
class BlockingWorkCancelled : public std::runtime_error {
 public:
  explicit BlockingWorkCancelled(std::string_view reason);
};

namespace detail {

template <class F>
using JobResult = std::invoke_result_t<F&>;

// The job and, once it has run, its value or exception. Shared by the pool
// and the awaiting task, so either may go first.
template <class F>
class BlockingJob final : public runtime::PoolJob {
  using R = JobResult<F>;
  static_assert(!std::is_reference_v<R>, "blocking jobs return values, not references");

 public:
  explicit BlockingJob(F job) : job_(std::move(job)) {}

  void run() noexcept override {
    try {
      if constexpr (std::is_void_v<R>)
        job_();
      else
        value_.emplace(job_());
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  R take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (std::is_void_v<R>)
      return;
    else
      return std::move(*value_);
  }

 private:
  F job_;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value_{};
  std::exception_ptr error_;
};

// A lane job: gives the lane's permit back on the pool thread the moment the
// job ends (normally or by exception), before the awaiting task resumes, and
// with the job's own destruction when it never runs. So a lane's jobs never
// overlap even when the awaiting task is destroyed while its job runs.
template <class F>
class PermitHolding {
 public:
  PermitHolding(F job, runtime::Semaphore::Permit permit) : job_(std::move(job)), permit_(std::move(permit)) {}

  JobResult<F> operator()() {
    const runtime::Semaphore::Permit held = std::move(*permit_);
    permit_.reset();
    return job_();
  }

 private:
  F job_;
  std::optional<runtime::Semaphore::Permit> permit_;
};

}  // namespace detail

// blocking() on a given runtime's pool.
template <class F>
runtime::Task<detail::JobResult<F>> blocking_on(runtime::Runtime& runtime, F job) {
  auto state = std::make_shared<detail::BlockingJob<F>>(std::move(job));
  const std::optional<std::string> dropped = co_await runtime.run_on_pool(state);
  if (dropped) throw BlockingWorkCancelled(*dropped);
  co_return state->take();
}

template <class F>
runtime::Task<detail::JobResult<F>> blocking(F job) {
  return blocking_on(runtime::Runtime::shared(), std::move(job));
}

class Lane {
 public:
  using Permit = runtime::Semaphore::Permit;

  Lane() : permits_(1) {}
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Waits for the lane in turn, then runs `job` through blocking(). The
  // lane is given back when the job ends, or at once when the waiting task
  // is destroyed before its turn.
  template <class F>
  runtime::Task<detail::JobResult<F>> run(F job) {
    Permit permit = co_await hold();
    co_return co_await blocking(detail::PermitHolding<F>(std::move(job), std::move(permit)));
  }

  // Takes the lane in turn and lets the caller hold it across steps of its
  // own; the lane is free again when the Permit goes.
  runtime::Task<Permit> hold();

  // Whether the lane became free within `limit`: takes it in turn and gives
  // it back at once (lets work queued earlier run to its end).
  runtime::Task<bool> wait_free(std::chrono::milliseconds limit);

  bool is_busy() const { return permits_.available() == 0; }
  // Tasks waiting for their turn.
  std::size_t queued() const { return permits_.waiting(); }

 private:
  runtime::Semaphore permits_;
};

// The process-wide lanes, created on first use and kept for the whole run.
Lane& store_lane();
Lane& files_lane();

template <class F>
runtime::Task<detail::JobResult<F>> store(F job) {
  return store_lane().run(std::move(job));
}

template <class F>
runtime::Task<detail::JobResult<F>> files(F job) {
  return files_lane().run(std::move(job));
}

// Runs `job` on the calling thread and returns its value. On a runtime
// worker this blocks that worker for the job's length, and that is enough to
// keep the runtime going: its event loop is one multi-threaded io_context
// whose workers all serve one shared queue, so tasks queued meanwhile (posted
// from any thread, timer and I/O completions) are taken by the other workers,
// of which there are always at least two. Asio holds back only what the
// blocked handler itself deferred as its own continuation, which code that
// blocks in place does not do. Keep the job short and keep such callers
// fewer than the workers.
template <class F>
std::invoke_result_t<F&&> in_place(F&& job) {
  return std::forward<F>(job)();
}

}  // namespace orvane::offload
