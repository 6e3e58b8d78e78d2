// The release client against a local HTTPS release service with a test
// certificate authority: release documents, the updater's check and package
// download with its progress, signature refusal, size caps and time limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../support/minisign_signer.hpp"
#include "../support/release_server.hpp"
#include "core/updates/release_feed.hpp"
#include "core/updates/updater.hpp"

namespace {

using namespace orvane::updates;
using orvane::testing::MinisignSigner;
using orvane::testing::ReleaseServer;

class ReleaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, value] : server_.env()) setenv(key.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [key, value] : server_.env()) unsetenv(key.c_str());
  }

  UpdateHandle handle_for(const std::string& path, const std::string& signature) {
    UpdateHandle update;
    update.version = "1.1.0";
    update.download_url = server_.url(path);
    update.signature = signature;
    return update;
  }

  struct Recorded {
    std::vector<std::string> events;
    std::optional<std::uint64_t> content_length;
    std::uint64_t bytes = 0;
  };
  DownloadEvents recorder(Recorded& recorded) {
    return DownloadEvents{
        [&recorded](std::optional<std::uint64_t> length) {
          recorded.events.push_back("Started");
          recorded.content_length = length;
        },
        [&recorded](std::size_t chunk) {
          if (recorded.events.empty() || recorded.events.back() != "Progress") recorded.events.push_back("Progress");
          recorded.bytes += chunk;
        },
        [&recorded] { recorded.events.push_back("Finished"); },
    };
  }

  ReleaseServer server_;
  MinisignSigner signer_;
};

TEST_F(ReleaseClientTest, FetchesCatalogueAndDetailsUnchanged) {
  server_.put("channels/tester/catalog.json", R"({"releases":[{"version":"1.0.0"},{"version":"1.1.0"}],"z":1,"a":2})");
  server_.put("releases/1.2.3/release.json", R"({"version":"1.2.3","notes":["x"]})");
  auto catalog = fetch_release_json({"channels", "tester", "catalog.json"});
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->dump(), R"({"releases":[{"version":"1.0.0"},{"version":"1.1.0"}],"z":1,"a":2})");
  auto details = fetch_release_json({"releases", "1.2.3", "release.json"});
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ((*details)["notes"][0], "x");
}

TEST_F(ReleaseClientTest, ReportsStatusAndUndecodableBodiesWithTheAddress) {
  server_.put("releases/9.9.9/release.json", "{not json");
  auto missing = fetch_release_json({"releases", "1.0.0", "release.json"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "request to " + server_.url("/releases/1.0.0/release.json") +
                                 " failed: the server answered 404 Not Found");
  auto broken = fetch_release_json({"releases", "9.9.9", "release.json"});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("error decoding response body from " +
                                         server_.url("/releases/9.9.9/release.json") + ": "))
      << broken.error();
}

TEST_F(ReleaseClientTest, SlashInVersionStaysOneEncodedSegmentAndDotsNeverLeave) {
  auto slashed = fetch_release_json({"releases", "1.0/../../secret", "release.json"});
  ASSERT_FALSE(slashed);
  EXPECT_EQ(slashed.error(), "Invalid release URL.");
  auto encoded = fetch_release_json({"releases", "a/b", "release.json"});
  ASSERT_FALSE(encoded);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "/releases/a%2Fb/release.json");
}

TEST_F(ReleaseClientTest, RefusesAServerTheTestAuthorityDidNotCertify) {
  setenv("ORVANE_RELEASE_CA_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  auto fetched = fetch_release_json({"channels", "tester", "catalog.json"});
  ASSERT_FALSE(fetched);
  EXPECT_NE(fetched.error().find("certificate"), std::string::npos) << fetched.error();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReleaseClientTest, DocumentsAndPackagesOverTheSizeCapAreRefused) {
  std::string big(64 * 1024, 'x');
  server_.put("channels/tester/catalog.json", "\"" + big + "\"");
  server_.put("noclen-pkg", big);
  HttpLimits small = release_document_limits();
  small.max_body_bytes = 16 * 1024;
  auto catalog = fetch_release_json({"channels", "tester", "catalog.json"}, small);
  ASSERT_FALSE(catalog);
  EXPECT_NE(catalog.error().find("larger than 16384 bytes"), std::string::npos) << catalog.error();

  // Without a Content-Length the cap is enforced while reading.
  HttpLimits download = package_download_limits();
  download.max_body_bytes = 16 * 1024;
  Recorded recorded;
  auto package = download_update(handle_for("/noclen/noclen-pkg", signer_.sign(big)), signer_.public_key(),
                                 recorder(recorded), download);
  ASSERT_FALSE(package);
  EXPECT_NE(package.error().find("larger than 16384 bytes"), std::string::npos) << package.error();
  EXPECT_LE(recorded.bytes, 16u * 1024);
  EXPECT_TRUE(recorded.events.empty() || recorded.events.back() != "Finished");
}

TEST_F(ReleaseClientTest, AStalledServerHitsTheTimeLimit) {
  HttpLimits limits = package_download_limits();
  limits.stall = std::chrono::seconds(1);
  limits.total = std::chrono::seconds(3);
  auto started = std::chrono::steady_clock::now();
  Recorded recorded;
  auto package = download_update(handle_for("/stall/20", "x"), signer_.public_key(), recorder(recorded), limits);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(package);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(package.error().find("request to " + server_.url("/stall/20") + " failed"), std::string::npos)
      << package.error();
  // The release documents have a limit of their own too.
  HttpLimits document = release_document_limits();
  document.total = std::chrono::seconds(2);
  setenv("ORVANE_RELEASE_BASE_URL", server_.url("/stall/").c_str(), 1);
  started = std::chrono::steady_clock::now();
  auto fetched = fetch_release_json({"20"}, document);
  EXPECT_FALSE(fetched);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST_F(ReleaseClientTest, DownloadReportsProgressAndVerifiesThePackage) {
  std::string package(30000, 'p');
  server_.put("pkg", package);
  server_.put("empty", "");

  Recorded slow;
  auto fetched = download_update(handle_for("/slow/pkg", signer_.sign(package)), signer_.public_key(), recorder(slow));
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, package);
  EXPECT_EQ(slow.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(slow.content_length, 30000u);
  EXPECT_EQ(slow.bytes, 30000u);

  Recorded unannounced;
  ASSERT_TRUE(download_update(handle_for("/noclen/pkg", signer_.sign(package)), signer_.public_key(),
                              recorder(unannounced)));
  EXPECT_EQ(unannounced.content_length, std::nullopt);

  Recorded empty;
  ASSERT_TRUE(download_update(handle_for("/empty", signer_.sign("")), signer_.public_key(), recorder(empty)));
  EXPECT_EQ(empty.events, (std::vector<std::string>{"Finished"}));

  // A package that does not match its signature still finishes its progress,
  // then is refused.
  Recorded tampered;
  auto refused = download_update(handle_for("/pkg", signer_.sign(package + "!")), signer_.public_key(),
                                 recorder(tampered));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The update's signature does not match the downloaded package.");
  EXPECT_EQ(tampered.events.back(), "Finished");

  auto missing = download_update(handle_for("/nothing", "x"), signer_.public_key(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
}

TEST_F(ReleaseClientTest, CheckFindsANewerVersionFromTheManifest) {
  std::string signature = signer_.sign("pkg");
  orvane::updates::UpdaterConfig config;
  config.endpoints = {*updater_endpoint(server_.base())};
  config.public_key = signer_.public_key();
  config.current_version = "1.0.0";
  config.arch = "x86_64";
  nlohmann::ordered_json manifest = {
      {"version", "1.1.0"},
      {"notes", "Fixes"},
      {"pub_date", "2027-01-02T03:04:05Z"},
      {"platforms", {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
  server_.put("channels/tester/latest.json", manifest.dump());

  auto found = check_for_update(config, {});
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.1.0");
  EXPECT_EQ((*found)->download_url, server_.url("/pkg"));
  EXPECT_EQ((*found)->body, "Fixes");
  EXPECT_EQ(server_.requests().back(), "/channels/tester/latest.json?v=1.0.0&t=linux&a=x86_64");

  config.current_version = "1.1.0";
  auto same = check_for_update(config, {});
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());

  manifest["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1/pkg";
  server_.put("channels/tester/latest.json", manifest.dump());
  config.current_version = "1.0.0";
  auto plain = check_for_update(config, {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "The update package address is not an https address.");
}

// A release service that sends a document nested thousands of levels deep
// once crashed the application: the document parsed, then writing it out to
// the front end recursed once per level and overflowed the stack.
TEST_F(ReleaseClientTest, deeply_nested_release_documents_are_refused_not_written_out) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  server_.put("channels/tester/catalog.json", deep);
  auto catalog = fetch_release_json({"channels", "tester", "catalog.json"});
  ASSERT_FALSE(catalog);
  EXPECT_TRUE(catalog.error().starts_with("error decoding response body from " +
                                          server_.url("/channels/tester/catalog.json") + ": "))
      << catalog.error();

  orvane::updates::UpdaterConfig config;
  config.endpoints = {*updater_endpoint(server_.base())};
  config.public_key = signer_.public_key();
  config.current_version = "1.0.0";
  server_.put("channels/tester/latest.json", R"({"version":"1.1.0","notes":)" + deep + "}");
  auto checked = check_for_update(config, {});
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("is not a JSON object"), std::string::npos) << checked.error();
}

}  // namespace
