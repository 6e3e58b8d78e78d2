// Checks the test servers that scripts/test starts: each answers a query
// through its own command-line client on the host and port the environment
// names, as the named superuser with no password. For PostgreSQL also the TLS
// set-up (test CA, server certificate for "localhost" only, client identity as
// PEM and PKCS#12) and the login roles, one per pg_hba method, checked with
// psql. The integration tests rely on exactly that, so a failure here points
// at the test set-up rather than at Orvane's own clients.
//
// Without the server's variables the tests skip, unless ORVANE_REQUIRE_SERVERS
// is 1 (as scripts/test sets it): then a missing server is a failure, so a
// broken set-up can never pass as "all skipped".
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "drive_support.hpp"

namespace {

using orvane::testing::environment_value;
using orvane::testing::servers_required;

struct ServerAddress {
  std::string host;
  std::string port;
  std::string user;
};

// Reads PREFIX_HOST, PREFIX_PORT and PREFIX_USER; nothing if any is unset.
std::optional<ServerAddress> server_from_environment(const std::string& prefix) {
  auto host = environment_value(prefix + "_HOST");
  auto port = environment_value(prefix + "_PORT");
  auto user = environment_value(prefix + "_USER");
  if (!host || !port || !user) return std::nullopt;
  return ServerAddress{*host, *port, *user};
}

// Quotes a value for /bin/sh so that whatever the environment holds stays one
// argument and is never run as shell syntax.
std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char character : value) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  quoted += "'";
  return quoted;
}

struct CommandResult {
  int exit_status = -1;  // -1 when the command did not exit normally
  std::string output;    // standard output and standard error together
};

// Runs a shell command with no input (a client must never wait for a
// password) and collects what it prints.
CommandResult run_command(const std::string& command) {
  CommandResult result;
  const std::string full_command = command + " </dev/null 2>&1";
  FILE* pipe = popen(full_command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

TEST(TestServers, PostgresAnswersSelectOneThroughPsql) {
  const auto server = server_from_environment("ORVANE_TEST_PG");
  if (!server) {
    if (servers_required()) FAIL() << "ORVANE_TEST_PG_HOST/_PORT/_USER are not set but ORVANE_REQUIRE_SERVERS=1";
    GTEST_SKIP() << "no PostgreSQL test server (ORVANE_TEST_PG_* unset)";
  }
  const CommandResult result = run_command(
      "PGCONNECT_TIMEOUT=10 psql -X -w -h " + shell_quote(server->host) + " -p " + shell_quote(server->port) +
      " -U " + shell_quote(server->user) + " -d postgres -Atc 'select 1'");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(trim_line_ends(result.output), "1");
}

TEST(TestServers, MariadbAnswersSelectOneThroughClient) {
  const auto server = server_from_environment("ORVANE_TEST_MARIADB");
  if (!server) {
    if (servers_required()) FAIL() << "ORVANE_TEST_MARIADB_HOST/_PORT/_USER are not set but ORVANE_REQUIRE_SERVERS=1";
    GTEST_SKIP() << "no MariaDB test server (ORVANE_TEST_MARIADB_* unset)";
  }
  const CommandResult result =
      run_command("mariadb --no-defaults --connect-timeout=10 --protocol=tcp -h " + shell_quote(server->host) +
                  " -P " + shell_quote(server->port) + " -u " + shell_quote(server->user) + " -N -e 'select 1'");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  EXPECT_EQ(trim_line_ends(result.output), "1");
}

namespace {

// The TLS files and the password that scripts/test makes for the PostgreSQL
// server's login roles; nothing if any variable is unset.
struct PostgresLogins {
  std::string password;
  std::string ca;
  std::string client_cert;
  std::string client_key;
  std::string client_p12;
  std::string client_p12_password;
};

std::optional<PostgresLogins> postgres_logins_from_environment() {
  auto password = environment_value("ORVANE_TEST_PG_PASSWORD");
  auto ca = environment_value("ORVANE_TEST_PG_CA");
  auto cert = environment_value("ORVANE_TEST_PG_CLIENT_CERT");
  auto key = environment_value("ORVANE_TEST_PG_CLIENT_KEY");
  auto p12 = environment_value("ORVANE_TEST_PG_CLIENT_P12");
  auto p12_password = environment_value("ORVANE_TEST_PG_CLIENT_P12_PASSWORD");
  if (!password || !ca || !cert || !key || !p12 || !p12_password) return std::nullopt;
  return PostgresLogins{*password, *ca, *cert, *key, *p12, *p12_password};
}

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One psql connection as a login role; libpq's variables carry the settings,
// so paths and the password never pass through the shell's parsing. The
// password is read from the environment by the shell, not written into the
// command line.
enum class Credential { password, client_certificate, none };

struct PsqlLogin {
  const char* name;
  std::string host;
  std::string user;
  std::string sslmode;
  Credential credential;
  std::string error_part;  // empty: the login succeeds; else a piece of psql's error
};

CommandResult psql_login(const ServerAddress& server, const PostgresLogins& logins, const PsqlLogin& login,
                         const std::string& query) {
  std::string command = "PGCONNECT_TIMEOUT=10 PGHOST=" + shell_quote(login.host) +
                        " PGPORT=" + shell_quote(server.port) + " PGUSER=" + shell_quote(login.user) +
                        " PGDATABASE=app PGSSLMODE=" + shell_quote(login.sslmode) +
                        " PGSSLROOTCERT=" + shell_quote(logins.ca);
  if (login.credential == Credential::password) command += " PGPASSWORD=\"$ORVANE_TEST_PG_PASSWORD\"";
  if (login.credential == Credential::client_certificate) {
    command += " PGSSLCERT=" + shell_quote(logins.client_cert) + " PGSSLKEY=" + shell_quote(logins.client_key);
  } else {
    // Never a client certificate from the home folder.
    command += " PGSSLCERT=/nonexistent PGSSLKEY=/nonexistent";
  }
  return run_command(command + " psql -X -w -Atc " + shell_quote(query));
}

// Skips (or fails, when the servers are required) unless the server and its
// login roles are described by the environment.
class TestServersPostgresLogins : public ::testing::Test {
 protected:
  void SetUp() override {
    server = server_from_environment("ORVANE_TEST_PG");
    logins = postgres_logins_from_environment();
    if (server && logins) return;
    if (servers_required()) FAIL() << "ORVANE_TEST_PG_* (password, CA, client identity) are not all set";
    GTEST_SKIP() << "no PostgreSQL test server with login roles (ORVANE_TEST_PG_* unset)";
  }

  std::optional<ServerAddress> server;
  std::optional<PostgresLogins> logins;
};

}  // namespace

TEST_F(TestServersPostgresLogins, TlsFilesAreThereAndReadable) {
  EXPECT_GE(logins->password.size(), 16u);
  EXPECT_GE(logins->client_p12_password.size(), 16u);
  EXPECT_NE(logins->password, logins->client_p12_password);
  EXPECT_EQ(file_text(logins->ca).rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << logins->ca;
  EXPECT_EQ(file_text(logins->client_cert).rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << logins->client_cert;
  // Unencrypted PKCS#8.
  EXPECT_EQ(file_text(logins->client_key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << logins->client_key;
  EXPECT_FALSE(file_text(logins->client_p12).empty()) << logins->client_p12;

  // The PKCS#12 bundle opens with its password and holds the same certificate.
  const CommandResult p12 =
      run_command("(ORVANE_P12_PASS=" + shell_quote(logins->client_p12_password) + " openssl pkcs12 -in " +
                  shell_quote(logins->client_p12) +
                  " -passin env:ORVANE_P12_PASS -nokeys -clcerts | openssl x509 -noout -fingerprint)");
  const CommandResult pem = run_command("openssl x509 -noout -fingerprint -in " + shell_quote(logins->client_cert));
  EXPECT_EQ(p12.exit_status, 0) << p12.output;
  EXPECT_EQ(p12.output, pem.output);
  const CommandResult subject = run_command("openssl x509 -noout -subject -nameopt RFC2253 -in " +
                                            shell_quote(logins->client_cert));
  EXPECT_EQ(trim_line_ends(subject.output), "subject=CN=orvane_cert");

  // The client certificate chains to the test CA (the server's is checked by
  // the TLS logins of RolesLogInTheWayTheirHbaLinesSay).
  const CommandResult verify = run_command("openssl verify -CAfile " + shell_quote(logins->ca) + " " +
                                           shell_quote(logins->client_cert));
  EXPECT_EQ(verify.exit_status, 0) << verify.output;
}

TEST_F(TestServersPostgresLogins, RolesLogInTheWayTheirHbaLinesSay) {
  using enum Credential;
  const std::vector<PsqlLogin> cases = {
      {"scram_verify_full_localhost", "localhost", "orvane_scram", "verify-full", password, ""},
      {"scram_over_ipv6", "::1", "orvane_scram", "verify-ca", password, ""},
      {"scram_verify_full_ip_fails", "127.0.0.1", "orvane_scram", "verify-full", password, "does not match host name"},
      {"scram_verify_ca_ip", "127.0.0.1", "orvane_scram", "verify-ca", password, ""},
      {"scram_without_password", "127.0.0.1", "orvane_scram", "disable", none, "no password"},
      {"md5", "127.0.0.1", "orvane_md5", "disable", password, ""},
      {"password", "127.0.0.1", "orvane_password", "disable", password, ""},
      {"reject", "127.0.0.1", "orvane_reject", "require", password, "pg_hba.conf rejects connection"},
      {"sslonly_plain_refused", "127.0.0.1", "orvane_sslonly", "disable", password, "pg_hba.conf rejects connection"},
      {"sslonly_tls", "localhost", "orvane_sslonly", "verify-full", password, ""},
      {"cert", "localhost", "orvane_cert", "verify-full", client_certificate, ""},
      {"cert_without_identity", "localhost", "orvane_cert", "verify-full", none, "certificate"},
  };
  for (const PsqlLogin& login : cases) {
    SCOPED_TRACE(login.name);
    const CommandResult result = psql_login(*server, *logins, login, "select current_user");
    if (login.error_part.empty()) {
      EXPECT_EQ(result.exit_status, 0) << result.output;
      EXPECT_EQ(trim_line_ends(result.output), login.user);
    } else {
      EXPECT_NE(result.exit_status, 0) << result.output;
      EXPECT_NE(result.output.find(login.error_part), std::string::npos) << result.output;
    }
  }

  // A wrong password is refused too.
  const CommandResult wrong = run_command("PGCONNECT_TIMEOUT=10 PGPASSWORD=wrong-password PGSSLMODE=disable psql -X -w "
                                          "-h 127.0.0.1 -p " + shell_quote(server->port) +
                                          " -U orvane_scram -d app -Atc 'select 1'");
  EXPECT_NE(wrong.exit_status, 0);
  EXPECT_NE(wrong.output.find("password authentication failed"), std::string::npos) << wrong.output;
}

TEST_F(TestServersPostgresLogins, NegotiatesTls13AndStoresTheMd5RoleAsMd5) {
  const PsqlLogin login{"tls", "localhost", "orvane_scram", "verify-full", Credential::password, ""};
  const CommandResult tls =
      psql_login(*server, *logins, login, "select version from pg_stat_ssl where pid = pg_backend_pid()");
  EXPECT_EQ(tls.exit_status, 0) << tls.output;
  EXPECT_EQ(trim_line_ends(tls.output), "TLSv1.3");

  const CommandResult settings = run_command(
      "PGCONNECT_TIMEOUT=10 psql -X -w -h " + shell_quote(server->host) + " -p " + shell_quote(server->port) +
      " -U " + shell_quote(server->user) +
      " -d app -Atc \"select current_setting('ssl_min_protocol_version') || ' ' || "
      "current_setting('password_encryption') || ' ' || string_agg(rolname || '=' || "
      "case when rolpassword ~ '^md5[0-9a-f]{32}$' then 'md5' when rolpassword like 'SCRAM-SHA-256$%' then 'scram' "
      "else 'other' end, ' ' "
      "order by rolname) from pg_authid where rolname in ('orvane_md5', 'orvane_scram')\"");
  EXPECT_EQ(settings.exit_status, 0) << settings.output;
  EXPECT_EQ(trim_line_ends(settings.output), "TLSv1.2 scram-sha-256 orvane_md5=md5 orvane_scram=scram");
}
