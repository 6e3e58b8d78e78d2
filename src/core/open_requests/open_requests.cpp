// The pending queue, launch arguments to paths, and paths to requests.
//
// request_for_path is a first form: SQL files are read as UTF-8 text (file
// names are not yet checked by the SQL library's rules, other encodings are
// not decoded), and data files of other engines are not recognised yet.
#include "core/open_requests/open_requests.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text/unicode.hpp"

namespace orvane::open_requests {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t kMaxSqlFileBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxSqlTextBytes = 2 * 1024 * 1024;
constexpr std::size_t kHeadBytes = 65536;
constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);

std::string path_text(const fs::path& path) { return text::to_utf8_lossy(path.native()); }

std::optional<std::string> file_name(const fs::path& path) {
  auto name = path.filename();
  if (name.empty()) return std::nullopt;
  return path_text(name);
}

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The resolved regular file, or nothing.
std::optional<fs::path> resolve_regular_file(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return resolved;
}

std::optional<std::string> read_file(const fs::path& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(limit, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(limit));
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

OpenRequest sqlite_database(const fs::path& resolved) {
  OpenRequest request = OpenRequest::object();
  request["kind"] = "sqliteDatabase";
  request["path"] = path_text(resolved);
  return request;
}

OpenRequest sql_file_request(const fs::path& path, const std::optional<std::string>& name) {
  auto resolved = resolve_regular_file(path);
  if (!resolved || !resolved->has_parent_path()) return rejection("unreadable-file", name);
  std::error_code error;
  auto size = fs::file_size(*resolved, error);
  if (error) return rejection("unreadable-file", name);
  if (size > kMaxSqlFileBytes) return rejection("file-too-large", name);
  const std::string resolved_name = resolved->filename().native();
  if (!text::is_valid_utf8(resolved_name)) return rejection("unreadable-file", name);
  auto bytes = read_file(*resolved, kMaxSqlFileBytes + 1);
  if (!bytes) return rejection("unreadable-file", name);
  std::string_view content = *bytes;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (!text::is_valid_utf8(content) || content.find('\0') != std::string_view::npos)
    return rejection("not-text-file", name);
  if (content.size() > kMaxSqlTextBytes) return rejection("file-too-large", name);
  OpenRequest request = OpenRequest::object();
  request["kind"] = "sqlFile";
  request["fileName"] = resolved_name;
  request["directoryPath"] = path_text(resolved->parent_path());
  request["content"] = std::string(content);
  return request;
}

}  // namespace

OpenRequest rejection(std::string_view reason, const std::optional<std::string>& name) {
  OpenRequest request = OpenRequest::object();
  request["kind"] = "rejected";
  request["reason"] = std::string(reason);
  request["name"] = name ? OpenRequest(*name) : OpenRequest();
  return request;
}

std::vector<OpenRequest> OpenRequestState::accept(std::vector<OpenRequest> batch) {
  std::lock_guard lock(mutex_);
  if (ready_) return batch;
  for (auto& request : batch) {
    if (pending_.size() >= kMaxPending) break;
    if (std::find(pending_.begin(), pending_.end(), request) != pending_.end()) continue;
    pending_.push_back(std::move(request));
  }
  return {};
}

std::vector<OpenRequest> OpenRequestState::take_pending() {
  std::lock_guard lock(mutex_);
  ready_ = true;
  std::vector<OpenRequest> taken;
  taken.swap(pending_);
  return taken;
}

std::optional<fs::path> file_url_to_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || text::ascii_lower(url.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // The query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && text::ascii_lower(host) != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  std::string decoded;
  for (std::size_t index = 0; index < encoded.size(); ++index) {
    char ch = encoded[index];
    if (ch == '%') {
      if (index + 2 >= encoded.size()) return std::nullopt;
      int high = hex_value(encoded[index + 1]);
      int low = hex_value(encoded[index + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      ch = static_cast<char>(high * 16 + low);
      index += 2;
    }
    // A path holds no NUL byte.
    if (ch == '\0') return std::nullopt;
    decoded.push_back(ch);
  }
  return fs::path(decoded);
}

std::vector<fs::path> paths_from_args(const std::vector<std::string>& arguments, const fs::path& working_directory) {
  std::vector<fs::path> paths;
  for (const auto& argument : arguments) {
    std::string_view text = trim(argument);
    if (text.empty() || text.front() == '-') continue;
    if (text.size() >= 7 && text::ascii_lower(text.substr(0, 7)) == "file://") {
      if (auto path = file_url_to_path(text)) paths.push_back(std::move(*path));
      continue;
    }
    if (text.find("://") != std::string_view::npos) continue;
    fs::path path{std::string(text)};
    paths.push_back(path.is_absolute() ? path : working_directory / path);
  }
  return paths;
}

OpenRequest request_for_path(const fs::path& path) {
  const auto name = file_name(path);
  const std::string extension_bytes = path.extension().native();
  std::string extension;
  if (text::is_valid_utf8(extension_bytes) && extension_bytes.size() > 1)
    extension = text::ascii_lower(std::string_view(extension_bytes).substr(1));

  if (extension == "sql") return sql_file_request(path, name);
  if (extension == "db" || extension == "sqlite" || extension == "sqlite3") {
    auto resolved = resolve_regular_file(path);
    if (!resolved) return rejection("unreadable-file", name);
    return sqlite_database(*resolved);
  }
  auto resolved = resolve_regular_file(path);
  if (!resolved) return rejection("unsupported-file", name);
  auto head = read_file(*resolved, kHeadBytes);
  if (!head) return rejection("unsupported-file", name);
  if (std::string_view(*head).starts_with(kSqliteHeader)) return sqlite_database(*resolved);
  return rejection("unsupported-file", name);
}

std::vector<OpenRequest> requests_for_paths(const std::vector<fs::path>& paths) {
  if (paths.size() > kMaxPathsPerBatch) return {rejection("too-many-files", std::nullopt)};
  std::vector<OpenRequest> batch;
  batch.reserve(paths.size());
  for (const auto& path : paths) batch.push_back(request_for_path(path));
  return batch;
}

}  // namespace orvane::open_requests
