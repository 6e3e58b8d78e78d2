// Loading, updating and resetting the settings record.
//
// Each command runs its store work as one job of the store lane, then makes
// the record take effect at once, in this order: the four connection values
// (connection_settings::apply), then the title-bar marker file
// (window_chrome::remember_setting). A failed load or save applies and
// remembers nothing. No copy of the record is kept in memory: whoever needs
// a setting reads the stored record again.
//
//   load_settings    store gate -> load (defaults when nothing usable is
//                    stored; nothing written) -> apply -> remember -> record
//   update_settings  tolerant read of the argument (before the lane) ->
//                    store gate -> save -> apply -> remember -> record
//   reset_settings   store gate -> save the defaults -> apply -> remember
//
// An update keeps the members of the stored document that this version does
// not read (settings of another version of Orvane), so a save never drops
// them; a reset starts from the defaults alone (ProfileStore::save_settings).
#include <utility>

#include "app/window_chrome.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/settings.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/profiles/profile_store_state.hpp"

namespace orvane::commands {
namespace {

using contracts::settings::OrvaneSettings;
using profiles::ProfileStore;
using profiles::ProfileStoreState;
using profiles::StoredSettingsExtras;

// Makes a record that was just loaded or saved take effect.
void take_effect(const app::AppHandle& app, const OrvaneSettings& settings) {
  connection_settings::apply(settings.connections_safety);
  app::window_chrome::remember_setting(app, settings.general.use_system_title_bar);
}

runtime::Task<Result<OrvaneSettings>> load_settings(CommandContext& context) {
  app::AppHandle& app = context.app;
  auto& stores = app.state<ProfileStoreState>();
  co_return co_await offload::store([&app, &stores]() -> Result<OrvaneSettings> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    auto loaded = (*store)->load_settings();
    if (!loaded) return fail(std::move(loaded).error());
    take_effect(app, *loaded);
    return loaded;
  });
}

// Saves `settings` and makes it take effect; what was stored.
Result<OrvaneSettings> save_and_apply(app::AppHandle& app, ProfileStoreState& stores, const OrvaneSettings& settings,
                                      StoredSettingsExtras extras) {
  auto store = stores.get();
  if (!store) return fail(std::move(store).error());
  auto saved = (*store)->save_settings(settings, extras);
  if (!saved) return fail(std::move(saved).error());
  take_effect(app, *saved);
  return saved;
}

runtime::Task<Result<OrvaneSettings>> update_settings(CommandContext& context, json::Value settings) {
  app::AppHandle& app = context.app;
  auto& stores = app.state<ProfileStoreState>();
  // Read on the command's task, before the lane: the reader never fails.
  // The job owns its record: it may outlive a task torn down at shutdown.
  auto save = [&app, &stores, record = OrvaneSettings::from_value(settings)]() -> Result<OrvaneSettings> {
    return save_and_apply(app, stores, record, StoredSettingsExtras::keep);
  };
  co_return co_await offload::store(std::move(save));
}

runtime::Task<Result<OrvaneSettings>> reset_settings(CommandContext& context) {
  app::AppHandle& app = context.app;
  auto& stores = app.state<ProfileStoreState>();
  co_return co_await offload::store([&app, &stores]() -> Result<OrvaneSettings> {
    return save_and_apply(app, stores, OrvaneSettings::defaults(), StoredSettingsExtras::drop);
  });
}

}  // namespace

void register_settings_commands(Registry& table) {
  table.async("load_settings", profile_store_unavailable(), load_settings);
  table.async("update_settings", profile_store_unavailable(), update_settings, Arg<json::Value>{"settings"});
  table.async("reset_settings", profile_store_unavailable(), reset_settings);
}

}  // namespace orvane::commands
