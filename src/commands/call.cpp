// ReplyHandle: the once-only answer of a command call.
#include "commands/call.hpp"

#include <algorithm>

namespace orvane::commands {

ReplyHandle::ReplyHandle(ReplySink sink, CommandError fallback) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->fallback = std::move(fallback);
}

ReplyHandle::~ReplyHandle() { reject_with_fallback(); }

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    reject_with_fallback();
    state_ = std::move(other.state_);
  }
  return *this;
}

void ReplyHandle::reject_with_fallback() { reject_with_fallback(state_); }

void ReplyHandle::reject_with_fallback(const std::shared_ptr<State>& state) {
  if (!state) return;
  std::function<void(Json)> send;
  Json rejection;
  {
    std::lock_guard lock(state->mutex);
    if (state->answered) return;
    state->answered = true;
    rejection = CommandError::into(state->fallback);
    send = std::move(state->sink.reject);
    state->sink = {};
  }
  if (send) send(std::move(rejection));
}

namespace {

// Calls handed to the runtime, by weak reference: an answered call's state
// goes away with its handle and is pruned here now and then.
struct Tracked {
  std::mutex mutex;
  std::vector<std::weak_ptr<void>> calls;  // guarded by mutex
  std::size_t prune_at = 64;               // guarded by mutex
};

Tracked& tracked() {
  static Tracked* const instance = new Tracked();  // never destroyed: used until exit
  return *instance;
}

}  // namespace

void ReplyHandle::track_until_answered() const {
  if (!state_) return;
  Tracked& registry = tracked();
  std::lock_guard lock(registry.mutex);
  if (registry.calls.size() >= registry.prune_at) {
    std::erase_if(registry.calls, [](const std::weak_ptr<void>& call) { return call.expired(); });
    registry.prune_at = std::max<std::size_t>(64, registry.calls.size() * 2);
  }
  registry.calls.push_back(state_);
}

void ReplyHandle::answer_outstanding() {
  std::vector<std::weak_ptr<void>> calls;
  {
    Tracked& registry = tracked();
    std::lock_guard lock(registry.mutex);
    calls.swap(registry.calls);
  }
  for (const auto& call : calls) {
    if (auto state = call.lock()) reject_with_fallback(std::static_pointer_cast<State>(state));
  }
}

void ReplyHandle::resolve(std::string json_text) {
  if (!state_) return;
  std::function<void(std::string)> send;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    send = std::move(state_->sink.resolve);
    state_->sink = {};
  }
  if (send) send(std::move(json_text));
}

void ReplyHandle::reject(Json rejection) {
  if (!state_) return;
  std::function<void(Json)> send;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    state_->answered = true;
    send = std::move(state_->sink.reject);
    state_->sink = {};
  }
  if (send) send(std::move(rejection));
}

void ReplyHandle::reject(const CommandError& error) { reject(CommandError::into(error)); }

void ReplyHandle::set_fallback(CommandError fallback) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(fallback);
}

bool ReplyHandle::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

void ReplyHandle::release() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->answered = true;
  state_->sink = {};
}

}  // namespace orvane::commands
