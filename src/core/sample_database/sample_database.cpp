// Building the sample database file: the partial file, the scripts, the
// final sync and the rename into place.
#include "core/sample_database/sample_database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "core/sqlite/connection.hpp"

namespace orvane::sample_database {
namespace fs = std::filesystem;

std::mutex GENERATION;

namespace {

// fsync of a file or folder by path; false when it cannot be opened or
// synced.
bool sync_path(const fs::path& path, int flags) {
  int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) return false;
  bool synced = ::fsync(descriptor) == 0;
  bool closed = ::close(descriptor) == 0;
  return synced && closed;
}

// Steps 3 to 8 of a build: everything that writes the partial file and moves
// it into place. False on the first failure; the caller removes the partial
// file.
bool build_into_place(const fs::path& path, const fs::path& partial, const BuildInputs& inputs) {
  auto connection = sqlite::Connection::open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!connection) return false;
  if (!connection->exec(kBuildSettings)) return false;
  if (!connection->exec(build_batch(inputs))) return false;
  if (!connection->exec("ANALYZE; VACUUM;")) return false;
  if (!connection->close_checked()) return false;

  // Journaling and syncing were off while the file was written: its pages
  // reach the disk here, before the name says the file is complete.
  if (!sync_path(partial, O_RDONLY)) return false;
  std::error_code renamed;
  fs::rename(partial, path, renamed);
  if (renamed) return false;
  // The rename itself lives in the folder. If this sync fails the file is
  // complete all the same, so the build stands.
  sync_path(path.parent_path(), O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace

CommandError sample_unavailable() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not prepare the sample database."};
}

fs::path partial_path(const fs::path& path) {
  fs::path partial = path;
  partial.replace_extension("db.partial");
  return partial;
}

std::string build_batch(const BuildInputs& inputs) {
  std::string batch;
  batch.reserve(inputs.schema_script.size() + inputs.seed_script.size() + inputs.triggers_script.size() + 256);
  if (inputs.generation_time) {
    // The seed script keeps a clock it finds already set.
    batch += "CREATE TEMP TABLE seed_clock (now_epoch INTEGER NOT NULL);\n";
    batch += "INSERT INTO seed_clock (now_epoch) VALUES (" + std::to_string(*inputs.generation_time) + ");\n";
  }
  batch += "BEGIN;\n";
  batch += inputs.schema_script;
  batch += "\n";
  batch += inputs.seed_script;
  batch += "\n";
  batch += inputs.triggers_script;
  batch += "\nCOMMIT;\n";
  return batch;
}

Status<> ensure_sample_file(const fs::path& path) { return ensure_sample_file(path, BuildInputs{}); }

Status<> ensure_sample_file(const fs::path& path, const BuildInputs& inputs) {
  std::lock_guard generation(GENERATION);

  std::error_code probe;
  if (fs::is_regular_file(path, probe)) return ok();

  fs::path folder = path.parent_path();
  if (folder.empty() || path.filename().empty()) return fail(sample_unavailable());
  std::error_code created;
  fs::create_directories(folder, created);
  if (created) return fail(sample_unavailable());

  fs::path partial = partial_path(path);
  std::error_code ignored;
  fs::remove(partial, ignored);

  if (!build_into_place(path, partial, inputs)) {
    fs::remove(partial, ignored);
    return fail(sample_unavailable());
  }
  return ok();
}

}  // namespace orvane::sample_database
