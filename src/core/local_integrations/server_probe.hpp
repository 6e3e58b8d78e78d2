// Finding database servers on this machine for the connection form: each
// candidate port is probed on 127.0.0.1 and ::1 at the same time, and a port
// counts when its first answer has the shape of the candidate's protocol
// (server_probe_protocol.hpp). Only loopback addresses are ever contacted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/local_integrations/server_probe_protocol.hpp"
#include "core/runtime/task.hpp"

namespace orvane::local_integrations {

struct ProbeCandidate {
  std::uint16_t port = 0;
  ProbeProtocol protocol = ProbeProtocol::postgresql;
};

struct FoundServer {
  std::string engine;  // "postgresql", "mysql", "mariadb" or "sqlserver"
  std::uint16_t port = 0;

  friend bool operator==(const FoundServer&, const FoundServer&) = default;
};

// The usual ports, in the order the form lists what it finds:
// 5432 and 5433 PostgreSQL, 3306 and 3307 MySQL, 1433 SQL Server.
const std::vector<ProbeCandidate>& local_server_candidates();

// The time the whole probe may take.
inline constexpr std::chrono::milliseconds kLocalProbeLimit{150};

// Probes every candidate at once under the one limit, which covers
// connecting, writing and reading. When it passes, the probes still running
// are abandoned (their sockets closed) and what was found so far is the
// answer, in the candidates' order whatever order the probes finished in.
// Never fails.
runtime::Task<std::vector<FoundServer>> probe_local_servers(std::vector<ProbeCandidate> candidates,
                                                            std::chrono::steady_clock::duration limit);

// One port, both loopback addresses at once: the engine of the first
// address whose answer matches, or none. No time limit of its own; the
// caller abandons it.
runtime::Task<std::optional<std::string>> probe_port(std::uint16_t port, ProbeProtocol protocol);

}  // namespace orvane::local_integrations
