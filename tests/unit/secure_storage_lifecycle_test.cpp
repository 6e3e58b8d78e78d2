// The store key's life cycle after start-up: refusing unsecured saves,
// activation (key stored, read back, bootstrap file removed) with a secret
// store that works, is locked, has lost the item, refuses or answers a
// different key, and reset (which stores it sets aside, under which names,
// what it refuses, and that a failure half-way moves nothing for good). The
// secret store is an in-memory one, so every failure path can be had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::Result;
using orvane::Secret;
using orvane::Status;
using orvane::profiles::DatabaseKeyProvider;
using orvane::profiles::FileBootstrapKeyStore;
using orvane::profiles::kBootstrapKeyFileName;
using orvane::profiles::SecureStorageManager;
using orvane::profiles::SecureStorageStatus;
using orvane::profiles::test_support::TempFolder;

Secret test_key(std::uint8_t seed) {
  Secret key(32);
  for (std::size_t byte_idx = 0; byte_idx < key.size(); ++byte_idx) {
    key.data()[byte_idx] = static_cast<std::uint8_t>(seed + 7 * byte_idx);
  }
  return key;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An in-memory secret store whose failures the test chooses.
class MemoryKeyProvider : public DatabaseKeyProvider {
 public:
  enum class Behaviour {
    working,
    locked,          // every call fails (a locked or unreachable keychain)
    refusing_store,  // reads work, writing is refused
    losing_item,     // writing "succeeds" but nothing is kept
    changing_byte,   // reads answer the key with one byte changed
    refusing_remove,
  };
  explicit MemoryKeyProvider(Behaviour behaviour = Behaviour::working) : behaviour(behaviour) {}

  Result<std::optional<Secret>> load() override {
    ++loads;
    if (behaviour == Behaviour::locked) return orvane::fail(orvane::profiles::database_key_unavailable());
    if (!item) return std::optional<Secret>();
    Secret copy = item->clone();
    if (behaviour == Behaviour::changing_byte) copy.data()[31] ^= 0x01;
    return std::optional<Secret>(std::move(copy));
  }
  Status<> store(const Secret& key) override {
    ++stores;
    if (behaviour == Behaviour::locked || behaviour == Behaviour::refusing_store) {
      return orvane::fail(orvane::profiles::database_key_unavailable());
    }
    if (behaviour != Behaviour::losing_item) item = key.clone();
    return orvane::ok();
  }
  Status<> remove() override {
    ++removes;
    if (behaviour == Behaviour::locked || behaviour == Behaviour::refusing_remove) {
      return orvane::fail(orvane::profiles::database_key_unavailable());
    }
    item.reset();
    return orvane::ok();
  }

  Behaviour behaviour;
  std::optional<Secret> item;
  int loads = 0;
  int stores = 0;
  int removes = 0;
};

struct Prepared {
  SecureStorageManager manager;
  std::shared_ptr<MemoryKeyProvider> provider;
};

Prepared prepare(const TempFolder& folder, std::shared_ptr<MemoryKeyProvider> provider) {
  auto [manager, preparation] =
      SecureStorageManager::preparing_release(folder.store(), folder / kBootstrapKeyFileName, provider);
  std::move(preparation).prepare();
  return {std::move(manager), std::move(provider)};
}

// A first start: new key file, then the store created with it.
Prepared first_start(const TempFolder& folder,
                     MemoryKeyProvider::Behaviour behaviour = MemoryKeyProvider::Behaviour::working) {
  Prepared prepared = prepare(folder, std::make_shared<MemoryKeyProvider>(behaviour));
  auto store = prepared.manager.open_profile_store_for_startup(folder.store());
  EXPECT_TRUE(store.ok());
  return prepared;
}

void expect_error(const orvane::CommandError& error, CommandErrorCode code, const char* message) {
  EXPECT_EQ(error.code(), code);
  EXPECT_EQ(error.message(), message);
}

constexpr const char* kActivationFailed = "Orvane could not secure saved connections in the system keychain.";
constexpr const char* kRequired = "Secure storage must be activated before saving a connection.";
constexpr const char* kResetRefused = "Orvane only starts fresh when its local data cannot be unlocked or read.";
constexpr const char* kResetFailed = "Orvane could not set the locked local data aside. Nothing was deleted.";

TEST(SecureStorageActivation, moves_the_key_into_the_secret_store_and_then_allows_saves) {
  TempFolder folder;
  auto [manager, provider] = first_start(folder);
  const std::string key_file = file_bytes(folder / kBootstrapKeyFileName);
  ASSERT_EQ(key_file.size(), 33u);

  auto refused = manager.require_secured();
  ASSERT_FALSE(refused.ok());
  expect_error(refused.error(), CommandErrorCode::secure_storage_required, kRequired);

  auto activated = manager.activate(false);
  ASSERT_TRUE(activated.ok()) << activated.error().message();
  EXPECT_EQ(*activated, SecureStorageStatus::secured);
  EXPECT_EQ(manager.status(), SecureStorageStatus::secured);
  EXPECT_TRUE(manager.require_secured().ok());
  EXPECT_FALSE(fs::exists(folder / kBootstrapKeyFileName));
  ASSERT_TRUE(provider->item.has_value());
  EXPECT_EQ(std::string(provider->item->text()), key_file.substr(1));

  // Idempotent: the secret store is not asked again.
  auto again = manager.activate(true);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, SecureStorageStatus::secured);
  EXPECT_EQ(provider->stores, 1);
  EXPECT_EQ(provider->loads, 1);

  // The next run opens the same store from the secret store.
  auto next = prepare(folder, provider);
  EXPECT_EQ(next.manager.status(), SecureStorageStatus::secured);
  EXPECT_TRUE(next.manager.open_profile_store(folder.store()).ok());
}

TEST(SecureStorageActivation, failures_keep_bootstrap_mode_and_the_key_file) {
  using Behaviour = MemoryKeyProvider::Behaviour;
  const struct {
    const char* name;
    Behaviour behaviour;
    bool has_saved_profiles;
  } cases[] = {
      {"locked secret store", Behaviour::locked, false},
      {"store refused", Behaviour::refusing_store, false},
      {"item missing on read-back", Behaviour::losing_item, false},
      {"read-back differs in one byte", Behaviour::changing_byte, false},
      {"saved profiles exist", Behaviour::working, true},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    TempFolder folder;
    auto [manager, provider] = first_start(folder, entry.behaviour);
    const std::string key_file = file_bytes(folder / kBootstrapKeyFileName);

    auto activated = manager.activate(entry.has_saved_profiles);
    ASSERT_FALSE(activated.ok());
    expect_error(activated.error(), CommandErrorCode::secure_storage_activation_failed, kActivationFailed);
    EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);
    EXPECT_FALSE(manager.require_secured().ok());
    EXPECT_EQ(file_bytes(folder / kBootstrapKeyFileName), key_file);
    if (entry.has_saved_profiles) {
      EXPECT_EQ(provider->stores, 0);
    }
    // The store still opens with the bootstrap key.
    EXPECT_TRUE(manager.open_profile_store(folder.store()).ok());
  }
}

TEST(SecureStorageActivation, a_key_file_that_cannot_be_removed_keeps_bootstrap_mode) {
  TempFolder folder;
  auto [manager, provider] = first_start(folder);
  // Gone behind the manager's back: removing it fails.
  fs::remove(folder / kBootstrapKeyFileName);
  auto activated = manager.activate(false);
  ASSERT_FALSE(activated.ok());
  expect_error(activated.error(), CommandErrorCode::secure_storage_activation_failed, kActivationFailed);
  EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);
  EXPECT_TRUE(provider->item.has_value());  // the written item stays; a retry writes it again
}

TEST(SecureStorageActivation, an_error_in_the_gate_refuses_every_change) {
  TempFolder folder;
  {
    std::ofstream damaged(folder / kBootstrapKeyFileName, std::ios::binary);
    damaged << std::string(34, '\x01');
  }
  auto [manager, provider] = prepare(folder, std::make_shared<MemoryKeyProvider>());
  EXPECT_EQ(manager.status(), SecureStorageStatus::unavailable);
  auto activated = manager.activate(false);
  ASSERT_FALSE(activated.ok());
  expect_error(activated.error(), CommandErrorCode::secure_storage_activation_failed, kActivationFailed);
  auto required = manager.require_secured();
  ASSERT_FALSE(required.ok());
  expect_error(required.error(), CommandErrorCode::secure_storage_required, kRequired);
  // Only a lost key is reset; a damaged key file is not.
  auto reset = manager.reset();
  ASSERT_FALSE(reset.ok());
  expect_error(reset.error(), CommandErrorCode::secure_storage_reset_refused, kResetRefused);
  EXPECT_EQ(provider->stores + provider->loads + provider->removes, 0);
}

TEST(SecureStorageGate, operations_wait_for_the_start_up_decision) {
  TempFolder folder;
  auto provider = std::make_shared<MemoryKeyProvider>();
  auto made = SecureStorageManager::preparing_release(folder.store(), folder / kBootstrapKeyFileName, provider);
  SecureStorageManager manager = std::move(made.first);
  auto status = std::async(std::launch::async, [&manager] { return manager.status(); });
  auto required = std::async(std::launch::async, [&manager] { return manager.require_secured().ok(); });
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  std::move(made.second).prepare();
  EXPECT_EQ(status.get(), SecureStorageStatus::bootstrap);
  EXPECT_FALSE(required.get());
}

// ---------------------------------------------------------------------------

// Names in the folder that a reset set aside, without the seconds.
std::vector<std::string> set_aside_names(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    std::string name = entry.path().filename().string();
    auto mark = name.find(".locked-");
    if (mark == std::string::npos) continue;
    EXPECT_EQ(name.substr(name.size() - 4), ".bak");
    std::string seconds = name.substr(mark + 8, name.size() - 4 - mark - 8);
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << name;
    names.push_back(name.substr(0, mark));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A store written with one key whose bootstrap file now holds another: the
// store cannot be unlocked with the prepared key.
void make_unreadable_store(const TempFolder& folder) {
  auto store = orvane::profiles::ProfileStore::open_verified(folder.store(), test_key(40), false);
  ASSERT_TRUE(store.ok());
  store->reset();
  ASSERT_TRUE(FileBootstrapKeyStore().create(folder / kBootstrapKeyFileName, test_key(41)).ok());
}

TEST(SecureStorageReset, bootstrap_mode_sets_the_unreadable_store_aside_with_a_new_key) {
  TempFolder folder;
  make_unreadable_store(folder);
  const std::string old_store = file_bytes(folder.store());
  auto [manager, provider] = prepare(folder, std::make_shared<MemoryKeyProvider>());
  provider->item = test_key(99);  // left by an earlier, failed activation
  ASSERT_EQ(manager.status(), SecureStorageStatus::bootstrap);

  auto reset = manager.reset();
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  EXPECT_EQ(*reset, SecureStorageStatus::bootstrap);
  EXPECT_EQ(set_aside_names(folder), (std::vector<std::string>{"metadata.bootstrap", "orvane-metadata.sqlite3"}));
  EXPECT_FALSE(fs::exists(folder.store()));
  EXPECT_FALSE(provider->item.has_value());
  const std::string new_key_file = file_bytes(folder / kBootstrapKeyFileName);
  ASSERT_EQ(new_key_file.size(), 33u);
  EXPECT_NE(new_key_file.substr(1), std::string(test_key(41).text()));
  EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);
  // The fresh store the command opens next.
  EXPECT_TRUE(manager.open_profile_store(folder.store()).ok());
  // The old bytes are kept, not deleted.
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (entry.path().filename().string().rfind("orvane-metadata.sqlite3.locked-", 0) == 0) {
      kept = file_bytes(entry.path()) == old_store;
    }
  }
  EXPECT_TRUE(kept);
}

TEST(SecureStorageReset, secured_mode_keeps_the_key_item_and_writes_no_key_file) {
  TempFolder folder;
  {
    auto store = orvane::profiles::ProfileStore::open_verified(folder.store(), test_key(50), false);
    ASSERT_TRUE(store.ok());
  }
  auto provider = std::make_shared<MemoryKeyProvider>();
  provider->item = test_key(51);  // does not unlock the store
  auto [manager, unused] = prepare(folder, provider);
  ASSERT_EQ(manager.status(), SecureStorageStatus::secured);

  auto reset = manager.reset();
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  EXPECT_EQ(*reset, SecureStorageStatus::secured);
  EXPECT_EQ(set_aside_names(folder), (std::vector<std::string>{"orvane-metadata.sqlite3"}));
  EXPECT_FALSE(fs::exists(folder / kBootstrapKeyFileName));
  ASSERT_TRUE(provider->item.has_value());
  EXPECT_TRUE(*provider->item == test_key(51));
  EXPECT_EQ(provider->removes, 0);
  EXPECT_TRUE(manager.open_profile_store(folder.store()).ok());
}

TEST(SecureStorageReset, a_lost_key_is_reset_to_a_new_bootstrap_key) {
  TempFolder folder;
  {
    auto store = orvane::profiles::ProfileStore::open_verified(folder.store(), test_key(60), false);
    ASSERT_TRUE(store.ok());
  }
  auto [manager, provider] = prepare(folder, std::make_shared<MemoryKeyProvider>());
  ASSERT_EQ(manager.status(), SecureStorageStatus::unavailable);
  auto reset = manager.reset();
  ASSERT_TRUE(reset.ok()) << reset.error().message();
  EXPECT_EQ(*reset, SecureStorageStatus::bootstrap);
  EXPECT_EQ(set_aside_names(folder), (std::vector<std::string>{"orvane-metadata.sqlite3"}));
  EXPECT_EQ(file_bytes(folder / kBootstrapKeyFileName).size(), 33u);
  EXPECT_EQ(provider->removes, 1);
  EXPECT_TRUE(manager.open_profile_store(folder.store()).ok());
}

TEST(SecureStorageReset, refuses_stores_that_open_and_moves_nothing) {
  TempFolder folder;
  auto [manager, provider] = first_start(folder);
  const std::string key_file = file_bytes(folder / kBootstrapKeyFileName);
  auto reset = manager.reset();
  ASSERT_FALSE(reset.ok());
  expect_error(reset.error(), CommandErrorCode::secure_storage_reset_refused, kResetRefused);
  EXPECT_TRUE(set_aside_names(folder).empty());
  EXPECT_EQ(file_bytes(folder / kBootstrapKeyFileName), key_file);
  EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);

  // No store file at all: nothing to set aside either.
  TempFolder empty;
  auto fresh = prepare(empty, std::make_shared<MemoryKeyProvider>());
  auto refused = fresh.manager.reset();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::secure_storage_reset_refused);
}

// Regression: a reset that met a taken name half-way left the store moved
// and its log files behind, beside the fresh store to come.
TEST(SecureStorageReset, a_taken_name_fails_before_anything_moves) {
  TempFolder folder;
  make_unreadable_store(folder);
  auto [manager, provider] = prepare(folder, std::make_shared<MemoryKeyProvider>());
  // Taken names for the last file of the list, for the seconds around now.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  for (auto seconds = now - 1; seconds <= now + 5; ++seconds) {
    std::ofstream(folder.path() / ("metadata.bootstrap.locked-" + std::to_string(seconds) + ".bak")) << "older";
  }
  const std::string key_file = file_bytes(folder / kBootstrapKeyFileName);

  auto reset = manager.reset();
  ASSERT_FALSE(reset.ok());
  expect_error(reset.error(), CommandErrorCode::secure_storage_reset_failed, kResetFailed);
  EXPECT_TRUE(fs::exists(folder.store()));
  EXPECT_EQ(file_bytes(folder / kBootstrapKeyFileName), key_file);
  for (const auto& name : set_aside_names(folder)) EXPECT_EQ(name, "metadata.bootstrap");
  EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);
  EXPECT_EQ(provider->removes, 0);
}

TEST(SecureStorageReset, a_key_item_that_cannot_be_removed_puts_every_file_back) {
  TempFolder folder;
  make_unreadable_store(folder);
  auto [manager, provider] =
      prepare(folder, std::make_shared<MemoryKeyProvider>(MemoryKeyProvider::Behaviour::refusing_remove));
  const std::string key_file = file_bytes(folder / kBootstrapKeyFileName);
  const std::string store_bytes = file_bytes(folder.store());

  auto reset = manager.reset();
  ASSERT_FALSE(reset.ok());
  expect_error(reset.error(), CommandErrorCode::secure_storage_reset_failed, kResetFailed);
  EXPECT_TRUE(set_aside_names(folder).empty());
  EXPECT_EQ(file_bytes(folder.store()), store_bytes);
  EXPECT_EQ(file_bytes(folder / kBootstrapKeyFileName), key_file);
  EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);
}

TEST(SecureStorageReset, sets_aside_the_store_its_side_files_and_the_key_file_in_order) {
  const fs::path folder = "/data/app";
  EXPECT_EQ(orvane::profiles::secure_storage::files_to_set_aside(folder / "orvane-metadata.sqlite3",
                                                                 folder / "metadata.bootstrap"),
            (std::vector<fs::path>{folder / "orvane-metadata.sqlite3", folder / "orvane-metadata.sqlite3-wal",
                                   folder / "orvane-metadata.sqlite3-shm", folder / "orvane-metadata.sqlite3-journal",
                                   folder / "metadata.bootstrap"}));
  // A store name that is not UTF-8 has no side files named after it.
  EXPECT_EQ(orvane::profiles::secure_storage::files_to_set_aside(folder / "store\xff", folder / "metadata.bootstrap")
                .size(),
            2u);

  // The side files that exist go with the store; a missing one is skipped.
  TempFolder files;
  for (const char* name : {"orvane-metadata.sqlite3", "orvane-metadata.sqlite3-wal", "orvane-metadata.sqlite3-shm",
                           "metadata.bootstrap"}) {
    std::ofstream(files.path() / name) << name;
  }
  auto moved = orvane::profiles::secure_storage::set_aside(
      orvane::profiles::secure_storage::files_to_set_aside(files.store(), files / kBootstrapKeyFileName), 42);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(files.names(), (std::set<std::string>{"metadata.bootstrap.locked-42.bak",
                                                  "orvane-metadata.sqlite3-shm.locked-42.bak",
                                                  "orvane-metadata.sqlite3-wal.locked-42.bak",
                                                  "orvane-metadata.sqlite3.locked-42.bak"}));
  EXPECT_EQ(file_bytes(files.path() / "orvane-metadata.sqlite3-wal.locked-42.bak"), "orvane-metadata.sqlite3-wal");
}

TEST(SecureStorageReset, set_aside_never_replaces_and_skips_missing_files) {
  TempFolder folder;
  std::ofstream(folder.path() / "a") << "a";
  std::ofstream(folder.path() / "c") << "c";
  auto moved = orvane::profiles::secure_storage::set_aside(
      {folder.path() / "a", folder.path() / "b", folder.path() / "c"}, 1700000000);
  ASSERT_TRUE(moved.ok());
  ASSERT_EQ(moved->size(), 2u);
  EXPECT_EQ(file_bytes(folder.path() / "a.locked-1700000000.bak"), "a");
  EXPECT_EQ(file_bytes(folder.path() / "c.locked-1700000000.bak"), "c");
  EXPECT_FALSE(fs::exists(folder.path() / "b.locked-1700000000.bak"));

  // The same second again: every target is taken, nothing moves.
  std::ofstream(folder.path() / "a") << "new a";
  auto again = orvane::profiles::secure_storage::set_aside({folder.path() / "a"}, 1700000000);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(file_bytes(folder.path() / "a"), "new a");
  EXPECT_EQ(file_bytes(folder.path() / "a.locked-1700000000.bak"), "a");
}

}  // namespace
