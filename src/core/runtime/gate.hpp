// Start-up gates: a once-set cell that readers wait on, and its one writer.
//
//   CLOSED --open(value)--> OPEN            [GateOpener::open]
//   CLOSED --opener dropped--> OPEN(fallback) [GateOpener::~GateOpener]
//   CLOSED --opener assigned over--> OPEN(fallback) [GateOpener::operator=]
//
// A gate is open for ever once set; a second value is discarded. Every opener
// opens its gate, with its fallback when it is dropped unused, so no reader
// waits for ever. wait() and wait_for() block their own thread (blocking-pool
// or start-up threads only; never an event-loop or runtime worker thread);
// tasks wait without blocking through async_gate.hpp, which parks them on the
// gate's open event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

namespace runtime::detail {
// The queue of tasks waiting for a gate (async_gate.cpp). Kept opaque here so
// that plain gate users do not compile the runtime's coroutine machinery.
class OpenEvent;
std::shared_ptr<OpenEvent> make_open_event();
void fire_open_event(OpenEvent& event);
}  // namespace runtime::detail

template <class T>
class Gate {
 public:
  // Sets the value if the gate is still closed; returns whether it was set.
  bool open(T value) {
    std::shared_ptr<runtime::detail::OpenEvent> event;
    {
      std::lock_guard lock(mutex_);
      if (value_) return false;
      value_.emplace(std::move(value));
      event = open_event_;
    }
    opened_.notify_all();
    if (event) runtime::detail::fire_open_event(*event);
    return true;
  }

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

  // Blocks until the gate is open; the value is never replaced afterwards, so
  // the reference stays valid for the gate's life.
  T& wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return value_.has_value(); });
    return *value_;
  }

  // Waits at most `limit`; null when the gate is still closed.
  template <class Rep, class Period>
  T* wait_for(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    if (!opened_.wait_for(lock, limit, [&] { return value_.has_value(); })) return nullptr;
    return &*value_;
  }

  // The event tasks wait on, created on first use; already fired when the
  // gate is open.
  std::shared_ptr<runtime::detail::OpenEvent> open_event() {
    std::shared_ptr<runtime::detail::OpenEvent> event;
    bool is_open_now = false;
    {
      std::lock_guard lock(mutex_);
      if (!open_event_) open_event_ = runtime::detail::make_open_event();
      event = open_event_;
      is_open_now = value_.has_value();
    }
    // Firing twice is harmless; an open() racing with this fires it too.
    if (is_open_now) runtime::detail::fire_open_event(*event);
    return event;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  std::optional<T> value_;
  std::shared_ptr<runtime::detail::OpenEvent> open_event_;
};

template <class T>
class GateOpener {
 public:
  GateOpener(std::shared_ptr<Gate<T>> gate, std::function<T()> fallback)
      : gate_(std::move(gate)), fallback_(std::move(fallback)) {}
  GateOpener(GateOpener&& other) noexcept
      : gate_(std::move(other.gate_)), fallback_(std::exchange(other.fallback_, nullptr)) {}
  // The gate this opener held is opened with its fallback first, as if the
  // opener had been dropped: its readers must not wait for ever.
  GateOpener& operator=(GateOpener&& other) noexcept {
    if (this != &other) {
      open_with_fallback();
      gate_ = std::move(other.gate_);
      fallback_ = std::exchange(other.fallback_, nullptr);
    }
    return *this;
  }
  GateOpener(const GateOpener&) = delete;
  GateOpener& operator=(const GateOpener&) = delete;

  ~GateOpener() { open_with_fallback(); }

  // Consumes the opener: sets the gate (if still closed) and drops the fallback.
  void open(T value) && {
    auto gate = std::move(gate_);
    fallback_ = nullptr;
    if (gate) gate->open(std::move(value));
  }

 private:
  void open_with_fallback() {
    auto gate = std::move(gate_);
    auto fallback = std::exchange(fallback_, nullptr);
    if (gate && fallback && !gate->is_open()) gate->open(fallback());
  }

  std::shared_ptr<Gate<T>> gate_;
  std::function<T()> fallback_;
};

}  // namespace orvane
