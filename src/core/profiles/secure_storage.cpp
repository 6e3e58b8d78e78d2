// The store key's life cycle (bootstrap file form) and the opening of the
// store with the prepared key.
#include "core/profiles/secure_storage.hpp"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <exception>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"

namespace orvane::profiles {
namespace secure_storage {
namespace {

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
