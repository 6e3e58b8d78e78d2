// AsyncRwLock: a fair read-write lock for tasks. Readers share it, a writer
// holds it alone, and waiters are served in arrival order: a writer that is
// waiting keeps out every reader that arrives after it, so writers never
// starve, and the readers queued together behind a writer enter together.
// Waiting suspends the task and holds no thread; guards release on every
// way out.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/wait_list.hpp"

namespace orvane::runtime {

class AsyncRwLock : private detail::WaitList {
  static constexpr Kind kRead = 0;
  static constexpr Kind kWrite = 1;

  template <Kind kKind>
  class [[nodiscard]] BasicGuard {
   public:
    BasicGuard(BasicGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    BasicGuard& operator=(BasicGuard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    BasicGuard(const BasicGuard&) = delete;
    BasicGuard& operator=(const BasicGuard&) = delete;
    ~BasicGuard() { unlock(); }

    void unlock() {
      if (auto* lock = std::exchange(lock_, nullptr)) lock->give_back(kKind);
    }
    bool owns_lock() const { return lock_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit BasicGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

 public:
  using ReadGuard = BasicGuard<kRead>;
  using WriteGuard = BasicGuard<kWrite>;

  AsyncRwLock() = default;
  // Waiters still queued are ended (see wait_list.hpp).
  ~AsyncRwLock() { abandon(); }

  // Wait in turn; throw Cancelled when `token` fires first (nothing held).
  Task<ReadGuard> read(CancellationToken* token = nullptr);
  Task<WriteGuard> write(CancellationToken* token = nullptr);
  // Waits in turn for at most `limit`; empty when the limit passed first.
  Task<std::optional<WriteGuard>> write_for(std::chrono::steady_clock::duration limit);

  // Immediate grants, only when nobody is queued.
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

  std::size_t readers() const;
  bool has_writer() const;
  using detail::WaitList::waiting;

 private:
  bool try_grant_locked(Kind kind) override;
  void release_locked(Kind kind) override;

  // Guarded by mutex_.
  std::size_t readers_ = 0;
  bool writer_ = false;
};

}  // namespace orvane::runtime
