// The desktop's DesktopLookups: GTK's clipboard and native file chooser,
// driven on the GTK main thread for a caller waiting on the blocking pool.
#pragma once

#include "app/app_handle.hpp"

namespace orvane::app::window {

// Registers the GTK implementation as managed state. Main thread.
void install_desktop_lookups(AppHandle& app);

}  // namespace orvane::app::window
