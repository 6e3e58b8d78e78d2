// Waiting for a start-up gate (gate.hpp) from a task: the task is parked on
// the gate's open event and resumed when the gate opens, so no worker thread
// blocks. AsyncGate<T> is a Gate<T> with these waits as members; the free
// functions work on any Gate<T>, such as one handed out by a GateOpener's
// owner.
//
// Asio's awaitable cannot carry a reference, so the value comes back as a
// std::reference_wrapper (it converts to T&); it refers into the gate and
// stays valid for the gate's life.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/runtime/cancellation.hpp"
#include "core/runtime/gate.hpp"
#include "core/runtime/task.hpp"

namespace orvane::runtime {

namespace detail {
// Waits until `event` fires. Throws Cancelled when `token` fires first.
Task<void> wait_opened(std::shared_ptr<OpenEvent> event, CancellationToken* token);
// Waits at most `limit`; false when the limit passed first.
Task<bool> wait_opened_for(std::shared_ptr<OpenEvent> event, std::chrono::steady_clock::duration limit);
}  // namespace detail

template <class T>
Task<std::reference_wrapper<T>> async_wait(Gate<T>& gate, CancellationToken* token = nullptr) {
  if (T* value = gate.wait_for(std::chrono::seconds(0))) co_return std::ref(*value);
  co_await detail::wait_opened(gate.open_event(), token);
  co_return std::ref(gate.wait());  // open by now: does not block
}

// Null when the gate is still closed after `limit`.
template <class T>
Task<T*> async_wait_for(Gate<T>& gate, std::chrono::steady_clock::duration limit) {
  if (T* value = gate.wait_for(std::chrono::seconds(0))) co_return value;
  const bool opened = co_await detail::wait_opened_for(gate.open_event(), limit);
  if (!opened) co_return nullptr;
  co_return &gate.wait();
}

template <class T>
class AsyncGate : public Gate<T> {
 public:
  Task<std::reference_wrapper<T>> async_wait(CancellationToken* token = nullptr) {
    return runtime::async_wait<T>(*this, token);
  }
  Task<T*> async_wait_for(std::chrono::steady_clock::duration limit) {
    return runtime::async_wait_for<T>(*this, limit);
  }
};

}  // namespace orvane::runtime
