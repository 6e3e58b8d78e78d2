// What the SQL Server connection test reports about a session it opened: the
// answer of the encryption question, the TLS mode of the request and the
// verification built from both. The driver itself lives elsewhere; this is
// the part of the test that needs no connection.
//
//   encrypted      the first column of the first row of
//                  "SELECT CAST(CONNECTIONPROPERTY('encrypt_option') AS NVARCHAR(10))"
//                  trimmed, "TRUE" in any ASCII case -> true, other text ->
//                  false; a failed query, no row or NULL -> unknown
//   certificate    "none" when known unencrypted, else by the TLS mode:
//                  verify-full and strict "full", the others "none"
//   caFile         the CA file's name when certificate is not "none"
//   protocol       always null; clientCertificate always false
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/connection_request.hpp"
#include "contracts/connection_summary.hpp"
#include "core/result.hpp"

namespace orvane::connections {

enum class SqlServerTlsMode { disable, prefer, require, verify_full, strict };

// The question the test asks the new session.
inline constexpr std::string_view kSqlServerEncryptionQuery =
    "SELECT CAST(CONNECTIONPROPERTY('encrypt_option') AS NVARCHAR(10))";

// The request's "sslMode", compared exactly; connection_invalid_input "The
// connection settings are invalid." for any other text.
Result<SqlServerTlsMode> sqlserver_tls_mode(std::string_view ssl_mode);

// The settings of a request the verification reads, checked with the SQL
// Server rules that need no connection: the TLS mode and the CA file's
// display name (the last component of the configured CA path, or the whole
// path without one; none without a CA path).
struct SqlServerTestSettings {
  SqlServerTlsMode tls_mode = SqlServerTlsMode::disable;
  std::optional<std::string> ca_file_name;
};
Result<SqlServerTestSettings> sqlserver_test_settings(const contracts::PostgresConnectionRequest& request);

// "encrypted" from the answer of kSqlServerEncryptionQuery.
std::optional<bool> sqlserver_encryption(const Result<std::vector<std::optional<std::string>>>& answer);

// The verification of a SQL Server session; `ssh_hops` is capped at 255.
contracts::ConnectionVerification sqlserver_verification(std::optional<bool> encrypted,
                                                         const SqlServerTestSettings& settings,
                                                         std::uint64_t ssh_hops,
                                                         const contracts::PostgresConnectionRequest& request);

// Whether the host belongs to Azure SQL Database (one of its server name
// suffixes, ignoring ASCII case, surrounding blanks and a final dot).
bool is_azure_sql_host(std::string_view host);

}  // namespace orvane::connections
