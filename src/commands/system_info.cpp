// get_system_info: the application's name and version and this
// installation's update target.
#include "app/context.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/system/system_info.hpp"

namespace orvane::commands {
namespace {

CommandError metadata_unavailable() {
  return {CommandErrorCode::invalid_application_metadata, "Application metadata is unavailable."};
}

runtime::Task<Result<contracts::SystemInfo>> get_system_info(CommandContext&) {
  co_return co_await offload::blocking([]() -> Result<contracts::SystemInfo> {
    auto target = system_info::linux_update_target(ORVANE_ARCH, system_info::current_package_kind());
    const app::ApplicationContext& context = app::built_context();
    return system_info::system_info(context.product_name, context.version, std::move(target));
  });
}

}  // namespace

void register_system_info_commands(Registry& table) {
  table.async("get_system_info", metadata_unavailable(), get_system_info);
}

}  // namespace orvane::commands
