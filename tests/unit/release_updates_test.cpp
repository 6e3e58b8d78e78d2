// The release service's addresses (base validation, segment encoding, refusal
// of dot segments), update signatures and version order, and the install's
// shutdown reservation. Network tests are in tests/integration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "../support/minisign_signer.hpp"
#include "runtime_test_support.hpp"
#include "connection_test_support.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/updates/install_reservation.hpp"
#include "core/updates/release_feed.hpp"
#include "core/updates/signature.hpp"
#include "core/updates/updater.hpp"

namespace {

using namespace orvane::updates;

class BaseOverride {
 public:
  explicit BaseOverride(const char* value) { setenv("ORVANE_RELEASE_BASE_URL", value, 1); }
  ~BaseOverride() { unsetenv("ORVANE_RELEASE_BASE_URL"); }
};

TEST(ReleaseBase, AcceptsOnlyPlainHttpsAddressesWithAHost) {
  struct Case {
    const char* text;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {"https://releases.example.com/", "https://releases.example.com/"},
      {"  https://releases.example.com/feed \n", "https://releases.example.com/feed"},
      {"https://127.0.0.1:8443/a/b/", "https://127.0.0.1:8443/a/b/"},
      {"https://releases.example.com", "https://releases.example.com/"},
      {"http://releases.example.com/", std::nullopt},
      {"ftp://releases.example.com/", std::nullopt},
      {"https://user@releases.example.com/", std::nullopt},
      {"https://user:secret@releases.example.com/", std::nullopt},
      {"https://releases.example.com/?channel=x", std::nullopt},
      {"https://releases.example.com/?", std::nullopt},
      {"https://releases.example.com/#top", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443/", std::nullopt},
      {"releases.example.com/feed", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    BaseOverride base(c.text);
    EXPECT_EQ(release_base_url(), c.base) << c.text;
  }
}

TEST(ReleaseBase, UnusableBaseMeansNotConfiguredAndNoUpdaterEndpoint) {
  BaseOverride base("http://releases.example.com/");
  auto fetched = fetch_release_json({"channels", "tester", "catalog.json"});
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "Release feed is not configured.");
}

TEST(ReleaseAddress, TrailingSlashDoesNotChangeAddresses) {
  for (const char* base : {"https://r.example.com/feed", "https://r.example.com/feed/"}) {
    EXPECT_EQ(release_address(base, {"channels", "tester", "catalog.json"}).value(),
              "https://r.example.com/feed/channels/tester/catalog.json");
    EXPECT_EQ(usage_report_url(base), "https://r.example.com/feed/v1/usage-report");
    EXPECT_EQ(updater_endpoint(base),
              "https://r.example.com/feed/channels/tester/latest.json?v={{current_version}}&t={{target}}&a={{arch}}");
  }
  EXPECT_EQ(release_address("https://r.example.com/", {"releases", "1.2.3", "release.json"}).value(),
            "https://r.example.com/releases/1.2.3/release.json");
}

TEST(ReleaseAddress, EachSegmentStaysOneSegment) {
  struct Case {
    const char* version;
    const char* encoded;
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"1.2/3", "1.2%2F3"},
      {"100%", "100%25"},
      {"%2e%2e", "%252e%252e"},
      {"a b?c#d", "a%20b%3Fc%23d"},
      {"1.0.0-beta+build", "1.0.0-beta+build"},
      {"...", "..."},
      {"..a", "..a"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& c : cases) {
    auto address = release_address("https://r.example.com/", {"releases", c.version, "release.json"});
    ASSERT_TRUE(address) << c.version;
    EXPECT_EQ(*address, std::string("https://r.example.com/releases/") + c.encoded + "/release.json") << c.version;
  }
}

// Regression: a version of ".." or "../x" must never reach the request path,
// where a server or proxy that decodes "%2F" would climb out of "releases".
TEST(ReleaseAddress, RefusesDotSegments) {
  for (const char* version : {"..", ".", "../", "../catalog", "a/../b", "x/..", "..\\x", "./1.0", "1.0/."}) {
    auto address = release_address("https://r.example.com/", {"releases", version, "release.json"});
    ASSERT_FALSE(address) << version;
    EXPECT_EQ(address.error(), "Invalid release URL.");
  }
}

TEST(UpdateSignature, AcceptsMinisignSignaturesOfTheTrustedKey) {
  orvane::testing::MinisignSigner signer;
  std::string package = "package bytes \x01\x02";
  EXPECT_TRUE(verify_update_signature(package, signer.sign(package, true), signer.public_key()));
  EXPECT_TRUE(verify_update_signature(package, signer.sign(package, false), signer.public_key()));
  EXPECT_TRUE(verify_update_signature("", signer.sign("", true), signer.public_key()));
}

TEST(UpdateSignature, RefusesTamperedPackagesOtherKeysAndBrokenTexts) {
  orvane::testing::MinisignSigner signer;
  orvane::testing::MinisignSigner stranger;
  std::string package = "package bytes";
  std::string signature = signer.sign(package);

  auto changed = verify_update_signature("package bytez", signature, signer.public_key());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "The update's signature does not match the downloaded package.");

  auto other_key = verify_update_signature(package, stranger.sign(package), signer.public_key());
  ASSERT_FALSE(other_key);
  EXPECT_EQ(other_key.error(), "The update was signed with another key than the one this version trusts.");

  // The trusted comment is covered by the global signature.
  auto text = decode_base64(signature).value();
  auto at = text.find("\ntrusted comment: ") + 18;
  text.insert(at, "X");
  auto comment = verify_update_signature(package, encode_base64(text), signer.public_key());
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error(), "The update's signature does not match its trusted comment.");

  EXPECT_EQ(verify_update_signature(package, "not base64 !", signer.public_key()).error(),
            "The update's signature could not be read.");
  EXPECT_EQ(verify_update_signature(package, signature, encode_base64("untrusted comment: x\nAAAA\n")).error(),
            "The updater's public key could not be read.");
}

TEST(UpdateVersions, FollowSemanticVersionOrder) {
  struct Case {
    const char* left;
    const char* right;
    std::optional<int> order;
  };
  const Case cases[] = {
      {"1.0.1", "1.0.0", 1},        {"1.0.0", "1.0.0", 0},          {"v2.0.0", "1.9.9", 1},
      {"1.10.0", "1.9.0", 1},       {"1.0.0-beta", "1.0.0", -1},    {"1.0.0-beta.2", "1.0.0-beta.10", -1},
      {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build.5", "1.0.0", 0}, {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt}, {"1.0.0.0", "1.0.0", std::nullopt}, {"x", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.left, c.right), c.order) << c.left << " vs " << c.right;
}

orvane::Result<InstallReservation> reserve_install_now(orvane::connections::ConnectionManager& manager) {
  auto future = orvane::runtime::test_support::start(reserve_shutdown_for_install(manager));
  return orvane::runtime::test_support::outcome(future);
}

TEST(InstallReservation, HoldsThePhaseAndRestoresOrConfirmsIt) {
  orvane::connections::ConnectionManager manager;
  using orvane::shutdown::Phase;
  {
    auto reservation = reserve_install_now(manager);
    ASSERT_TRUE(reservation);
    EXPECT_EQ(manager.shutdown_state().phase(), Phase::reserved);
    auto second = reserve_install_now(manager);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), orvane::CommandErrorCode::sql_transaction_invalid_state);
    EXPECT_EQ(second.error().message(), "Orvane is preparing to close or install an update. New SQL work is paused.");
  }
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::open);
  {
    auto reservation = reserve_install_now(manager);
    ASSERT_TRUE(reservation);
    reservation->confirm_exit();
  }
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::exiting);
  // An install never goes through once the exit is confirmed.
  EXPECT_FALSE(reserve_install_now(manager));
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::exiting);
}

// The install once set the phase on its own, past running SQL jobs and
// connection work that held the application lock.
TEST(InstallReservation, install_reservation_refuses_running_sql_and_waits_for_lifecycle_work) {
  using namespace std::chrono_literals;
  using orvane::shutdown::Phase;
  namespace ts = orvane::runtime::test_support;
  orvane::connections::ConnectionManager manager;

  orvane::connections::test_support::add_job(manager, "job-1");
  auto refused = reserve_install_now(manager);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Finish or cancel running SQL queries before closing, restarting, or installing an update.");
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::open);
  orvane::connections::test_support::run(manager.remove_running_job("job-1"));

  auto guard_future = ts::start(manager.lock_profile_change("profile-a"));
  std::optional<orvane::Result<orvane::shutdown::LifecycleGuard>> guard(ts::outcome(guard_future));
  ASSERT_TRUE(*guard);
  auto waiting = ts::start(reserve_shutdown_for_install(manager));
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::open);
  guard.reset();
  auto reservation = ts::outcome(waiting);
  ASSERT_TRUE(reservation);
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::reserved);
  reservation->release();
  EXPECT_EQ(manager.shutdown_state().phase(), Phase::open);
}

}  // namespace
