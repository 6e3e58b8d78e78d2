// The per-window resource table: objects that live in the back end between
// commands and that the front end names by an unsigned 32-bit id (an update
// found by the updater's check, a downloaded update package). Each window has
// its own table; ids are never reused within a run.
//
// Thread-safe. A resource is looked up by id and kind: an id that is missing
// or names another kind gives the same error text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvane::app {

class Resource {
 public:
  virtual ~Resource() = default;
  // The resource's full type name.
  virtual std::string_view resource_name() const = 0;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
  }

  template <class T>
  Result<std::shared_ptr<T>, std::string> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto found = resources_.find(rid);
    if (found != resources_.end())
      if (auto typed = std::dynamic_pointer_cast<T>(found->second)) return typed;
    return fail(bad_resource_id(rid));
  }

  // Drops the table's reference; holders of the object keep it alive.
  Status<std::string> close(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    if (resources_.erase(rid) == 0) return fail(bad_resource_id(rid));
    return ok();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    resources_.clear();
  }

  static std::string bad_resource_id(std::uint32_t rid) { return "resource id " + std::to_string(rid) + " is invalid"; }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

// The tables of every window, by window label (managed state).
class ResourceTables {
 public:
  ResourceTable& for_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto& table = tables_[label];
    if (!table) table = std::make_unique<ResourceTable>();
    return *table;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ResourceTable>> tables_;
};

}  // namespace orvane::app
