// AsyncMutex: a first-come-first-served mutex for tasks. Waiting for it
// suspends the task and holds no thread; the Guard unlocks on every way out
// of the guarded section (normal end, exception, the task being destroyed).
#pragma once

#include <optional>
#include <utility>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/wait_list.hpp"

namespace orvane::runtime {

class AsyncMutex : private detail::WaitList {
 public:
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    // Unlocks before the guard's end; later calls do nothing.
    void unlock() {
      if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->give_back(0);
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  // Waiters still queued are ended (see wait_list.hpp).
  ~AsyncMutex() { abandon(); }

  // Waits in turn for the mutex. Throws Cancelled when `token` fires (or the
  // awaiting operation is cancelled) first; the mutex is then not held.
  Task<Guard> lock(CancellationToken* token = nullptr);
  // The mutex, when it is free and nobody is queued for it.
  std::optional<Guard> try_lock();
  bool is_locked() const;

  using detail::WaitList::waiting;

 private:
  bool try_grant_locked(Kind kind) override;
  void release_locked(Kind kind) override;

  bool locked_ = false;  // guarded by mutex_
};

}  // namespace orvane::runtime
