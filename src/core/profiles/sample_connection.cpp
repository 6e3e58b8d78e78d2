// The sample connection profile: offered once per store, pointing at the
// generated sample database (core/sample_database).
#include <filesystem>
#include <optional>
#include <string>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/uuid.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

constexpr std::string_view kSeededMarker = "sample_connection_seeded";
constexpr std::string_view kSampleName = "Sample coffee shop";

// The first environment of the first workspace, with the workspace's colour.
struct Target {
  std::string environment_id;
  std::string workspace_color;
};

sqlite::Result<bool> marker_set(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT EXISTS(SELECT 1 FROM application_markers WHERE name = ?1)");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind_all(kSeededMarker); !bound) return fail(std::move(bound).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  return *row && statement->column_int64(0) != 0;
}

sqlite::Result<std::optional<Target>> find_target(sqlite::Connection& connection) {
  auto statement = connection.prepare(
      "SELECT environments.id, workspaces.color FROM environments "
      "JOIN workspaces ON workspaces.id = environments.workspace_id "
      "ORDER BY workspaces.sort_order, environments.sort_order LIMIT 1");
  if (!statement) return fail(std::move(statement).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) return std::optional<Target>();
  return std::optional<Target>(
      Target{statement->column_text(0).value_or(std::string()), statement->column_text(1).value_or(std::string())});
}

// custom_name is declared COLLATE NOCASE, so "sample COFFEE shop" counts.
sqlite::Result<bool> name_taken(sqlite::Connection& connection, const std::string& environment_id) {
  auto statement = connection.prepare(
      "SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE environment_id = ?1 AND custom_name = ?2)");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind_all(environment_id, kSampleName); !bound) return fail(std::move(bound).error());
  auto row = statement->step();
  if (!row) return fail(std::move(row).error());
  return *row && statement->column_int64(0) != 0;
}

sqlite::Status insert_profile(sqlite::Connection& connection, const std::string& id, const Target& target,
                              const std::string& database_name) {
  auto statement = connection.prepare(
      "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
      "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order, locked, "
      "is_sample) "
      "VALUES (?1, ?2, ?3, ?4, 'sqlite', 'local', 1, ?5, '', 'disable', 10, 0, NULL, "
      "(SELECT COALESCE(MAX(sort_order) + 1, 0) FROM connection_profiles WHERE environment_id = ?2), 1, 1)");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind_all(id, target.environment_id, kSampleName, target.workspace_color, database_name);
      !bound) {
    return bound;
  }
  return statement->run();
}

sqlite::Status insert_marker(sqlite::Connection& connection) {
  auto statement = connection.prepare("INSERT INTO application_markers(name) VALUES (?1)");
  if (!statement) return fail(std::move(statement).error());
  if (auto bound = statement->bind_all(kSeededMarker); !bound) return bound;
  return statement->run();
}

}  // namespace

Status<> ProfileStore::ensure_sample_connection(const std::filesystem::path& sample_path) {
  // Drawn before the lock: the id source is the only part that can fail
  // outside SQLite, and it needs no store.
  auto profile_id = new_uuid_v4();
  if (!profile_id) return fail(profile_store_unavailable());
  std::string database_name = text::to_utf8_lossy(sample_path.native());

  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  sqlite::Connection& connection = guard->connection();

  auto seeded = [&]() -> sqlite::Status {
    auto transaction = sqlite::Transaction::begin(connection, sqlite::Transaction::Kind::deferred);
    if (!transaction) return fail(std::move(transaction).error());
    auto marked = marker_set(connection);
    if (!marked) return fail(std::move(marked).error());
    // Offered before: nothing to do, whatever became of the profile since.
    if (*marked) return transaction->commit();

    auto target = find_target(connection);
    if (!target) return fail(std::move(target).error());
    if (*target) {
      auto taken = name_taken(connection, (*target)->environment_id);
      if (!taken) return fail(std::move(taken).error());
      if (!*taken) {
        if (auto inserted = insert_profile(connection, *profile_id, **target, database_name); !inserted) {
          return inserted;
        }
      }
    }
    if (auto marker = insert_marker(connection); !marker) return marker;
    return transaction->commit();
  }();
  if (!seeded) return fail(profile_store_unavailable());
  return ok();
}

Result<bool> ProfileStore::has_sample_connection() {
  auto guard = lock();
  if (!guard) return fail(std::move(guard).error());
  auto exists = guard->connection().query_int64("SELECT EXISTS(SELECT 1 FROM connection_profiles WHERE is_sample = 1)");
  if (!exists) return fail(profile_store_unavailable());
  return *exists != 0;
}

}  // namespace orvane::profiles
