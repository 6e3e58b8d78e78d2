// Names of the local store's files inside the application data folder.
#pragma once

#include <cstddef>

namespace orvane::profiles {

// The encrypted local store (SQLCipher). SQLite keeps its side files next to
// it under this name followed by "-wal", "-shm" and "-journal".
inline constexpr const char* kStoreFileName = "orvane-metadata.sqlite3";
// The store key before it is moved into the desktop's secret store.
inline constexpr const char* kBootstrapKeyFileName = "metadata.bootstrap";

// The store key is always exactly this many bytes.
inline constexpr std::size_t kStoreKeySize = 32;

}  // namespace orvane::profiles
