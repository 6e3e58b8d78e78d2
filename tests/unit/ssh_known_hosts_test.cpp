// Trusted SSH host keys: the OpenSSH text form and SHA-256 fingerprints
// (checked against ssh-keygen's output for the same keys), the known-host
// records of the local store on a real SQLCipher file (one row per algorithm,
// replacement, damaged rows skipped, exact host matching, poisoned lock), and
// the host-key registry's confirmation and forgetting: normalised hosts, a
// fingerprint that is not the pending key's, trusting twice, a failed store
// write that changes nothing, and a newer connection attempt that leaves
// another pending key while the confirmed one is being stored (the confirmed
// key is the one stored and trusted; the newer pending key stays).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/ssh_known_hosts.hpp"
#include "core/ssh_tunnel/host_keys.hpp"
#include "core/ssh_tunnel/public_key.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::profiles::ProfileStore;
using orvane::ssh_tunnel::HostKeyRegistry;
using orvane::ssh_tunnel::SshPublicKey;
using namespace orvane::profiles::test_support;

// Made with ssh-keygen; the fingerprints are what `ssh-keygen -lf` printed.
constexpr const char* kEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAqQyT8BQS4JM/EOU6RNwxA8pvaUjt8FIuzkvwkIbE5I host@example";
constexpr const char* kEd25519Fingerprint = "SHA256:I/sW8xgyiBPfAG9rlDmyd5z+CSs30BU/COjMElMJY3k";
constexpr const char* kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBNxa15hJq3pPrPhRIy2S5Soodd5dtYnbBbjvYk"
    "sOvpfTwlIHAiwDk318lGozmo9yEMOGKbqUDKD7jhgDJKdJ3tA=";
constexpr const char* kEcdsaFingerprint = "SHA256:FpYG8DHCbJuWRsl0PN9CoznSGiBq8FbOQBYY5ghk70E";
constexpr const char* kOtherEd25519 =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFoGuSfYwryiEc4B7tei+CVBwm0RsYYZjmrwkZ8y4DBw";
constexpr const char* kOtherEd25519Fingerprint = "SHA256:Ri4Ma11O9hPFjrsZzgckSF9LzND8jqH5Fxqh5v5b51E";

SshPublicKey key(const char* line) {
  auto parsed = SshPublicKey::from_openssh(line);
  if (!parsed) throw std::runtime_error(std::string("test key does not parse: ") + line);
  return *parsed;
}

TEST(SshPublicKey, reads_and_writes_openssh_lines_with_ssh_keygen_fingerprints) {
  struct Case {
    const char* line;
    const char* algorithm;
    const char* fingerprint;
    const char* comment;
  };
  const Case cases[] = {
      {kEd25519, "ssh-ed25519", kEd25519Fingerprint, "host@example"},
      {kEcdsa, "ecdsa-sha2-nistp256", kEcdsaFingerprint, ""},
      {kOtherEd25519, "ssh-ed25519", kOtherEd25519Fingerprint, ""},
  };
  for (const Case& c : cases) {
    SshPublicKey parsed = key(c.line);
    EXPECT_EQ(parsed.algorithm(), c.algorithm);
    EXPECT_EQ(parsed.sha256_fingerprint(), c.fingerprint);
    EXPECT_EQ(parsed.comment(), c.comment);
    EXPECT_EQ(parsed.openssh_text(), c.line);
    EXPECT_EQ(key(("  " + parsed.openssh_text() + " \n").c_str()), parsed);
  }
}

TEST(SshPublicKey, refuses_damaged_lines) {
  const std::string ed_blob = std::string(kEd25519).substr(12, 68);
  const std::string refused[] = {
      "",
      "ssh-ed25519",
      "ssh-ed25519 not*base64",
      "ssh-ed25519 " + ed_blob.substr(0, 67),               // not a whole group
      "ssh-ed25519 " + ed_blob.substr(0, 60) + "====",      // bad padding
      "ssh-rsa " + ed_blob,                                 // the blob names another type
      "ecdsa-sha2-nistp256 " + ed_blob,
      "ssh-ed25519 AAAA",                                   // blob too short for its type
      "ssh-ed25519 AAAAZA==",                               // type length beyond the blob
  };
  for (const std::string& line : refused) EXPECT_FALSE(SshPublicKey::from_openssh(line)) << line;
  // RSA keys that sign with SHA-2 keep "ssh-rsa" as the blob's type.
  std::string rsa_blob("\0\0\0\7ssh-rsa\0\0\0\1\1", 16);
  auto rsa = SshPublicKey::from_blob("rsa-sha2-256", rsa_blob);
  ASSERT_TRUE(rsa);
  EXPECT_EQ(rsa->algorithm(), "rsa-sha2-256");
  EXPECT_TRUE(SshPublicKey::from_openssh(rsa->openssh_text()));
}

TEST(SshHostNames, are_normalised_before_comparing) {
  const std::pair<const char*, const char*> cases[] = {
      {"Bastion.Example.COM", "bastion.example.com"}, {"  db  ", "db"},   {"[::1]", "::1"},
      {" [FE80::1] ", "fe80::1"},                     {"[x", "[x"},       {"[[a]]", "[a]"},
      {"ÄRGER", "Ärger"},  // only ASCII letters are lower-cased
  };
  for (const auto& [given, normal] : cases) EXPECT_EQ(orvane::ssh_tunnel::normalise_host(given), normal) << given;
}

class SshKnownHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(52), false);
    ASSERT_NE(store_, nullptr);
  }

  std::vector<std::string> stored() {
    return rows(*store_, "SELECT host, port, algorithm, public_key FROM ssh_known_hosts ORDER BY host, port, algorithm");
  }

  void poison() {
    try {
      auto guard = store_->lock();
      ASSERT_TRUE(guard.ok());
      throw std::runtime_error("work cut short");
    } catch (const std::runtime_error&) {
    }
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(SshKnownHosts, keeps_one_key_per_algorithm_and_replaces_same_algorithm) {
  auto empty = store_->ssh_host_keys();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(store_->save_ssh_host_key("db.example", 22, key(kEd25519)).ok());
  ASSERT_TRUE(store_->save_ssh_host_key("db.example", 22, key(kEcdsa)).ok());
  EXPECT_EQ(stored().size(), 2u);
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec("UPDATE ssh_known_hosts SET created_at = '2000-01-01 00:00:00'").ok());
  }
  ASSERT_TRUE(store_->save_ssh_host_key("db.example", 22, key(kOtherEd25519)).ok());
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          std::string("db.example|22|ecdsa-sha2-nistp256|") + kEcdsa,
                          std::string("db.example|22|ssh-ed25519|") + kOtherEd25519,
                      }));
  EXPECT_EQ(rows(*store_, "SELECT algorithm FROM ssh_known_hosts WHERE created_at <> '2000-01-01 00:00:00'"),
            std::vector<std::string>{"ssh-ed25519"});

  auto all = store_->ssh_host_keys();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  for (const auto& known : *all) {
    EXPECT_EQ(known.host, "db.example");
    EXPECT_EQ(known.port, 22);
  }

  // Port 0 breaks the table's rule.
  auto refused = store_->save_ssh_host_key("db.example", 0, key(kEd25519));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(refused.error().message(), "Orvane could not access saved connections.");
}

TEST_F(SshKnownHosts, reading_skips_damaged_rows_and_deleting_matches_exact_host_and_port) {
  ASSERT_TRUE(store_->save_ssh_host_key("a.example", 22, key(kEd25519)).ok());
  ASSERT_TRUE(store_->save_ssh_host_key("a.example", 2222, key(kEcdsa)).ok());
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection()
                    .exec("INSERT INTO ssh_known_hosts(host, port, algorithm, public_key) "
                          "VALUES ('b.example', 22, 'ssh-ed25519', 'ssh-ed25519 damaged')")
                    .ok());
  }
  auto all = store_->ssh_host_keys();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(stored().size(), 3u);  // the damaged row stays

  auto none = store_->delete_ssh_host_keys("A.example", 22);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0u);
  auto one = store_->delete_ssh_host_keys("a.example", 22);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, 1u);
  EXPECT_EQ(stored().size(), 2u);

  poison();
  EXPECT_EQ(store_->ssh_host_keys().error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(store_->delete_ssh_host_keys("a.example", 2222).error().code(),
            CommandErrorCode::profile_store_unavailable);
}

TEST_F(SshKnownHosts, trusting_stores_the_pending_key_of_the_normalised_host_once) {
  HostKeyRegistry registry;
  registry.remember_pending("db.example", 22, key(kEd25519));

  // Not the key that was shown.
  auto wrong = registry.trust_pending(*store_, "db.example", 22, kOtherEd25519Fingerprint);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code(), CommandErrorCode::connection_ssh_host_key_unknown);
  EXPECT_EQ(wrong.error().message(),
            "The SSH server's host key is no longer the one shown. Connect again to see its current fingerprint.");
  auto other_port = registry.trust_pending(*store_, "db.example", 2222, kEd25519Fingerprint);
  EXPECT_EQ(other_port.error().code(), CommandErrorCode::connection_ssh_host_key_unknown);
  EXPECT_TRUE(stored().empty());

  ASSERT_TRUE(registry.trust_pending(*store_, " [DB.Example] ", 22, std::string(" ") + kEd25519Fingerprint + "\n").ok());
  EXPECT_EQ(stored(), std::vector<std::string>{std::string("db.example|22|ssh-ed25519|") + kEd25519});
  EXPECT_TRUE(registry.is_trusted("db.example", 22, key(kEd25519)));
  EXPECT_FALSE(registry.pending("db.example", 22));

  // Twice: the pending key is gone.
  auto again = registry.trust_pending(*store_, "db.example", 22, kEd25519Fingerprint);
  EXPECT_EQ(again.error().code(), CommandErrorCode::connection_ssh_host_key_unknown);

  // A new key of the same algorithm replaces the trusted one; another
  // algorithm's key joins it.
  registry.remember_pending("db.example", 22, key(kOtherEd25519));
  ASSERT_TRUE(registry.trust_pending(*store_, "db.example", 22, kOtherEd25519Fingerprint).ok());
  registry.remember_pending("db.example", 22, key(kEcdsa));
  ASSERT_TRUE(registry.trust_pending(*store_, "db.example", 22, kEcdsaFingerprint).ok());
  EXPECT_FALSE(registry.is_trusted("db.example", 22, key(kEd25519)));
  EXPECT_EQ(registry.trusted("db.example", 22).size(), 2u);

  // A fresh registry loads what was stored.
  HostKeyRegistry restarted;
  restarted.load_trusted(*store_);
  EXPECT_TRUE(restarted.is_trusted("db.example", 22, key(kOtherEd25519)));
  EXPECT_TRUE(restarted.is_trusted("db.example", 22, key(kEcdsa)));
}

TEST_F(SshKnownHosts, a_failed_store_write_leaves_the_key_pending_and_untrusted) {
  HostKeyRegistry registry;
  registry.remember_pending("db.example", 22, key(kEd25519));
  poison();
  auto failed = registry.trust_pending(*store_, "db.example", 22, kEd25519Fingerprint);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_TRUE(registry.pending("db.example", 22));
  EXPECT_FALSE(registry.is_trusted("db.example", 22, key(kEd25519)));

  // A failed forget changes nothing either.
  auto forgot = registry.forget(*store_, "db.example", 22);
  EXPECT_EQ(forgot.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_TRUE(registry.pending("db.example", 22));
}

TEST_F(SshKnownHosts, a_newer_attempt_during_the_store_write_keeps_its_pending_key) {
  HostKeyRegistry registry;
  registry.remember_pending("db.example", 22, key(kEd25519));
  std::optional<orvane::Status<>> trusted;
  std::thread confirming;
  {
    // The store is busy: the confirmation checks the fingerprint, then waits
    // for the store while a newer attempt meets another key.
    auto busy = store_->lock();
    ASSERT_TRUE(busy.ok());
    confirming = std::thread([&] { trusted = registry.trust_pending(*store_, "db.example", 22, kEd25519Fingerprint); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    registry.remember_pending("db.example", 22, key(kOtherEd25519));
  }
  confirming.join();
  ASSERT_TRUE(trusted && trusted->ok());
  // Exactly the confirmed key is stored and trusted ...
  EXPECT_EQ(stored(), std::vector<std::string>{std::string("db.example|22|ssh-ed25519|") + kEd25519});
  EXPECT_TRUE(registry.is_trusted("db.example", 22, key(kEd25519)));
  EXPECT_FALSE(registry.is_trusted("db.example", 22, key(kOtherEd25519)));
  // ... and the newer attempt's key still waits for the user.
  auto pending = registry.pending("db.example", 22);
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, key(kOtherEd25519));
}

TEST_F(SshKnownHosts, forgetting_deletes_stored_keys_and_withdraws_trust_but_keeps_a_pending_key) {
  HostKeyRegistry registry;
  auto nothing = registry.forget(*store_, "db.example", 22);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);

  registry.remember_pending("db.example", 22, key(kEd25519));
  ASSERT_TRUE(registry.trust_pending(*store_, "db.example", 22, kEd25519Fingerprint).ok());
  ASSERT_TRUE(store_->save_ssh_host_key("db.example", 2222, key(kEcdsa)).ok());
  registry.remember_pending("db.example", 22, key(kOtherEd25519));

  auto forgot = registry.forget(*store_, "DB.EXAMPLE ", 22);
  ASSERT_TRUE(forgot.ok());
  EXPECT_TRUE(*forgot);
  EXPECT_FALSE(registry.is_trusted("db.example", 22, key(kEd25519)));
  EXPECT_TRUE(registry.pending("db.example", 22));
  EXPECT_EQ(stored(), std::vector<std::string>{std::string("db.example|2222|ecdsa-sha2-nistp256|") + kEcdsa});

  // Stored keys gone, registry trust withdrawn even with nothing stored.
  registry.remember_pending("db.example", 22, key(kOtherEd25519));
  ASSERT_TRUE(registry.trust_pending(*store_, "db.example", 22, kOtherEd25519Fingerprint).ok());
  ASSERT_TRUE(store_->delete_ssh_host_keys("db.example", 22).ok());
  auto none_stored = registry.forget(*store_, "db.example", 22);
  ASSERT_TRUE(none_stored.ok());
  EXPECT_FALSE(*none_stored);
  EXPECT_TRUE(registry.trusted("db.example", 22).empty());
}

}  // namespace
