// Auto-connect: connecting the saved profiles marked to connect by
// themselves, at most four at a time, each status reported as soon as it is
// known and all of them returned in tree order.
//
// One run (auto_connect_saved):
//   store gate -> ProfileStore::auto_connect_profiles (blocking pool)
//   -> auto_connect: in_order_at_most(profiles, 4, ensure_saved_profile)
//        connected:  the manager's status
//        failed:     {"state": "offline", "message": the failure's message}
//   -> statuses in profile order
// A store gate or listing failure fails the whole run before anything is
// connected; a profile's connection failure never does.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::profiles {
struct SavedProfile;
class ProfileStoreState;
}  // namespace orvane::profiles

namespace orvane::connections {

class ConnectionManager;

// The event sent once per profile of a run, payload a ProfileConnectionStatus.
inline constexpr const char* kAutoConnectStatusEvent = "profile-auto-connect-status";
// Connection attempts of one run in progress at once.
inline constexpr std::size_t kAutoConnectAtOnce = 4;

using AutoConnectResult = Result<std::vector<contracts::ProfileConnectionStatus>>;
// Called with each profile's status in completion order; must not wait.
using OnAutoConnectStatus = std::function<void(const contracts::ProfileConnectionStatus&)>;

// One run over the given profiles. Never fails.
runtime::Task<std::vector<contracts::ProfileConnectionStatus>> auto_connect(
    std::shared_ptr<ConnectionManager> manager, std::vector<std::shared_ptr<const profiles::SavedProfile>> profiles,
    OnAutoConnectStatus on_status);

// The store gate, the listing of the marked profiles, and a run over them.
runtime::Task<AutoConnectResult> auto_connect_saved(std::shared_ptr<profiles::ProfileStoreState> stores,
                                                    std::shared_ptr<ConnectionManager> manager,
                                                    OnAutoConnectStatus on_status);

}  // namespace orvane::connections
