// Profile stores managed by the application for the in-process command
// tests: one opened with a test key, or one opened the way start-up opens it
// (secure storage prepared with a key kept in memory, the store and its
// SecureStorageManager managed by the application, and the ids of the
// default workspace and environment) for the tests that save profiles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_handle.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"
#include "profile_store_test_support.hpp"

namespace orvane::profiles::test_support {

// A secret store that keeps the key in memory.
class MemoryKeyProvider : public DatabaseKeyProvider {
 public:
  Result<std::optional<Secret>> load() override {
    if (!item) return std::optional<Secret>();
    return std::optional<Secret>(item->clone());
  }
  Status<> store(const Secret& key) override {
    item = key.clone();
    return ok();
  }
  Status<> remove() override {
    item.reset();
    return ok();
  }
  std::optional<Secret> item;
};

// Opens the store in `folder` with `key` (the full integrity check) and has
// `app` manage its state; `store` is the store, kept open by that state.
inline void open_managed_store(app::AppHandle& app, const TempFolder& folder, const Secret& key,
                               ProfileStore*& store) {
  auto [state, opener] = ProfileStoreState::opening();
  auto opened = ProfileStore::open_verified(folder.store(), key, false);
  ASSERT_TRUE(opened.ok());
  store = opened->get();
  std::move(opener).open(std::move(opened));
  app.manage(state);
}

struct StartupStore {
  ProfileStore* store = nullptr;
  std::shared_ptr<SecureStorageManager> secure;
  std::string workspace_id;
  std::string environment_id;
};

// Prepares and opens the store in `folder` as start-up does (secure storage
// not yet activated) and has `app` manage its state and the secure storage.
inline void open_startup_store(app::AppHandle& app, const TempFolder& folder, StartupStore& out) {
  auto provider = std::make_shared<MemoryKeyProvider>();
  auto [secure, preparation] =
      SecureStorageManager::preparing_release(folder.store(), folder / kBootstrapKeyFileName, provider);
  std::move(preparation).prepare();
  auto opened = secure.open_profile_store_for_startup(folder.store());
  ASSERT_TRUE(opened.ok());
  out.store = opened->get();
  out.secure = std::make_shared<SecureStorageManager>(std::move(secure));
  auto [state, opener] = ProfileStoreState::opening();
  std::move(opener).open(std::move(opened));
  app.manage(state);
  app.manage(out.secure);

  auto ids = rows(*out.store, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
  ASSERT_FALSE(ids.empty());
  out.workspace_id = ids[0].substr(0, ids[0].find('|'));
  out.environment_id = ids[0].substr(ids[0].find('|') + 1);
}

}  // namespace orvane::profiles::test_support
