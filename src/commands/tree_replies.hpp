// The tree reply frame of the commands that change the connection tree: the
// store work runs on the blocking pool behind the store gate (the store's
// calls block), and the fresh tree it returns is marked with the live
// sessions' states before it becomes the reply.
#pragma once

#include <functional>
#include <string_view>

#include "app/app_handle.hpp"
#include "commands/offload.hpp"
#include "contracts/profiles.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::commands {

using StoreTreeWork = std::function<Result<contracts::ConnectionTree>(profiles::ProfileStore&)>;

// `work` on the open store, on the blocking pool behind the store gate.
template <class T>
runtime::Task<Result<T>> with_store(profiles::ProfileStoreState& stores,
                                    std::function<Result<T>(profiles::ProfileStore&)> work) {
  // Captures references only (g++ 12 and closures inside co_await).
  co_return co_await offload::blocking([&stores, &work]() -> Result<T> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return work(**store);
  });
}

// Store gate, `work` on the blocking pool, then runtime marking.
runtime::Task<Result<contracts::ConnectionTree>> store_change_tree(app::AppHandle& app, StoreTreeWork work);

// The first summary of the profile in tree order (workspaces, their
// environments, their profiles), or null.
const contracts::ConnectionProfileSummary* find_profile(const contracts::ConnectionTree& tree,
                                                        std::string_view profile_id);

}  // namespace orvane::commands
