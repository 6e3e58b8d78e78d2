// What kind of installation is running: the package kind recorded in the
// executable, the update target it maps to, and the SystemInfo record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/system_info.hpp"
#include "core/result.hpp"

namespace orvane::system_info {

enum class PackageKind { none, deb, rpm, appimage, msi, nsis };

// The kind the packaging step wrote into the executable's marker.
PackageKind current_package_kind();
// Reads a marker text ("deb", "rpm", "appimage", "msi", "nsis"); anything else is none.
PackageKind package_kind_from_marker(std::string_view marker);

std::optional<std::string> linux_update_target(std::string_view architecture, PackageKind kind);

// Fails with invalid_application_metadata when name or version is blank.
Result<contracts::SystemInfo> system_info(std::string name, std::string version,
                                          std::optional<std::string> update_target);

}  // namespace orvane::system_info

namespace orvane::telemetry_environment {

// True when DO_NOT_TRACK or ORVANE_TELEMETRY switch usage counts and crash
// reports off. Reads the environment each time.
bool disabled_on_this_machine();
// The same decision over given values (null: unset or not valid Unicode).
bool disabled_by(const char* do_not_track, const char* orvane_telemetry);

}  // namespace orvane::telemetry_environment
