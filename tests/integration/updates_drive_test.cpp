// The release and update commands end to end through orvane-drive, against a
// local HTTPS release service: release catalogue and notes, the updater's
// check, download_app_update with its progress channel, and
// install_app_update (an AppImage replaced in place, and the refusals).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/minisign_signer.hpp"
#include "../support/release_server.hpp"
#include "drive_session.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::DriveSession;
using orvane::testing::MinisignSigner;
using orvane::testing::ReleaseServer;

class UpdatesDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-updates-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override { fs::remove_all(home_); }

  std::map<std::string, std::string> env() const {
    auto values = server_.env();
    values["HOME"] = home_.string();
    values["ORVANE_UPDATER_PUBKEY"] = signer_.public_key();
    return values;
  }

  // Publishes version 1.1.0 with the package (signed over `signed_bytes`).
  void publish(const std::string& package, const std::string& signed_bytes) {
    server_.put("packages/orvane-1.1.0.AppImage", package);
    Json manifest = {{"version", "1.1.0"},
                     {"notes", "New things"},
                     {"pub_date", "2027-01-02T03:04:05Z"},
                     {"platforms",
                      {{std::string("linux-") + ORVANE_ARCH,
                        {{"url", server_.url("/packages/orvane-1.1.0.AppImage")},
                         {"signature", signer_.sign(signed_bytes)}}}}}};
    server_.put("channels/tester/latest.json", manifest.dump());
  }

  fs::path home_;
  ReleaseServer server_;
  MinisignSigner signer_;
};

TEST_F(UpdatesDriveTest, ReleaseCatalogueAndDetailsReachTheFrontEndUnchanged) {
  server_.put("channels/tester/catalog.json", R"({"channel":"tester","releases":[{"version":"1.2.3"}]})");
  server_.put("releases/1.2.3/release.json", R"({"version":"1.2.3","notes":"Faster"})");
  DriveSession drive(env());
  EXPECT_EQ(drive.call("get_release_catalog", Json::object())["ok"].dump(),
            R"({"channel":"tester","releases":[{"version":"1.2.3"}]})");
  EXPECT_EQ(drive.call("get_release_details", {{"version", "1.2.3"}})["ok"].dump(),
            R"({"version":"1.2.3","notes":"Faster"})");
  EXPECT_EQ(drive.call("get_release_details", {{"version", "a/b"}})["err"],
            "request to " + server_.url("/releases/a%2Fb/release.json") + " failed: the server answered 404 Not Found");
  for (const char* version : {"..", "../channels", "1.0/../../x"})
    EXPECT_EQ(drive.call("get_release_details", {{"version", version}})["err"], "Invalid release URL.") << version;
  EXPECT_EQ(drive.call("get_release_details", Json::object())["err"],
            "invalid args `version` for command `get_release_details`: command get_release_details missing required "
            "key version");
  EXPECT_EQ(drive.finish(), 0);
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"/channels/tester/catalog.json", "/releases/1.2.3/release.json",
                                      "/releases/a%2Fb/release.json"}));
}

TEST_F(UpdatesDriveTest, UnusableBaseLeavesTheReleaseFeedUnconfigured) {
  for (const std::string base : {"http://127.0.0.1:1/", "https://user@127.0.0.1/", "https://127.0.0.1/?q=1"}) {
    auto values = env();
    values["ORVANE_RELEASE_BASE_URL"] = base;
    DriveSession drive(values);
    EXPECT_EQ(drive.call("get_release_catalog", Json::object())["err"], "Release feed is not configured.") << base;
    EXPECT_EQ(drive.call("get_release_details", {{"version", "1.0.0"}})["err"], "Release feed is not configured.");
    EXPECT_EQ(drive.call("plugin:updater|check", Json::object())["err"], "The updater has no endpoint.");
  }
}

TEST_F(UpdatesDriveTest, DownloadsWithProgressAndInstallsAnAppImageOnce) {
  std::string package = std::string("\x7f" "ELF", 4) + std::string(200000, 'n');
  publish(package, package);
  fs::path appimage = home_ / "Orvane.AppImage";
  std::ofstream(appimage, std::ios::binary) << "\x7f" "ELF old version";
  fs::permissions(appimage, fs::perms(0755));
  auto values = env();
  values["APPIMAGE"] = appimage.string();
  DriveSession drive(values);

  Json check = drive.call("plugin:updater|check", Json::object())["ok"];
  ASSERT_TRUE(check.is_object()) << check;
  EXPECT_EQ(check["version"], "1.1.0");
  EXPECT_EQ(check["currentVersion"], "1.0.0");
  EXPECT_EQ(check["body"], "New things");
  std::uint32_t update_rid = check["rid"];

  Json downloaded = drive.call("download_app_update", {{"updateRid", update_rid}, {"onEvent", 7}});
  ASSERT_TRUE(downloaded.contains("ok")) << downloaded;
  std::uint32_t download_rid = downloaded["ok"];
  auto events = drive.channel(7);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().dump(), Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}).dump());
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");
  std::uint64_t total = 0;
  for (std::size_t index = 1; index + 1 < events.size(); ++index) {
    EXPECT_EQ(events[index]["event"], "Progress");
    total += events[index]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package.size());

  EXPECT_TRUE(drive.call("install_app_update", {{"downloadRid", download_rid}})["ok"].is_null());
  std::ifstream installed(appimage, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), package);
  EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::all, fs::perms(0755));

  // The package is gone from the table; a download still works after the
  // exit is confirmed, but no second install goes through.
  EXPECT_EQ(drive.call("install_app_update", {{"downloadRid", download_rid}})["err"],
            "resource id " + std::to_string(download_rid) + " is invalid");
  Json again = drive.call("download_app_update", {{"updateRid", update_rid}, {"onEvent", 8}});
  ASSERT_TRUE(again.contains("ok")) << again;
  EXPECT_EQ(drive.call("install_app_update", {{"downloadRid", again["ok"]}})["err"].dump(),
            R"({"code":"sql_transaction_invalid_state","message":"Orvane is preparing to close or install an update. New SQL work is paused."})");
  EXPECT_EQ(drive.finish(), 0);
}

TEST_F(UpdatesDriveTest, InstallOutsideAnAppImageIsRefusedAndKeepsThePackage) {
  std::string package = std::string("\x7f" "ELF", 4) + "payload";
  publish(package, package);
  auto values = env();
  values["APPIMAGE"] = "";
  DriveSession drive(values);
  std::uint32_t update_rid = drive.call("plugin:updater|check", Json::object())["ok"]["rid"];
  std::uint32_t download_rid = drive.call("download_app_update", {{"updateRid", update_rid}, {"onEvent", 1}})["ok"];
  const std::string refusal =
      "This copy of Orvane cannot update itself: it was not started from an AppImage. Install the new version with "
      "the package manager or installer it came from.";
  EXPECT_EQ(drive.call("install_app_update", {{"downloadRid", download_rid}})["err"], refusal);
  // The phase went back to running and the package is still there: the same
  // refusal again, not "preparing to close".
  EXPECT_EQ(drive.call("install_app_update", {{"downloadRid", download_rid}})["err"], refusal);
  EXPECT_EQ(drive.finish(), 0);
}

TEST_F(UpdatesDriveTest, BadSignaturesAndUnknownResourcesAreRefusedAsMessages) {
  std::string package = std::string("\x7f" "ELF", 4) + "payload";
  publish(package, package + "tampered");
  DriveSession drive(env());
  std::uint32_t update_rid = drive.call("plugin:updater|check", Json::object())["ok"]["rid"];
  EXPECT_EQ(drive.call("download_app_update", {{"updateRid", update_rid}, {"onEvent", 3}})["err"],
            "The update's signature does not match the downloaded package.");
  auto events = drive.channel(3);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");

  EXPECT_EQ(drive.call("download_app_update", {{"updateRid", 99}, {"onEvent", 4}})["err"],
            "resource id 99 is invalid");
  // An update handle is not a downloaded package.
  EXPECT_EQ(drive.call("install_app_update", {{"downloadRid", update_rid}})["err"],
            "resource id " + std::to_string(update_rid) + " is invalid");

  server_.put("channels/tester/latest.json", R"({"version":"1.1.0","url":")" + server_.url("/gone") +
                                                 R"(","signature":"x"})");
  std::uint32_t gone_rid = drive.call("plugin:updater|check", Json::object())["ok"]["rid"];
  EXPECT_EQ(drive.call("download_app_update", {{"updateRid", gone_rid}, {"onEvent", 5}})["err"],
            "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(drive.finish(), 0);
}

// The runtime's stop waits for every blocking thread, and a download runs on
// one for up to an hour: SIGTERM during a stalled download once held the
// exit until the server gave up.
TEST_F(UpdatesDriveTest, exit_during_a_stalled_download_ends_the_download) {
  Json manifest = {{"version", "1.1.0"},
                   {"url", server_.url("/stall/60")},
                   {"signature", signer_.sign("x")}};
  server_.put("channels/tester/latest.json", manifest.dump());
  DriveSession drive(env());
  std::uint32_t update_rid = drive.call("plugin:updater|check", Json::object())["ok"]["rid"];
  drive.send("download_app_update", {{"updateRid", update_rid}, {"onEvent", 9}});
  // The first bytes have arrived: the download is under way and stalls now.
  ASSERT_TRUE(drive.wait_for_channel(9, std::chrono::seconds(20)));
  const auto signalled = std::chrono::steady_clock::now();
  drive.signal(SIGTERM);
  auto status = drive.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the driver did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
}

// The same for the updater's check, whose time limit the front end may lift.
TEST_F(UpdatesDriveTest, exit_during_a_stalled_update_check_ends_the_check) {
  auto values = env();
  values["ORVANE_RELEASE_BASE_URL"] = server_.url("/stall/60/");
  DriveSession drive(values);
  drive.send("plugin:updater|check", {{"timeout", 600000}});
  // Let the request reach the server and stall.
  for (int attempt = 0; attempt < 100 && server_.requests().empty(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(server_.requests().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto signalled = std::chrono::steady_clock::now();
  drive.signal(SIGTERM);
  auto status = drive.wait_exit(std::chrono::seconds(40));
  ASSERT_TRUE(status) << "the driver did not end";
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
}

}  // namespace
