// System information: update targets by package kind, the reply record's
// exact form, blank metadata, and the environment's telemetry switch.
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/system/system_info.hpp"

namespace orvane {
namespace {

TEST(SystemInfo, UpdateTargetFollowsArchitectureAndPackageKind) {
  using system_info::PackageKind;
  EXPECT_EQ(system_info::linux_update_target("x86_64", PackageKind::deb), "linux-x86_64-deb");
  EXPECT_EQ(system_info::linux_update_target("x86_64", PackageKind::appimage), "linux-x86_64-appimage");
  EXPECT_EQ(system_info::linux_update_target("x86_64", PackageKind::rpm), std::nullopt);
  EXPECT_EQ(system_info::linux_update_target("x86_64", PackageKind::none), std::nullopt);
  EXPECT_EQ(system_info::linux_update_target("aarch64", PackageKind::deb), std::nullopt);
  EXPECT_EQ(system_info::package_kind_from_marker("appimage____"), PackageKind::appimage);
  EXPECT_EQ(system_info::package_kind_from_marker("snap"), PackageKind::none);
  // A build without a packaging step carries no marker.
  EXPECT_EQ(system_info::current_package_kind(), PackageKind::none);
}

TEST(SystemInfo, RecordHasEveryKeyInOrder) {
  auto info = system_info::system_info("Orvane", "1.0.0", std::nullopt);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(json::write(*info),
            R"({"appName":"Orvane","appVersion":"1.0.0","updateTarget":null,"updatesManagedBy":null,"aiSqlGeneration":false})");
  auto deb = system_info::system_info("Orvane", "1.0.0", "linux-x86_64-deb");
  EXPECT_EQ(json::write(*deb),
            R"({"appName":"Orvane","appVersion":"1.0.0","updateTarget":"linux-x86_64-deb","updatesManagedBy":null,"aiSqlGeneration":false})");
}

TEST(SystemInfo, BlankMetadataIsRefused) {
  for (auto [name, version] : {std::pair{"", "1.0.0"}, {"Orvane", " \t"}, {"\u00a0", "1.0.0"}}) {
    auto info = system_info::system_info(name, version, std::nullopt);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().code(), CommandErrorCode::invalid_application_metadata);
    EXPECT_EQ(info.error().message(), "Application metadata is unavailable.");
  }
  // Values are kept as given, not trimmed.
  EXPECT_EQ(system_info::system_info(" Orvane", "1.0.0", std::nullopt)->app_name, " Orvane");
}

TEST(TelemetryEnvironment, VariablesSwitchReportingOffOnly) {
  struct Case {
    const char* do_not_track;
    const char* telemetry;
    bool disabled;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, false}, {" TRUE ", nullptr, true}, {"1", nullptr, true},   {"yes", nullptr, true},
      {"0", nullptr, false},     {"no", nullptr, false},    {"", nullptr, false},   {nullptr, "Off", true},
      {nullptr, "0", true},      {nullptr, "false", true},  {nullptr, "no", true},  {nullptr, "1", false},
      {nullptr, "on", false},    {nullptr, "", false},      {"1", "1", true},       {"\xff", "\xfe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telemetry_environment::disabled_by(c.do_not_track, c.telemetry), c.disabled)
        << (c.do_not_track ? c.do_not_track : "-") << " / " << (c.telemetry ? c.telemetry : "-");
  }
}

}  // namespace
}  // namespace orvane
