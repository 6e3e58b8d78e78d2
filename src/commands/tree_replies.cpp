// The tree reply frame (tree_replies.hpp).
#include "commands/tree_replies.hpp"

#include "core/connections/connection_manager.hpp"

namespace orvane::commands {

runtime::Task<Result<contracts::ConnectionTree>> store_change_tree(app::AppHandle& app, StoreTreeWork work) {
  auto& stores = app.state<profiles::ProfileStoreState>();
  auto& manager = app.state<connections::ConnectionManager>();
  auto reading = with_store<contracts::ConnectionTree>(stores, std::move(work));
  auto tree = co_await std::move(reading);
  if (!tree) co_return tree;
  co_await manager.apply_runtime_states(*tree);
  co_return tree;
}

const contracts::ConnectionProfileSummary* find_profile(const contracts::ConnectionTree& tree,
                                                        std::string_view profile_id) {
  for (const auto& workspace : tree.workspaces)
    for (const auto& environment : workspace.environments)
      for (const auto& summary : environment.connections)
        if (summary.id == profile_id) return &summary;
  return nullptr;
}

}  // namespace orvane::commands
