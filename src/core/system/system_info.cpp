// Installation facts: package marker, update target, system information and
// the environment's telemetry switch.
#include "core/system/system_info.hpp"

#include <cstdlib>
#include <cstring>

#include "core/text/unicode.hpp"

namespace orvane::system_info {
namespace {

// The packaging step overwrites the bytes after the "=" (padded with '_') to
// record how the executable was packaged. `volatile` keeps the compiler from
// folding the marker into the code that reads it.
volatile const char kPackageMarker[] = "ORVANE_PACKAGE_KIND=none____________";
constexpr std::size_t kMarkerPrefixLength = sizeof("ORVANE_PACKAGE_KIND=") - 1;

}  // namespace

PackageKind package_kind_from_marker(std::string_view marker) {
  while (!marker.empty() && (marker.back() == '_' || marker.back() == '\0')) marker.remove_suffix(1);
  if (marker == "deb") return PackageKind::deb;
  if (marker == "rpm") return PackageKind::rpm;
  if (marker == "appimage") return PackageKind::appimage;
  if (marker == "msi") return PackageKind::msi;
  if (marker == "nsis") return PackageKind::nsis;
  return PackageKind::none;
}

PackageKind current_package_kind() {
  std::string marker;
  for (std::size_t idx = kMarkerPrefixLength; idx + 1 < sizeof(kPackageMarker); ++idx)
    marker.push_back(kPackageMarker[idx]);
  return package_kind_from_marker(marker);
}

std::optional<std::string> linux_update_target(std::string_view architecture, PackageKind kind) {
  if (architecture != "x86_64") return std::nullopt;
  if (kind == PackageKind::deb) return "linux-x86_64-deb";
  if (kind == PackageKind::appimage) return "linux-x86_64-appimage";
  return std::nullopt;
}

Result<contracts::SystemInfo> system_info(std::string name, std::string version,
                                          std::optional<std::string> update_target) {
  if (text::trim_unicode_space(name).empty() || text::trim_unicode_space(version).empty())
    return fail(CommandError(CommandErrorCode::invalid_application_metadata, "Application metadata is unavailable."));
  contracts::SystemInfo info;
  info.app_name = std::move(name);
  info.app_version = std::move(version);
  info.update_target = std::move(update_target);
  return info;
}

}  // namespace orvane::system_info

namespace orvane::telemetry_environment {
namespace {

std::optional<std::string> normalised(const char* value) {
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return text::ascii_lower(text::trim_unicode_space(value));
}

}  // namespace

bool disabled_by(const char* do_not_track, const char* orvane_telemetry) {
  if (auto value = normalised(do_not_track); value && (*value == "1" || *value == "true" || *value == "yes"))
    return true;
  if (auto value = normalised(orvane_telemetry);
      value && (*value == "0" || *value == "no" || *value == "off" || *value == "false"))
    return true;
  return false;
}

bool disabled_on_this_machine() { return disabled_by(std::getenv("DO_NOT_TRACK"), std::getenv("ORVANE_TELEMETRY")); }

}  // namespace orvane::telemetry_environment
