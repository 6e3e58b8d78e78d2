// The shared runtime of Orvane's back end: one multi-threaded Asio event loop
// whose worker threads run network I/O and orchestration tasks (they never
// block), and a separate pool of threads for blocking work (local store,
// SQLite, files, external tools) that tasks hand over and await.
//
//   RUNNING --shutdown()--> STOPPED        [Runtime::shutdown]
//   RUNNING --process exit--> STOPPED      [at-exit handler of Runtime::shared]
//
// Stopping, in order: new tasks and block_on calls are refused; the blocking
// pool finishes the jobs already running and drops the queued ones (their
// awaiting tasks learn why, see run_on_pool); the event loop stops and its
// workers are joined; the tasks still suspended in the event loop (on a
// timer, a socket, a queued resumption) are destroyed, so their frames'
// destructors run (a command's reply handle then answers its call with the
// fallback error); block_on callers still waiting get RuntimeStopped. At
// exit the joins are bounded, so a job stuck for ever cannot hang the exit.
//
// A task parked on something outside the event loop (an async lock or gate
// that nobody releases any more) is not reached by that; the command layer
// answers such calls itself (ReplyHandle::answer_outstanding).
//
// The shared runtime is never destroyed. Its explicit shutdown() destroys
// suspended tasks as above; the stop at process exit does not: tasks still
// parked then may refer to process-wide objects whose destruction order is
// not ours to control, so their frames are left to the operating system. A
// runtime created directly (tests) also destroys the frames of unfinished
// tasks when it is destroyed; it must not be destroyed from one of its own
// threads. Stopped from one of its own threads, it leaves the suspended
// tasks alone.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/runtime/task.hpp"

namespace orvane::runtime {

struct RuntimeOptions {
  // Worker threads of the event loop; 0 picks max(2, hardware threads). At
  // least two, so one worker blocking in place never stalls the loop.
  unsigned worker_threads = 0;
  // Threads of the blocking pool: the number of blocking jobs run at once.
  unsigned blocking_threads = 32;
};

// block_on on a runtime that has shut down, or that shut down while waiting.
class RuntimeStopped : public std::runtime_error {
 public:
  RuntimeStopped() : std::runtime_error("the runtime has shut down") {}
};

// A unit of blocking work (see offload::blocking). run() keeps its own
// outcome, a value or the exception the work threw.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run() noexcept = 0;
};

namespace detail {

// Where a block_on caller waits for its task; the first finish wins.
class BlockOnWait {
 public:
  void finish(std::exception_ptr error);
  // Blocks until finished; rethrows the task's exception.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::exception_ptr error_;
};

template <class T>
Task<void> store_result(Task<T> task, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(task));
}

}  // namespace detail

class Runtime {
 public:
  // The process-wide runtime, started on first use.
  static Runtime& shared();

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Tasks run here.
  Executor executor() const;
  // The blocking pool, for code that posts plain functions itself.
  Executor blocking_executor() const;

  // Starts `task` detached. An exception escaping it is written to standard
  // error as one line (the command layer answers its calls before that).
  // Dropped once the runtime stops.
  void spawn(Task<void> task);

  // Runs `task` on the runtime and waits for it; returns its value or
  // rethrows its exception. For threads outside the runtime (tests, the
  // headless driver, start-up) and the blocking pool; on a worker thread of
  // this runtime it throws std::logic_error rather than risk stalling it.
  // Throws RuntimeStopped when the runtime is or becomes stopped.
  template <class T>
  T block_on(Task<T> task);

  // Whether the calling thread is one of this runtime's event-loop workers.
  bool on_worker_thread() const;

  // Idempotent; a second call returns at once. Called from one of this
  // runtime's threads, it does not join that thread.
  void shutdown();
  bool is_shut_down() const;

  unsigned worker_threads() const;
  unsigned blocking_threads() const;

  // Runs `job` on the blocking pool and resumes the awaiting task on its own
  // executor when the job has ended. Empty when the job ran; otherwise the
  // reason the pool dropped it unrun (only while shutting down). No queue of
  // its own: jobs run at once, up to the pool's size.
  Task<std::optional<std::string>> run_on_pool(std::shared_ptr<PoolJob> job);

 private:
  struct State;
  void start_block_on(Task<void> task, std::shared_ptr<detail::BlockOnWait> wait);
  void stop(bool bounded);

  std::unique_ptr<State> state_;
};

template <class T>
T Runtime::block_on(Task<T> task) {
  auto wait = std::make_shared<detail::BlockOnWait>();
  if constexpr (std::is_void_v<T>) {
    start_block_on(std::move(task), wait);
    wait->wait();
  } else {
    auto slot = std::make_shared<std::optional<T>>();
    start_block_on(detail::store_result(std::move(task), slot), wait);
    wait->wait();
    return std::move(**slot);
  }
}

}  // namespace orvane::runtime
