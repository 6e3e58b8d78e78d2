// Semaphore: counting, first-come-first-served, closable. Each acquire asks
// for one permit; a Permit gives itself back on destruction. Closing wakes
// every waiter with Closed and refuses later acquires (permits already handed
// out stay valid and still return). Waiting suspends the task and holds no
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/wait_list.hpp"

namespace orvane::runtime {

class Semaphore : private detail::WaitList {
 public:
  // The outcome of acquiring from a closed semaphore.
  struct Closed {
    friend bool operator==(Closed, Closed) { return true; }
  };

  class [[nodiscard]] Permit {
   public:
    Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        semaphore_ = std::exchange(other.semaphore_, nullptr);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    // Gives the permit back before the Permit's end; later calls do nothing.
    void release() {
      if (auto* semaphore = std::exchange(semaphore_, nullptr)) semaphore->give_back(0);
    }
    bool held() const { return semaphore_ != nullptr; }
    // Keeps the permit taken for good: it is not given back at the Permit's
    // end (a later release(1) on the semaphore returns it instead).
    void forget() { semaphore_ = nullptr; }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* semaphore) : semaphore_(semaphore) {}
    Semaphore* semaphore_;
  };

  explicit Semaphore(std::size_t permits) : permits_(permits) {}
  // Waiters still queued are ended (see wait_list.hpp).
  ~Semaphore() { abandon(); }

  // Waits in turn for a permit; Closed when the semaphore is or becomes
  // closed. Throws Cancelled when `token` fires first (no permit taken).
  Task<Result<Permit, Closed>> acquire(CancellationToken* token = nullptr);
  // A permit now, when one is free, nobody is queued and it is not closed.
  std::optional<Permit> try_acquire();
  // Waits in turn for at most `limit`; empty when the limit passed first or
  // the semaphore is closed.
  Task<std::optional<Permit>> acquire_for(std::chrono::steady_clock::duration limit);

  // Adds permits (a Permit's return does this for one), serving waiters first.
  void release(std::size_t count = 1);
  void close();

  bool is_closed() const { return detail::WaitList::is_closed(); }
  std::size_t available() const;
  using detail::WaitList::waiting;

 private:
  bool try_grant_locked(Kind kind) override;
  void release_locked(Kind kind) override;

  std::size_t permits_;  // free permits; guarded by mutex_
};

}  // namespace orvane::runtime
