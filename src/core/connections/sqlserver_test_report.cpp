// The SQL Server connection test's report (see sqlserver_test_report.hpp).
#include "core/connections/sqlserver_test_report.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

CommandError invalid_settings() {
  return {CommandErrorCode::connection_invalid_input, "The connection settings are invalid."};
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lowered;
}

std::string_view trim_ascii(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<SqlServerTlsMode> sqlserver_tls_mode(std::string_view ssl_mode) {
  if (ssl_mode == "disable") return SqlServerTlsMode::disable;
  if (ssl_mode == "prefer") return SqlServerTlsMode::prefer;
  if (ssl_mode == "require") return SqlServerTlsMode::require;
  if (ssl_mode == "verify-full") return SqlServerTlsMode::verify_full;
  if (ssl_mode == "strict") return SqlServerTlsMode::strict;
  return fail(invalid_settings());
}

Result<SqlServerTestSettings> sqlserver_test_settings(const contracts::PostgresConnectionRequest& request) {
  auto mode = sqlserver_tls_mode(request.ssl_mode);
  if (!mode) return fail(std::move(mode).error());
  SqlServerTestSettings settings;
  settings.tls_mode = *mode;
  if (request.security) {
    const std::string_view ca_path = text::trim_unicode_space(request.security->ca_certificate_path);
    if (!ca_path.empty()) {
      const std::filesystem::path path{std::string(ca_path)};
      const std::string name = path.filename().string();
      settings.ca_file_name = text::to_utf8_lossy(name.empty() ? std::string(ca_path) : name);
    }
  }
  return settings;
}

std::optional<bool> sqlserver_encryption(const Result<std::vector<std::optional<std::string>>>& answer) {
  if (!answer || answer->empty() || !answer->front()) return std::nullopt;
  return ascii_lower(trim_ascii(*answer->front())) == "true";
}

contracts::ConnectionVerification sqlserver_verification(std::optional<bool> encrypted,
                                                         const SqlServerTestSettings& settings,
                                                         std::uint64_t ssh_hops,
                                                         const contracts::PostgresConnectionRequest& request) {
  contracts::ConnectionVerification verification;
  verification.encrypted = encrypted;
  const bool full =
      settings.tls_mode == SqlServerTlsMode::verify_full || settings.tls_mode == SqlServerTlsMode::strict;
  verification.certificate = encrypted == false || !full ? "none" : "full";
  if (verification.certificate != "none") verification.ca_file = settings.ca_file_name;
  verification.client_certificate = false;
  verification.ssh_hops = static_cast<std::uint8_t>(std::min<std::uint64_t>(ssh_hops, 255));
  if (request.security) {
    const std::string_view source = text::trim_unicode_space(request.security->password_source);
    if (!source.empty()) verification.password_source = std::string(source);
  }
  return verification;
}

bool is_azure_sql_host(std::string_view host) {
  std::string name = ascii_lower(trim_ascii(host));
  if (!name.empty() && name.back() == '.') name.pop_back();
  static constexpr std::array<std::string_view, 4> kSuffixes = {
      ".database.windows.net", ".database.chinacloudapi.cn", ".database.usgovcloudapi.net",
      ".database.cloudapi.de"};
  return std::any_of(kSuffixes.begin(), kSuffixes.end(), [&](std::string_view suffix) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

}  // namespace orvane::connections
