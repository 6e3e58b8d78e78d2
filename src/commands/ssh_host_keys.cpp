// Confirming and forgetting SSH host keys. Both commands hand their arguments
// to the process-wide host-key registry, as one store-lane job behind the
// store gate:
//
//   trust_ssh_host_key   {host, port, fingerprint} -> null
//   forget_ssh_host_key  {host, port}              -> whether a stored key went
#include <cstdint>
#include <string>
#include <utility>

#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/ssh_tunnel/host_keys.hpp"

namespace orvane::commands {
namespace {

using profiles::ProfileStoreState;

runtime::Task<Status<>> trust_ssh_host_key(CommandContext& context, std::string host, std::uint16_t port,
                                           std::string fingerprint) {
  auto& stores = context.app.state<ProfileStoreState>();
  auto trust = [&stores, host = std::move(host), port, fingerprint = std::move(fingerprint)]() -> Status<> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return ssh_tunnel::host_key_registry().trust_pending(**store, host, port, fingerprint);
  };
  co_return co_await offload::store(std::move(trust));
}

runtime::Task<Result<bool>> forget_ssh_host_key(CommandContext& context, std::string host, std::uint16_t port) {
  auto& stores = context.app.state<ProfileStoreState>();
  auto forget = [&stores, host = std::move(host), port]() -> Result<bool> {
    auto store = stores.get();
    if (!store) return fail(std::move(store).error());
    return ssh_tunnel::host_key_registry().forget(**store, host, port);
  };
  co_return co_await offload::store(std::move(forget));
}

}  // namespace

void register_ssh_host_key_commands(Registry& table) {
  table.async("trust_ssh_host_key", profile_store_unavailable(), trust_ssh_host_key, Arg<std::string>{"host"},
              Arg<std::uint16_t>{"port"}, Arg<std::string>{"fingerprint"});
  table.async("forget_ssh_host_key", profile_store_unavailable(), forget_ssh_host_key, Arg<std::string>{"host"},
              Arg<std::uint16_t>{"port"});
}

}  // namespace orvane::commands
