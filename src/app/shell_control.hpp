// ShellControl: what code outside the window shell may ask of it, without
// including GTK. The desktop shell (src/app/window) fills the hooks on the
// main thread during start-up; the headless driver fills its own. Every hook
// may be called from any thread; an empty hook does nothing.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace orvane::app {

class ShellControl {
 public:
  struct Hooks {
    // Saves the main window's geometry now (window-state.json); blocks until
    // written. Nothing happens without a main window.
    std::function<void()> persist_window_state;
    // Asks the shell to end the application with an exit code. The run-event
    // loop lets it through only when the exit is confirmed.
    std::function<void(int exit_code)> exit;
    // Asks the shell to end the application and start the executable again.
    std::function<void()> restart;
    // Reloads the main window's page (the deferred integrity check's
    // recovery path).
    std::function<void()> reload_main_page;
  };

  void set_hooks(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
  }
  // Changes one hook, keeping the others.
  template <class Edit>
  void edit_hooks(Edit&& edit) {
    std::lock_guard lock(mutex_);
    edit(hooks_);
  }

  void persist_window_state() const { call(&Hooks::persist_window_state); }
  void exit(int exit_code) const {
    auto hook = get(&Hooks::exit);
    if (hook) hook(exit_code);
  }
  void restart() const { call(&Hooks::restart); }
  void reload_main_page() const { call(&Hooks::reload_main_page); }

 private:
  template <class F>
  F get(F Hooks::*member) const {
    std::lock_guard lock(mutex_);
    return hooks_.*member;
  }
  void call(std::function<void()> Hooks::*member) const {
    auto hook = get(member);
    if (hook) hook();
  }

  mutable std::mutex mutex_;
  Hooks hooks_;
};

}  // namespace orvane::app
