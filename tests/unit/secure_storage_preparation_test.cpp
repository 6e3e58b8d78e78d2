// Deciding the store key at start-up, and opening the store through the
// secure-storage manager: the bootstrap file wins; a new installation gets a
// new key whose file exists before the store; an existing store without a
// bootstrap file asks the desktop's secret store; every failure stays in the
// life-cycle gate and is what opening the store reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandError;
using orvane::CommandErrorCode;
using orvane::Result;
using orvane::Secret;
using orvane::Status;
using orvane::profiles::DatabaseKeyProvider;
using orvane::profiles::FileBootstrapKeyStore;
using orvane::profiles::kBootstrapKeyFileName;
using orvane::profiles::SecureStorageManager;
using orvane::profiles::SecureStorageMode;
using orvane::profiles::SecureStorageStatus;
using orvane::profiles::secure_storage::prepare_lifecycle;
using orvane::profiles::test_support::TempFolder;

Secret test_key(std::uint8_t seed) {
  Secret key(32);
  for (std::size_t byte_idx = 0; byte_idx < key.size(); ++byte_idx) {
    key.data()[byte_idx] = static_cast<std::uint8_t>(seed + 3 * byte_idx);
  }
  return key;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A secret store that answers what the test says and counts the questions.
class ScriptedKeyProvider : public DatabaseKeyProvider {
 public:
  enum class Answer { no_key, key, failure };
  explicit ScriptedKeyProvider(Answer answer, std::uint8_t seed = 0) : answer_(answer), seed_(seed) {}

  Result<std::optional<Secret>> load() override {
    ++loads;
    if (answer_ == Answer::failure) return orvane::fail(orvane::profiles::database_key_unavailable());
    if (answer_ == Answer::no_key) return std::optional<Secret>();
    return std::optional<Secret>(test_key(seed_));
  }
  Status<> store(const Secret&) override { return orvane::ok(); }
  Status<> remove() override { return orvane::ok(); }

  int loads = 0;

 private:
  Answer answer_;
  std::uint8_t seed_;
};

void make_store(const fs::path& path, const Secret& key) {
  auto store = orvane::profiles::ProfileStore::open_verified(path, key, false);
  ASSERT_TRUE(store.ok());
}

TEST(SecureStoragePreparation, bootstrap_file_wins_over_the_secret_store) {
  TempFolder folder;
  ASSERT_TRUE(FileBootstrapKeyStore().create(folder / kBootstrapKeyFileName, test_key(1)).ok());
  make_store(folder.store(), test_key(1));
  auto provider = std::make_shared<ScriptedKeyProvider>(ScriptedKeyProvider::Answer::key, 99);

  auto lifecycle = prepare_lifecycle(folder.store(), folder / kBootstrapKeyFileName, provider,
                                     std::make_shared<FileBootstrapKeyStore>());
  ASSERT_TRUE(lifecycle.ok());
  EXPECT_EQ(lifecycle->mode, SecureStorageMode::bootstrap);
  EXPECT_TRUE(lifecycle->key == test_key(1));
  EXPECT_EQ(provider->loads, 0);
}

TEST(SecureStoragePreparation, new_installation_gets_a_new_key_file) {
  TempFolder folder;
  auto provider = std::make_shared<ScriptedKeyProvider>(ScriptedKeyProvider::Answer::key, 5);
  auto lifecycle = prepare_lifecycle(folder.store(), folder / kBootstrapKeyFileName, provider,
                                     std::make_shared<FileBootstrapKeyStore>());
  ASSERT_TRUE(lifecycle.ok());
  EXPECT_EQ(lifecycle->mode, SecureStorageMode::bootstrap);
  EXPECT_EQ(provider->loads, 0);
  EXPECT_FALSE(fs::exists(folder.store()));  // the store comes later, with this key
  std::string bytes = file_bytes(folder / kBootstrapKeyFileName);
  ASSERT_EQ(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(1), std::string(lifecycle->key.text()));
  EXPECT_EQ(lifecycle->key.size(), 32u);

  TempFolder other;
  auto second = prepare_lifecycle(other.store(), other / kBootstrapKeyFileName, provider,
                                  std::make_shared<FileBootstrapKeyStore>());
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->key == lifecycle->key);
}

TEST(SecureStoragePreparation, existing_store_without_file_asks_the_secret_store) {
  const struct {
    ScriptedKeyProvider::Answer answer;
    bool succeeds;
    CommandErrorCode code;
    const char* message;
  } cases[] = {
      {ScriptedKeyProvider::Answer::key, true, {}, ""},
      {ScriptedKeyProvider::Answer::no_key, false, CommandErrorCode::database_key_missing,
       "The encryption key for Orvane's existing local data is missing."},
      {ScriptedKeyProvider::Answer::failure, false, CommandErrorCode::database_key_unavailable,
       "Orvane could not access its encryption key from the operating system."},
  };
  for (const auto& entry : cases) {
    TempFolder folder;
    make_store(folder.store(), test_key(7));
    auto provider = std::make_shared<ScriptedKeyProvider>(entry.answer, 7);
    auto lifecycle = prepare_lifecycle(folder.store(), folder / kBootstrapKeyFileName, provider,
                                       std::make_shared<FileBootstrapKeyStore>());
    EXPECT_EQ(provider->loads, 1);
    EXPECT_FALSE(fs::exists(folder / kBootstrapKeyFileName));  // no new key for an existing store
    ASSERT_EQ(lifecycle.ok(), entry.succeeds);
    if (entry.succeeds) {
      EXPECT_EQ(lifecycle->mode, SecureStorageMode::secured);
      EXPECT_TRUE(lifecycle->key == test_key(7));
    } else {
      EXPECT_EQ(lifecycle.error().code(), entry.code);
      EXPECT_EQ(lifecycle.error().message(), entry.message);
    }
  }
}

TEST(SecureStoragePreparation, unreadable_bootstrap_file_ends_the_preparation) {
  TempFolder folder;
  {
    std::ofstream file(folder / kBootstrapKeyFileName, std::ios::binary);
    file << std::string(32, '\x01');
  }
  auto provider = std::make_shared<ScriptedKeyProvider>(ScriptedKeyProvider::Answer::key, 1);
  auto lifecycle = prepare_lifecycle(folder.store(), folder / kBootstrapKeyFileName, provider,
                                     std::make_shared<FileBootstrapKeyStore>());
  ASSERT_FALSE(lifecycle.ok());
  EXPECT_EQ(lifecycle.error().code(), CommandErrorCode::secure_storage_activation_failed);
  EXPECT_EQ(provider->loads, 0);
  EXPECT_EQ(file_bytes(folder / kBootstrapKeyFileName), std::string(32, '\x01'));
}

// ---------------------------------------------------------------------------

TEST(SecureStorageManager, first_start_writes_the_key_file_then_the_store) {
  TempFolder folder;
  auto [manager, preparation] = SecureStorageManager::preparing_release(
      folder.store(), folder / kBootstrapKeyFileName,
      std::make_shared<orvane::profiles::SystemDatabaseKeyProvider>("app.orvane.test"));
  EXPECT_FALSE(fs::exists(folder / kBootstrapKeyFileName));  // nothing read or written yet
  SecureStorageManager store_thread_handle = manager.share();

  std::move(preparation).prepare();
  EXPECT_EQ(manager.status(), SecureStorageStatus::bootstrap);
  EXPECT_EQ(orvane::profiles::secure_storage_status_name(manager.status()), "bootstrap");
  ASSERT_TRUE(fs::exists(folder / kBootstrapKeyFileName));
  EXPECT_FALSE(fs::exists(folder.store()));

  auto store = store_thread_handle.open_profile_store_for_startup(folder.store());
  ASSERT_TRUE(store.ok()) << store.error().message();
  store->reset();

  // The next run finds the file and opens the same store, fully verified.
  auto [next, next_preparation] = SecureStorageManager::preparing_release(
      folder.store(), folder / kBootstrapKeyFileName,
      std::make_shared<orvane::profiles::SystemDatabaseKeyProvider>("app.orvane.test"));
  std::move(next_preparation).prepare();
  EXPECT_EQ(next.status(), SecureStorageStatus::bootstrap);
  EXPECT_TRUE(next.open_profile_store(folder.store()).ok());
}

TEST(SecureStorageManager, key_from_the_secret_store_opens_in_secured_mode) {
  TempFolder folder;
  make_store(folder.store(), test_key(3));
  auto [manager, preparation] = SecureStorageManager::preparing_release(
      folder.store(), folder / kBootstrapKeyFileName,
      std::make_shared<ScriptedKeyProvider>(ScriptedKeyProvider::Answer::key, 3));
  std::move(preparation).prepare();
  EXPECT_EQ(manager.status(), SecureStorageStatus::secured);
  EXPECT_EQ(orvane::profiles::secure_storage_status_name(manager.status()), "secured");
  EXPECT_TRUE(manager.open_profile_store_for_startup(folder.store()).ok());
  EXPECT_FALSE(fs::exists(folder / kBootstrapKeyFileName));
}

TEST(SecureStorageManager, failed_preparation_is_what_opening_reports) {
  TempFolder folder;
  make_store(folder.store(), test_key(2));  // a store whose key is nowhere
  auto [manager, preparation] = SecureStorageManager::preparing_release(
      folder.store(), folder / kBootstrapKeyFileName,
      std::make_shared<ScriptedKeyProvider>(ScriptedKeyProvider::Answer::no_key));
  std::move(preparation).prepare();
  EXPECT_EQ(manager.status(), SecureStorageStatus::unavailable);
  EXPECT_EQ(orvane::profiles::secure_storage_status_name(manager.status()), "unavailable");
  const std::string before = file_bytes(folder.store());
  for (bool verified : {false, true}) {
    auto opened = verified ? manager.open_profile_store(folder.store())
                           : manager.open_profile_store_for_startup(folder.store());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code(), CommandErrorCode::database_key_missing);
  }
  EXPECT_EQ(file_bytes(folder.store()), before);
}

TEST(SecureStorageManager, dropped_preparation_leaves_storage_unavailable) {
  TempFolder folder;
  auto made = SecureStorageManager::preparing_release(
      folder.store(), folder / kBootstrapKeyFileName,
      std::make_shared<orvane::profiles::SystemDatabaseKeyProvider>("app.orvane.test"));
  SecureStorageManager manager = std::move(made.first);
  { auto dropped = std::move(made.second); }
  EXPECT_EQ(manager.status(), SecureStorageStatus::unavailable);
  auto opened = manager.open_profile_store_for_startup(folder.store());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), orvane::profile_store_unavailable());
  EXPECT_FALSE(fs::exists(folder.store()));
  EXPECT_FALSE(fs::exists(folder / kBootstrapKeyFileName));
}

}  // namespace
