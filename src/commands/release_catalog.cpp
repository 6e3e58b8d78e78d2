// Release catalogue and release notes: the front end's window on the maker's
// release service. Each call makes one request and hands the document on
// unread; failures reject with a plain message string.
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/updates/release_feed.hpp"

namespace orvane::commands {
namespace {

CommandError release_fault() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not read the release service's answer."};
}

runtime::Task<Result<Json, std::string>> fetch(std::vector<std::string> segments) {
  // A named job, awaited into a local: g++ 12 destroys a capturing lambda
  // written inside the co_await expression twice.
  auto job = [segments]() -> Result<Json, std::string> { return updates::fetch_release_json(segments); };
  Result<Json, std::string> fetched = co_await offload::blocking(std::move(job));
  co_return fetched;
}

// Plain functions build the segment lists: g++ 12 cannot take a braced list
// of strings inside a coroutine.
std::vector<std::string> catalog_segments() { return {"channels", "tester", "catalog.json"}; }
std::vector<std::string> details_segments(std::string version) { return {"releases", std::move(version), "release.json"}; }

runtime::Task<Result<Json, std::string>> get_release_catalog(CommandContext&) {
  co_return co_await fetch(catalog_segments());
}

runtime::Task<Result<Json, std::string>> get_release_details(CommandContext&, std::string version) {
  co_return co_await fetch(details_segments(std::move(version)));
}

}  // namespace

void register_release_catalog_commands(Registry& table) {
  table.async("get_release_catalog", release_fault(), get_release_catalog);
  table.async("get_release_details", release_fault(), get_release_details, Arg<std::string>{"version"});
}

}  // namespace orvane::commands
