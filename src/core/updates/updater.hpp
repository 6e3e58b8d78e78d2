// The updater: checks the release service's manifest for a newer version,
// downloads an update package with progress, verifies it, and installs it.
//
// What the commands keep between steps is an UpdateHandle (found by the check,
// kept in the window's resource table) and the verified package bytes.
//
// Manifest (base/channels/tester/latest.json), our own format:
//
//   {"version": "1.1.0", "notes": "...", "pub_date": "2027-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 minisign>"}}}
//
// or the same with "url" and "signature" at the top level. A 204 answer means
// no update. Package addresses must be https.
//
// Installing on Linux: the only package kind that can replace itself is an
// AppImage (the AppImage runtime names the running file in $APPIMAGE). The
// verified package replaces that file through a temporary file beside it
// (fsync, rename, fsync of the folder); nothing downloaded is ever run. Any
// other kind of installation refuses with a message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/updates/http_client.hpp"

namespace orvane::updates {

struct UpdaterConfig {
  // Endpoints with the placeholders {{current_version}}, {{target}}, {{arch}}.
  std::vector<std::string> endpoints;
  // base64 of the minisign public key file.
  std::string public_key;
  std::string current_version;
  std::string target = "linux";
  std::string arch = ORVANE_ARCH;
};

// What the front end may set for a check (and so for the download).
struct CheckOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> proxy;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> target;
  bool allow_downgrades = false;
  // Not the front end's: true ends the request (see HttpRequest::should_stop).
  std::function<bool()> should_stop;
};

struct UpdateHandle {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  nlohmann::ordered_json raw_json;
  std::string download_url;
  std::string signature;
  std::string target;
  // Request settings the download repeats.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> proxy;
  std::optional<std::uint64_t> timeout_ms;
};

// Compares "major.minor.patch[-pre][+build]" versions (a leading "v" is
// allowed); none when either does not parse.
std::optional<int> compare_versions(std::string_view left, std::string_view right);

// Fetches the manifest from the first endpoint that answers. None when there
// is no newer version. Blocking.
Result<std::optional<UpdateHandle>, std::string> check_for_update(const UpdaterConfig& config,
                                                                  const CheckOptions& options);

// Progress of a download, in the order they happen: started (before the first
// chunk, with the announced length), progress (every chunk), finished (the
// whole body has been read).
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
  // True ends the download early (see HttpRequest::should_stop).
  std::function<bool()> should_stop;
};

HttpLimits package_download_limits();

// Downloads the package and verifies it against the handle's signature with
// the public key. Returns the verified bytes. Blocking.
Result<std::string, std::string> download_update(const UpdateHandle& update, std::string_view public_key,
                                                 const DownloadEvents& events,
                                                 const HttpLimits& limits = package_download_limits());

// Replaces the installed application with the verified package. Blocking.
Status<std::string> install_update(const UpdateHandle& update, std::string_view package);

}  // namespace orvane::updates
