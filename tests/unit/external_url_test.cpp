// The external link allow rule: only https links to the website, without
// user information or a non-default port; the normalised link is opened.
#include <gtest/gtest.h>

#include "core/system/external_url.hpp"

namespace orvane::external_url {
namespace {

TEST(ExternalUrl, AllowedLinksAreNormalised) {
  struct Case {
    std::string input;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {"https://orvane.app", "https://orvane.app/"},
      {"  HTTPS://ORVANE.APP/Docs?q=1#Top \n", "https://orvane.app/Docs?q=1#Top"},
      {"https://www.orvane.app/a/./b/../c", "https://www.orvane.app/a/c"},
      {"https://orvane.app:443/pricing", "https://orvane.app/pricing"},
      {"https://orvane.app/a b", "https://orvane.app/a%20b"},
      {"https://%6Frvane.app/", "https://orvane.app/"},
  };
  for (const auto& c : cases) {
    auto allowed = allowed_external_url(c.input, "orvane.app");
    ASSERT_TRUE(allowed.ok()) << c.input;
    EXPECT_EQ(allowed->href(), c.opened) << c.input;
  }
}

TEST(ExternalUrl, RejectsEverythingElseWithTheSameError) {
  const std::vector<std::string> rejected = {
      "http://orvane.app/",
      "https://orvane.app:8443/",
      "https://user@orvane.app/",
      "https://user:secret@orvane.app/",
      "https://docs.orvane.app/",
      "https://evil-orvane.app/",
      "https://orvane.app.evil.example/",
      "https://127.0.0.1/",
      "https://[::1]/",
      "",
      "orvane",
      "orvane.app",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "https://orvane.app./",
  };
  for (const auto& input : rejected) {
    auto allowed = allowed_external_url(input, "orvane.app");
    ASSERT_FALSE(allowed.ok()) << input;
    EXPECT_EQ(allowed.error().code(), CommandErrorCode::external_url_rejected);
    EXPECT_EQ(allowed.error().message(), "Orvane only opens links to orvane.app.");
  }
}

}  // namespace
}  // namespace orvane::external_url
