// Delivery of open requests to the page.
#include "core/open_requests/delivery.hpp"

#include "app/window_reveal.hpp"

namespace orvane::open_requests {

void deliver(app::AppHandle& app, std::vector<OpenRequest> batch) {
  auto state = app.try_state<OpenRequestState>();
  if (!state) return;
  auto now = state->accept(std::move(batch));
  if (now.empty()) return;
  app.emit("open-request", OpenRequest(std::move(now)));
  app::focus_main_window(app);
}

std::vector<OpenRequest> take_pending(app::AppHandle& app) {
  auto state = app.try_state<OpenRequestState>();
  if (!state) return {};
  return state->take_pending();
}

void receive_args(app::AppHandle& app, const std::vector<std::string>& arguments,
                  const std::filesystem::path& working_directory) {
  auto paths = paths_from_args(arguments, working_directory);
  if (paths.empty()) return;
  deliver(app, requests_for_paths(paths));
}

}  // namespace orvane::open_requests
