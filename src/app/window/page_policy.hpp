// What the window shell allows its page: the application's own origin
// (orvane://localhost), the links it hands to the desktop's browser, the
// content-security policy it serves with every response, and the content
// types of the embedded files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"

namespace orvane::app::window {

inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppHost = "localhost";

// "orvane://localhost/" + the window definition's relative url.
std::string app_page_uri(std::string_view relative_url);

// True only for an address on the application's own origin: scheme "orvane",
// host "localhost", no port and no user information. Everything else (other
// schemes, hosts such as "localhost.example", "about:blank", unparsable
// text) is foreign.
bool is_app_page_uri(std::string_view uri);

// What to hand to the desktop's browser when the page tries to leave for
// `uri`: nothing unless a real user gesture is behind it (a page script can
// click a link by itself), and then only a link open_external_url would open,
// in the allow rule's normalised form.
std::optional<std::string> followed_link_to_open(std::string_view uri, bool user_gesture);

// The served policy: the context's directives unchanged, plus "script-src"
// of "'self'" and the page's hash sources. Directives the context marks as
// unmodifiable ("style-src") never receive hash sources.
std::string compose_content_security_policy(const ApplicationContext& context,
                                            const std::vector<std::string>& page_hash_sources);

// Content type (a bare MIME type: WebKit compares it exactly) by file
// extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace orvane::app::window
