// open_external_url: opens a link to the product website in the user's
// browser, after the allow rule; the normalised link is what gets opened.
#include "app/context.hpp"
#include "commands/command_groups.hpp"
#include "commands/registry.hpp"
#include "core/system/external_url.hpp"

namespace orvane::commands {
namespace {

CommandError open_failed() { return {CommandErrorCode::external_url_open_failed, "Orvane could not open your browser."}; }

runtime::Task<Status<>> open_external_url(CommandContext& context, std::string url) {
  auto allowed = external_url::allowed_external_url(url, app::kWebsiteDomain);
  if (!allowed) co_return fail(allowed.error());
  if (!context.app.open_with_default(allowed->href())) co_return fail(open_failed());
  co_return ok();
}

}  // namespace

void register_external_url_commands(Registry& table) {
  table.async("open_external_url", open_failed(), open_external_url, Arg<std::string>{"url"});
}

}  // namespace orvane::commands
