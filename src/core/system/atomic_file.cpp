// Temporary file, fsync, rename, fsync of the folder.
#include "core/system/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvane::system {
namespace {

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

Status<std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
  mode_t mode = 0600;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

  // A unique name, so two saves at the same moment never share a temporary.
  std::string pattern = target.string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) return fail(error_text(errno));
  const std::string temporary(name.data());
  auto abandon = [&](int error) -> Status<std::string> {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return fail(error_text(error));
  };

  if (::fchmod(descriptor, mode) != 0) return abandon(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t count = ::write(descriptor, content.data() + written, content.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(descriptor) != 0) return abandon(errno);
  if (::close(descriptor) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(error_text(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(error_text(error));
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  int folder_descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_descriptor >= 0) {
    // The rename is done; a folder that cannot be flushed still holds the
    // new file.
    ::fsync(folder_descriptor);
    ::close(folder_descriptor);
  }
  return ok();
}

}  // namespace orvane::system
