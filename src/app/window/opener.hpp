// Hands folders and web links to the desktop's default applications.
#pragma once

#include <string>
#include <string_view>

namespace orvane::app::window {

// True for an absolute "http:" or "https:" address.
bool is_web_link(std::string_view uri);

// Opens an absolute folder (or file) path, or an "https:" link, with the
// desktop's default application. False when the argument is neither or the
// desktop could not open it. Blocking but short; callable from any thread.
bool open_with_desktop(const std::string& path_or_uri);

// Hands a web link to the desktop's browser without waiting; failures are
// reported on stderr. GTK thread.
void open_web_link_in_browser(const std::string& uri);

}  // namespace orvane::app::window
