// Holders of the store key before it is moved into the desktop's secret
// store: the BootstrapKeyStore interface and its one implementation, the
// bootstrap key file beside the store.
//
// Bootstrap key file layout (exactly 33 bytes; anything else is unreadable):
//
//   OFFSET SIZE DESCRIPTION
//        0    1 format version, always 1
//        1   32 the store key, raw bytes
//
// The file is only ever created as a new file, owner read/write only, and is
// durable (file and folder flushed) before the store that depends on it is
// created: a store must never exist whose key was not safely written first.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::profiles {

class BootstrapKeyStore {
 public:
  virtual ~BootstrapKeyStore() = default;
  // The 32-byte key in the file; no value when the file does not exist.
  virtual Result<std::optional<Secret>> read(const std::filesystem::path& path) = 0;
  // Writes the key into a new file; an existing file is never replaced.
  virtual Status<> create(const std::filesystem::path& path, const Secret& key) = 0;
  // Deletes the file; a missing file is a failure.
  virtual Status<> remove(const std::filesystem::path& path) = 0;
};

// Every failure is secure_storage_activation_failed "Orvane could not secure
// saved connections in the system keychain.".
class FileBootstrapKeyStore final : public BootstrapKeyStore {
 public:
  // Format version byte and the file's total size.
  static constexpr std::uint8_t kFormatVersion = 1;
  static constexpr std::size_t kFileSize = 33;

  Result<std::optional<Secret>> read(const std::filesystem::path& path) override;
  Status<> create(const std::filesystem::path& path, const Secret& key) override;
  Status<> remove(const std::filesystem::path& path) override;
};

}  // namespace orvane::profiles
