// Secure storage through the headless driver against a real desktop Secret
// Service (a private gnome-keyring per test): a first start keeps its key in
// the bootstrap file; activation moves it into the keyring item (read back
// here with secret-tool, a libsecret client of its own) and removes the file;
// a restart opens the store from the keyring. Without a Secret Service the
// calls fail with the documented errors, quickly, and the store still opens
// from the bootstrap file.
#include <sys/stat.h>

#include <cstdio>

#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"
#include "drive_support.hpp"
#include "test_keyring.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;
using orvane::testing::TestKeyring;

constexpr const char* kStatus = R"({"id":1,"cmd":"get_secure_storage_status","args":{}})";
constexpr const char* kActivate = R"({"id":2,"cmd":"activate_secure_storage","args":{}})";
constexpr const char* kStatusAgain = R"({"id":3,"cmd":"get_secure_storage_status","args":{}})";
constexpr const char* kTree = R"({"id":4,"cmd":"list_connection_tree","args":{}})";

constexpr const char* kNoBus = "unix:path=/nonexistent/orvane-test-no-session-bus";

// The bytes of the store key's item as secret-tool prints them; nullopt when
// the lookup fails (no such item).
std::optional<std::string> keyring_item(const std::string& bus) {
  std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus +
                        "' secret-tool lookup service app.orvane.desktop.metadata account database-key-v1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[256];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.append(buffer, got);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  return bytes;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SecureStorageDrive : public DriveTest {
 protected:
  std::map<std::string, std::string> env_on(const std::string& bus) const {
    auto values = env();
    values["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return values;
  }
  fs::path bootstrap_file() const { return data_dir() / orvane::profiles::kBootstrapKeyFileName; }
};

TEST_F(SecureStorageDrive, activation_moves_the_key_into_the_keyring_and_a_restart_opens_from_it) {
  TestKeyring keyring(home_ / "keyring-home");
  ASSERT_FALSE(keyring.address().empty()) << "the test keyring did not start";

  auto first = drive({kStatus}, env_on(keyring.address()));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.by_id[1]["ok"], "bootstrap");
  const std::string key_file = file_bytes(bootstrap_file());
  ASSERT_EQ(key_file.size(), 33u);
  EXPECT_FALSE(keyring_item(keyring.address()).has_value());

  // (Calls of one run are answered in the order they finish, so each run
  // asks only what does not depend on another call of the same run.)
  auto activated = drive({kActivate}, env_on(keyring.address()));
  ASSERT_EQ(activated.status, 0) << activated.err;
  EXPECT_EQ(activated.by_id[2]["ok"], "secured");
  EXPECT_FALSE(fs::exists(bootstrap_file()));
  auto item = keyring_item(keyring.address());
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(*item, key_file.substr(1));  // the same 32 raw bytes

  // A restart finds no bootstrap file and takes the key from the keyring;
  // activating again is a no-op.
  auto restarted = drive({kStatus, kActivate, kTree}, env_on(keyring.address()));
  ASSERT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_EQ(restarted.by_id[1]["ok"], "secured");
  EXPECT_EQ(restarted.by_id[2]["ok"], "secured");
  ASSERT_TRUE(restarted.by_id[4].contains("ok")) << restarted.by_id[4].dump();
  EXPECT_FALSE(fs::exists(bootstrap_file()));

  // The same secured store with no Secret Service to ask: the key cannot be
  // had, the status says so, and store commands fail with that error.
  auto without_bus = drive({kStatus, kTree}, env_on(kNoBus));
  ASSERT_EQ(without_bus.status, 0) << without_bus.err;
  EXPECT_EQ(without_bus.by_id[1]["ok"], "unavailable");
  EXPECT_EQ(without_bus.by_id[4]["err"]["code"], "database_key_unavailable");
  EXPECT_EQ(without_bus.by_id[4]["err"]["message"],
            "Orvane could not access its encryption key from the operating system.");
}

TEST_F(SecureStorageDrive, without_a_secret_service_activation_fails_and_the_bootstrap_file_stays) {
  auto started = std::chrono::steady_clock::now();
  auto run = drive({kStatus, kActivate, kStatusAgain, kTree}, env_on(kNoBus));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(run.by_id[1]["ok"], "bootstrap");
  EXPECT_EQ(run.by_id[2]["err"]["code"], "secure_storage_activation_failed");
  EXPECT_EQ(run.by_id[2]["err"]["message"], "Orvane could not secure saved connections in the system keychain.");
  EXPECT_EQ(run.by_id[3]["ok"], "bootstrap");
  EXPECT_TRUE(run.by_id[4].contains("ok")) << run.by_id[4].dump();
  const std::string key_file = file_bytes(bootstrap_file());
  EXPECT_EQ(key_file.size(), 33u);

  // The next start opens the same store from the same file.
  auto again = drive({kStatus, kTree}, env_on(kNoBus));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.by_id[1]["ok"], "bootstrap");
  EXPECT_TRUE(again.by_id[4].contains("ok")) << again.by_id[4].dump();
  EXPECT_EQ(file_bytes(bootstrap_file()), key_file);
}

TEST_F(SecureStorageDrive, reset_sets_a_store_with_a_lost_key_aside_and_starts_fresh) {
  TestKeyring keyring(home_ / "keyring-home");
  ASSERT_FALSE(keyring.address().empty()) << "the test keyring did not start";
  auto first = drive({kActivate}, env_on(keyring.address()));
  ASSERT_EQ(first.by_id[2]["ok"], "secured");

  // A fresh keyring holds no key for the existing store.
  TestKeyring empty_keyring(home_ / "other-keyring-home");
  ASSERT_FALSE(empty_keyring.address().empty());
  // Replies come in the order calls finish, so each step is a run of its
  // own.
  auto lost = drive({kStatus, kTree}, env_on(empty_keyring.address()));
  ASSERT_EQ(lost.status, 0) << lost.err;
  EXPECT_EQ(lost.by_id[1]["ok"], "unavailable");
  EXPECT_EQ(lost.by_id[4]["err"]["code"], "database_key_missing");
  // The reset's answer also says that the fresh store was opened and
  // installed (a refused installation fails the command).
  auto reset = drive({R"({"id":5,"cmd":"reset_secure_storage","args":{}})"}, env_on(empty_keyring.address()));
  ASSERT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.by_id[5]["ok"], "bootstrap") << reset.by_id[5].dump();

  // A second reset is refused: the fresh store opens.
  auto after = drive({kStatus, R"({"id":5,"cmd":"reset_secure_storage","args":{}})", kTree},
                     env_on(empty_keyring.address()));
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.by_id[1]["ok"], "bootstrap");
  EXPECT_EQ(after.by_id[5]["err"]["code"], "secure_storage_reset_refused");
  ASSERT_TRUE(after.by_id[4].contains("ok")) << after.by_id[4].dump();
  EXPECT_EQ(after.by_id[4]["ok"]["workspaces"][0]["name"], "Local");

  // The old store is kept under its set-aside name; a new key file exists.
  int set_aside = 0;
  for (const auto& entry : fs::directory_iterator(data_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("orvane-metadata.sqlite3.locked-", 0) == 0 && name.size() > 4 &&
        name.substr(name.size() - 4) == ".bak")
      ++set_aside;
  }
  EXPECT_EQ(set_aside, 1);
  EXPECT_EQ(file_bytes(bootstrap_file()).size(), 33u);
}

}  // namespace
