// Fixtures shared by the unit tests of the local profile store: a temporary
// folder that is removed with everything in it, store keys made from a seed
// (so two tests never share one by accident), opening a store with the full
// integrity check, and reading query results back as text for comparison.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"
#include "core/secret/secret.hpp"
#include "core/sqlite/connection.hpp"

namespace orvane::profiles::test_support {

// A fresh folder under /tmp, removed with its contents at the end of scope.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/orvane-store-XXXXXX";
    const char* made = ::mkdtemp(name);
    if (made == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = made;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path operator/(const char* name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }
  // Where the application keeps its store, inside this folder.
  std::filesystem::path store() const { return path_ / kStoreFileName; }

  // The names of the entries directly inside the folder.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) found.insert(entry.path().filename().string());
    return found;
  }

 private:
  std::filesystem::path path_;
};

// A store key whose bytes count up from the seed.
inline Secret test_key(std::uint8_t seed = 0) {
  Secret key(kStoreKeySize);
  for (std::size_t byte_idx = 0; byte_idx < key.size(); ++byte_idx) {
    key.data()[byte_idx] = static_cast<std::uint8_t>(seed + byte_idx);
  }
  return key;
}

// Opens with the full integrity check; a failure is reported to the test and
// gives nullptr.
inline std::unique_ptr<ProfileStore> open_verified_store(const std::filesystem::path& path, const Secret& key,
                                                         bool existed) {
  auto store = ProfileStore::open_verified(path, key, existed);
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().message());
  return store.ok() ? std::move(*store) : nullptr;
}

// Every row of a query, each row's columns joined by "|" and NULL spelt out.
inline std::vector<std::string> rows(sqlite::Connection& connection, const std::string& sql) {
  std::vector<std::string> result;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.ok()) << sql;
  if (!statement.ok()) return result;
  while (true) {
    auto row = statement->step();
    EXPECT_TRUE(row.ok()) << sql;
    if (!row.ok() || !*row) break;
    std::string line;
    for (int column = 0; column < statement->column_count(); ++column) {
      if (column > 0) line += "|";
      line += statement->column_is_null(column) ? "NULL" : std::string(statement->column_text_view(column));
    }
    result.push_back(line);
  }
  return result;
}

// The same, read through the store's lock.
inline std::vector<std::string> rows(ProfileStore& store, const std::string& sql) {
  auto guard = store.lock();
  EXPECT_TRUE(guard.ok());
  if (!guard.ok()) return {};
  return rows(guard->connection(), sql);
}

}  // namespace orvane::profiles::test_support
