// The sample SQLite database behind the sample connection: a fictional
// specialty-coffee business, generated on the user's machine when its file is
// missing (ensure_sample_file).
//
// The file is built under a partial name beside the target and moved into
// place only when it is complete:
//
//   MISSING --ensure_sample_file--> BUILDING ("orvane-sample.db.partial")
//   BUILDING --scripts ran, closed, synced--> rename --> PRESENT
//   BUILDING --any failure--> partial removed --> MISSING (error returned)
//   PRESENT --ensure_sample_file--> PRESENT (nothing done)
//
// A partial file left by a crash is removed before the next build. The
// process-wide GENERATION mutex serialises builds, so a second caller waits
// and then finds the finished file.
//
// The file is plain SQLite (no key) written through our SQLCipher build. Its
// rows are the same on every machine; only the times move with the
// generation time (see seed.sql).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sample_database/scripts.hpp"

namespace orvane::sample_database {

// Held for the whole of ensure_sample_file.
extern std::mutex GENERATION;

// PRAGMA application_id of the sample file: "ORVN" read as a big-endian
// 32-bit number.
inline constexpr std::int64_t kApplicationId = 1330796110;

// Writes the sample database at `path` unless a regular file is already
// there. Any failure is connection_unavailable "Orvane could not prepare the
// sample database.", and leaves nothing under `path` or the partial name.
// A build blocks for a few seconds (about 3 s here, as long as the sqlite3
// shell takes for the same scripts): never call it on the main thread or a
// runtime worker.
Status<> ensure_sample_file(const std::filesystem::path& path);

// What a build runs. Tests and the benchmark fix the generation time (so two
// builds are identical) or swap a script (to make a build fail half-way).
struct BuildInputs {
  // Unix seconds the generated times are placed around; the current time
  // when empty.
  std::optional<std::int64_t> generation_time;
  std::string_view schema_script = k_schema_script;
  std::string_view seed_script = k_seed_script;
  std::string_view triggers_script = k_triggers_script;
};
Status<> ensure_sample_file(const std::filesystem::path& path, const BuildInputs& inputs);

// The name the file is built under: the target with the extension
// "db.partial" in place of its own ("orvane-sample.db.partial").
std::filesystem::path partial_path(const std::filesystem::path& path);

// The statements of one build after the connection settings, as one text:
// "BEGIN;", the three scripts and "COMMIT;", each on its own line. The
// benchmark feeds the same text to the sqlite3 shell.
std::string build_batch(const BuildInputs& inputs);

// The connection settings of a build: no journal, no syncing (the finished
// file is synced once before it is renamed), temporary tables in memory,
// foreign keys checked.
inline constexpr std::string_view kBuildSettings =
    "PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\nPRAGMA temp_store = MEMORY;\nPRAGMA foreign_keys = ON;\n";

// connection_unavailable "Orvane could not prepare the sample database.".
CommandError sample_unavailable();

}  // namespace orvane::sample_database
