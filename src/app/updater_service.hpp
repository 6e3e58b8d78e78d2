// The window shell's updater service: its configuration (the endpoint that
// start-up derives from the release service, and the signature key from the
// application context), and its "check" call, which the front end sends as
// "plugin:updater|check" outside the application's command table.
//
// check's arguments (all optional): "headers" (object of strings), "proxy"
// (string), "timeout" (milliseconds), "target" (string), "allowDowngrades"
// (bool). It answers null when there is no newer version, or
//   {"rid", "currentVersion", "version", "date", "body", "rawJson"}
// where "rid" names the update in the calling window's resource table, for
// download_app_update. Failures reject with a message string.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/context.hpp"
#include "app/resource_table.hpp"
#include "commands/call.hpp"
#include "core/updates/updater.hpp"

namespace orvane::app {

// An update found by the check, in the window's resource table.
class UpdateResource final : public Resource {
 public:
  explicit UpdateResource(std::shared_ptr<const updates::UpdateHandle> update) : update_(std::move(update)) {}
  std::string_view resource_name() const override { return "orvane::app::UpdateResource"; }
  const std::shared_ptr<const updates::UpdateHandle>& update() const { return update_; }

 private:
  std::shared_ptr<const updates::UpdateHandle> update_;
};

class UpdaterService {
 public:
  // From the context's "updater" section; a test key replaces the built-in
  // one where the build allows it.
  static std::shared_ptr<UpdaterService> from_context(const ApplicationContext& context);

  explicit UpdaterService(updates::UpdaterConfig config) : config_(std::move(config)) {}
  const updates::UpdaterConfig& config() const { return config_; }
  const std::string& public_key() const { return config_.public_key; }

 private:
  updates::UpdaterConfig config_;
};

inline constexpr std::string_view kUpdaterCheckCall = "plugin:updater|check";

// Answers the updater service's own calls. True when the call was one of them
// (it is then answered, now or later); false leaves the call untouched.
bool dispatch_updater_call(AppHandle& app, commands::CallRecord& call);

}  // namespace orvane::app
