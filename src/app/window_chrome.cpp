// The title bar marker file.
#include "app/window_chrome.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/system/atomic_file.hpp"

namespace orvane::app::window_chrome {

bool marker_present(const std::filesystem::path& folder) {
  struct stat info {};
  const auto marker = folder / kMarkerFileName;
  return ::stat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void remember_settings_in(const std::filesystem::path& folder, bool use_system_title_bar) {
  const auto marker = folder / kMarkerFileName;
  if (use_system_title_bar) {
    // A marker already there counts, whatever it holds; it is not rewritten.
    if (marker_present(folder)) return;
    auto written = system::replace_file(marker, "1\n");
    if (!written) std::fprintf(stderr, "Orvane could not save its title bar choice: %s\n", written.error().c_str());
    return;
  }
  struct stat info {};
  if (::lstat(marker.c_str(), &info) != 0) return;  // most often: no marker
  if (::unlink(marker.c_str()) != 0)
    std::fprintf(stderr, "Orvane could not clear its title bar choice: %s\n", std::strerror(errno));
}

void remember_setting(const AppHandle& app, bool use_system_title_bar) {
  if (const auto& folder = app.data_dir()) remember_settings_in(*folder, use_system_title_bar);
}

}  // namespace orvane::app::window_chrome
