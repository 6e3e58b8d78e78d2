// The waiter queue shared by the runtime's waiting primitives (see
// wait_list.hpp for the life of a waiter).
#include "core/runtime/wait_list.hpp"

#include <algorithm>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace orvane::runtime::detail {

struct Resumption {
  virtual ~Resumption() = default;
  // Posts the waiter's continuation with `outcome` to the waiter's executor.
  virtual void post(WaitOutcome outcome) = 0;
};

namespace {

template <class Handler>
class ResumptionOf final : public Resumption {
 public:
  explicit ResumptionOf(Handler handler)
      : handler_(std::move(handler)),
        // A parked waiter counts as outstanding work of its executor, as any
        // pending Asio operation does, so a context does not run dry under it.
        work_(asio::prefer(asio::get_associated_executor(handler_), asio::execution::outstanding_work.tracked)) {}

  void post(WaitOutcome outcome) override {
    Executor work = std::move(work_);
    asio::post(work, asio::append(std::move(handler_), outcome));
  }

 private:
  Handler handler_;
  Executor work_;
};

}  // namespace

WaitNode::WaitNode(WaitList& list, std::uint8_t kind) : core_(list.core_), kind_(kind) {}

WaitNode::~WaitNode() {
  // A grant whose waiter vanished before taking it (its resumption was
  // destroyed unrun) goes back to the primitive and on to the next waiter.
  if (phase_ == Phase::settled && outcome_ == WaitOutcome::granted && !claimed_)
    WaitList::give_back_through(core_, kind_);
}

WaitList::WaitList() : core_(std::make_shared<Core>()), mutex_(core_->mutex) { core_->list = this; }

WaitList::~WaitList() { abandon(); }

void WaitList::abandon() {
  std::deque<std::shared_ptr<WaitNode>> orphans;
  {
    std::lock_guard lock(mutex_);
    if (core_->list == nullptr) return;
    core_->list = nullptr;
    orphans.swap(queue_);
    for (auto& node : orphans) settle(*node, WaitOutcome::cancelled);
  }
  for (auto& node : orphans) {
    // Waits for a token callback running on another thread; that callback
    // finds the list gone and returns.
    node->registration_.reset();
    node->resumption_.reset();  // unwinds the suspended coroutine through its executor
  }
}

void WaitList::give_back_through(const std::shared_ptr<Core>& core, Kind kind) {
  Ready ready;
  {
    std::lock_guard lock(core->mutex);
    WaitList* list = core->list;
    if (list == nullptr) return;
    list->release_locked(kind);
    list->grant_front_locked(ready);
  }
  resume(ready);
}

std::size_t WaitList::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool WaitList::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool WaitList::try_take(Kind kind) {
  std::lock_guard lock(mutex_);
  return !closed_ && queue_.empty() && try_grant_locked(kind);
}

Task<WaitOutcome> WaitList::wait(Kind kind, CancellationToken* token, std::optional<Duration> limit) {
  // A caller that has already given up takes nothing, even what is free.
  if (token && token->is_cancelled()) co_return WaitOutcome::cancelled;
  if (try_take(kind)) co_return WaitOutcome::granted;

  auto node = std::make_shared<WaitNode>(*this, kind);
  std::shared_ptr<asio::steady_timer> timer;
  if (limit) {
    const Executor executor = co_await asio::this_coro::executor;
    timer = std::make_shared<asio::steady_timer>(executor, *limit);
  }

  const WaitOutcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(WaitOutcome)>(
      [this, &node, token, &timer](auto handler) {
        const std::weak_ptr<WaitNode> weak = node;
        auto slot = asio::get_associated_cancellation_slot(handler);
        node->resumption_ = std::make_unique<ResumptionOf<decltype(handler)>>(std::move(handler));
        // Withdrawal paths hold only a weak reference to the node (a node
        // that has gone has nothing left to withdraw) and reach the list
        // through its core, never through `this`: they may fire after the
        // list has been destroyed.
        if (slot.is_connected())
          slot.assign([core = core_, weak](asio::cancellation_type) { withdraw(core, weak, WaitOutcome::cancelled); });
        if (token)
          node->registration_ = token->on_cancel([core = core_, weak] { withdraw(core, weak, WaitOutcome::cancelled); });
        if (timer)
          timer->async_wait([core = core_, weak](const boost::system::error_code& error) {
            if (!error) withdraw(core, weak, WaitOutcome::timed_out);
          });
        // Last: once queued, the node can be settled and the coroutine
        // resumed on another thread while this function is still running.
        enqueue(node);
      },
      asio::use_awaitable);

  if (timer) timer->cancel();
  if (outcome == WaitOutcome::granted) node->claimed_ = true;
  co_return outcome;
}

void WaitList::give_back(Kind kind) {
  Ready ready;
  {
    std::lock_guard lock(mutex_);
    release_locked(kind);
    grant_front_locked(ready);
  }
  resume(ready);
}

void WaitList::close() {
  Ready ready;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& node : queue_) {
      settle(*node, WaitOutcome::closed);
      ready.push_back(std::move(node));
    }
    queue_.clear();
  }
  resume(ready);
}

void WaitList::enqueue(std::shared_ptr<WaitNode> node) {
  Ready ready;
  {
    std::lock_guard lock(mutex_);
    if (node->early_withdrawal_) {
      settle(*node, *node->early_withdrawal_);
    } else if (closed_) {
      settle(*node, WaitOutcome::closed);
    } else if (queue_.empty() && try_grant_locked(node->kind_)) {
      settle(*node, WaitOutcome::granted);
    } else {
      node->phase_ = WaitNode::Phase::queued;
      queue_.push_back(std::move(node));
      return;
    }
    ready.push_back(std::move(node));
  }
  resume(ready);
}

void WaitList::withdraw(const std::shared_ptr<Core>& core, const std::weak_ptr<WaitNode>& weak, WaitOutcome why) {
  const auto node = weak.lock();
  if (!node) return;
  Ready ready;
  {
    std::lock_guard lock(core->mutex);
    WaitList* list = core->list;
    // Abandoned: every node it had queued was settled then.
    if (list == nullptr) return;
    auto& queue = list->queue_;
    switch (node->phase_) {
      case WaitNode::Phase::settled:
        return;
      case WaitNode::Phase::fresh:
        if (!node->early_withdrawal_) node->early_withdrawal_ = why;
        return;
      case WaitNode::Phase::queued: {
        const auto found = std::find(queue.begin(), queue.end(), node);
        ready.push_back(std::move(*found));
        queue.erase(found);
        settle(*node, why);
        // The waiter that left may have been what held the others back (a
        // writer at the front keeps later readers out).
        list->grant_front_locked(ready);
        break;
      }
    }
  }
  resume(ready);
}

void WaitList::grant_front_locked(Ready& ready) {
  while (!queue_.empty() && try_grant_locked(queue_.front()->kind_)) {
    settle(*queue_.front(), WaitOutcome::granted);
    ready.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void WaitList::settle(WaitNode& node, WaitOutcome outcome) {
  node.phase_ = WaitNode::Phase::settled;
  node.outcome_ = outcome;
}

void WaitList::resume(Ready& ready) {
  for (auto& node : ready) {
    if (auto resumption = std::move(node->resumption_)) resumption->post(node->outcome_);
  }
  ready.clear();
}

}  // namespace orvane::runtime::detail
