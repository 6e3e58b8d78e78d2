// Start-up timestamps for finding where a slow start goes. Off unless the
// environment variable ORVANE_STARTUP_TRACE is set to something other than
// "" or "0"; then each mark writes one line to standard error:
//
//   orvane startup trace: <epoch ms> <ms since the process started> <label>
//
// The epoch figure lets a test place the lines on the same time line as the
// page's performance entries (performance.timeOrigin is epoch-based too).
#pragma once

#include <string_view>

namespace orvane::app::startup_trace {

// Whether marks are written (read once).
bool enabled();

// Writes one mark when tracing is on; costs one flag test otherwise.
void mark(std::string_view label);

}  // namespace orvane::app::startup_trace
