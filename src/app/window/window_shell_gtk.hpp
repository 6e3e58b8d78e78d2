// The desktop's MainWindowShell: the GTK main window behind the GTK-free
// interface that commands, tasks and hooks use.
#pragma once

#include <thread>

#include "app/window/main_window.hpp"
#include "app/window_shell.hpp"

namespace orvane::app::window {

class GtkMainWindowShell final : public MainWindowShell {
 public:
  // Created on the GTK main thread; `window` outlives every job posted to the
  // main loop (the desktop keeps it until after the loop has ended).
  explicit GtkMainWindowShell(MainWindow* window) : window_(window), main_thread_(std::this_thread::get_id()) {}

  void post(std::function<void()> job) override;
  bool exists() const override;
  std::optional<std::string> show() override;
  void bring_forward() override;
  bool is_visible() const override;
  std::optional<std::string> set_title(const std::string& title) override;
  void reload() override;

 private:
  MainWindow* window_;  // not owned
  const std::thread::id main_thread_;
};

}  // namespace orvane::app::window
