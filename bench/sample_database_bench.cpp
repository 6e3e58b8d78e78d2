// The sample database build, timed two ways in one run: our build through
// sample_database::ensure_sample_file (SQLCipher, in process, the file synced
// and renamed into place) and the sqlite3 command-line shell running the same
// settings, scripts, ANALYZE and VACUUM. Reported: our time per build (the
// benchmark's own time), the shell's ("shell_ms") and their ratio
// ("ours_per_shell"), and whether both files hold the same rows in every
// table ("same_rows", 1 or 0: the scripts must not depend on the SQLite
// version). Without a sqlite3 on the PATH (Debian package sqlite3) only our
// time is reported.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sqlite3.h>

#include "core/sample_database/sample_database.hpp"
#include "core/sqlite/connection.hpp"

namespace {

namespace fs = std::filesystem;
namespace sample = orvane::sample_database;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether every table of `ours` holds exactly the rows of the same table in
// `theirs` (both directions of EXCEPT empty, equal counts).
bool same_rows(const fs::path& ours, const fs::path& theirs) {
  auto connection = orvane::sqlite::Connection::open(ours, SQLITE_OPEN_READONLY);
  if (!connection) return false;
  auto attach = connection->prepare("ATTACH ?1 AS theirs");
  if (!attach || !attach->bind_all(theirs.string()) || !attach->run()) return false;
  auto tables = connection->prepare(
      "SELECT name FROM main.sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_stat%'");
  if (!tables) return false;
  while (true) {
    auto row = tables->step();
    if (!row) return false;
    if (!*row) return true;
    std::string table = "\"" + std::string(tables->column_text_view(0)) + "\"";
    auto differences = connection->query_int64(
        "SELECT (SELECT count(*) FROM (SELECT * FROM main." + table + " EXCEPT SELECT * FROM theirs." + table +
        ")) + (SELECT count(*) FROM (SELECT * FROM theirs." + table + " EXCEPT SELECT * FROM main." + table +
        ")) + abs((SELECT count(*) FROM main." + table + ") - (SELECT count(*) FROM theirs." + table + "))");
    if (!differences || *differences != 0) return false;
  }
}

void BM_SampleDatabaseBuild(benchmark::State& state) {
  char name[] = "/tmp/orvane-sample-bench-XXXXXX";
  if (::mkdtemp(name) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fs::path folder = name;
  fs::path ours = folder / "ours" / "orvane-sample.db";
  fs::path theirs = folder / "shell.db";
  fs::path script = folder / "build.sql";

  sample::BuildInputs inputs;
  inputs.generation_time = 1791793800;
  std::ofstream(script) << sample::kBuildSettings << sample::build_batch(inputs) << "ANALYZE;\nVACUUM;\n";
  bool have_shell = std::system("command -v sqlite3 >/dev/null 2>&1") == 0;
  std::string shell_command = "sqlite3 -bail '" + theirs.string() + "' < '" + script.string() + "' > /dev/null";

  double ours_total = 0;
  double shell_total = 0;
  for (auto _ : state) {
    fs::remove(ours);
    auto start = std::chrono::steady_clock::now();
    auto built = sample::ensure_sample_file(ours, inputs);
    double elapsed = seconds_since(start);
    if (!built) {
      state.SkipWithError("the build failed");
      break;
    }
    state.SetIterationTime(elapsed);
    ours_total += elapsed;

    if (have_shell) {
      fs::remove(theirs);
      start = std::chrono::steady_clock::now();
      if (std::system(shell_command.c_str()) != 0) {
        state.SkipWithError("the sqlite3 shell failed on the scripts");
        break;
      }
      shell_total += seconds_since(start);
    }
  }
  if (have_shell && shell_total > 0) {
    state.counters["same_rows"] = same_rows(ours, theirs) ? 1 : 0;
    state.counters["shell_ms"] = 1000 * shell_total / static_cast<double>(state.iterations());
    state.counters["ours_per_shell"] = ours_total / shell_total;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_SampleDatabaseBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
