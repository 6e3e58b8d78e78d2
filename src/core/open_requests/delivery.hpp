// Handing open requests to the running application: queued while the page
// is not ready, else emitted to the main window as "open-request" with the
// window brought forward.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "core/open_requests/open_requests.hpp"

namespace orvane::open_requests {

// Dropped when OpenRequestState is not registered.
void deliver(app::AppHandle& app, std::vector<OpenRequest> batch);

// The body of `take_pending_open_requests`: marks the page ready and takes
// the queue; empty when the state is not registered.
std::vector<OpenRequest> take_pending(app::AppHandle& app);

// Launch arguments (program path removed, valid UTF-8 only) to requests,
// delivered; nothing when no argument names a file. Reads the files
// synchronously.
void receive_args(app::AppHandle& app, const std::vector<std::string>& arguments,
                  const std::filesystem::path& working_directory);

}  // namespace orvane::open_requests
