// The bootstrap key file: read, create (new file only, flushed to disk with
// its folder) and remove.
#include "core/profiles/bootstrap_key_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/profiles/store_files.hpp"

namespace orvane::profiles {
namespace {

CommandError bootstrap_failure() {
  return {CommandErrorCode::secure_storage_activation_failed,
          "Orvane could not secure saved connections in the system keychain."};
}

// Closes a descriptor on every exit path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  // Closes now and reports whether the close succeeded (a failed close can
  // mean the data never reached the disk).
  bool close() {
    if (descriptor_ < 0) return true;
    int result = ::close(descriptor_);
    descriptor_ = -1;
    return result == 0;
  }

 private:
  int descriptor_;
};

bool write_all(int descriptor, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads until `size` bytes or the end of the file; -1 on a read error.
ssize_t read_up_to(int descriptor, std::uint8_t* data, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    ssize_t got = ::read(descriptor, data + total, size - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

// Makes a new or removed directory entry durable.
bool sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!descriptor.valid()) return false;
  return ::fsync(descriptor.get()) == 0;
}

}  // namespace

Result<std::optional<Secret>> FileBootstrapKeyStore::read(const std::filesystem::path& path) {
  FileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!descriptor.valid()) {
    if (errno == ENOENT) return std::optional<Secret>();
    return fail(bootstrap_failure());
  }
  struct stat info {};
  if (::fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(bootstrap_failure());

  // One byte more than the format allows, so a longer file is noticed.
  std::array<std::uint8_t, kFileSize + 1> image{};
  ssize_t size = read_up_to(descriptor.get(), image.data(), image.size());
  bool readable = size == static_cast<ssize_t>(kFileSize) && image[0] == kFormatVersion;
  std::optional<Secret> key;
  if (readable) key = Secret::from_bytes(std::span<const std::uint8_t>(image).subspan(1, kStoreKeySize));
  secure_wipe(image.data(), image.size());
  if (!readable) return fail(bootstrap_failure());
  return key;
}

Status<> FileBootstrapKeyStore::create(const std::filesystem::path& path, const Secret& key) {
  if (key.size() != kStoreKeySize) return fail(bootstrap_failure());

  FileDescriptor descriptor(::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600));
  if (!descriptor.valid()) return fail(bootstrap_failure());

  std::array<std::uint8_t, kFileSize> image{};
  image[0] = kFormatVersion;
  std::copy(key.bytes().begin(), key.bytes().end(), image.begin() + 1);
  // The mode given to open() is narrowed by the umask; the file must end up
  // exactly owner read/write.
  bool written = ::fchmod(descriptor.get(), 0600) == 0 &&
                 write_all(descriptor.get(), image.data(), image.size()) &&
                 ::fsync(descriptor.get()) == 0;
  secure_wipe(image.data(), image.size());
  written = descriptor.close() && written;
  if (written) written = sync_folder(path);
  if (!written) {
    // Never leave a partial key file behind: the next start would take it
    // for a damaged one.
    ::unlink(path.c_str());
    sync_folder(path);
    return fail(bootstrap_failure());
  }
  return ok();
}

Status<> FileBootstrapKeyStore::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(bootstrap_failure());
  // The removal already happened; a folder that cannot be flushed does not
  // undo it.
  sync_folder(path);
  return ok();
}

}  // namespace orvane::profiles
