// AppHandle: the running application as commands, hooks and tasks see it.
// Holds the managed state (one object per type, registered once during
// start-up and alive until exit), the application data folder, the main
// window link for events, and the desktop opener.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "commands/call.hpp"

namespace orvane::app {

// Opens a folder path or a link with the desktop's default handler; false when
// the desktop refused or failed.
using Opener = std::function<bool(const std::string& path_or_uri)>;

// Shared-from-this so that background tasks can keep a weak reference and
// end when the handle is gone.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  // Registers a managed-state object. Registering a type twice is a fault of
  // the program, never of input: start-up stops.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(object));
    if (!inserted) {
      std::fprintf(stderr, "managed state registered twice: %s\n", typeid(T).name());
      std::abort();
    }
  }

  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Managed state that start-up registered; missing state is a program fault.
  template <class T>
  T& state() const {
    auto object = try_state<T>();
    if (!object) {
      std::fprintf(stderr, "managed state missing: %s\n", typeid(T).name());
      std::abort();
    }
    return *object;
  }

  // The per-user application data folder (XDG data home joined with the
  // application identifier); absent when there is no home folder.
  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  void set_data_dir(std::optional<std::filesystem::path> dir) { data_dir_ = std::move(dir); }

  void set_main_window(std::shared_ptr<commands::WindowLink> window) {
    std::lock_guard lock(mutex_);
    main_window_ = std::move(window);
  }
  std::shared_ptr<commands::WindowLink> main_window() const {
    std::lock_guard lock(mutex_);
    return main_window_;
  }
  // Emits an event to the main window; dropped when there is no window yet.
  void emit(std::string_view event, const commands::Json& payload) const {
    if (auto window = main_window()) window->emit(event, payload);
  }

  void set_opener(Opener opener) { opener_ = std::move(opener); }
  bool open_with_default(const std::string& path_or_uri) const { return opener_ && opener_(path_or_uri); }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::optional<std::filesystem::path> data_dir_;
  std::shared_ptr<commands::WindowLink> main_window_;
  Opener opener_;
};

}  // namespace orvane::app
