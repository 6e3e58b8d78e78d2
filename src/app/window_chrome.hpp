// The main window's title bar choice. The setting `useSystemTitleBar` lives
// in the encrypted local store, which is not open yet when the window is
// first shown; so the choice is mirrored into the plain marker file
// "system-title-bar" in the application data folder, which the setup step
// reads before the first show (the GTK side, apply_before_show, is in
// src/app/window/). A regular file there means: desktop decorations on. Its
// content ("1\n") is never read. A change takes effect at the next start.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/app_handle.hpp"

namespace orvane::app::window_chrome {

inline constexpr std::string_view kMarkerFileName = "system-title-bar";

// Whether the folder's marker is a regular file (symbolic links followed).
bool marker_present(const std::filesystem::path& folder);

// Brings the folder's marker in line with the setting: written when the
// setting is on and no regular file is there, removed when it is off and
// something is there. Failures are printed to stderr, never returned.
void remember_settings_in(const std::filesystem::path& folder, bool use_system_title_bar);

// remember_settings_in with the application data folder; nothing without one.
void remember_setting(const AppHandle& app, bool use_system_title_bar);

}  // namespace orvane::app::window_chrome
