// Reading, writing and checking the window-state record.
#include "app/window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/system/atomic_file.hpp"

namespace orvane::app {
namespace {

constexpr std::uint32_t kMinWidth = 900;
constexpr std::uint32_t kMinHeight = 600;
constexpr std::uint32_t kMaxSide = 16384;
// Far more than the longest valid file (six fields, under 200 bytes).
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// The overlap with a work area must exceed these to keep a saved position.
constexpr std::int64_t kMinOverlapAcross = 63;
constexpr std::int64_t kMinOverlapDown = 31;

bool within_bounds(const WindowState& state) {
  return state.version == 1 && state.width >= kMinWidth && state.width <= kMaxSide && state.height >= kMinHeight &&
         state.height <= kMaxSide;
}

}  // namespace

std::optional<WindowState> parse_window_state(std::string_view text) {
  // read_text refuses repeated keys, wrong types and numbers that do not fit.
  auto record = json::read_text<WindowState>(text);
  if (!record || !within_bounds(*record)) return std::nullopt;
  return *record;
}

std::optional<WindowState> load_window_state(const std::filesystem::path& path) {
  // Read on the main thread before the first show: whatever sits at the
  // path must neither block (a FIFO waits for a writer; O_NONBLOCK makes
  // the open return) nor be read without end (a link to a device, a huge
  // file). Only a regular file is read, and only as far as a valid record
  // can reach.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  static_cast<std::uintmax_t>(info.st_size) <= kMaxFileBytes;
  if (readable) {
    char chunk[4096];
    while (text.size() <= kMaxFileBytes) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) readable = false;
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (!readable || text.size() > kMaxFileBytes) return std::nullopt;
  return parse_window_state(text);
}

std::string window_state_text(const WindowState& state) { return json::write_pretty(state); }

void save_window_state(const std::filesystem::path& path, const WindowState& state) {
  std::string text;
  try {
    text = window_state_text(state);
  } catch (...) {
    std::fputs("Orvane could not serialize its window state\n", stderr);
    return;
  }
  auto written = system::replace_file(path, text);
  if (!written) std::fprintf(stderr, "Orvane could not save its window state: %s\n", written.error().c_str());
}

bool position_fits_monitors(const WindowState& state, const std::vector<WorkArea>& work_areas) {
  if (work_areas.empty()) return true;
  const std::int64_t left = state.x;
  const std::int64_t top = state.y;
  const std::int64_t right = left + static_cast<std::int64_t>(state.width);
  const std::int64_t bottom = top + static_cast<std::int64_t>(state.height);
  return std::any_of(work_areas.begin(), work_areas.end(), [&](const WorkArea& area) {
    const std::int64_t across = std::min(right, area.x + area.width) - std::max(left, area.x);
    const std::int64_t down = std::min(bottom, area.y + area.height) - std::max(top, area.y);
    return across > kMinOverlapAcross && down > kMinOverlapDown;
  });
}

void persist_window_state(const AppHandle& app) {
  auto persistence = app.try_state<WindowStatePersistence>();
  if (!persistence || !persistence->window_exists.load()) return;
  save_window_state(persistence->path, state_to_save(*persistence->normal, persistence->maximized.load()));
}

WindowState initial_normal_state(const std::optional<WindowState>& loaded,
                                 const std::optional<WindowState>& current_geometry) {
  if (loaded && loaded->maximized) return *loaded;
  if (!current_geometry) return kFallbackWindowState;
  WindowState state = *current_geometry;
  state.version = 1;
  state.maximized = false;
  return state;
}

}  // namespace orvane::app
