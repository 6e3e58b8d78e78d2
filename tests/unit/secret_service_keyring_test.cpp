// The Secret Service client against a real gnome-keyring on a private
// session bus (one per test process): the store key's item written, read
// back, replaced and deleted as raw bytes; an item of the wrong length; named
// secrets of any length, with absent ones told apart from failures; and a
// Secret Service that never answers, cut off by the call's time limit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../integration/test_keyring.hpp"
#include "core/keychain/named_secrets.hpp"
#include "core/keychain/secret_service.hpp"
#include "core/profiles/database_key_provider.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::Secret;
using orvane::keychain::KeychainSecrets;
using orvane::profiles::SystemDatabaseKeyProvider;

// The process's keyring, started on first use and pointed to by
// DBUS_SESSION_BUS_ADDRESS from then on. Never destroyed: GLib's shared bus
// connection ends the process when its bus closes, so the bus must outlive
// the process (it ends when the process's end closes its input).
bool use_test_keyring() {
  static const bool started = [] {
    char pattern[] = "/tmp/orvane-keyring-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    auto* keyring = new orvane::testing::TestKeyring(pattern);
    if (keyring->address().empty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring->address().c_str(), 1);
    return true;
  }();
  return started;
}

Secret bytes_of(std::size_t size, std::uint8_t seed) {
  Secret secret(size);
  for (std::size_t byte_idx = 0; byte_idx < size; ++byte_idx) {
    secret.data()[byte_idx] = static_cast<std::uint8_t>(seed + 13 * byte_idx);  // zero bytes included
  }
  return secret;
}

class SecretServiceKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!use_test_keyring()) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not available";
  }
};

TEST_F(SecretServiceKeyring, store_key_item_round_trip) {
  SystemDatabaseKeyProvider provider("app.orvane.test-round-trip");
  auto absent = provider.load();
  ASSERT_TRUE(absent.ok()) << absent.error().message();
  EXPECT_FALSE(absent->has_value());

  for (std::uint8_t seed : {1, 200}) {  // the second store replaces the first
    ASSERT_TRUE(provider.store(bytes_of(32, seed)).ok());
    auto loaded = provider.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_TRUE(**loaded == bytes_of(32, seed));
  }

  ASSERT_TRUE(provider.remove().ok());
  auto removed = provider.load();
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed->has_value());
  EXPECT_TRUE(provider.remove().ok());  // nothing left to remove is no failure
}

TEST_F(SecretServiceKeyring, key_item_of_another_length_is_invalid) {
  for (std::size_t size : {31u, 33u, 1u}) {
    KeychainSecrets raw("app.orvane.test-length.metadata");
    const Secret value = bytes_of(size, 3);
    ASSERT_TRUE(raw.store(SystemDatabaseKeyProvider::kAccount, value.bytes()).ok());
    SystemDatabaseKeyProvider provider("app.orvane.test-length");
    auto loaded = provider.load();
    ASSERT_FALSE(loaded.ok()) << size;
    EXPECT_EQ(loaded.error().code(), CommandErrorCode::database_key_invalid);
    EXPECT_EQ(loaded.error().message(), "Orvane could not unlock its encrypted local data.");
  }
}

TEST_F(SecretServiceKeyring, named_secrets_keep_bytes_of_any_length_apart_by_name) {
  KeychainSecrets secrets("app.orvane.test.entra");
  const std::vector<std::pair<std::string, std::size_t>> entries = {
      {"tenant-a", 1}, {"tenant-b", 4096}, {"name with spaces/and:marks", 64}};
  for (const auto& [name, size] : entries) {
    const Secret value = bytes_of(size, static_cast<std::uint8_t>(size));
    ASSERT_TRUE(secrets.store(name, value.bytes()).ok()) << name;
  }
  for (const auto& [name, size] : entries) {
    auto loaded = secrets.load(name);
    ASSERT_TRUE(loaded.ok()) << name;
    ASSERT_TRUE(loaded->has_value()) << name;
    EXPECT_TRUE(**loaded == bytes_of(size, static_cast<std::uint8_t>(size))) << name;
  }
  // Another service with the same name sees nothing.
  auto other = KeychainSecrets("app.orvane.test.agent-masks").load("tenant-a");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(secrets.remove("tenant-a").ok());
  auto gone = secrets.load("tenant-a");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(secrets.load("tenant-b")->has_value());
  EXPECT_TRUE(secrets.remove("never-stored").ok());
}

// A bus that accepts the connection and then never says a word: the client
// must give up at its time limit, with a failure rather than "no key".
TEST(SecretServiceTimeLimit, a_bus_that_never_answers_is_cut_off) {
  char folder[] = "/tmp/orvane-silent-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string socket_path = std::string(folder) + "/bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, unanswered

  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = previous != nullptr ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1);
  orvane::keychain::SecretServiceOptions options;
  options.limit = std::chrono::milliseconds(700);
  SystemDatabaseKeyProvider provider("app.orvane.test-silent", options);
  auto started = std::chrono::steady_clock::now();
  auto loaded = provider.load();
  auto took = std::chrono::steady_clock::now() - started;
  if (previous != nullptr)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::close(listener);
  fs::remove_all(folder);

  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code(), CommandErrorCode::database_key_unavailable);
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
