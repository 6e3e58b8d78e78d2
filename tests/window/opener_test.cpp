// The desktop opener refuses anything that is neither an absolute path nor an
// https link before asking the desktop, and tells web links from the rest.
#include <gtest/gtest.h>

#include "app/window/opener.hpp"

namespace orvane::app::window {
namespace {

TEST(Opener, RefusesWhatIsNeitherAnAbsolutePathNorAnHttpsLink) {
  for (const char* target : {"", "relative/folder", "./folder", "~/folder", "http://example.com/",
                             "file:///tmp", "mailto:someone@example.com", "javascript:alert(1)",
                             "orvane://localhost/index.html", "ftp://example.com/"}) {
    EXPECT_FALSE(open_with_desktop(target)) << target;
  }
}

TEST(Opener, WebLinksAreHttpAndHttpsOnly) {
  struct Case {
    const char* uri;
    bool web;
  } cases[] = {
      {"https://orvane.app/docs", true},
      {"HTTP://EXAMPLE.COM/", true},
      {"http://127.0.0.1:8080/", true},
      {"file:///etc/passwd", false},
      {"orvane://localhost/", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"/home/user", false},
      {"", false},
  };
  for (const auto& test_case : cases) EXPECT_EQ(is_web_link(test_case.uri), test_case.web) << test_case.uri;
}

}  // namespace
}  // namespace orvane::app::window
