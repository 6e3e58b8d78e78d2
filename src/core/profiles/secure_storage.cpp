// The store key's life cycle: preparation, activation, reset, and the
// opening of the store with the prepared key.
#include "core/profiles/secure_storage.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace secure_storage {
namespace {

CommandError reset_failed() {
  return {CommandErrorCode::secure_storage_reset_failed,
          "Orvane could not set the locked local data aside. Nothing was deleted."};
}

CommandError activation_failed() {
  return {CommandErrorCode::secure_storage_activation_failed,
          "Orvane could not secure saved connections in the system keychain."};
}

CommandError database_key_missing() {
  return {CommandErrorCode::database_key_missing, "The encryption key for Orvane's existing local data is missing."};
}

// 32 bytes from the operating system's secure random source, through
// OpenSSL's private generator (seeded from getrandom).
Result<Secret> generate_key() {
  Secret key(kStoreKeySize);
  if (RAND_priv_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail(database_key_unavailable());
  return key;
}

}  // namespace

std::shared_ptr<LifecycleRecord> unprepared_lifecycle() {
  return std::make_shared<LifecycleRecord>(profile_store_unavailable());
}

bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::vector<std::filesystem::path> files_to_set_aside(const std::filesystem::path& store_path,
                                                      const std::filesystem::path& bootstrap_path) {
  std::vector<std::filesystem::path> files{store_path};
  const std::string store_name = store_path.filename().string();
  if (text::is_valid_utf8(store_name)) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      files.push_back(store_path.parent_path() / (store_name + suffix));
    }
  }
  files.push_back(bootstrap_path);
  return files;
}

Result<std::vector<SetAside>> set_aside(const std::vector<std::filesystem::path>& files, std::uint64_t seconds) {
  std::vector<SetAside> moves;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    if (name.empty() || !text::is_valid_utf8(name)) continue;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) continue;  // nothing there to set aside
    moves.push_back({file, file.parent_path() / fmt::format("{}.locked-{}.bak", name, seconds)});
  }
  // Every new name must be free before anything moves, so a clash never
  // leaves the files half moved.
  for (const auto& move : moves) {
    struct stat info {};
    if (::lstat(move.to.c_str(), &info) == 0 || errno != ENOENT) return fail(reset_failed());
  }
  for (std::size_t move_idx = 0; move_idx < moves.size(); ++move_idx) {
    const auto& move = moves[move_idx];
    // RENAME_NOREPLACE: a name taken since the check above is never
    // overwritten.
    if (::renameat2(AT_FDCWD, move.from.c_str(), AT_FDCWD, move.to.c_str(), RENAME_NOREPLACE) != 0) {
      put_back(std::span<const SetAside>(moves).first(move_idx));
      return fail(reset_failed());
    }
  }
  return moves;
}

void put_back(std::span<const SetAside> moves) {
  // Latest first; a name taken again in the meantime keeps the file under
  // its new name (nothing is overwritten or deleted).
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    ::renameat2(AT_FDCWD, move->to.c_str(), AT_FDCWD, move->from.c_str(), RENAME_NOREPLACE);
  }
}

Result<SecureStorageLifecycle> prepare_lifecycle(const std::filesystem::path& store_path,
                                                 const std::filesystem::path& bootstrap_path,
                                                 std::shared_ptr<DatabaseKeyProvider> key_provider,
                                                 std::shared_ptr<BootstrapKeyStore> bootstrap_store) {
  auto lifecycle = [&](Secret key, SecureStorageMode mode) {
    return SecureStorageLifecycle{bootstrap_path, bootstrap_store, key_provider, std::move(key), mode};
  };

  auto bootstrap_key = bootstrap_store->read(bootstrap_path);
  if (!bootstrap_key) return fail(std::move(bootstrap_key).error());
  if (*bootstrap_key) return lifecycle(std::move(**bootstrap_key), SecureStorageMode::bootstrap);

  if (!file_exists(store_path)) {
    auto key = generate_key();
    if (!key) return fail(std::move(key).error());
    // The key file is durable before the store that needs it is created; a
    // failure leaves no file, and the key is wiped with `key`.
    auto created = bootstrap_store->create(bootstrap_path, *key);
    if (!created) return fail(std::move(created).error());
    return lifecycle(std::move(*key), SecureStorageMode::bootstrap);
  }

  auto stored_key = key_provider->load();
  if (!stored_key) return fail(std::move(stored_key).error());
  if (!*stored_key) return fail(database_key_missing());
  return lifecycle(std::move(**stored_key), SecureStorageMode::secured);
}

}  // namespace secure_storage

namespace {

using secure_storage::LifecycleRecord;

// Holds the record's mutex; an operation that ends by an exception while
// holding it marks the record damaged.
class RecordAccess {
 public:
  explicit RecordAccess(LifecycleRecord& record)
      : record_(record), lock_(record.mutex), exceptions_at_entry_(std::uncaught_exceptions()) {}
  RecordAccess(const RecordAccess&) = delete;
  RecordAccess& operator=(const RecordAccess&) = delete;
  ~RecordAccess() {
    if (std::uncaught_exceptions() > exceptions_at_entry_) record_.damaged = true;
  }
  LifecycleRecord* operator->() { return &record_; }

 private:
  LifecycleRecord& record_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_at_entry_;
};

}  // namespace

std::string_view secure_storage_status_name(SecureStorageStatus status) {
  switch (status) {
    case SecureStorageStatus::bootstrap: return "bootstrap";
    case SecureStorageStatus::secured: return "secured";
    case SecureStorageStatus::unavailable: break;
  }
  return "unavailable";
}

SecureStoragePreparation::SecureStoragePreparation(
    std::filesystem::path store_path, std::filesystem::path bootstrap_path,
    GateOpener<std::shared_ptr<secure_storage::LifecycleRecord>> opener,
    std::shared_ptr<BootstrapKeyStore> bootstrap_store, std::shared_ptr<DatabaseKeyProvider> key_provider)
    : store_path_(std::move(store_path)),
      bootstrap_path_(std::move(bootstrap_path)),
      opener_(std::move(opener)),
      bootstrap_store_(std::move(bootstrap_store)),
      key_provider_(std::move(key_provider)) {}

void SecureStoragePreparation::prepare() && {
  auto prepared =
      secure_storage::prepare_lifecycle(store_path_, bootstrap_path_, key_provider_, bootstrap_store_);
  std::variant<SecureStorageLifecycle, CommandError> content =
      prepared ? std::variant<SecureStorageLifecycle, CommandError>(std::move(*prepared))
               : std::variant<SecureStorageLifecycle, CommandError>(std::move(prepared).error());
  std::move(opener_).open(std::make_shared<LifecycleRecord>(std::move(content)));
}

SecureStorageManager::SecureStorageManager(std::filesystem::path store_path, std::filesystem::path bootstrap_path,
                                           std::shared_ptr<secure_storage::LifecycleGate> gate,
                                           std::shared_ptr<BootstrapKeyStore> bootstrap_store,
                                           std::shared_ptr<DatabaseKeyProvider> key_provider)
    : store_path_(std::move(store_path)),
      bootstrap_path_(std::move(bootstrap_path)),
      gate_(std::move(gate)),
      bootstrap_store_(std::move(bootstrap_store)),
      key_provider_(std::move(key_provider)) {}

std::pair<SecureStorageManager, SecureStoragePreparation> SecureStorageManager::preparing_release(
    std::filesystem::path store_path, std::filesystem::path bootstrap_path,
    std::shared_ptr<DatabaseKeyProvider> key_provider) {
  auto gate = std::make_shared<secure_storage::LifecycleGate>();
  auto bootstrap_store = std::make_shared<FileBootstrapKeyStore>();
  GateOpener<std::shared_ptr<LifecycleRecord>> opener(gate, &secure_storage::unprepared_lifecycle);
  SecureStoragePreparation preparation(store_path, bootstrap_path, std::move(opener), bootstrap_store, key_provider);
  SecureStorageManager manager(std::move(store_path), std::move(bootstrap_path), std::move(gate),
                               std::move(bootstrap_store), std::move(key_provider));
  return {std::move(manager), std::move(preparation)};
}

SecureStorageStatus SecureStorageManager::status() const {
  RecordAccess record(*gate_->wait());
  if (record->damaged) return SecureStorageStatus::unavailable;
  const auto* lifecycle = std::get_if<SecureStorageLifecycle>(&record->content);
  if (lifecycle == nullptr) return SecureStorageStatus::unavailable;
  return lifecycle->mode == SecureStorageMode::secured ? SecureStorageStatus::secured
                                                       : SecureStorageStatus::bootstrap;
}

Status<> SecureStorageManager::require_secured() const {
  RecordAccess record(*gate_->wait());
  const auto* lifecycle = std::get_if<SecureStorageLifecycle>(&record->content);
  if (!record->damaged && lifecycle != nullptr && lifecycle->mode == SecureStorageMode::secured) return ok();
  return fail(CommandError(CommandErrorCode::secure_storage_required,
                           "Secure storage must be activated before saving a connection."));
}

Result<SecureStorageStatus> SecureStorageManager::activate(bool has_saved_profiles) const {
  RecordAccess record(*gate_->wait());
  auto* lifecycle = std::get_if<SecureStorageLifecycle>(&record->content);
  if (record->damaged || lifecycle == nullptr) return fail(secure_storage::activation_failed());
  if (lifecycle->mode == SecureStorageMode::secured) return SecureStorageStatus::secured;
  // Profiles saved under the bootstrap key are not carried over.
  if (has_saved_profiles) return fail(secure_storage::activation_failed());

  if (!lifecycle->key_provider->store(lifecycle->key)) return fail(secure_storage::activation_failed());
  {
    // The copy read back is wiped when it goes out of scope.
    auto read_back = lifecycle->key_provider->load();
    if (!read_back || !*read_back || !(**read_back == lifecycle->key)) {
      return fail(secure_storage::activation_failed());
    }
  }
  // A failure here keeps bootstrap mode; the item written above stays and is
  // written again by the next attempt.
  if (auto removed = lifecycle->bootstrap_store->remove(lifecycle->bootstrap_path); !removed) {
    return fail(std::move(removed).error());
  }
  lifecycle->mode = SecureStorageMode::secured;
  return SecureStorageStatus::secured;
}

namespace {

CommandError reset_refused() {
  return {CommandErrorCode::secure_storage_reset_refused, std::string(messages::secure_storage_reset_refused)};
}

std::uint64_t unix_seconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

Result<SecureStorageStatus> SecureStorageManager::reset() const {
  RecordAccess record(*gate_->wait());
  if (record->damaged) return fail(reset_refused());
  auto* lifecycle = std::get_if<SecureStorageLifecycle>(&record->content);

  // Only a store that cannot be unlocked or read is set aside.
  if (lifecycle == nullptr) {
    if (std::get<CommandError>(record->content).code() != CommandErrorCode::database_key_missing) {
      return fail(reset_refused());
    }
  } else {
    if (store_path_.empty() || !secure_storage::file_exists(store_path_)) return fail(reset_refused());
    auto opened = ProfileStore::open_verified(store_path_, lifecycle->key, true);
    if (opened) return fail(reset_refused());  // closed again as `opened` goes
    const CommandErrorCode code = opened.error().code();
    if (code != CommandErrorCode::database_corrupt && code != CommandErrorCode::database_key_invalid) {
      return fail(reset_refused());
    }
  }

  auto moved = secure_storage::set_aside(secure_storage::files_to_set_aside(store_path_, bootstrap_path_),
                                         unix_seconds_now());
  if (!moved) return fail(std::move(moved).error());

  // Secured: the key stays in the secret store and in the life cycle; the
  // fresh store is created with it.
  if (lifecycle != nullptr && lifecycle->mode == SecureStorageMode::secured) return SecureStorageStatus::secured;

  // A key item left by an earlier, failed activation must not outlive the
  // store it belonged to. When it cannot be removed, the files go back, so a
  // failed reset changes nothing.
  if (!key_provider_->remove()) {
    secure_storage::put_back(*moved);
    return fail(secure_storage::reset_failed());
  }
  if (lifecycle != nullptr) lifecycle->key.clear();
  auto prepared = secure_storage::prepare_lifecycle(store_path_, bootstrap_path_, key_provider_, bootstrap_store_);
  if (!prepared) {
    record->content = prepared.error();
    return fail(std::move(prepared).error());
  }
  const SecureStorageMode mode = prepared->mode;
  record->content = std::move(*prepared);
  return mode == SecureStorageMode::secured ? SecureStorageStatus::secured : SecureStorageStatus::bootstrap;
}

Result<std::unique_ptr<ProfileStore>> SecureStorageManager::open_with_key(const std::filesystem::path& store_path,
                                                                          bool verified) const {
  RecordAccess record(*gate_->wait());
  if (record->damaged) return fail(profile_store_unavailable());
  if (const auto* error = std::get_if<CommandError>(&record->content)) return fail(*error);
  const auto& key = std::get<SecureStorageLifecycle>(record->content).key;
  if (!verified) return ProfileStore::open_deferring_integrity_check(store_path, key);
  bool existed = secure_storage::file_exists(store_path);
  return ProfileStore::open_verified(store_path, key, existed);
}

Result<std::unique_ptr<ProfileStore>> SecureStorageManager::open_profile_store_for_startup(
    const std::filesystem::path& store_path) const {
  return open_with_key(store_path, false);
}

Result<std::unique_ptr<ProfileStore>> SecureStorageManager::open_profile_store(
    const std::filesystem::path& store_path) const {
  return open_with_key(store_path, true);
}

}  // namespace orvane::profiles
