// The page's origin check, its content-security policy and content types.
#include "app/window/page_policy.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <glib.h>

#include "core/system/external_url.hpp"

namespace orvane::app::window {

std::string app_page_uri(std::string_view relative_url) {
  std::string uri;
  uri.reserve(kAppScheme.size() + kAppHost.size() + 4 + relative_url.size());
  uri.append(kAppScheme).append("://").append(kAppHost).append("/");
  while (!relative_url.empty() && relative_url.front() == '/') relative_url.remove_prefix(1);
  uri += relative_url;
  return uri;
}

bool is_app_page_uri(std::string_view uri) {
  std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ours = scheme && std::string_view(scheme) == kAppScheme && host && std::string_view(host) == kAppHost &&
              g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return ours;
}

std::optional<std::string> followed_link_to_open(std::string_view uri, bool user_gesture) {
  if (!user_gesture) return std::nullopt;
  auto allowed = external_url::allowed_external_url(uri, kWebsiteDomain);
  if (!allowed) return std::nullopt;
  return allowed->href();
}

std::string compose_content_security_policy(const ApplicationContext& context,
                                            const std::vector<std::string>& page_hash_sources) {
  auto may_modify = [&](const std::string& directive) {
    const auto& fixed = context.csp_unmodified_directives;
    return std::find(fixed.begin(), fixed.end(), directive) == fixed.end();
  };
  auto with_hashes = [&](std::string sources) {
    for (const auto& hash : page_hash_sources) {
      sources += ' ';
      sources += hash;
    }
    return sources;
  };

  std::string policy;
  auto append = [&](const std::string& directive, const std::string& sources) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
    policy += ' ';
    policy += sources;
  };
  for (const auto& [directive, sources] : context.content_security_policy) {
    append(directive, directive == "script-src" && may_modify(directive) ? with_hashes(sources) : sources);
  }
  // Scripts otherwise fall under "default-src"; the embedded scripts' hashes
  // make the served script list explicit.
  if (!context.content_security_policy.contains("script-src") && may_modify("script-src")) {
    append("script-src", with_hashes("'self'"));
  }
  return policy;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (path.size() >= extension.size() && path.substr(path.size() - extension.size()) == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvane::app::window
