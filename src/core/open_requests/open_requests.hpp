// Open requests: files (and, later, links and agent hand-offs) that the front
// end is asked to open. They come from the command line at start-up, from a
// second launch's hand-over and from files dropped on the window.
//
// Until the page has taken its pending requests (take_pending, the command
// `take_pending_open_requests`) they wait in a queue of at most 32, without
// duplicates; from then on each batch is emitted to the main window as
// "open-request" and the window comes forward.
//
//   NOT READY --take_pending--> READY (for the rest of the run)
//   NOT READY: accept queues (drops beyond 32 and duplicates), emits nothing
//   READY:     accept hands the batch back to be emitted at once
//
// An OpenRequest is its JSON object: "kind" ("sqlFile", "sqliteDatabase",
// "duckdbFile", "connectUrl", "proposal", "agentSql", "rejected") and the
// fields of that kind, in that kind's order; two requests are equal when
// their objects are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/types.hpp"

namespace orvane::open_requests {

using OpenRequest = json::Value;

inline constexpr std::size_t kMaxPathsPerBatch = 20;
inline constexpr std::size_t kMaxPending = 32;

// {"kind": "rejected", "reason": reason, "name": name or null}
OpenRequest rejection(std::string_view reason, const std::optional<std::string>& name);

// Managed state: the pending queue and whether the page is ready for events.
class OpenRequestState {
 public:
  // Queues the batch while the page is not ready and gives nothing back;
  // once it is ready, gives the batch back unchanged to be emitted.
  std::vector<OpenRequest> accept(std::vector<OpenRequest> batch);
  // Marks the page ready and takes the queue, oldest first.
  std::vector<OpenRequest> take_pending();

 private:
  std::mutex mutex_;
  bool ready_ = false;
  std::vector<OpenRequest> pending_;
};

// The file paths among launch arguments, in order: options ("-..."), blanks,
// links of other schemes and file URLs that name no local file are skipped;
// relative paths are joined to `working_directory`. Nothing is checked on
// disk.
std::vector<std::filesystem::path> paths_from_args(const std::vector<std::string>& arguments,
                                                   const std::filesystem::path& working_directory);

// The local path a "file://" URL names (host empty or "localhost",
// percent-escapes decoded); nothing for anything else.
std::optional<std::filesystem::path> file_url_to_path(std::string_view url);

// The request for one file, decided from the file itself; never fails.
// Blocking file work.
OpenRequest request_for_path(const std::filesystem::path& path);

// The batch for a list of paths: more than 20 give the single
// "too-many-files" rejection without looking at any of them.
std::vector<OpenRequest> requests_for_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace orvane::open_requests
