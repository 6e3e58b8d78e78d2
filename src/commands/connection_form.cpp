// The connection form's lookups: servers on this machine's usual ports, a
// connection URL from the clipboard, a SQLite file from a native dialog and
// the host aliases of the user's SSH configuration. None touches the local
// store, a database session or the connection manager; none emits an event.
//
//   probe_local_database_servers  the candidate table without "skipPorts",
//                                 probed at once under one 150 ms limit
//                                 (server_probe.hpp); never fails
//   read_clipboard_connection_url the clipboard's text on the blocking pool,
//                                 kept only when it is a connection URL
//                                 candidate (connection_url.hpp)
//   pick_sqlite_database          an open-file dialog on the blocking pool;
//                                 null when cancelled
//   list_ssh_config_hosts         the user's SSH configuration on the
//                                 blocking pool; a missing or unreadable file
//                                 gives an empty list
// The desktop's clipboard and dialog are reached through DesktopLookups
// (app/desktop_lookups.hpp); without it they answer null.
#include <algorithm>
#include <exception>
#include <memory>

#include "app/desktop_lookups.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/connection_form.hpp"
#include "core/local_integrations/connection_url.hpp"
#include "core/local_integrations/server_probe.hpp"
#include "core/ssh_tunnel/ssh_config.hpp"

namespace orvane::commands {
namespace {

CommandError connect_fault() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."};
}

CommandError sqlite_file_fault() {
  return {CommandErrorCode::connection_unavailable, "Orvane could not open the SQLite database file."};
}

runtime::Task<Result<std::vector<contracts::LocalDatabaseServer>>> probe_local_database_servers(
    CommandContext&, std::vector<std::uint16_t> skip_ports) {
  std::vector<local_integrations::ProbeCandidate> candidates;
  for (const auto& candidate : local_integrations::local_server_candidates()) {
    if (std::find(skip_ports.begin(), skip_ports.end(), candidate.port) == skip_ports.end()) {
      candidates.push_back(candidate);
    }
  }
  auto probing = local_integrations::probe_local_servers(std::move(candidates), local_integrations::kLocalProbeLimit);
  auto found = co_await std::move(probing);
  std::vector<contracts::LocalDatabaseServer> servers;
  servers.reserve(found.size());
  for (auto& server : found) servers.push_back({std::move(server.engine), server.port});
  co_return servers;
}

runtime::Task<Result<std::optional<std::string>>> read_clipboard_connection_url(CommandContext& context) {
  std::shared_ptr<app::DesktopLookups> desktop = context.app.try_state<app::DesktopLookups>();
  if (!desktop) co_return std::optional<std::string>{};
  auto read = [desktop]() -> std::optional<std::string> {
    const std::optional<std::string> text = desktop->clipboard_text();
    if (!text) return std::nullopt;
    return local_integrations::connection_url_candidate(*text);
  };
  try {
    co_return co_await offload::blocking(std::move(read));
  } catch (const std::exception&) {
    co_return fail(connect_fault());
  }
}

runtime::Task<Result<std::optional<std::string>>> pick_sqlite_database(CommandContext& context) {
  std::shared_ptr<app::DesktopLookups> desktop = context.app.try_state<app::DesktopLookups>();
  if (!desktop) co_return std::optional<std::string>{};
  auto choose = [desktop]() -> std::optional<std::string> {
    return desktop->choose_file(app::FileDialogFilter{"SQLite databases", {"db", "sqlite", "sqlite3"}});
  };
  try {
    co_return co_await offload::blocking(std::move(choose));
  } catch (const std::exception&) {
    co_return fail(sqlite_file_fault());
  }
}

runtime::Task<Result<std::vector<contracts::SshConfigHost>>> list_ssh_config_hosts(CommandContext&) {
  auto load = [] { return ssh_config::load_ssh_config_hosts(); };
  try {
    co_return co_await offload::blocking(std::move(load));
  } catch (const std::exception&) {
    co_return fail(connect_fault());
  }
}

}  // namespace

void register_connection_form_commands(Registry& table) {
  table.async("probe_local_database_servers", connect_fault(), probe_local_database_servers,
              Arg<std::vector<std::uint16_t>>{"skipPorts"});
  table.async("read_clipboard_connection_url", connect_fault(), read_clipboard_connection_url);
  table.async("pick_sqlite_database", sqlite_file_fault(), pick_sqlite_database);
  table.async("list_ssh_config_hosts", connect_fault(), list_ssh_config_hosts);
}

}  // namespace orvane::commands
