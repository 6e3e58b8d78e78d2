// The shared runtime (see runtime.hpp): two io_contexts, one run by the
// event-loop workers and one by the blocking pool, plus the bookkeeping that
// lets shutdown finish every waiter.
#include "core/runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace asio = boost::asio;

namespace orvane::runtime {

namespace {

// How long the at-exit stop waits for each group of threads before letting
// the rest go; a blocking job stuck for ever must not hang the exit.
constexpr std::chrono::seconds kExitJoinLimit{2};

constexpr const char* kShutdownReason = "the runtime is shutting down";

// The runtime whose event loop the current thread serves, if any.
thread_local const void* tls_worker_of = nullptr;

void report_task_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    // One line per failure, whatever the text holds.
    std::string text = failure.what();
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    fmt::print(stderr, "orvane: a background task failed: {}\n", text);
  } catch (...) {
    fmt::print(stderr, "orvane: a background task failed with an unknown exception\n");
  }
}

// Runs an io_context until it is stopped or runs out of work. A handler that
// throws ends only itself; the thread goes back to serving the queue.
void serve(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      report_task_failure(std::current_exception());
    }
  }
}

// Threads of one kind, joined together; past a time limit the stragglers are
// let go (detached) instead.
class ThreadGroup {
 public:
  template <class Body>
  void start(unsigned count, const char* name, Body body) {
    finished_.assign(count, false);
    threads_.reserve(count);
    for (unsigned index = 0; index < count; ++index) {
      threads_.emplace_back([this, index, name, body] {
        pthread_setname_np(pthread_self(), name);
        body();
        {
          std::lock_guard lock(mutex_);
          finished_[index] = true;
        }
        finished_changed_.notify_all();
      });
    }
  }

  // Whether every thread was joined (none was let go or is the caller).
  bool join(std::optional<std::chrono::steady_clock::duration> limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
    bool all_joined = true;
    for (std::size_t index = 0; index < threads_.size(); ++index) {
      auto& thread = threads_[index];
      if (!thread.joinable()) continue;
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopping from inside: this thread ends on its own
        all_joined = false;
        continue;
      }
      if (limit) {
        std::unique_lock lock(mutex_);
        if (!finished_changed_.wait_until(lock, deadline, [&] { return finished_[index]; })) {
          thread.detach();
          all_joined = false;
          continue;
        }
      }
      thread.join();
    }
    return all_joined;
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  std::vector<bool> finished_;  // guarded by mutex_
};

Runtime* g_shared_runtime = nullptr;

// An io_context whose services can be shut down before it is destroyed:
// that destroys every handler still queued or pending in it (posted work,
// timer and socket waits), and with them the frames of the tasks suspended
// there.
class StoppableContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  using asio::execution_context::shutdown;
};

}  // namespace

struct Runtime::State {
  explicit State(RuntimeOptions options)
      : worker_count(options.worker_threads != 0 ? options.worker_threads
                                                 : std::max(2u, std::thread::hardware_concurrency())),
        blocking_count(std::max(1u, options.blocking_threads)),
        // A concurrency hint above one keeps Asio's scheduler in its
        // multi-threaded mode: work posted from a worker goes to the shared
        // queue that every idle worker serves.
        io(static_cast<int>(std::max(2u, worker_count))),
        pool(static_cast<int>(std::max(2u, blocking_count))),
        io_work(io.get_executor()),
        pool_work(pool.get_executor()) {}

  const unsigned worker_count;
  const unsigned blocking_count;
  // The pool is declared after the event loop so that it is destroyed first:
  // pool work destroyed unrun still posts its answer to the event loop.
  StoppableContext io;
  StoppableContext pool;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> pool_work;
  ThreadGroup workers;
  ThreadGroup pool_threads;

  std::atomic<bool> pool_closed{false};  // queued pool work is dropped, not run
  std::mutex waits_mutex;
  bool stopping = false;                                   // guarded by waits_mutex
  std::set<std::shared_ptr<detail::BlockOnWait>> waits;  // guarded by waits_mutex
};

namespace {

// One job handed to the blocking pool, with the awaiting task's continuation.
// Exactly one answer goes back: "ran" after run(), or the drop reason when
// the pool is closed or the call is destroyed unrun.
template <class Handler>
class PoolCall {
 public:
  PoolCall(Handler handler, std::shared_ptr<PoolJob> job, const std::atomic<bool>* pool_closed)
      : handler_(std::move(handler)),
        work_(asio::prefer(asio::get_associated_executor(*handler_), asio::execution::outstanding_work.tracked)),
        job_(std::move(job)),
        pool_closed_(pool_closed) {}
  PoolCall(PoolCall&& other) noexcept
      : handler_(std::move(other.handler_)),
        work_(std::move(other.work_)),
        job_(std::move(other.job_)),
        pool_closed_(other.pool_closed_) {
    other.handler_.reset();
  }
  PoolCall& operator=(PoolCall&&) = delete;
  ~PoolCall() {
    if (handler_) answer(kShutdownReason);
  }

  void operator()() {
    if (pool_closed_->load()) {
      answer(kShutdownReason);
      return;
    }
    job_->run();
    answer(std::nullopt);
  }

  void answer(std::optional<std::string> dropped) {
    auto handler = std::move(*handler_);
    handler_.reset();
    Executor work = std::move(work_);
    asio::post(work, asio::append(std::move(handler), std::move(dropped)));
  }

 private:
  std::optional<Handler> handler_;
  Executor work_;  // keeps the awaiting task's executor counting this call
  std::shared_ptr<PoolJob> job_;
  const std::atomic<bool>* pool_closed_;
};

}  // namespace

void detail::BlockOnWait::finish(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
  }
  finished_.notify_all();
}

void detail::BlockOnWait::wait() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done_; });
  if (error_) std::rethrow_exception(error_);
}

Runtime& Runtime::shared() {
  static Runtime* const instance = [] {
    g_shared_runtime = new Runtime();
    std::atexit([] { g_shared_runtime->stop(/*bounded=*/true); });
    return g_shared_runtime;
  }();
  return *instance;
}

Runtime::Runtime(RuntimeOptions options) : state_(std::make_unique<State>(options)) {
  State& state = *state_;
  state.workers.start(state.worker_count, "orvane-worker", [&state] {
    tls_worker_of = &state;
    serve(state.io);
  });
  state.pool_threads.start(state.blocking_count, "orvane-blocking", [&state] { serve(state.pool); });
}

Runtime::~Runtime() { stop(/*bounded=*/false); }

Executor Runtime::executor() const { return state_->io.get_executor(); }

Executor Runtime::blocking_executor() const { return state_->pool.get_executor(); }

void Runtime::spawn(Task<void> task) {
  {
    std::lock_guard lock(state_->waits_mutex);
    if (state_->stopping) return;
  }
  // Posted rather than spawned directly: co_spawn starts a task inline when
  // called on a worker, and a spawner should never run its child's code.
  asio::post(state_->io, [&io = state_->io, task = std::move(task)]() mutable {
    asio::co_spawn(io, std::move(task), [](std::exception_ptr error) {
      if (error) report_task_failure(error);
    });
  });
}

void Runtime::start_block_on(Task<void> task, std::shared_ptr<detail::BlockOnWait> wait) {
  if (on_worker_thread())
    throw std::logic_error("block_on was called on a worker thread of the runtime it waits for");
  State* state = state_.get();
  {
    std::lock_guard lock(state->waits_mutex);
    if (state->stopping) throw RuntimeStopped();
    state->waits.insert(wait);
  }
  asio::co_spawn(state->io, std::move(task), [state, wait](std::exception_ptr error) {
    {
      std::lock_guard lock(state->waits_mutex);
      state->waits.erase(wait);
    }
    wait->finish(std::move(error));
  });
}

bool Runtime::on_worker_thread() const { return tls_worker_of == state_.get(); }

void Runtime::shutdown() { stop(/*bounded=*/false); }

bool Runtime::is_shut_down() const {
  std::lock_guard lock(state_->waits_mutex);
  return state_->stopping;
}

unsigned Runtime::worker_threads() const { return state_->worker_count; }

unsigned Runtime::blocking_threads() const { return state_->blocking_count; }

void Runtime::stop(bool bounded) {
  State& state = *state_;
  {
    std::lock_guard lock(state.waits_mutex);
    if (state.stopping) return;
    state.stopping = true;
    // Set together with `stopping`, so that anyone who sees the runtime shut
    // down also sees queued pool work being dropped.
    state.pool_closed = true;
  }
  const std::optional<std::chrono::steady_clock::duration> limit =
      bounded ? std::optional<std::chrono::steady_clock::duration>(kExitJoinLimit) : std::nullopt;

  // The pool drains its queue, answering each queued job with the shutdown
  // reason while the event loop still runs, then its threads run out of work.
  state.pool_work.reset();
  const bool pool_joined = state.pool_threads.join(limit);

  state.io_work.reset();
  state.io.stop();
  const bool workers_joined = state.workers.join(limit);

  // Tasks still suspended in the event loop (on a timer, a socket, a posted
  // resumption) are destroyed now rather than left parked: unwinding their
  // frames runs their destructors, so a command's reply handle answers its
  // call with the fallback error. Not at process exit (bounded), where the
  // objects those frames refer to may already be gone, and not when a
  // thread could not be joined and may still be running a handler.
  if (!bounded && pool_joined && workers_joined) {
    // The pool first: a job destroyed unrun posts its answer to the loop,
    // whose shutdown then destroys that too. Destroying a frame can post
    // more (a released lock resuming the next waiter); the loop's shutdown
    // destroys what is posted while it runs.
    state.pool.shutdown();
    state.io.shutdown();
  }

  std::set<std::shared_ptr<detail::BlockOnWait>> waits;
  {
    std::lock_guard lock(state.waits_mutex);
    waits.swap(state.waits);
  }
  for (const auto& wait : waits) wait->finish(std::make_exception_ptr(RuntimeStopped()));
}

Task<std::optional<std::string>> Runtime::run_on_pool(std::shared_ptr<PoolJob> job) {
  State* state = state_.get();
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<std::string>)>(
      [state, &job](auto handler) {
        PoolCall<decltype(handler)> call(std::move(handler), std::move(job), &state->pool_closed);
        if (state->pool_closed.load()) {
          call.answer(kShutdownReason);
          return;
        }
        asio::post(state->pool, std::move(call));
      },
      asio::use_awaitable);
}

}  // namespace orvane::runtime
