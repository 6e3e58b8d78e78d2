// The queue of suspended waiters behind every waiting primitive of the runtime
// (AsyncMutex, AsyncRwLock, Semaphore and the open event of gates).
//
// A primitive derives from WaitList and says, through two hooks, when a grant
// of a given kind can be taken and how one is given back; the list does the
// rest: first-come-first-served queueing, suspension without a thread,
// cancellation by token, by Asio's per-operation cancellation and by time
// limit, closing, and the release of grants nobody took.
//
// A waiter is a WaitNode shared by the queue and the waiting coroutine:
//
//   FRESH --enqueue, nobody queued and grantable--> GRANTED   [WaitList::enqueue]
//   FRESH --enqueue--> QUEUED                                  [WaitList::enqueue]
//   FRESH --withdrawn before it was queued--> (remembered, settled by enqueue)
//   QUEUED --at the front and grantable--> GRANTED             [WaitList::grant_front_locked]
//   QUEUED --token, Asio cancellation, time limit--> CANCELLED/TIMED_OUT [WaitList::withdraw]
//   QUEUED --list closed--> CLOSED                             [WaitList::close]
//   GRANTED --waiter resumed--> CLAIMED                        [WaitList::wait]
//   GRANTED --node destroyed unclaimed--> grant given back     [WaitNode::~WaitNode]
//
// The last transition keeps a lock from being owned by a coroutine that no
// longer exists. A grant travels to its waiter as a posted resumption; if that
// resumption is destroyed instead of run (its executor was shut down) the
// coroutine frame goes away, the node with it, and the grant returns to the
// primitive, which hands it to the next waiter.
//
// Outcomes are decided under the list's mutex; resumptions are posted to each
// waiter's own executor after the mutex is released, so no waiter runs inside
// a primitive's critical section and callbacks that re-enter the list cannot
// deadlock.
//
// A primitive must outlive the tasks that hold its grants. Destroying one with
// waiters still queued ends their waits and destroys their suspended
// coroutines. What can still fire after that (a waiter's time limit, Asio's
// cancellation of its operation, a grant in flight to a coroutine that is
// destroyed unrun) reaches the list only through its shared core, which
// outlives the list and tells them it is gone: none of them touches the
// destroyed primitive.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/task.hpp"

namespace orvane::runtime::detail {

enum class WaitOutcome : std::uint8_t {
  granted,    // the waiter owns what it asked for
  cancelled,  // its token fired, or Asio cancelled the awaiting operation
  timed_out,  // the time limit of a *_for wait passed first
  closed,     // the primitive was closed (semaphores only)
};

class WaitList;
struct Resumption;  // the suspended coroutine, type-erased (wait_list.cpp)

// What outlives a list for the handlers that may still fire after it: its
// mutex, and a pointer to the list that is cleared (under the mutex) when the
// list is abandoned.
struct WaitListCore {
  std::mutex mutex;
  WaitList* list = nullptr;  // guarded by mutex; null once abandoned
};

class WaitNode {
 public:
  WaitNode(WaitList& list, std::uint8_t kind);
  ~WaitNode();
  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;

 private:
  friend class WaitList;
  enum class Phase : std::uint8_t { fresh, queued, settled };

  std::shared_ptr<WaitListCore> core_;  // the list's core; the list itself may be gone
  std::uint8_t kind_;  // what is asked for; meaning is the primitive's own
  // The fields below change under list_->mutex_ until the node is settled;
  // afterwards only the settling thread and the waiter touch them.
  Phase phase_ = Phase::fresh;
  WaitOutcome outcome_ = WaitOutcome::cancelled;
  std::optional<WaitOutcome> early_withdrawal_;  // withdrawn while still fresh
  bool claimed_ = false;                          // the waiter took its grant
  std::unique_ptr<Resumption> resumption_;
  CancelRegistration registration_;
};

class WaitList {
 private:
  using Core = WaitListCore;
  std::shared_ptr<Core> core_;  // declared first: mutex_ refers into it

 public:
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  // Waiters currently queued.
  std::size_t waiting() const;

 protected:
  using Kind = std::uint8_t;
  using Duration = std::chrono::steady_clock::duration;
  using Ready = std::vector<std::shared_ptr<WaitNode>>;

  WaitList();
  ~WaitList();

  // Hooks of the primitive, called with mutex_ held and never throwing.
  // Takes a grant of `kind` if the primitive's state allows it now.
  virtual bool try_grant_locked(Kind kind) = 0;
  // Gives back a grant of `kind`.
  virtual void release_locked(Kind kind) = 0;

  // Takes a grant at once; only when nobody is queued, so arrivals never
  // overtake waiters.
  bool try_take(Kind kind);
  // A grant of `kind`: at once when free and nobody is queued, otherwise by
  // suspending the calling coroutine in turn until it is granted (claimed
  // before this returns), withdrawn or closed. `token` may be null. The
  // waiter's executor must outlive the wait.
  Task<WaitOutcome> wait(Kind kind, CancellationToken* token, std::optional<Duration> limit = std::nullopt);
  // Gives back a grant and passes it on to the queue.
  void give_back(Kind kind);
  // Ends every queued wait with `closed`; later waits end `closed` at once.
  void close();
  bool is_closed() const;

  // For primitives that change their own state under mutex_ (a semaphore
  // adding permits): grants what the queue's front can take now.
  void grant_front_locked(Ready& ready);
  // Posts the resumptions of settled nodes; call without mutex_ held.
  static void resume(Ready& ready);

  // Ends every queued wait (destroying its coroutine) and cuts the list off
  // from whatever may still fire for its waiters. Each primitive calls it
  // first thing in its destructor, while its hooks can still be called; the
  // list's own destructor calls it again (a no-op by then).
  void abandon();

  // The core's mutex, under the name the primitives use.
  std::mutex& mutex_;

 private:
  friend class WaitNode;
  void enqueue(std::shared_ptr<WaitNode> node);
  static void withdraw(const std::shared_ptr<Core>& core, const std::weak_ptr<WaitNode>& weak, WaitOutcome why);
  // Gives back a grant whose waiter vanished, if the list still exists.
  static void give_back_through(const std::shared_ptr<Core>& core, Kind kind);
  static void settle(WaitNode& node, WaitOutcome outcome);

  std::deque<std::shared_ptr<WaitNode>> queue_;
  bool closed_ = false;
};

}  // namespace orvane::runtime::detail
