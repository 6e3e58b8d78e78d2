// The bootstrap key file: exactly 33 bytes (version 1 + key), created only as
// a new, owner-only file, never left half-written; any other shape is
// unreadable. Also the least form of the desktop key provider.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::Secret;
using orvane::profiles::FileBootstrapKeyStore;
using orvane::profiles::test_support::TempFolder;

Secret test_key(std::uint8_t seed) {
  Secret key(32);
  for (std::size_t byte_idx = 0; byte_idx < key.size(); ++byte_idx) {
    key.data()[byte_idx] = static_cast<std::uint8_t>(seed * 7 + byte_idx);
  }
  return key;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void expect_bootstrap_failure(const orvane::CommandError& error) {
  EXPECT_EQ(error.code(), CommandErrorCode::secure_storage_activation_failed);
  EXPECT_EQ(error.message(), "Orvane could not secure saved connections in the system keychain.");
}

TEST(SecureStorageBootstrapFile, created_as_33_owner_only_bytes_and_read_back) {
  TempFolder folder;
  auto path = folder / "metadata.bootstrap";
  FileBootstrapKeyStore store;
  Secret key = test_key(1);

  // The mode must not depend on the umask of whoever started Orvane.
  mode_t previous_umask = ::umask(0);
  auto created = store.create(path, key);
  ::umask(previous_umask);
  ASSERT_TRUE(created.ok());

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::string bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), 33u);
  EXPECT_EQ(bytes[0], '\x01');
  EXPECT_EQ(bytes.substr(1), std::string(key.text()));

  auto read = store.read(path);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  EXPECT_TRUE(**read == key);
}

TEST(SecureStorageBootstrapFile, never_replaces_an_existing_name) {
  TempFolder folder;
  FileBootstrapKeyStore store;

  auto existing = folder / "metadata.bootstrap";
  ASSERT_TRUE(store.create(existing, test_key(1)).ok());
  const std::string original = file_bytes(existing);
  auto again = store.create(existing, test_key(2));
  ASSERT_FALSE(again.ok());
  expect_bootstrap_failure(again.error());
  EXPECT_EQ(file_bytes(existing), original);

  // A planted link is not followed, not even a dangling one.
  auto target = folder / "elsewhere";
  auto link = folder / "linked.bootstrap";
  fs::create_symlink(target, link);
  ASSERT_FALSE(store.create(link, test_key(3)).ok());
  EXPECT_FALSE(fs::exists(target));
}

// A file image: the version byte followed by `key_size` key bytes.
std::string key_file_image(char version, std::size_t key_size) {
  std::string image(1 + key_size, '\x42');
  image[0] = version;
  return image;
}

TEST(SecureStorageBootstrapFile, files_of_another_shape_are_unreadable) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"32 bytes", key_file_image('\x01', 31)},
      {"34 bytes", key_file_image('\x01', 33)},
      {"version 2", key_file_image('\x02', 32)},
      {"version 0", key_file_image('\x00', 32)},
      {"empty", ""},
      {"much longer", key_file_image('\x01', 4095)},
  };
  TempFolder folder;
  FileBootstrapKeyStore store;
  for (const auto& entry : cases) {
    auto path = folder / "metadata.bootstrap";
    write_file(path, entry.bytes);
    auto read = store.read(path);
    ASSERT_FALSE(read.ok()) << entry.what;
    expect_bootstrap_failure(read.error());
  }
  // The exact shape reads.
  write_file(folder / "metadata.bootstrap", key_file_image('\x01', 32));
  auto read = store.read(folder / "metadata.bootstrap");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)->text(), std::string(32, '\x42'));
}

TEST(SecureStorageBootstrapFile, missing_file_is_no_key_but_a_folder_is_a_failure) {
  TempFolder folder;
  FileBootstrapKeyStore store;
  auto missing = store.read(folder / "metadata.bootstrap");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  fs::create_directory(folder / "metadata.bootstrap");
  auto folder_read = store.read(folder / "metadata.bootstrap");
  ASSERT_FALSE(folder_read.ok());
  expect_bootstrap_failure(folder_read.error());
}

TEST(SecureStorageBootstrapFile, remove_deletes_and_a_missing_file_is_a_failure) {
  TempFolder folder;
  FileBootstrapKeyStore store;
  auto path = folder / "metadata.bootstrap";
  ASSERT_TRUE(store.create(path, test_key(4)).ok());
  ASSERT_TRUE(store.remove(path).ok());
  EXPECT_FALSE(fs::exists(path));
  auto again = store.remove(path);
  ASSERT_FALSE(again.ok());
  expect_bootstrap_failure(again.error());
}

TEST(SecureStorageBootstrapFile, failed_create_leaves_no_file) {
  TempFolder folder;
  FileBootstrapKeyStore store;

  auto short_key = store.create(folder / "short.bootstrap", Secret(31));
  ASSERT_FALSE(short_key.ok());
  EXPECT_FALSE(fs::exists(folder / "short.bootstrap"));

  ASSERT_FALSE(store.create(folder / "no-such-folder" / "metadata.bootstrap", test_key(5)).ok());

  // A write cut short (here by a file-size limit of 16 bytes) must not leave
  // a 16-byte key file that the next start would take for a damaged one.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = previous;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto cut = store.create(folder / "metadata.bootstrap", test_key(6));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(cut.ok());
  expect_bootstrap_failure(cut.error());
  EXPECT_FALSE(fs::exists(folder / "metadata.bootstrap"));
}

TEST(SecureStorageKeyProvider, system_provider_without_secret_service) {
  // No session bus to reach: every call fails at once with the key error
  // (not "no key", which would count as a lost key).
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = previous != nullptr ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-no-session-bus", 1);
  orvane::profiles::SystemDatabaseKeyProvider provider("app.orvane.desktop");
  EXPECT_EQ(provider.service(), "app.orvane.desktop.metadata");
  auto started = std::chrono::steady_clock::now();
  auto loaded = provider.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code(), CommandErrorCode::database_key_unavailable);
  for (auto result : {provider.store(test_key(7)), provider.remove()}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), CommandErrorCode::database_key_unavailable);
    EXPECT_EQ(result.error().message(), "Orvane could not access its encryption key from the operating system.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  if (previous != nullptr)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
