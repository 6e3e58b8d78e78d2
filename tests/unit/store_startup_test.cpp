// The store continuation's decision on the start-up auto-connect run: only a
// loaded settings record with the setting on starts it, and only once.
#include <gtest/gtest.h>

#include "app/store_startup.hpp"

namespace {

using orvane::app::AppHandle;
using orvane::app::EarlyAutoConnect;
using orvane::contracts::settings::OrvaneSettings;
namespace store_startup = orvane::app::store_startup;

struct Case {
  const char* name;
  bool have_settings;
  bool setting_on;
  bool expect_started;
};

TEST(StoreStartup, StartsTheEarlyAutoConnectOnlyWithLoadedSettingsThatAskForIt) {
  const Case cases[] = {
      {"settings on", true, true, true},
      {"settings off", true, false, false},
      {"no settings (store did not open)", false, true, false},
  };
  for (const auto& item : cases) {
    AppHandle app;
    app.manage(std::make_shared<EarlyAutoConnect>());
    OrvaneSettings settings = OrvaneSettings::defaults();
    settings.general.auto_connect_saved_profiles = item.setting_on;
    store_startup::after_store_opened(app, item.have_settings ? &settings : nullptr, 0);
    EXPECT_EQ(app.state<EarlyAutoConnect>().started(), item.expect_started) << item.name;
  }
}

TEST(StoreStartup, EarlyAutoConnectRunsAtMostOncePerProcess) {
  AppHandle app;
  app.manage(std::make_shared<EarlyAutoConnect>());
  EXPECT_TRUE(store_startup::start_early_auto_connect(app));
  EXPECT_FALSE(store_startup::start_early_auto_connect(app));
}

}  // namespace
