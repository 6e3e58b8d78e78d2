// Auto-connect runs (see auto_connect.hpp).
#include "core/connections/auto_connect.hpp"

#include "core/connections/blocking.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/bounded_runs.hpp"

namespace orvane::connections {

using contracts::ProfileConnectionStatus;
using Profile = std::shared_ptr<const profiles::SavedProfile>;

namespace {

// One profile's attempt; its parameters live in its own frame.
runtime::Task<ProfileConnectionStatus> connect_one(std::shared_ptr<ConnectionManager> manager, Profile profile) {
  auto connected = co_await manager->ensure_saved_profile(profile);
  if (connected) co_return std::move(*connected);
  co_return ProfileConnectionStatus::offline(profile->id, connected.error().message());
}

}  // namespace

runtime::Task<std::vector<ProfileConnectionStatus>> auto_connect(std::shared_ptr<ConnectionManager> manager,
                                                                 std::vector<Profile> profiles,
                                                                 OnAutoConnectStatus on_status) {
  std::function<runtime::Task<ProfileConnectionStatus>(const Profile&)> work = [manager](const Profile& profile) {
    return connect_one(manager, profile);
  };
  std::function<void(std::size_t, const ProfileConnectionStatus&)> on_each =
      [on_status](std::size_t, const ProfileConnectionStatus& status) {
        if (on_status) on_status(status);
      };
  auto run = runtime::in_order_at_most<Profile, ProfileConnectionStatus>(std::move(profiles), kAutoConnectAtOnce,
                                                                         std::move(work), std::move(on_each));
  co_return co_await std::move(run);
}

runtime::Task<AutoConnectResult> auto_connect_saved(std::shared_ptr<profiles::ProfileStoreState> stores,
                                                    std::shared_ptr<ConnectionManager> manager,
                                                    OnAutoConnectStatus on_status) {
  using Listing = Result<std::vector<profiles::SavedProfile>>;
  if (!manager) co_return fail(profile_store_unavailable());
  auto job = [stores]() -> Listing {
    if (!stores) return fail(profile_store_unavailable());
    auto store = stores->get();
    if (!store) return fail(std::move(store).error());
    return (*store)->auto_connect_profiles();
  };
  std::optional<Listing> listed = co_await run_blocking<Listing>(std::move(job));
  if (!listed) co_return fail(profile_store_unavailable());
  if (!*listed) co_return fail(std::move(*listed).error());
  std::vector<Profile> profiles;
  profiles.reserve((*listed)->size());
  for (profiles::SavedProfile& profile : **listed)
    profiles.push_back(std::make_shared<const profiles::SavedProfile>(std::move(profile)));
  auto run = auto_connect(std::move(manager), std::move(profiles), std::move(on_status));
  auto statuses = co_await std::move(run);
  co_return statuses;
}

}  // namespace orvane::connections
