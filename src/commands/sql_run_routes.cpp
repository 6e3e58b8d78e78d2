// The routes of a SQL run's messages (see sql_run_routes.hpp).
#include "commands/sql_run_routes.hpp"

#include <string>
#include <utility>

#include "core/json/codec.hpp"

namespace orvane::commands {

namespace {

CommandError not_delivered(std::string message) {
  return CommandError(CommandErrorCode::sql_execution_failed, std::move(message));
}

class AppHandleRunEvents final : public connections::AppRunEvents {
 public:
  explicit AppHandleRunEvents(std::weak_ptr<app::AppHandle> app) : app_(std::move(app)) {}

  Status<> emit_run_event(connections::AppRunEvent event) override {
    const auto app = app_.lock();
    if (!app) return fail(not_delivered("The application is closing; the SQL results were not shown."));
    // Without a window nobody could acknowledge the batches: the run must
    // hear that its output did not arrive rather than wait for ever.
    if (!app->main_window()) return fail(not_delivered("No window is open; the SQL results were not shown."));
    const std::string_view name = connections::app_run_event_name(event.kind);
    const Json payload =
        std::visit([](const auto& record) -> Json { return json::to_value(record); }, event.record);
    app->emit(name, payload);
    return ok();
  }

 private:
  std::weak_ptr<app::AppHandle> app_;
};

class ChannelRunEvents final : public connections::RunChannel {
 public:
  explicit ChannelRunEvents(Channel channel) : channel_(std::move(channel)) {}

  Status<> send_json(std::string compact_json) override {
    if (!channel_.send_text(compact_json)) {
      return fail(not_delivered("The SQL result channel is closed; the results could not be delivered."));
    }
    return ok();
  }

 private:
  Channel channel_;
};

}  // namespace

std::shared_ptr<connections::AppRunEvents> app_run_events(app::AppHandle& app) {
  return std::make_shared<AppHandleRunEvents>(app.weak_from_this());
}

std::shared_ptr<connections::RunChannel> run_channel(Channel channel) {
  return std::make_shared<ChannelRunEvents>(std::move(channel));
}

connections::SqlRunEvents sql_run_events(app::AppHandle& app, std::optional<Channel> channel) {
  if (channel) return connections::SqlRunEvents::channel(run_channel(std::move(*channel)));
  return connections::SqlRunEvents::app(app_run_events(app));
}

}  // namespace orvane::commands
