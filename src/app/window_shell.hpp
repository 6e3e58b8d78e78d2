// MainWindowShell: what code outside the window shell may do with the main
// window ("main") and its web view, without including GTK. The desktop shell
// registers its implementation as managed state once the window exists; the
// headless driver registers one that reports each action as an output line.
// Without it there is no main window: callers skip the window work.
//
// Threads: post() may be called from any thread and runs the job on the
// shell's main thread (at once when the caller is already on it). Every
// other member must be called on that main thread, that is from a job given
// to post() or from code the shell itself runs there (synchronous commands,
// the setup step, window events).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvane::app {

class MainWindowShell {
 public:
  virtual ~MainWindowShell() = default;

  // Runs `job` on the shell's main thread; dropped when the shell has gone.
  virtual void post(std::function<void()> job) = 0;

  // Whether the main window still exists.
  virtual bool exists() const = 0;
  // Shows the window (not focused, not un-minimised); the shell's error text
  // when it refuses.
  virtual std::optional<std::string> show() = 0;
  // Un-minimises, shows and focuses the window; failures are ignored.
  virtual void bring_forward() = 0;
  // Whether the window is visible; a failed question answers false.
  virtual bool is_visible() const = 0;
  // Sets the window's title; the shell's error text when it cannot.
  virtual std::optional<std::string> set_title(const std::string& title) = 0;
  // Reloads the web view's page; failures are ignored.
  virtual void reload() = 0;
};

}  // namespace orvane::app
