// Opening the local store with its key, the store lock, and the exit
// checkpoint.
#include "core/query_history/query_history.hpp"
#include "core/profiles/profile_store.hpp"

#include <sqlite3.h>

#include <cctype>
#include <exception>

#include "core/profiles/core_migrations.hpp"
#include "core/profiles/feature_migrations.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/store_files.hpp"

namespace orvane::profiles {
namespace {

// Read-write, created when missing, URI names accepted, and no SQLite mutex:
// the store's own lock serialises every use of the connection.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// The key probe: the first read of the file, which fails when the key does
// not decrypt it.
Status<> validate_store_key(sqlite::Connection& connection, bool existed) {
  auto count = connection.query_int64("SELECT COUNT(*) FROM sqlite_master");
  if (count) return ok();
  if (existed && !count.error().is_busy_or_locked()) return fail(database_key_invalid());
  return fail(profile_store_unavailable());
}

// Open, key, compatibility settings and key probe: the part both opens share.
Result<sqlite::Connection> open_keyed(const std::filesystem::path& path, const Secret& key, bool existed) {
  auto connection = sqlite::Connection::open(path, kOpenFlags);
  if (!connection) return fail(profile_store_unavailable());
  // The 32 bytes are the passphrase; the cipher derives the page key from it.
  if (key.size() != kStoreKeySize || !connection->key(key.bytes())) return fail(database_key_invalid());
  if (!connection->exec("PRAGMA cipher_compatibility = 4;")) return fail(database_key_invalid());
  auto probed = validate_store_key(*connection, existed);
  if (!probed) return fail(std::move(probed).error());
  return std::move(*connection);
}

// The query history's prune of rows past its cap.
Status<> prune_query_history_past_cap(sqlite::Connection& connection) {
  return query_history::prune_past_cap(connection);
}

}  // namespace

CommandError database_corrupt() {
  return {CommandErrorCode::database_corrupt, std::string(messages::database_corrupt)};
}

CommandError database_key_invalid() {
  return {CommandErrorCode::database_key_invalid, std::string(messages::database_key_invalid)};
}

Status<> check_cipher_integrity(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA cipher_integrity_check");
  if (!statement) return fail(database_corrupt());
  while (true) {
    auto row = statement->step();
    if (!row) return fail(database_corrupt());
    if (!*row) return ok();
    if (statement->column_type(0) != sqlite::ColumnType::text) return fail(database_corrupt());
    std::string_view text = statement->column_text_view(0);
    bool is_ok = text.size() == 2 && (text[0] == 'o' || text[0] == 'O') && (text[1] == 'k' || text[1] == 'K');
    if (!is_ok) return fail(database_corrupt());
  }
}

Result<std::unique_ptr<ProfileStore>> ProfileStore::open_verified(const std::filesystem::path& path,
                                                                  const Secret& key, bool existed) {
  auto connection = open_keyed(path, key, existed);
  if (!connection) return fail(std::move(connection).error());
  auto sound = check_cipher_integrity(*connection);
  if (!sound) return fail(std::move(sound).error());
  return from_connection(std::move(*connection));
}

Result<std::unique_ptr<ProfileStore>> ProfileStore::open_deferring_integrity_check(const std::filesystem::path& path,
                                                                                  const Secret& key) {
  bool existed = secure_storage::file_exists(path);
  {
    auto connection = open_keyed(path, key, existed);
    if (connection) {
      auto store = from_connection(std::move(*connection));
      if (store) return store;
    }
    // The fast path's connection is closed here, before the retry opens the
    // file again; its error is dropped in favour of the verified attempt's.
  }
  return open_verified(path, key, existed);
}

Result<std::unique_ptr<ProfileStore>> ProfileStore::from_connection(sqlite::Connection connection) {
  // Connection options. A store that cannot have them is not used.
  if (!connection.exec("PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY;")) {
    return fail(profile_store_unavailable());
  }
  // Write-ahead logging where the file system allows it; otherwise the store
  // keeps whatever journal mode it has, so failures here are ignored.
  if (auto mode = connection.query_text("PRAGMA journal_mode = WAL"); mode && *mode) {
    std::string text = **mode;
    for (char& letter : text) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (text == "wal") (void)connection.exec("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 4194304;");
  }

  auto migrated = run_core_migrations(connection);
  if (!migrated) return fail(std::move(migrated).error());
  auto features = run_feature_migrations(connection);
  if (!features) return fail(std::move(features).error());

  std::unique_ptr<ProfileStore> store(new ProfileStore(std::move(connection)));
  auto organised = store->ensure_default_organization();
  if (!organised) return fail(std::move(organised).error());
  return store;
}

ProfileStore::~ProfileStore() = default;

ProfileStore::Guard::Guard(ProfileStore& store, std::unique_lock<std::mutex> lock)
    : store_(&store), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

ProfileStore::Guard::Guard(Guard&& other) noexcept
    : store_(other.store_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {
  other.store_ = nullptr;
}

ProfileStore::Guard::~Guard() {
  if (store_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    store_->poisoned_.store(true);
  }
}

Result<ProfileStore::Guard> ProfileStore::lock() {
  std::unique_lock lock(mutex_);
  if (poisoned_.load()) return fail(profile_store_unavailable());
  return Guard(*this, std::move(lock));
}

bool ProfileStore::checkpoint_before_exit() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || poisoned_.load()) return false;
  if (history_writes_.since_prune.load() != 0 && prune_query_history_past_cap(connection_)) {
    history_writes_.since_prune.store(0);
  }
  auto statement = connection_.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!statement) return false;
  auto row = statement->step();
  // The first column is SQLite's "busy" flag: 0 when the log was folded back
  // and truncated.
  return row && *row && statement->column_int64(0) == 0;
}

void ProfileStore::retire_damaged_file(Guard& guard) {
  auto empty = sqlite::Connection::open_in_memory();
  if (!empty) return;
  sqlite::Connection& damaged = guard.connection();
  // Closing must not fold the log into a file that failed verification.
  (void)damaged.configure(SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1);
  damaged = std::move(*empty);  // closes the damaged file
}

}  // namespace orvane::profiles
