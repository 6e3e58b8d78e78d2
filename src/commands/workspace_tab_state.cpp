// Saving and loading a workspace's tab state.
//
// save_workspace_tab_state goes through the newest-save-wins coordinator
// (core/profiles/workspace_saves.hpp): the payload check on the blocking pool
// outside any lane, the write as a store-lane job. load_workspace_tab_state
// is one store-lane job and does not wait for saves in flight.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/workspace_saves.hpp"
#include "core/profiles/workspace_tab_state.hpp"

namespace orvane::commands {
namespace {

using profiles::LatestSaves;
using profiles::ProfileStore;
using profiles::ProfileStoreState;
using profiles::WorkspaceTabStateRecord;

// What one save carries; shared by its steps, each of which may outlive a
// command task torn down at shutdown.
struct SaveRequest {
  std::string workspace_id;
  std::uint32_t version = 0;
  std::string payload_json;
};

runtime::Task<Status<>> check_on_pool(std::shared_ptr<const SaveRequest> request) {
  auto check = [request]() -> Status<> {
    return ProfileStore::check_workspace_tab_state(request->workspace_id, request->version, request->payload_json);
  };
  co_return co_await offload::blocking(std::move(check));
}

runtime::Task<runtime::Semaphore::Permit> hold_store_lane() { co_return co_await offload::store_lane().hold(); }

// The write keeps the lane until it has ended, even when this task is torn
// down while it runs.
runtime::Task<Status<>> write_holding_lane(std::shared_ptr<const SaveRequest> request, ProfileStoreState* stores,
                                           runtime::Semaphore::Permit permit) {
  auto write = [request, stores]() -> Status<> {
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    return (*store)->write_workspace_tab_state(request->workspace_id, request->version, request->payload_json);
  };
  offload::detail::PermitHolding<decltype(write)> holding(std::move(write), std::move(permit));
  co_return co_await offload::blocking(std::move(holding));
}

runtime::Task<Status<>> save_workspace_tab_state(CommandContext& context, std::string workspace_id,
                                                 std::uint32_t version, std::string payload_json) {
  ProfileStoreState* stores = &context.app.state<ProfileStoreState>();
  auto request = std::make_shared<const SaveRequest>(SaveRequest{workspace_id, version, std::move(payload_json)});
  LatestSaves::SaveSteps steps;
  steps.check = [request] { return check_on_pool(request); };
  steps.hold_lane = [] { return hold_store_lane(); };
  steps.write = [request, stores](runtime::Semaphore::Permit permit) {
    return write_holding_lane(request, stores, std::move(permit));
  };
  co_return co_await profiles::WORKSPACE_SAVES.save(std::move(workspace_id), std::move(steps));
}

runtime::Task<Result<std::optional<WorkspaceTabStateRecord>>> load_workspace_tab_state(CommandContext& context,
                                                                                       std::string workspace_id) {
  auto& stores = context.app.state<ProfileStoreState>();
  auto load = [&stores, id = std::move(workspace_id)]() -> Result<std::optional<WorkspaceTabStateRecord>> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return (*store)->load_workspace_tab_state(id);
  };
  co_return co_await offload::store(std::move(load));
}

CommandError unavailable() { return profiles::workspace_state_unavailable(); }

}  // namespace

void register_workspace_tab_state_commands(Registry& table) {
  table.async("save_workspace_tab_state", unavailable(), save_workspace_tab_state, Arg<std::string>{"workspaceId"},
              Arg<std::uint32_t>{"version"}, Arg<std::string>{"payloadJson"});
  table.async("load_workspace_tab_state", unavailable(), load_workspace_tab_state, Arg<std::string>{"workspaceId"});
}

}  // namespace orvane::commands
