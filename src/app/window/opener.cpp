// The desktop opener: GIO's default-application lookup, with no launch
// context so that it needs no window and no GTK thread.
#include "app/window/opener.hpp"

#include <cstdio>

#include <gio/gio.h>

namespace orvane::app::window {
namespace {

std::string uri_scheme(std::string_view uri) {
  std::string text(uri);
  char* scheme = g_uri_parse_scheme(text.c_str());
  if (!scheme) return {};
  std::string result(scheme);
  g_free(scheme);
  for (char& ch : result) ch = g_ascii_tolower(ch);
  return result;
}

bool launch(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return true;
  std::fprintf(stderr, "Orvane could not hand an address to the desktop: %s\n",
               error ? error->message : "unknown error");
  g_clear_error(&error);
  return false;
}

}  // namespace

bool is_web_link(std::string_view uri) {
  std::string scheme = uri_scheme(uri);
  return scheme == "http" || scheme == "https";
}

bool open_with_desktop(const std::string& path_or_uri) {
  if (path_or_uri.empty()) return false;
  if (path_or_uri.front() == '/') {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(path_or_uri.c_str(), nullptr, &error);
    if (!uri) {
      g_clear_error(&error);
      return false;
    }
    bool opened = launch(uri);
    g_free(uri);
    return opened;
  }
  if (uri_scheme(path_or_uri) == "https") return launch(path_or_uri.c_str());
  return false;
}

void open_web_link_in_browser(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::fprintf(stderr, "Orvane could not hand a link to the browser: %s\n",
                       error ? error->message : "unknown error");
          g_clear_error(&error);
        }
      },
      nullptr);
}

}  // namespace orvane::app::window
