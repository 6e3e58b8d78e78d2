// Replacing a small file whole: the new content goes to a temporary file
// beside the target (same mode as the file it replaces, else owner-only),
// is flushed to disk, renamed over the target, and the folder is flushed.
// A reader sees the old file or the new one, never a part of either, and a
// crash leaves at most a stray temporary file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvane::system {

// Fails with the file system's error text.
Status<std::string> replace_file(const std::filesystem::path& target, std::string_view content);

}  // namespace orvane::system
