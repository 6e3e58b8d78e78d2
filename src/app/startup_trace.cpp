// Start-up timestamps (see startup_trace.hpp).
#include "app/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace orvane::app::startup_trace {
namespace {

double now_epoch_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// When this process started, in epoch milliseconds (clock-tick resolution):
// its start in ticks since boot from /proc/self/stat, placed on the wall
// clock through the boot-time clock, which counts from the same origin.
// 0 when /proc cannot say.
double process_start_epoch_ms() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat_text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  auto close = stat_text.rfind(')');
  if (close == std::string::npos || close + 2 >= stat_text.size()) return 0;
  std::istringstream fields(stat_text.substr(close + 2));
  std::string field;
  // Field 22 (starttime) is the 20th after the command name.
  for (int index = 0; index < 20 && fields >> field; ++index) {
  }
  const double start_ticks = std::strtod(field.c_str(), nullptr);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  timespec boot{};
  if (start_ticks <= 0 || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return 0;
  const double since_boot_ms = static_cast<double>(boot.tv_sec) * 1000.0 + static_cast<double>(boot.tv_nsec) / 1e6;
  return now_epoch_ms() - (since_boot_ms - start_ticks * 1000.0 / static_cast<double>(ticks_per_second));
}

struct Trace {
  bool on = false;
  double process_start_ms = 0;
};

const Trace& trace() {
  static const Trace value = [] {
    Trace made;
    const char* setting = std::getenv("ORVANE_STARTUP_TRACE");
    made.on = setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
    if (made.on) made.process_start_ms = process_start_epoch_ms();
    return made;
  }();
  return value;
}

}  // namespace

bool enabled() { return trace().on; }

void mark(std::string_view label) {
  const Trace& current = trace();
  if (!current.on) return;
  const double now = now_epoch_ms();
  const double since_start = current.process_start_ms > 0 ? now - current.process_start_ms : -1;
  std::fprintf(stderr, "orvane startup trace: %.1f %.1f %.*s\n", now, since_start, static_cast<int>(label.size()),
               label.data());
  std::fflush(stderr);
}

}  // namespace orvane::app::startup_trace
