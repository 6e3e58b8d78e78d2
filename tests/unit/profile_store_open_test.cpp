// Opening the encrypted local store: a new store's schema, settings and
// default organisation; reopening changes nothing; a wrong key or another
// holder of the file; a damaged file found by the deferred integrity check,
// and what ProfileStoreState then hands out; the lock and its poisoning; the
// exit checkpoint. Every case runs on real SQLCipher files in a temp folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/profiles/store_files.hpp"
#include "profile_store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::Secret;
using orvane::profiles::ProfileStore;
using orvane::profiles::ProfileStoreState;
using orvane::profiles::StoreOpening;
using orvane::sqlite::Connection;
using namespace orvane::profiles::test_support;

std::string file_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Opened as a file that was not there before (existed = false).
std::unique_ptr<ProfileStore> open_new(const fs::path& path, const Secret& key) {
  return open_verified_store(path, key, false);
}

bool is_lower_uuid_v4(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t idx = 0; idx < text.size(); ++idx) {
    char letter = text[idx];
    bool hyphen_place = idx == 8 || idx == 13 || idx == 18 || idx == 23;
    if (hyphen_place != (letter == '-')) return false;
    if (!hyphen_place && !((letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'f'))) return false;
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

// Makes a closed, checkpointed store whose last page no longer
// authenticates. The ballast table fills the end of the file with pages that
// neither the migrations nor the default organisation read, so only the
// cipher integrity check meets the damage.
fs::path damaged_store(const TempFolder& folder, const Secret& key) {
  fs::path path = folder / orvane::profiles::kStoreFileName;
  {
    auto store = open_new(path, key);
    auto guard = store->lock();
    EXPECT_TRUE(guard->connection()
                    .exec("CREATE TABLE ballast (data BLOB);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64) "
                          "INSERT INTO ballast SELECT randomblob(3000) FROM n;")
                    .ok());
  }
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  auto size = static_cast<std::streamoff>(fs::file_size(path));
  file.seekp(size - 2048);
  const std::string garbage(16, '\x5a');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return path;
}

// ---------------------------------------------------------------------------

TEST(ProfileStoreOpen, new_store_is_migrated_encrypted_and_organised) {
  TempFolder folder;
  auto path = folder / orvane::profiles::kStoreFileName;
  auto store = open_new(path, test_key(1));
  ASSERT_TRUE(store);

  EXPECT_EQ(rows(*store, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15",
                                      "16", "18", "21", "22", "23", "24", "27", "28", "29", "30", "31"}));
  for (const char* table : {"workspace_tab_state", "application_settings", "application_markers", "sql_documents",
                            "sql_document_snapshots", "sql_roots", "ssh_known_hosts", "pinned_watches", "watch_log",
                            "role_personas", "scheduled_exports", "scheduled_export_runs",
                            "connection_repo_links", "query_run_history"}) {
    EXPECT_EQ(rows(*store, std::string("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = '") +
                               table + "'"),
              std::vector<std::string>{"1"})
        << table;
  }
  EXPECT_EQ(rows(*store, "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                         "pragma_table_info('connection_profiles') ORDER BY cid)"),
            std::vector<std::string>{
                "id,environment_id,custom_name,accent_color,engine,host,port,database_name,username,ssl_mode,"
                "connect_timeout_seconds,auto_connect,password,sort_order,created_at,updated_at,locked,ssh_host,"
                "ssh_port,ssh_username,ssh_private_key_path,is_sample,ssh_auth_method,ssh_secret,engine_options,"
                "connection_security,app_group"});
  EXPECT_EQ(rows(*store, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL AND tbl_name IN "
                         "('workspaces', 'environments', 'connection_profiles', 'sql_documents', "
                         "'sql_document_snapshots', 'sql_roots') ORDER BY name"),
            (std::vector<std::string>{"environments_workspace_order", "profiles_environment_order",
                                      "sql_document_snapshots_document_created", "sql_documents_workspace_updated"}));

  auto workspaces = rows(*store, "SELECT id, name, color, sort_order FROM workspaces");
  ASSERT_EQ(workspaces.size(), 1u);
  std::string workspace_id = workspaces[0].substr(0, 36);
  EXPECT_TRUE(is_lower_uuid_v4(workspace_id)) << workspace_id;
  EXPECT_EQ(workspaces[0].substr(36), "|Local|emerald|0");
  auto environments = rows(*store, "SELECT id, workspace_id, name, classification, color, sort_order FROM environments");
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_TRUE(is_lower_uuid_v4(environments[0].substr(0, 36)));
  EXPECT_NE(environments[0].substr(0, 36), workspace_id);
  EXPECT_EQ(environments[0].substr(36), "|" + workspace_id + "|Development|development|emerald|0");

  // The connection options.
  EXPECT_EQ(rows(*store, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(*store, "PRAGMA secure_delete"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(*store, "PRAGMA temp_store"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows(*store, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(rows(*store, "PRAGMA synchronous"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(*store, "PRAGMA journal_size_limit"), std::vector<std::string>{"4194304"});
  // SQLCipher 4 settings (version 3 derived its key with 64000 iterations
  // and SHA-1).
  EXPECT_EQ(rows(*store, "PRAGMA kdf_iter"), std::vector<std::string>{"256000"});
  EXPECT_EQ(rows(*store, "PRAGMA cipher_hmac_algorithm"), std::vector<std::string>{"HMAC_SHA512"});

  // The engine list includes SQL Server and still refuses unknown engines.
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
    auto& connection = guard->connection();
    auto environment_id = environments[0].substr(0, 36);
    const std::string insert =
        "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
        "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) VALUES ('p-{e}', '" +
        environment_id + "', '{e}', 'blue', '{e}', 'h', 1433, 'd', 'u', 'require', 10, 0, 0)";
    auto with = [&](const std::string& engine) {
      std::string sql = insert;
      for (std::size_t at; (at = sql.find("{e}")) != std::string::npos;) sql.replace(at, 3, engine);
      return sql;
    };
    EXPECT_TRUE(connection.exec(with("sqlserver")).ok());
    EXPECT_FALSE(connection.exec(with("oracle")).ok());
  }
  store.reset();

  auto header = file_bytes(path).substr(0, 16);
  EXPECT_NE(header, std::string("SQLite format 3\0", 16));
  // Without the key the file is not a database at all.
  auto plain = Connection::open(path, SQLITE_OPEN_READONLY);
  ASSERT_TRUE(plain.ok());
  auto read = plain->query_int64("SELECT COUNT(*) FROM sqlite_master");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().primary_code(), SQLITE_NOTADB);
}

TEST(ProfileStoreOpen, reopening_a_migrated_store_changes_nothing) {
  TempFolder folder;
  auto path = folder / orvane::profiles::kStoreFileName;
  const std::vector<std::string> queries = {
      "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name",
      "SELECT version, applied_at FROM schema_migrations ORDER BY version",
      "SELECT * FROM workspaces ORDER BY id",
      "SELECT * FROM environments ORDER BY id",
  };
  std::vector<std::vector<std::string>> before;
  {
    auto store = open_new(path, test_key(2));
    ASSERT_TRUE(store);
    for (const auto& query : queries) before.push_back(rows(*store, query));
  }
  for (int round = 0; round < 2; ++round) {
    auto store = round == 0 ? ProfileStore::open_deferring_integrity_check(path, test_key(2))
                            : ProfileStore::open_verified(path, test_key(2), true);
    ASSERT_TRUE(store.ok()) << store.error().message();
    for (std::size_t query_idx = 0; query_idx < queries.size(); ++query_idx) {
      EXPECT_EQ(rows(**store, queries[query_idx]), before[query_idx]) << queries[query_idx];
    }
  }
}

TEST(ProfileStoreOpen, default_organisation_only_for_a_store_without_workspaces) {
  TempFolder folder;
  auto path = folder / orvane::profiles::kStoreFileName;
  {
    auto store = open_new(path, test_key(3));
    auto guard = store->lock();
    ASSERT_TRUE(guard->connection().exec("UPDATE workspaces SET name = 'Mine', color = 'rose'; DELETE FROM environments;").ok());
  }
  {
    auto store = ProfileStore::open_verified(path, test_key(3), true);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(rows(**store, "SELECT name, color FROM workspaces"), std::vector<std::string>{"Mine|rose"});
    EXPECT_TRUE(rows(**store, "SELECT * FROM environments").empty());
    auto guard = (*store)->lock();
    ASSERT_TRUE(guard->connection().exec("DELETE FROM workspaces").ok());
  }
  auto store = ProfileStore::open_verified(path, test_key(3), true);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(rows(**store, "SELECT name FROM workspaces"), std::vector<std::string>{"Local"});
  EXPECT_EQ(rows(**store, "SELECT name FROM environments"), std::vector<std::string>{"Development"});
}

TEST(ProfileStoreOpen, wrong_key_is_refused_and_leaves_the_file_untouched) {
  TempFolder folder;
  auto path = folder / orvane::profiles::kStoreFileName;
  open_new(path, test_key(4)).reset();
  const std::string bytes = file_bytes(path);
  const auto names = folder.names();
  ASSERT_EQ(names, std::set<std::string>{orvane::profiles::kStoreFileName});

  struct Case {
    const char* how;
    StoreOpening (*open)(const fs::path&, const Secret&);
    CommandErrorCode code;
  };
  const Case cases[] = {
      {"verified, file existed", [](const fs::path& p, const Secret& k) { return ProfileStore::open_verified(p, k, true); },
       CommandErrorCode::database_key_invalid},
      {"start-up open", [](const fs::path& p, const Secret& k) { return ProfileStore::open_deferring_integrity_check(p, k); },
       CommandErrorCode::database_key_invalid},
      // A file this very open created cannot be "locked with another key".
      {"verified, told the file is new",
       [](const fs::path& p, const Secret& k) { return ProfileStore::open_verified(p, k, false); },
       CommandErrorCode::profile_store_unavailable},
  };
  for (const Case& attempt : cases) {
    auto store = attempt.open(path, test_key(5));
    ASSERT_FALSE(store.ok()) << attempt.how;
    EXPECT_EQ(store.error().code(), attempt.code) << attempt.how;
    if (attempt.code == CommandErrorCode::database_key_invalid) {
      EXPECT_EQ(store.error().message(), "Orvane could not unlock its encrypted local data.");
    }
    EXPECT_EQ(file_bytes(path), bytes) << attempt.how;
    EXPECT_EQ(folder.names(), names) << attempt.how;
  }
  // The right key still opens it.
  EXPECT_TRUE(ProfileStore::open_verified(path, test_key(4), true).ok());
}

TEST(ProfileStoreOpen, file_held_by_another_connection_is_unavailable_not_a_wrong_key) {
  TempFolder folder;
  auto path = folder / orvane::profiles::kStoreFileName;
  open_new(path, test_key(6)).reset();

  auto holder = Connection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(holder.ok());
  Secret key = test_key(6);
  ASSERT_TRUE(holder->key(key.bytes()).ok());
  ASSERT_TRUE(holder->exec("PRAGMA cipher_compatibility = 4; PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());
  ASSERT_TRUE(holder->exec("CREATE TABLE held (x)").ok());

  auto store = ProfileStore::open_verified(path, key, true);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code(), CommandErrorCode::profile_store_unavailable);
  EXPECT_EQ(store.error().message(), "Orvane could not access saved connections.");
}

TEST(ProfileStoreOpen, key_of_the_wrong_size_is_refused) {
  TempFolder folder;
  Secret short_key(31);
  auto store = ProfileStore::open_verified(folder / "s.sqlite3", short_key, false);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code(), CommandErrorCode::database_key_invalid);
}

// ---------------------------------------------------------------------------

TEST(ProfileStoreIntegrity, damaged_file_fails_the_verified_open) {
  TempFolder folder;
  auto path = damaged_store(folder, test_key(7));
  auto store = ProfileStore::open_verified(path, test_key(7), true);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code(), CommandErrorCode::database_corrupt);
  EXPECT_EQ(store.error().message(), "Orvane's encrypted local data could not be verified.");
  EXPECT_TRUE(fs::exists(path));
}

TEST(ProfileStoreIntegrity, damaged_file_is_found_after_start_up_and_kept) {
  TempFolder folder;
  auto path = damaged_store(folder, test_key(8));
  const std::string damaged_bytes = file_bytes(path);

  auto [state, opener] = ProfileStoreState::opening();
  auto opened = ProfileStore::open_deferring_integrity_check(path, test_key(8));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::move(opener).open(std::move(opened));

  auto before = state->get();
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(state->verify_deferred_integrity());

  auto after = state->get();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().code(), CommandErrorCode::database_corrupt);
  // A holder that kept the old reference meets an empty database, not the
  // damaged file.
  EXPECT_EQ(rows(**before, "SELECT COUNT(*) FROM sqlite_schema"), std::vector<std::string>{"0"});
  // Nothing deleted; the file was closed without folding the log into it.
  EXPECT_EQ(file_bytes(path), damaged_bytes);

  // A fresh store may now replace it, once.
  TempFolder fresh_folder;
  auto fresh = open_new(fresh_folder / "fresh.sqlite3", test_key(9));
  ProfileStore* fresh_address = fresh.get();
  ASSERT_TRUE(state->install_recovered(std::move(fresh)).ok());
  auto replaced = state->get();
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(*replaced, fresh_address);
  EXPECT_FALSE(state->verify_deferred_integrity());  // nothing left to verify

  auto second = state->install_recovered(open_new(fresh_folder / "second.sqlite3", test_key(9)));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), CommandErrorCode::secure_storage_reset_refused);
  EXPECT_EQ(*state->get(), fresh_address);
}

// ---------------------------------------------------------------------------

TEST(ProfileStoreState, sound_store_passes_the_deferred_check_and_refuses_replacement) {
  TempFolder folder;
  auto [state, opener] = ProfileStoreState::opening();
  std::move(opener).open(open_new(folder / "store.sqlite3", test_key(10)));
  EXPECT_FALSE(state->verify_deferred_integrity());
  auto store = state->get();
  ASSERT_TRUE(store.ok());

  auto refused = state->install_recovered(open_new(folder / "other.sqlite3", test_key(10)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::secure_storage_reset_refused);
  EXPECT_EQ(refused.error().message(), "Orvane only starts fresh when its local data cannot be unlocked or read.");
  EXPECT_EQ(*state->get(), *store);
}

TEST(ProfileStoreState, start_up_error_is_copied_and_a_recovered_store_replaces_it) {
  TempFolder folder;
  auto [state, opener] = ProfileStoreState::opening();
  std::move(opener).open(StoreOpening(orvane::fail(orvane::profiles::database_key_invalid())));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto store = state->get();
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error(), orvane::profiles::database_key_invalid());
  }
  EXPECT_FALSE(state->verify_deferred_integrity());

  ASSERT_TRUE(state->install_recovered(open_new(folder / "fresh.sqlite3", test_key(11))).ok());
  EXPECT_TRUE(state->get().ok());
}

TEST(ProfileStoreState, dropped_opener_gives_unavailable) {
  std::shared_ptr<ProfileStoreState> state;
  {
    auto opening = ProfileStoreState::opening();
    state = opening.first;
  }
  auto store = state->get();
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), orvane::profile_store_unavailable());
}

TEST(ProfileStoreState, get_waits_for_the_start_up_result) {
  TempFolder folder;
  auto [state, opener] = ProfileStoreState::opening();
  auto reader = std::async(std::launch::async, [state = state] { return state->get().ok(); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  std::move(opener).open(open_new(folder / "store.sqlite3", test_key(12)));
  EXPECT_TRUE(reader.get());
}

// ---------------------------------------------------------------------------

TEST(ProfileStoreLock, work_ended_by_an_exception_poisons_the_lock) {
  TempFolder folder;
  auto [state, opener] = ProfileStoreState::opening();
  std::move(opener).open(open_new(folder / "store.sqlite3", test_key(13)));
  ProfileStore& store = **state->get();

  try {
    auto guard = store.lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec("BEGIN; DELETE FROM environments;").ok());
    throw std::runtime_error("work failed half-way");
  } catch (const std::runtime_error&) {
  }

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto guard = store.lock();
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), orvane::profile_store_unavailable());
  }
  EXPECT_FALSE(store.checkpoint_before_exit());
  // The deferred check cannot vouch for a store behind a poisoned lock.
  EXPECT_TRUE(state->verify_deferred_integrity());
  EXPECT_EQ(state->get().error().code(), CommandErrorCode::database_corrupt);
}

TEST(ProfileStoreLock, guards_released_normally_or_moved_do_not_poison) {
  TempFolder folder;
  auto store = open_new(folder / "store.sqlite3", test_key(14));
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
    auto moved = std::move(*guard);
  }
  try {
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
    // Taking and releasing the lock while an exception is being handled (not
    // unwinding) is normal work.
    auto guard = store->lock();
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_TRUE(store->lock().ok());
}

TEST(ProfileStoreLock, checkpoint_does_not_wait_for_a_holder) {
  TempFolder folder;
  auto path = folder / "store.sqlite3";
  auto store = open_new(path, test_key(15));
  {
    auto guard = store->lock();
    ASSERT_TRUE(guard->connection().exec("CREATE TABLE notes (x); INSERT INTO notes VALUES (1);").ok());
    auto attempt = std::async(std::launch::async, [&] { return store->checkpoint_before_exit(); });
    ASSERT_EQ(attempt.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(attempt.get());
  }
  EXPECT_GT(fs::file_size(path.string() + "-wal"), 0u);

  store->history_writes().since_prune = 3;
  EXPECT_TRUE(store->checkpoint_before_exit());
  EXPECT_EQ(store->history_writes().since_prune.load(), 0u);
  EXPECT_EQ(fs::file_size(path.string() + "-wal"), 0u);
}

}  // namespace
