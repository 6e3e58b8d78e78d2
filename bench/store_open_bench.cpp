// Cost of opening the encrypted local store: a new store (key derivation,
// every core migration, the default organisation) and an existing, fully
// migrated one through the start-up path (key derivation, key probe, the
// migrations' tests, no integrity check). Both run on real files in a temp
// folder; the key derivation of SQLCipher 4 dominates by design.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::Secret;
using orvane::profiles::ProfileStore;

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/orvane-bench-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Secret bench_key() {
  Secret key(orvane::profiles::kStoreKeySize);
  for (std::size_t byte_idx = 0; byte_idx < key.size(); ++byte_idx) key.data()[byte_idx] = static_cast<std::uint8_t>(byte_idx);
  return key;
}

void BM_open_new_store(benchmark::State& state) {
  TempFolder folder;
  Secret key = bench_key();
  std::size_t round = 0;
  for (auto _ : state) {
    fs::path path = folder.path() / ("store-" + std::to_string(round++) + ".sqlite3");
    auto store = ProfileStore::open_verified(path, key, false);
    if (!store.ok()) {
      state.SkipWithError(store.error().message().c_str());
      break;
    }
    state.PauseTiming();
    store->reset();
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_open_new_store)->Unit(benchmark::kMillisecond);

void BM_open_existing_store(benchmark::State& state) {
  TempFolder folder;
  Secret key = bench_key();
  fs::path path = folder.path() / orvane::profiles::kStoreFileName;
  if (!ProfileStore::open_verified(path, key, false).ok()) {
    state.SkipWithError("could not create the store");
    return;
  }
  for (auto _ : state) {
    auto store = ProfileStore::open_deferring_integrity_check(path, key);
    if (!store.ok()) {
      state.SkipWithError(store.error().message().c_str());
      break;
    }
    state.PauseTiming();
    store->reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_open_existing_store)->Unit(benchmark::kMillisecond);

}  // namespace
