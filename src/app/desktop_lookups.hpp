// DesktopLookups: the two desktop services the connection form's lookups
// use, without GTK: the clipboard's text and a native open-file dialog. The
// desktop shell registers its implementation as managed state (GTK work on
// the main thread); the headless driver registers a stand-in. Without it,
// both answer nothing.
//
// Threads: both calls block the calling thread until the desktop has
// answered, so they are called on the blocking pool, never on the main
// thread or a runtime worker.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::app {

struct FileDialogFilter {
  std::string name;                     // shown in the dialog
  std::vector<std::string> extensions;  // without the dot
};

class DesktopLookups {
 public:
  virtual ~DesktopLookups() = default;

  // The clipboard's text; none when the clipboard cannot be read or holds
  // no text.
  virtual std::optional<std::string> clipboard_text() = 0;
  // Shows an open-file dialog with one filter (no title, starting folder or
  // parent window) and waits for the user; the chosen path as text (bytes
  // that are not UTF-8 replaced), or none when the dialog was cancelled.
  virtual std::optional<std::string> choose_file(const FileDialogFilter& filter) = 0;
};

}  // namespace orvane::app
