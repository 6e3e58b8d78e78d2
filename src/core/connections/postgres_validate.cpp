// Checking a PostgreSQL connection request, and the database names probed
// when a server's databases are listed (see postgres_open.hpp).
#include "core/connections/postgres_open.hpp"

#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

CommandError invalid() { return {CommandErrorCode::connection_invalid_input, "The connection settings are invalid."}; }

struct SslModeRow {
  std::string_view name;
  postgres_wire::TlsMode tls_mode;
  tls::VerificationLevel verification;
};

// "verify-ca" is relaxed to chain-only below, and only against a CA bundle
// the user supplied.
constexpr SslModeRow kSslModes[] = {
    {"disable", postgres_wire::TlsMode::disable, tls::VerificationLevel::encrypt_only},
    {"prefer", postgres_wire::TlsMode::prefer, tls::VerificationLevel::encrypt_only},
    {"require", postgres_wire::TlsMode::require, tls::VerificationLevel::encrypt_only},
    {"verify-ca", postgres_wire::TlsMode::require, tls::VerificationLevel::full},
    {"verify-full", postgres_wire::TlsMode::require, tls::VerificationLevel::full},
};

}  // namespace

Result<ValidatedPostgresRequest> validate_request(const contracts::PostgresConnectionRequest& request) {
  ValidatedPostgresRequest validated;
  validated.host = std::string(text::trim_unicode_space(request.host));
  validated.database = std::string(text::trim_unicode_space(request.database));
  validated.username = std::string(text::trim_unicode_space(request.username));
  if (validated.host.empty() || validated.database.empty() || validated.username.empty() || request.port == 0) {
    return fail(invalid());
  }
  if (request.connect_timeout_seconds < 1 || request.connect_timeout_seconds > 60) return fail(invalid());

  const SslModeRow* mode = nullptr;
  for (const SslModeRow& row : kSslModes) {
    if (row.name == request.ssl_mode) mode = &row;
  }
  if (mode == nullptr) return fail(invalid());

  const bool uses_tls = mode->tls_mode != postgres_wire::TlsMode::disable;
  auto files = tls::TlsFiles::read(request.security, uses_tls);
  if (!files) return fail(std::move(files).error());
  validated.tls_files = std::move(files).value();

  validated.tls_mode = mode->tls_mode;
  validated.verification = mode->verification;
  if (mode->name == "verify-ca" && validated.tls_files.ca) {
    validated.verification = tls::VerificationLevel::certificate_chain;
  }

  if (request.ssh_tunnel) {
    auto tunnel = ssh_tunnel::ValidatedSshTunnel::from_request(*request.ssh_tunnel);
    if (!tunnel) return fail(std::move(tunnel).error());
    validated.ssh_tunnel = std::move(tunnel).value();
  }

  if (request.password && !request.password->empty()) validated.password = request.password->clone();
  validated.port = request.port;
  validated.connect_timeout = std::chrono::seconds(request.connect_timeout_seconds);
  return validated;
}

std::vector<std::string> database_probe_names(std::string_view database) {
  std::vector<std::string> names = {"postgres", "template1"};
  const std::string_view trimmed = text::trim_unicode_space(database);
  if (!trimmed.empty() && trimmed != "postgres" && trimmed != "template1") names.emplace_back(trimmed);
  return names;
}

}  // namespace orvane::connections
