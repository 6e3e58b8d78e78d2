// The object tree kept by a live session: the last tree read from it, behind
// an async mutex held only to copy the tree in or out. Every engine's session
// record carries one; it is empty when the session is registered and dies
// with the session.
#pragma once

#include <optional>
#include <utility>

#include "contracts/postgres_catalog.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

class CatalogCache {
 public:
  // A copy of the cached tree (with the loadedAt and sessionGeneration of
  // the read that filled it), or none.
  runtime::Task<std::optional<contracts::PostgresCatalog>> lookup() {
    auto held = co_await mutex_.lock();
    co_return tree_;
  }
  // Replaces the cached tree by a copy of `tree`.
  runtime::Task<void> store(contracts::PostgresCatalog tree) {
    std::optional<contracts::PostgresCatalog> old;  // dropped after the mutex
    auto held = co_await mutex_.lock();
    old = std::exchange(tree_, std::move(tree));
  }

 private:
  runtime::AsyncMutex mutex_;
  std::optional<contracts::PostgresCatalog> tree_;
};

}  // namespace orvane::connections
