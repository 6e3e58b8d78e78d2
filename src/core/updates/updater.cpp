// Update check, download and install (see the header).
#include "core/updates/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/json/codec.hpp"
#include "core/updates/signature.hpp"

namespace orvane::updates {
namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

bool read_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version version;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    std::size_t start = 0;
    while (true) {
      std::size_t dot = pre.find('.', start);
      std::string_view part = pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (part.empty()) return std::nullopt;
      version.pre.emplace_back(part);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (int index = 0; index < 3; ++index) {
    std::size_t dot = core.find('.', start);
    if ((index < 2) == (dot == std::string_view::npos)) return std::nullopt;
    std::string_view part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!read_number(part, *fields[index])) return std::nullopt;
    start = dot + 1;
  }
  return version;
}

int compare_identifiers(const std::string& left, const std::string& right) {
  std::uint64_t left_number = 0, right_number = 0;
  bool left_numeric = read_number(left, left_number);
  bool right_numeric = read_number(right, right_number);
  if (left_numeric && right_numeric) return left_number < right_number ? -1 : left_number > right_number ? 1 : 0;
  if (left_numeric != right_numeric) return left_numeric ? -1 : 1;
  return left < right ? -1 : left > right ? 1 : 0;
}

std::string fill_placeholders(std::string text, const UpdaterConfig& config, const std::string& target) {
  auto replace = [&text](std::string_view key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  };
  replace("{{current_version}}", config.current_version);
  replace("{{target}}", target);
  replace("{{arch}}", config.arch);
  return text;
}

std::optional<std::string> string_member(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<std::optional<UpdateHandle>, std::string> read_manifest(const nlohmann::ordered_json& manifest,
                                                               const UpdaterConfig& config,
                                                               const CheckOptions& options,
                                                               const std::string& target) {
  auto version = string_member(manifest, "version");
  if (!version || !parse_version(*version))
    return fail(std::string("The update manifest has no valid \"version\"."));
  auto order = compare_versions(*version, config.current_version);
  if (!order) return fail(std::string("The running version could not be compared with the update's."));
  bool wanted = options.allow_downgrades ? *order != 0 : *order > 0;
  if (!wanted) return std::optional<UpdateHandle>{};

  const nlohmann::ordered_json* entry = &manifest;
  if (manifest.contains("platforms")) {
    std::string key = target + "-" + config.arch;
    const auto& platforms = manifest["platforms"];
    if (!platforms.is_object() || !platforms.contains(key))
      return fail(fmt::format("The update manifest has no package for {}.", key));
    entry = &platforms[key];
  }
  auto url = string_member(*entry, "url");
  auto signature = string_member(*entry, "signature");
  if (!url || !signature) return fail(std::string("The update manifest has no package address or signature."));
  if (!url->starts_with("https://")) return fail(std::string("The update package address is not an https address."));

  UpdateHandle handle;
  handle.current_version = config.current_version;
  handle.version = *version;
  handle.date = string_member(manifest, "pub_date");
  handle.body = string_member(manifest, "notes");
  handle.raw_json = manifest;
  handle.download_url = *url;
  handle.signature = *signature;
  handle.target = target;
  handle.headers = options.headers;
  handle.proxy = options.proxy;
  handle.timeout_ms = options.timeout_ms;
  return std::optional<UpdateHandle>(std::move(handle));
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
  return false;
}

Status<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return ok();
}

// Replaces the AppImage file: temporary file beside it with the same mode,
// fsync, rename over it, fsync the folder.
Status<std::string> replace_appimage(const std::filesystem::path& target, std::string_view package) {
  auto failed = [](std::string_view what) {
    return fail(fmt::format("Orvane could not install the update: {}", what));
  };
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0 || !S_ISREG(current.st_mode))
    return failed("the running AppImage file was not found.");
  std::filesystem::path folder = target.parent_path();
  std::string temp_template = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temp_template.data());
  if (fd < 0) return failed(std::strerror(errno));
  std::filesystem::path temp = temp_template;
  auto cleanup = [&](std::string_view what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failed(what);
  };
  if (::fchmod(fd, current.st_mode & 07777) != 0) return cleanup(std::strerror(errno));
  if (auto wrote = write_all(fd, package); !wrote) return cleanup(wrote.error());
  if (::fsync(fd) != 0) return cleanup(std::strerror(errno));
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return failed(std::strerror(errno));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return failed(reason);
  }
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace

std::optional<int> compare_versions(std::string_view left, std::string_view right) {
  auto a = parse_version(left);
  auto b = parse_version(right);
  if (!a || !b) return std::nullopt;
  auto three = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (three(*a) != three(*b)) return three(*a) < three(*b) ? -1 : 1;
  // A pre-release sorts before its release.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() == b->pre.empty() ? 0 : (a->pre.empty() ? 1 : -1);
  for (std::size_t index = 0; index < a->pre.size() && index < b->pre.size(); ++index)
    if (int order = compare_identifiers(a->pre[index], b->pre[index]); order != 0) return order;
  return a->pre.size() == b->pre.size() ? 0 : (a->pre.size() < b->pre.size() ? -1 : 1);
}

Result<std::optional<UpdateHandle>, std::string> check_for_update(const UpdaterConfig& config,
                                                                  const CheckOptions& options) {
  if (config.endpoints.empty()) return fail(std::string("The updater has no endpoint."));
  std::string target = options.target.value_or(config.target);
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    HttpRequest request;
    request.url = fill_placeholders(endpoint, config, target);
    request.headers = options.headers;
    if (!has_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/json");
    request.proxy = options.proxy;
    request.limits = HttpLimits{};
    request.limits.max_body_bytes = 1u << 20;
    if (options.timeout_ms) request.limits.total = std::chrono::milliseconds(*options.timeout_ms);
    request.should_stop = options.should_stop;
    std::string body;
    auto sent = http_get(request, [&](std::string_view chunk, std::optional<std::uint64_t>) {
      body.append(chunk);
      return true;
    });
    if (!sent) {
      last_error = sent.error().message;
      continue;
    }
    if (body.empty()) return std::optional<UpdateHandle>{};  // 204: nothing newer
    // json::parse limits the nesting: the manifest is written out again to
    // the front end ("rawJson"), and writing recurses once per level.
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) {
      last_error = fmt::format("The update manifest from {} is not a JSON object.", request.url);
      continue;
    }
    return read_manifest(*parsed, config, options, target);
  }
  return fail(std::move(last_error));
}

HttpLimits package_download_limits() {
  HttpLimits limits;
  limits.connect = std::chrono::seconds(30);
  limits.total = std::chrono::hours(1);
  limits.stall = std::chrono::seconds(60);
  limits.max_body_bytes = std::uint64_t{512} << 20;
  return limits;
}

Result<std::string, std::string> download_update(const UpdateHandle& update, std::string_view public_key,
                                                 const DownloadEvents& events, const HttpLimits& limits) {
  HttpRequest request;
  request.url = update.download_url;
  request.headers = update.headers;
  if (!has_header(request.headers, "Accept")) request.headers.emplace_back("Accept", "application/octet-stream");
  // The handle's proxy for every request, or none at all.
  request.proxy = update.proxy.value_or("");
  request.limits = limits;
  if (update.timeout_ms) request.limits.total = std::chrono::milliseconds(*update.timeout_ms);
  request.should_stop = events.should_stop;

  std::string package;
  bool started = false;
  auto sent = http_get(request, [&](std::string_view chunk, std::optional<std::uint64_t> content_length) {
    if (!started) {
      started = true;
      if (events.started) events.started(content_length);
    }
    if (events.progress) events.progress(chunk.size());
    package.append(chunk);
    return true;
  });
  if (!sent) {
    const auto& failure = sent.error();
    if (failure.kind == HttpFailure::Kind::status)
      return fail(fmt::format("`Download request failed with status: {}`", status_text(failure.status)));
    return fail(failure.message);
  }
  if (events.finished) events.finished();
  if (auto verified = verify_update_signature(package, update.signature, public_key); !verified)
    return fail(std::move(verified).error());
  return package;
}

Status<std::string> install_update(const UpdateHandle&, std::string_view package) {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage == nullptr || *appimage == '\0')
    return fail(std::string(
        "This copy of Orvane cannot update itself: it was not started from an AppImage. "
        "Install the new version with the package manager or installer it came from."));
  if (package.size() < 4 || package.substr(0, 4) != std::string_view("\x7f" "ELF", 4))
    return fail(std::string("The update package is not an AppImage."));
  return replace_appimage(std::filesystem::path(appimage), package);
}

}  // namespace orvane::updates
