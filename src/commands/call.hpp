// A command call as the window bridge (or the headless driver) hands it to the
// command table: name, JSON argument object (or a raw byte payload), the
// calling window, and the reply handle that answers the call exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/command_error.hpp"

namespace orvane::commands {

using Json = nlohmann::ordered_json;

// The window a call came from: where its events and channel messages go.
// Implementations are thread-safe; messages of one channel arrive in order.
class WindowLink {
 public:
  virtual ~WindowLink() = default;
  virtual std::string label() const = 0;
  // Emits an event to this window (kebab-case name, JSON payload).
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Sends one message on a streaming channel the window created.
  virtual void send_channel(std::uint32_t channel_id, const Json& message) = 0;
  // Sends one message given as compact JSON text, passed on without being
  // parsed again. False when the channel can no longer deliver (its page or
  // window is gone, or it was closed). This default, for windows without a
  // text path, parses the text and sends the value.
  virtual bool send_channel_text(std::uint32_t channel_id, std::string_view json_text) {
    Json message = Json::parse(json_text, nullptr, false);
    if (message.is_discarded()) return false;
    send_channel(channel_id, message);
    return true;
  }
};

// A streaming channel bound to the calling window.
class Channel {
 public:
  Channel() = default;
  Channel(std::uint32_t id, std::shared_ptr<WindowLink> window) : id_(id), window_(std::move(window)) {}
  std::uint32_t id() const { return id_; }
  void send(const Json& message) const {
    if (window_) window_->send_channel(id_, message);
  }
  // Sends compact JSON text as it is; false when it cannot be delivered.
  bool send_text(std::string_view json_text) const {
    return window_ != nullptr && window_->send_channel_text(id_, json_text);
  }

 private:
  std::uint32_t id_ = 0;
  std::shared_ptr<WindowLink> window_;
};

// The outcome as the window receives it: resolve with compact JSON text, or
// reject with a JSON value (a CommandError object, a subsystem's own error
// record, or a plain string for argument failures).
struct ReplySink {
  std::function<void(std::string json_text)> resolve;
  std::function<void(Json rejection)> reject;
};

// Answers one call exactly once. Thread-safe: the first answer wins and later
// ones are dropped. A handle destroyed unanswered (a task dropped while the
// runtime stops, a handler that faulted before answering) rejects the call with
// its fallback error, so no call is left without an answer. Assigning over a
// handle that is still unanswered answers its call with the fallback first:
// the call it held would otherwise be lost.
class ReplyHandle {
 public:
  ReplyHandle() = default;
  ReplyHandle(ReplySink sink, CommandError fallback);
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  void resolve(std::string json_text);
  void reject(Json rejection);
  void reject(const CommandError& error);
  // Replaces the error sent if the handle is dropped unanswered.
  void set_fallback(CommandError fallback);
  bool answered() const;
  // Gives up the handle without answering (the bridge answers itself, for
  // names that are not in the table).
  void release();
  // Rejects the call with its fallback error now, unless it was answered.
  void reject_with_fallback();

  // Remembers the call until it is answered, for answer_outstanding. The
  // command table does this for every call it hands to the runtime.
  void track_until_answered() const;
  // Rejects every tracked call still unanswered with its fallback error. For
  // the end of a run, after the runtime has shut down: a task parked on
  // something nobody releases any more would otherwise never answer.
  static void answer_outstanding();

 private:
  struct State {
    std::mutex mutex;
    bool answered = false;
    ReplySink sink;
    CommandError fallback{CommandErrorCode::metadata_query_failed, ""};
  };
  static void reject_with_fallback(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

struct CallRecord {
  std::string name;
  // The JSON argument object, or a raw byte payload.
  std::variant<Json, std::vector<std::uint8_t>> payload = Json::object();
  std::shared_ptr<WindowLink> window;
  ReplyHandle reply;
};

}  // namespace orvane::commands
