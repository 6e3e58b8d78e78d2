// Secure storage: the life cycle of the local store's 32-byte key, and the
// opening of the store with it.
//
// The key lives in one of two places. In bootstrap mode it sits in the
// bootstrap key file beside the store (every new installation starts so); in
// secured mode only the desktop's secret store holds it. Which one is decided
// once, on the store-opening thread, before the store is opened; every other
// caller waits for that decision on the life-cycle gate.
//
//   gate unset --prepare: bootstrap file holds a key------------> BOOTSTRAP
//   gate unset --prepare: no file, no store; new key + file-----> BOOTSTRAP
//   gate unset --prepare: store exists, secret store has key----> SECURED
//   gate unset --prepare fails----------------------------------> ERROR
//   gate unset --preparation dropped unused---------------------> ERROR
//                                  (profile_store_unavailable)
//   [SecureStoragePreparation::prepare, ~GateOpener]
//
//   BOOTSTRAP --activate: no saved profiles; key stored, read back,
//               bootstrap file removed-------------------------> SECURED
//   BOOTSTRAP --activate fails---------------------------------> BOOTSTRAP
//   SECURED   --activate---------------------------------------> SECURED
//   SECURED   --reset: store cannot be unlocked or verified;
//               store files set aside--------------------------> SECURED
//   BOOTSTRAP --reset: the same; key item removed, new key
//               and new bootstrap file-------------------------> BOOTSTRAP
//   ERROR(database_key_missing) --reset: the same------------> BOOTSTRAP
//   any other --reset------------------------------------------> unchanged
//               (secure_storage_reset_refused)
//   [SecureStorageManager::activate, SecureStorageManager::reset]
//
// Locks: the life-cycle mutex is held for each operation's whole length,
// Secret Service calls, file moves and the verified open in reset included,
// so activation, reset and status queries never overlap. It is taken before
// the store's own mutex (the verified open in reset) and never while another
// lock is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/database_key_provider.hpp"
#include "core/result.hpp"
#include "core/runtime/gate.hpp"
#include "core/secret/secret.hpp"

namespace orvane::profiles {

class ProfileStore;

enum class SecureStorageMode : std::uint8_t {
  bootstrap,  // the key is in the bootstrap key file
  secured,    // the key is held only by the desktop's secret store
};

enum class SecureStorageStatus { bootstrap, secured, unavailable };
// "bootstrap", "secured" or "unavailable": the status as the window sees it.
std::string_view secure_storage_status_name(SecureStorageStatus status);

// The prepared key state.
struct SecureStorageLifecycle {
  std::filesystem::path bootstrap_path;
  std::shared_ptr<BootstrapKeyStore> bootstrap_store;
  std::shared_ptr<DatabaseKeyProvider> key_provider;
  Secret key;  // 32 bytes
  SecureStorageMode mode = SecureStorageMode::bootstrap;
};

namespace secure_storage {

// The content of the life-cycle gate: the life cycle, or the error that
// prevented one, behind the mutex every manager operation holds for its
// whole duration.
struct LifecycleRecord {
  explicit LifecycleRecord(std::variant<SecureStorageLifecycle, CommandError> initial)
      : content(std::move(initial)) {}

  std::mutex mutex;
  // Set when an operation ended by an exception while holding the mutex; the
  // content can then not be trusted.
  bool damaged = false;
  std::variant<SecureStorageLifecycle, CommandError> content;
};

using LifecycleGate = Gate<std::shared_ptr<LifecycleRecord>>;

// The gate's value when the preparation is dropped without running:
// profile_store_unavailable "Orvane could not access saved connections.".
std::shared_ptr<LifecycleRecord> unprepared_lifecycle();

// Decides the key; the first applicable step wins:
//   1. the bootstrap file holds a key (an unreadable file is a failure, with
//      no fall-back to the secret store) -> bootstrap mode;
//   2. no bootstrap file and no store file -> a new random key, written to a
//      new bootstrap file -> bootstrap mode;
//   3. no bootstrap file, the store exists -> the secret store's key ->
//      secured mode; no key there is database_key_missing.
Result<SecureStorageLifecycle> prepare_lifecycle(const std::filesystem::path& store_path,
                                                 const std::filesystem::path& bootstrap_path,
                                                 std::shared_ptr<DatabaseKeyProvider> key_provider,
                                                 std::shared_ptr<BootstrapKeyStore> bootstrap_store);

// True when the file's metadata can be read: the meaning of "the file
// exists" wherever the key life cycle or the store asks.
bool file_exists(const std::filesystem::path& path);

// One file set aside by a reset: its old and its new path.
struct SetAside {
  std::filesystem::path from;
  std::filesystem::path to;
};

// What a reset sets aside, in order: the store; its "-wal", "-shm" and
// "-journal" files when the store's file name is valid UTF-8; the bootstrap
// key file.
std::vector<std::filesystem::path> files_to_set_aside(const std::filesystem::path& store_path,
                                                      const std::filesystem::path& bootstrap_path);

// Renames each of `files` that exists (and whose file name is non-empty
// valid UTF-8) to "{file name}.locked-{seconds}.bak" in its folder. All new
// names are checked to be free before the first move, and each move refuses
// to replace anything (RENAME_NOREPLACE); when a name is taken or a move
// fails, the files already moved are put back and the answer is
// secure_storage_reset_failed "Orvane could not set the locked local data
// aside. Nothing was deleted.". Nothing is ever deleted. Answers the moves
// made, in order.
Result<std::vector<SetAside>> set_aside(const std::vector<std::filesystem::path>& files, std::uint64_t seconds);

// Moves set-aside files back to their old names, latest first; a file whose
// old name has been taken again stays under its new name.
void put_back(std::span<const SetAside> moves);

}  // namespace secure_storage

// The one-shot preparation handed to the store-opening thread.
class SecureStoragePreparation {
 public:
  SecureStoragePreparation(SecureStoragePreparation&&) noexcept = default;
  SecureStoragePreparation& operator=(SecureStoragePreparation&&) noexcept = default;

  // Decides the key and opens the life-cycle gate with the result.
  void prepare() &&;

 private:
  friend class SecureStorageManager;
  SecureStoragePreparation(std::filesystem::path store_path, std::filesystem::path bootstrap_path,
                           GateOpener<std::shared_ptr<secure_storage::LifecycleRecord>> opener,
                           std::shared_ptr<BootstrapKeyStore> bootstrap_store,
                           std::shared_ptr<DatabaseKeyProvider> key_provider);

  std::filesystem::path store_path_;
  std::filesystem::path bootstrap_path_;
  GateOpener<std::shared_ptr<secure_storage::LifecycleRecord>> opener_;
  std::shared_ptr<BootstrapKeyStore> bootstrap_store_;
  std::shared_ptr<DatabaseKeyProvider> key_provider_;
};

// Managed state: one per run, plus the second handle the store thread uses.
// Every operation waits until the life-cycle gate is set (blocking), then
// holds the record's mutex for its whole duration.
class SecureStorageManager {
 public:
  // Creates the manager with a closed gate and its preparation; reads
  // nothing.
  static std::pair<SecureStorageManager, SecureStoragePreparation> preparing_release(
      std::filesystem::path store_path, std::filesystem::path bootstrap_path,
      std::shared_ptr<DatabaseKeyProvider> key_provider);

  SecureStorageManager(SecureStorageManager&&) noexcept = default;
  SecureStorageManager& operator=(SecureStorageManager&&) noexcept = default;

  // A second handle on the same gate, paths, key store and key provider.
  SecureStorageManager share() const { return SecureStorageManager(*this); }

  SecureStorageStatus status() const;

  // Success only in secured mode; otherwise secure_storage_required "Secure
  // storage must be activated before saving a connection.". Every command
  // that saves or imports a profile calls it first.
  Status<> require_secured() const;

  // Moves the key from the bootstrap file into the secret store. Refused
  // (secure_storage_activation_failed) when `has_saved_profiles` is true in
  // bootstrap mode; "secured" at once when already secured.
  Result<SecureStorageStatus> activate(bool has_saved_profiles) const;

  // Sets a store that cannot be unlocked or verified aside (renamed to
  // "{name}.locked-{seconds}.bak", never deleted) so that a fresh one can be
  // created. Answers the new mode; the caller opens the fresh store.
  Result<SecureStorageStatus> reset() const;

  // The start-up open: the cipher integrity check is left to the deferred
  // check after the window is shown.
  Result<std::unique_ptr<ProfileStore>> open_profile_store_for_startup(const std::filesystem::path& store_path) const;
  // A fully verified open, told whether the file existed beforehand.
  Result<std::unique_ptr<ProfileStore>> open_profile_store(const std::filesystem::path& store_path) const;

  const std::filesystem::path& store_path() const { return store_path_; }
  const std::filesystem::path& bootstrap_path() const { return bootstrap_path_; }

 private:
  SecureStorageManager(const SecureStorageManager&) = default;
  SecureStorageManager(std::filesystem::path store_path, std::filesystem::path bootstrap_path,
                       std::shared_ptr<secure_storage::LifecycleGate> gate,
                       std::shared_ptr<BootstrapKeyStore> bootstrap_store,
                       std::shared_ptr<DatabaseKeyProvider> key_provider);

  Result<std::unique_ptr<ProfileStore>> open_with_key(const std::filesystem::path& store_path, bool verified) const;

  std::filesystem::path store_path_;
  std::filesystem::path bootstrap_path_;
  std::shared_ptr<secure_storage::LifecycleGate> gate_;
  std::shared_ptr<BootstrapKeyStore> bootstrap_store_;
  std::shared_ptr<DatabaseKeyProvider> key_provider_;
};

}  // namespace orvane::profiles
