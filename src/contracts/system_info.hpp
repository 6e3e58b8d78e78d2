// SystemInfo: the reply of get_system_info.
#pragma once

#include <optional>
#include <string>

#include "core/json/codec.hpp"

namespace orvane::contracts {

struct SystemInfo {
  std::string app_name;
  std::string app_version;
  // "linux-x86_64-deb" or "linux-x86_64-appimage"; null for other installations.
  std::optional<std::string> update_target;
  // Always null in this version.
  std::optional<std::string> updates_managed_by;
  // Always false in this version.
  bool ai_sql_generation = false;
};
ORVANE_RECORD(SystemInfo, app_name, app_version, update_target, updates_managed_by, ai_sql_generation)

}  // namespace orvane::contracts
