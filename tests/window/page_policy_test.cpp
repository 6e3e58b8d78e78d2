// The page's origin check (who counts as the application's own page), the
// content-security policy served with every response, and content types.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/context.hpp"
#include "app/window/page_policy.hpp"

namespace orvane::app::window {
namespace {

TEST(PagePolicy, OnlyTheApplicationOriginIsOwnPage) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"orvane://localhost/index.html", true},
      {"orvane://localhost/", true},
      {"orvane://localhost/assets/index-abcdEFGH.js?x=1#y", true},
      {"orvane://localhost:8080/index.html", false},
      {"orvane://user@localhost/index.html", false},
      {"orvane://localhost.example.com/index.html", false},
      {"orvane://evil/index.html", false},
      {"orvane:///index.html", false},
      {"orvane:index.html", false},
      {"http://localhost/index.html", false},
      {"https://orvane.app/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
      {"not a uri", false},
  };
  for (const auto& test_case : cases) EXPECT_EQ(is_app_page_uri(test_case.uri), test_case.own) << test_case.uri;
}

TEST(PagePolicy, EntryPageAddress) {
  EXPECT_EQ(app_page_uri("index.html"), "orvane://localhost/index.html");
  EXPECT_EQ(app_page_uri("/index.html"), "orvane://localhost/index.html");
  EXPECT_TRUE(is_app_page_uri(app_page_uri(build_context().main_window.url)));
}

TEST(PagePolicy, ServedPolicyIsTheContextsPlusScriptHashes) {
  ApplicationContext context = build_context();
  std::string policy = compose_content_security_policy(context, {"'sha256-one'", "'sha256-two'"});

  // Split into directive -> sources; order carries no meaning.
  std::map<std::string, std::string> directives;
  size_t start = 0;
  while (start < policy.size()) {
    size_t end = policy.find("; ", start);
    std::string part = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t space = part.find(' ');
    ASSERT_NE(space, std::string::npos) << part;
    EXPECT_TRUE(directives.emplace(part.substr(0, space), part.substr(space + 1)).second) << part;
    start = end == std::string::npos ? policy.size() : end + 2;
  }
  EXPECT_EQ(directives.size(), 5u) << policy;
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["img-src"], "'self' data:");
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["connect-src"], context.content_security_policy.at("connect-src"));
  EXPECT_TRUE(directives["connect-src"].starts_with("ipc: ")) << directives["connect-src"];
  EXPECT_EQ(directives["script-src"], "'self' 'sha256-one' 'sha256-two'");
}

TEST(PagePolicy, HashSourcesNeverReachUnmodifiableDirectives) {
  ApplicationContext context;
  context.content_security_policy = {{"default-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
  context.csp_unmodified_directives = {"style-src"};
  EXPECT_EQ(compose_content_security_policy(context, {}),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'");

  // A configured script list is kept and extended; a fixed one is left alone.
  context.content_security_policy["script-src"] = "'self' https://cdn.example";
  EXPECT_EQ(compose_content_security_policy(context, {"'sha256-h'"}),
            "default-src 'self'; script-src 'self' https://cdn.example 'sha256-h'; style-src 'self' 'unsafe-inline'");
  context.csp_unmodified_directives.push_back("script-src");
  EXPECT_EQ(compose_content_security_policy(context, {"'sha256-h'"}),
            "default-src 'self'; script-src 'self' https://cdn.example; style-src 'self' 'unsafe-inline'");
}

// A link the page follows reaches the browser only with a user gesture behind
// it, and only when open_external_url would open it, in its normalised form.
TEST(PagePolicy, followed_links_open_only_on_a_user_gesture_and_through_the_link_allow_rule) {
  struct Case {
    const char* uri;
    bool gesture;
    std::optional<std::string> opened;
  } cases[] = {
      {"https://orvane.app/docs", true, "https://orvane.app/docs"},
      {"https://orvane.app/docs", false, std::nullopt},
      {"https://WWW.Orvane.App:443/a/../b", true, "https://www.orvane.app/b"},
      {"http://orvane.app/docs", true, std::nullopt},
      {"https://example.com/", true, std::nullopt},
      {"https://orvane.app.example.com/", true, std::nullopt},
      {"https://user@orvane.app/", true, std::nullopt},
      {"https://orvane.app:8443/", true, std::nullopt},
      {"mailto:someone@orvane.app", true, std::nullopt},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(followed_link_to_open(row.uri, row.gesture), row.opened) << row.uri << " gesture " << row.gesture;
  }
}

TEST(PagePolicy, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/boot-theme.js", "text/javascript"},
      {"/assets/index-abcdEFGH.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/font-abcdEFGH.woff2", "font/woff2"},
      {"/assets/font-abcdEFGH.woff", "font/woff"},
      {"/data.json", "application/json"},
      {"/archive.tar", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
  };
  for (const auto& test_case : cases) EXPECT_EQ(content_type_for(test_case.path), test_case.type) << test_case.path;
}

}  // namespace
}  // namespace orvane::app::window
