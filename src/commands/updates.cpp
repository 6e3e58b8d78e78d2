// Application updates: download_app_update fetches and verifies the package
// of an update that the updater's check found, with progress on the caller's
// channel; install_app_update installs a downloaded package once no SQL or
// connection work runs, and leaves the application in the phase "exit
// confirmed" until the user restarts or closes it.
//
//   update handle (check) --download_app_update--> DownloadedUpdate
//   DownloadedUpdate --install_app_update ok--> closed; phase exit confirmed
//   DownloadedUpdate --install_app_update failed--> kept; phase restored
//
// Nothing downloaded runs: the package is verified against its signature
// before it is kept, and installing only puts the file in place.
#include <atomic>
#include <memory>
#include <variant>

#include "app/resource_table.hpp"
#include "app/shell_control.hpp"
#include "app/updater_service.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/updates/install_reservation.hpp"
#include "core/updates/updater.hpp"

namespace orvane::commands {

// A downloaded, verified package in the window's resource table, between
// download and install. Closing it frees the bytes and the update reference.
class DownloadedUpdate final : public app::Resource {
 public:
  DownloadedUpdate(std::string bytes, std::shared_ptr<const updates::UpdateHandle> update)
      : bytes(std::move(bytes)), update(std::move(update)) {}
  std::string_view resource_name() const override { return "orvane::commands::DownloadedUpdate"; }

  const std::string bytes;
  const std::shared_ptr<const updates::UpdateHandle> update;
};

// The rejection of install_app_update: a CommandError object or a plain
// message string, with nothing telling which.
struct InstallUpdateError {
  std::variant<CommandError, std::string> error;
};

}  // namespace orvane::commands

template <>
struct orvane::json::Codec<orvane::commands::InstallUpdateError> {
  static Value write(const orvane::commands::InstallUpdateError& value) {
    if (const auto* error = std::get_if<orvane::CommandError>(&value.error)) return Value::parse(error->to_json_text());
    return Value(std::get<std::string>(value.error));
  }
  static bool read(const Value&, orvane::commands::InstallUpdateError&, std::string& error) {
    error = "InstallUpdateError is only written";
    return false;
  }
};

namespace orvane::commands {
namespace {

CommandError update_fault() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not finish the update step."};
}

// Sets the flag when the task that owns it ends, however it ends.
struct SetOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~SetOnExit() { flag->store(true); }
};

app::ResourceTable& window_resources(CommandContext& context) {
  std::string label = context.window ? context.window->label() : "main";
  return context.app.state<app::ResourceTables>().for_window(label);
}

runtime::Task<Result<std::uint32_t, std::string>> download_app_update(CommandContext& context,
                                                                      std::uint32_t update_rid, Channel on_event) {
  app::ResourceTable& resources = window_resources(context);
  auto found = resources.get<app::UpdateResource>(update_rid);
  if (!found) co_return fail(std::move(found).error());
  std::shared_ptr<const updates::UpdateHandle> update = (*found)->update();
  std::string public_key = context.app.state<app::UpdaterService>().public_key();

  // The download may run for up to an hour on a pool thread, and the
  // runtime's stop waits for every pool thread: it ends when the runtime
  // stops or this task goes away.
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  const SetOnExit abandon_with_task{abandoned};

  // Jobs are named and awaited into locals: g++ 12 destroys a capturing
  // lambda written inside the co_await expression twice.
  auto download = [update, public_key, on_event, abandoned]() {
    updates::DownloadEvents events;
    events.should_stop = [&abandoned] { return abandoned->load() || runtime::Runtime::shared().is_shut_down(); };
    // A message the window cannot take is dropped; the download goes on.
    events.started = [&on_event](std::optional<std::uint64_t> length) {
      Json data = Json::object();
      data["contentLength"] = length ? Json(*length) : Json();
      on_event.send(Json{{"event", "Started"}, {"data", data}});
    };
    events.progress = [&on_event](std::size_t chunk) {
      on_event.send(Json{{"event", "Progress"}, {"data", Json{{"chunkLength", chunk}}}});
    };
    events.finished = [&on_event] { on_event.send(Json{{"event", "Finished"}}); };
    return updates::download_update(*update, public_key, events);
  };
  Result<std::string, std::string> package = co_await offload::blocking(std::move(download));
  if (!package) co_return fail(std::move(package).error());
  co_return resources.add(std::make_shared<DownloadedUpdate>(std::move(package).value(), update));
}

runtime::Task<Result<Unit, InstallUpdateError>> install_app_update(CommandContext& context,
                                                                   std::uint32_t download_rid) {
  app::ResourceTable& resources = window_resources(context);
  auto found = resources.get<DownloadedUpdate>(download_rid);
  if (!found) co_return fail(InstallUpdateError{std::move(found).error()});
  std::shared_ptr<DownloadedUpdate> downloaded = std::move(found).value();

  auto reserved = co_await updates::reserve_shutdown_for_install(context.app.state<connections::ConnectionManager>());
  if (!reserved) co_return fail(InstallUpdateError{std::move(reserved).error()});
  auto reservation = std::make_shared<updates::InstallReservation>(std::move(reserved).value());

  app::ShellControl& shell = context.app.state<app::ShellControl>();
  // Saving the window state may block until it is written.
  auto persist = [&shell] { shell.persist_window_state(); };
  co_await offload::blocking(std::move(persist));

  // The reservation moves into the work: it is released there, or here if
  // the job never runs.
  auto install = [downloaded, reservation]() -> Status<std::string> {
    auto outcome = updates::install_update(*downloaded->update, downloaded->bytes);
    if (outcome) reservation->confirm_exit();
    reservation->release();
    return outcome;
  };
  Status<std::string> installed = ok();
  try {
    Status<std::string> outcome = co_await offload::blocking(std::move(install));
    installed = std::move(outcome);
  } catch (...) {
    reservation->release();
    co_return fail(InstallUpdateError{
        std::string("Update installation did not finish. Verify the installed version before retrying.")});
  }
  if (!installed) co_return fail(InstallUpdateError{std::move(installed).error()});
  (void)resources.close(download_rid);
  co_return Unit{};
}

}  // namespace

void register_update_commands(Registry& table) {
  table.async("download_app_update", update_fault(), download_app_update, Arg<std::uint32_t>{"updateRid"},
              ChannelArg{"onEvent"});
  table.async("install_app_update", update_fault(), install_app_update, Arg<std::uint32_t>{"downloadRid"});
}

}  // namespace orvane::commands
