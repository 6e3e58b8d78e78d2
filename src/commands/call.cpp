// ReplyHandle: the once-only answer of a command call.
#include "commands/call.hpp"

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

void ReplyHandle::reject_with_fallback() {
  if (!state_) return;
  Json rejection;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;
    rejection = Json::parse(state_->fallback.to_json_text());
  }
  reject(std::move(rejection));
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

void ReplyHandle::reject(const CommandError& error) { reject(Json::parse(error.to_json_text())); }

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
