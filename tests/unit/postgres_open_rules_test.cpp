// The rules of opening a PostgreSQL connection that need no server: request
// validation (TLS modes, limits, blanks, TLS files, SSH tunnel checks), the
// database probe list, the identity answer, the mapping of client failures
// to command errors and the message of a failed statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connections/postgres_driver_errors.hpp"
#include "core/connections/postgres_identity.hpp"
#include "core/connections/postgres_open.hpp"
#include "tls_test_support.hpp"

namespace orvane::connections {
namespace {

using contracts::PostgresConnectionRequest;
using postgres_wire::DriverError;
using postgres_wire::IoKind;
using postgres_wire::QueryComplete;
using postgres_wire::QueryRow;
using postgres_wire::SimpleQueryMessage;
using postgres_wire::TlsMode;
using tls::VerificationLevel;

constexpr std::string_view kInvalid = "The connection settings are invalid.";

PostgresConnectionRequest valid_request() {
  PostgresConnectionRequest request;
  request.host = "localhost";
  request.port = 5432;
  request.database = "app";
  request.username = "orvane";
  request.ssl_mode = "prefer";
  request.connect_timeout_seconds = 10;
  return request;
}

TEST(PostgresValidation, RefusesWhatThePartRefuses) {
  struct Case {
    std::string name;
    std::function<void(PostgresConnectionRequest&)> change;
  };
  const std::vector<Case> cases = {
      {"blank host", [](auto& r) { r.host = " \t "; }},
      {"blank database", [](auto& r) { r.database = "  "; }},
      {"blank user", [](auto& r) { r.username = "\u00a0"; }},
      {"port 0", [](auto& r) { r.port = 0; }},
      {"timeout 0", [](auto& r) { r.connect_timeout_seconds = 0; }},
      {"timeout 61", [](auto& r) { r.connect_timeout_seconds = 61; }},
      {"capital mode", [](auto& r) { r.ssl_mode = "Require"; }},
      {"mode with blank", [](auto& r) { r.ssl_mode = "require "; }},
      {"empty mode", [](auto& r) { r.ssl_mode = ""; }},
      {"sql server mode", [](auto& r) { r.ssl_mode = "strict"; }},
      {"tunnel without host",
       [](auto& r) {
         r.ssh_tunnel.emplace();
         r.ssh_tunnel->port = 22;
         r.ssh_tunnel->username = "me";
         r.ssh_tunnel->auth_method = "agent";
       }},
      {"tunnel password without secret",
       [](auto& r) {
         r.ssh_tunnel.emplace();
         r.ssh_tunnel->host = "bastion";
         r.ssh_tunnel->port = 22;
         r.ssh_tunnel->username = "me";
         r.ssh_tunnel->auth_method = "password";
       }},
      {"tunnel key without path",
       [](auto& r) {
         r.ssh_tunnel.emplace();
         r.ssh_tunnel->host = "bastion";
         r.ssh_tunnel->port = 22;
         r.ssh_tunnel->username = "me";
         r.ssh_tunnel->private_key_path = "  ";
       }},
      {"tunnel unknown method",
       [](auto& r) {
         r.ssh_tunnel.emplace();
         r.ssh_tunnel->host = "bastion";
         r.ssh_tunnel->port = 22;
         r.ssh_tunnel->username = "me";
         r.ssh_tunnel->auth_method = "Agent";
       }},
      {"eight jump hosts",
       [](auto& r) {
         r.ssh_tunnel.emplace();
         r.ssh_tunnel->host = "bastion";
         r.ssh_tunnel->port = 22;
         r.ssh_tunnel->username = "me";
         r.ssh_tunnel->auth_method = "agent";
         for (int hop = 0; hop < 8; ++hop) {
           contracts::SshJumpHostRequest jump;
           jump.host = "jump";
           jump.username = "me";
           jump.auth_method = "agent";
           r.ssh_tunnel->jump_hosts.push_back(std::move(jump));
         }
       }},
  };
  for (const auto& c : cases) {
    PostgresConnectionRequest request = valid_request();
    c.change(request);
    auto validated = validate_request(request);
    ASSERT_FALSE(validated.ok()) << c.name;
    EXPECT_EQ(validated.error().code(), CommandErrorCode::connection_invalid_input) << c.name;
    EXPECT_EQ(validated.error().message(), kInvalid) << c.name;
  }
}

TEST(PostgresValidation, AcceptsTheLimitsAndTrims) {
  for (std::uint8_t seconds : {1, 60}) {
    PostgresConnectionRequest request = valid_request();
    request.connect_timeout_seconds = seconds;
    request.host = "  localhost\n";
    request.database = " app ";
    request.username = "\torvane ";
    request.password = Secret::from_text("");
    auto validated = validate_request(request);
    ASSERT_TRUE(validated.ok()) << validated.error().message();
    EXPECT_EQ(validated->host, "localhost");
    EXPECT_EQ(validated->database, "app");
    EXPECT_EQ(validated->username, "orvane");
    EXPECT_EQ(validated->connect_timeout, std::chrono::seconds(seconds));
    // An empty password is none.
    EXPECT_FALSE(validated->password);
  }
  PostgresConnectionRequest request = valid_request();
  request.password = Secret::from_text("pw");
  auto validated = validate_request(request);
  ASSERT_TRUE(validated.ok());
  ASSERT_TRUE(validated->password);
  EXPECT_EQ(validated->password->text(), "pw");
}

TEST(PostgresValidation, ModesChooseTlsAndCertificateChecks) {
  const auto& material = tls::test_support::TlsMaterial::get();
  struct Case {
    std::string mode;
    bool with_ca;
    TlsMode tls_mode;
    VerificationLevel level;
    bool ca_read;
  };
  const std::vector<Case> cases = {
      {"disable", true, TlsMode::disable, VerificationLevel::encrypt_only, false},
      {"prefer", true, TlsMode::prefer, VerificationLevel::encrypt_only, true},
      {"require", true, TlsMode::require, VerificationLevel::encrypt_only, true},
      {"verify-ca", true, TlsMode::require, VerificationLevel::certificate_chain, true},
      // Without a CA of its own, "verify-ca" checks the host name too.
      {"verify-ca", false, TlsMode::require, VerificationLevel::full, false},
      {"verify-full", true, TlsMode::require, VerificationLevel::full, true},
      {"verify-full", false, TlsMode::require, VerificationLevel::full, false},
  };
  for (const auto& c : cases) {
    PostgresConnectionRequest request = valid_request();
    request.ssl_mode = c.mode;
    if (c.with_ca) {
      request.security.emplace();
      request.security->ca_certificate_path = material.path("ca.pem");
    }
    auto validated = validate_request(request);
    ASSERT_TRUE(validated.ok()) << c.mode << ": " << validated.error().message();
    EXPECT_EQ(validated->tls_mode, c.tls_mode) << c.mode;
    EXPECT_EQ(validated->verification, c.level) << c.mode;
    EXPECT_EQ(validated->tls_files.ca.has_value(), c.ca_read) << c.mode;
  }
}

TEST(PostgresValidation, TlsFilesAreReadOnlyWhenTlsIsUsed) {
  PostgresConnectionRequest request = valid_request();
  request.security.emplace();
  request.security->client_certificate_path = "/no/such/client.pem";
  request.security->client_key_path = "/no/such/client.key";
  request.ssl_mode = "disable";
  EXPECT_TRUE(validate_request(request).ok());
  request.ssl_mode = "require";
  auto refused = validate_request(request);
  ASSERT_FALSE(refused.ok());
  // The reader's own sentence, naming the file, comes back unchanged.
  EXPECT_NE(refused.error().message(), kInvalid);
  EXPECT_NE(refused.error().message().find("/no/such/client.pem"), std::string::npos);
}

TEST(PostgresValidation, ChecksTheTunnelAndKeepsItsHops) {
  PostgresConnectionRequest request = valid_request();
  request.ssh_tunnel.emplace();
  request.ssh_tunnel->host = " bastion ";
  request.ssh_tunnel->port = 2222;
  request.ssh_tunnel->username = " me ";
  request.ssh_tunnel->auth_method = "password";
  request.ssh_tunnel->secret = Secret::from_text("ssh-pw");
  contracts::SshJumpHostRequest jump;
  jump.host = "jump";
  jump.username = "me";
  jump.auth_method = "agent";
  request.ssh_tunnel->jump_hosts.push_back(std::move(jump));
  auto validated = validate_request(request);
  ASSERT_TRUE(validated.ok()) << validated.error().message();
  ASSERT_TRUE(validated->ssh_tunnel);
  EXPECT_EQ(validated->ssh_tunnel->server.host, "bastion");
  EXPECT_EQ(validated->ssh_tunnel->server.username, "me");
  EXPECT_EQ(validated->ssh_tunnel->server.auth_method, ssh_tunnel::AuthMethod::password);
  ASSERT_EQ(validated->ssh_tunnel->jump_hosts.size(), 1u);
  EXPECT_EQ(validated->ssh_tunnel->jump_hosts[0].port, 22);
}

TEST(PostgresProbeNames, ListsTheFallbacksThenTheName) {
  struct Case {
    std::string database;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"", {"postgres", "template1"}},
      {" postgres ", {"postgres", "template1"}},
      {"template1", {"postgres", "template1"}},
      {"Postgres", {"postgres", "template1", "Postgres"}},
      {" app ", {"postgres", "template1", "app"}},
  };
  for (const auto& c : cases) EXPECT_EQ(database_probe_names(c.database), c.names) << c.database;
}

std::vector<SimpleQueryMessage> identity_answer(std::vector<std::optional<std::string>> cells) {
  return {postgres_wire::QueryColumns{}, QueryRow{std::move(cells)}, QueryComplete{"SELECT 1"}};
}

TEST(PostgresIdentity, ReadsTheFirstRowOrNothing) {
  const auto identity = connect_identity(
      identity_answer({"15.4", "orvane", "app", "+4242", "2026-01-01 10:00:00.123456+00"}));
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, (ConnectIdentity{"15.4", "orvane", "app", 4242, "2026-01-01 10:00:00.123456+00"}));

  const std::vector<std::vector<std::optional<std::string>>> unusable = {
      {std::nullopt, "u", "d", "1", "s"}, {"v", "u", "d", std::nullopt, "s"}, {"v", "u", "d", "1", std::nullopt},
      {"v", "u", "d", "12a", "s"},        {"v", "u", "d", "2147483648", "s"}, {"v", "u", "d", "-2147483649", "s"},
      {"v", "u", "d", " 1", "s"},         {"v", "u", "d", "", "s"},           {"v", "u", "d", "+-1", "s"},
      {"v", "u", "d", "1"},
  };
  for (const auto& cells : unusable) EXPECT_FALSE(connect_identity(identity_answer(cells)));
  EXPECT_FALSE(connect_identity({QueryComplete{"SELECT 0"}}));
  EXPECT_FALSE(connect_identity({}));
  EXPECT_EQ(parse_int32("-2147483648"), std::optional<std::int32_t>(INT32_MIN));
}

DriverError server_error(std::string sqlstate, std::string message) {
  DriverError error;
  error.server.emplace();
  error.server->severity = "FATAL";
  error.server->code = std::move(sqlstate);
  error.server->message = std::move(message);
  error.protocol = postgres_wire::WireError::server_error;
  error.closed = true;
  return error;
}

TEST(PostgresDriverErrors, MapsServerErrorsIoAndTheRest) {
  struct Case {
    std::string name;
    DriverError error;
    CommandErrorCode code;
    std::string message;
  };
  DriverError password_missing;
  password_missing.password_missing = true;
  password_missing.text = "the server asked for a password and none was given";
  auto io = [](IoKind kind) {
    DriverError error;
    error.io = kind;
    return error;
  };
  DriverError tls_failed;
  tls_failed.tls = postgres_wire::TlsFailure::handshake;
  const std::string hba = "no pg_hba.conf entry for host \"127.0.0.1\", user \"x\", database \"app\", no encryption";
  const std::vector<Case> cases = {
      {"hba", server_error("28000", hba), CommandErrorCode::connection_host_not_allowed,
       "The server's access rules do not allow this user to connect from this host. This is not a password "
       "problem. No pg_hba.conf entry for host \"127.0.0.1\", user \"x\", database \"app\", no encryption."},
      {"hba in capitals", server_error("28000", "no PG_HBA.CONF entry"), CommandErrorCode::connection_authentication_failed,
       "The server rejected the username or password."},
      {"28P01", server_error("28P01", "password authentication failed for user \"x\""),
       CommandErrorCode::connection_authentication_failed, "The server rejected the username or password."},
      {"3D000", server_error("3D000", "database \"nope\" does not exist"), CommandErrorCode::connection_database_not_found,
       "The selected database does not exist."},
      {"42501", server_error("42501", "permission denied for database app"),
       CommandErrorCode::connection_authorization_failed,
       "The server does not allow this user to connect to the selected database."},
      {"other", server_error("53300", "sorry, too many clients already"), CommandErrorCode::connection_server_rejected,
       "The server rejected the connection. Sorry, too many clients already."},
      {"password missing", std::move(password_missing), CommandErrorCode::connection_authentication_failed,
       "The server rejected the username or password."},
      {"not found", io(IoKind::not_found), CommandErrorCode::connection_name_resolution_failed,
       "Orvane could not resolve the server's hostname."},
      {"address not available", io(IoKind::address_not_available),
       CommandErrorCode::connection_name_resolution_failed, "Orvane could not resolve the server's hostname."},
      {"refused", io(IoKind::refused), CommandErrorCode::connection_refused,
       "No database server accepted the connection at this host and port."},
      {"timed out", io(IoKind::timed_out), CommandErrorCode::connection_timeout, "The connection attempt timed out."},
      {"other io", io(IoKind::other), CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."},
      {"tls", std::move(tls_failed), CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."},
      {"nothing", DriverError{}, CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."},
  };
  for (const auto& c : cases) {
    const CommandError mapped = map_driver_error(c.error);
    EXPECT_EQ(mapped.code(), c.code) << c.name;
    EXPECT_EQ(mapped.message(), c.message) << c.name;
  }
  // Worded for PostgreSQL as the opening path does.
  EXPECT_EQ(map_driver_error(server_error("28000", hba)).for_engine("postgresql").message(),
            "PostgreSQL's access rules (pg_hba.conf) do not allow this user to connect to this database from this "
            "host. This is not a password problem. No pg_hba.conf entry for host \"127.0.0.1\", user \"x\", "
            "database \"app\", no encryption.");
}

TEST(PostgresDriverErrors, StatementMessageIsTheServersOrOurs) {
  EXPECT_EQ(postgres_error_message(server_error("42P01", "  relation \"t\" does not exist\n")),
            "relation \"t\" does not exist");
  EXPECT_EQ(postgres_error_message(server_error("42P01", " \n ")), "PostgreSQL could not execute this SQL statement.");
  DriverError closed;
  closed.closed = true;
  closed.io = IoKind::other;
  EXPECT_EQ(postgres_error_message(closed), "PostgreSQL could not execute this SQL statement.");
}

}  // namespace
}  // namespace orvane::connections
