// Home-folder expansion of SSH-style paths.
#include "core/ssh_tunnel/ssh_config.hpp"

#include "core/text/unicode.hpp"

namespace orvane::ssh_config {

std::string expand_home(std::string_view path, std::string_view home) {
  const std::string home_text = text::to_utf8_lossy(home);
  if (path.size() >= 2 && path[0] == '~' && (path[1] == '/' || path[1] == '\\')) {
    std::string expanded = home_text;
    expanded += '/';
    expanded.append(path.substr(2));
    return expanded;
  }
  if (path == "~") return home_text;

  std::string expanded;
  expanded.reserve(path.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t found = path.find("%d", start);
    if (found == std::string_view::npos) break;
    expanded.append(path.substr(start, found - start));
    expanded += home_text;
    start = found + 2;
  }
  expanded.append(path.substr(start));
  return expanded;
}

}  // namespace orvane::ssh_config
