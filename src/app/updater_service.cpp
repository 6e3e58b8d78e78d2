// The updater service and its check call (see the header).
#include "app/updater_service.hpp"

#include "commands/offload.hpp"
#include "core/runtime/runtime.hpp"
#include "core/updates/release_settings.hpp"

namespace orvane::app {
namespace {

using commands::Json;

Result<updates::CheckOptions, std::string> read_check_options(const commands::CallRecord& call) {
  updates::CheckOptions options;
  const Json* args = std::get_if<Json>(&call.payload);
  if (args == nullptr || !args->is_object()) return options;
  auto invalid = [](std::string_view key) {
    return fail(fmt::format("invalid args `{}` for the updater's check", key));
  };
  if (auto found = args->find("headers"); found != args->end() && !found->is_null()) {
    if (!found->is_object()) return invalid("headers");
    for (const auto& [name, value] : found->items()) {
      if (!value.is_string()) return invalid("headers");
      options.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto found = args->find("proxy"); found != args->end() && !found->is_null()) {
    if (!found->is_string()) return invalid("proxy");
    options.proxy = found->get<std::string>();
  }
  if (auto found = args->find("timeout"); found != args->end() && !found->is_null()) {
    if (!found->is_number_unsigned()) return invalid("timeout");
    options.timeout_ms = found->get<std::uint64_t>();
  }
  if (auto found = args->find("target"); found != args->end() && !found->is_null()) {
    if (!found->is_string()) return invalid("target");
    options.target = found->get<std::string>();
  }
  if (auto found = args->find("allowDowngrades"); found != args->end() && !found->is_null()) {
    if (!found->is_boolean()) return invalid("allowDowngrades");
    options.allow_downgrades = found->get<bool>();
  }
  return options;
}

runtime::Task<void> run_check(AppHandle& app, commands::CallRecord call, updates::CheckOptions options) {
  try {
    auto service = app.try_state<UpdaterService>();
    auto tables = app.try_state<ResourceTables>();
    if (!service || !tables) {
      call.reply.reject(Json("The updater is not available."));
      co_return;
    }
    updates::UpdaterConfig config = service->config();
    // The front end may lift the check's time limit, and the runtime's stop
    // waits for the pool thread it runs on.
    options.should_stop = [] { return runtime::Runtime::shared().is_shut_down(); };
    // Named and awaited into a local: g++ 12 destroys a capturing lambda
    // written inside the co_await expression twice.
    auto check = [config, options] { return updates::check_for_update(config, options); };
    Result<std::optional<updates::UpdateHandle>, std::string> found = co_await offload::blocking(std::move(check));
    if (!found) {
      call.reply.reject(Json(std::move(found).error()));
      co_return;
    }
    if (!found->has_value()) {
      call.reply.resolve("null");
      co_return;
    }
    auto update = std::make_shared<const updates::UpdateHandle>(std::move(**found));
    std::string label = call.window ? call.window->label() : "main";
    std::uint32_t rid = tables->for_window(label).add(std::make_shared<UpdateResource>(update));
    Json answer = Json::object();
    answer["rid"] = rid;
    answer["currentVersion"] = update->current_version;
    answer["version"] = update->version;
    answer["date"] = update->date ? Json(*update->date) : Json();
    answer["body"] = update->body ? Json(*update->body) : Json();
    answer["rawJson"] = update->raw_json;
    call.reply.resolve(answer.dump());
  } catch (const std::exception& fault) {
    call.reply.reject(Json(fmt::format("The update check failed: {}", fault.what())));
  }
}

}  // namespace

std::shared_ptr<UpdaterService> UpdaterService::from_context(const ApplicationContext& context) {
  updates::UpdaterConfig config;
  config.current_version = context.version;
  if (context.plugins.is_object() && context.plugins.contains("updater")) {
    const auto& section = context.plugins["updater"];
    if (section.contains("pubkey") && section["pubkey"].is_string()) config.public_key = section["pubkey"];
    if (section.contains("endpoints") && section["endpoints"].is_array())
      for (const auto& endpoint : section["endpoints"])
        if (endpoint.is_string()) config.endpoints.push_back(endpoint.get<std::string>());
  }
  if (auto key = updates::updater_public_key_override()) config.public_key = *key;
  return std::make_shared<UpdaterService>(std::move(config));
}

bool dispatch_updater_call(AppHandle& app, commands::CallRecord& call) {
  if (call.name != kUpdaterCheckCall) return false;
  commands::CallRecord owned = std::move(call);
  auto options = read_check_options(owned);
  if (!options) {
    owned.reply.reject(Json(std::move(options).error()));
    return true;
  }
  runtime::Runtime::shared().spawn(run_check(app, std::move(owned), std::move(options).value()));
  return true;
}

}  // namespace orvane::app
