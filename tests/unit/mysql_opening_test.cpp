// The parts of opening a MySQL/MariaDB connection that need no server:
// request validation and the sslMode table, the client options of one
// attempt (TLS, the PKCS#12 identity as PEM, the clear-text plugin only
// with TLS for a cloud token), the mapping of client failures, the
// statement budget, and one attempt's TLS fallback and the address race
// over a scripted connector (a connect either fails with a given error,
// stalls, or "succeeds" without a client).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/connections/mysql_open.hpp"
#include "core/mysql/opening.hpp"
#include "core/runtime/timer.hpp"
#include "runtime_test_support.hpp"
#include "loopback_listener.hpp"
#include "tls_test_support.hpp"

namespace orvane::mysql {
namespace {

using contracts::PostgresConnectionRequest;
using runtime::test_support::outcome;
using runtime::test_support::start;

const tls::test_support::TlsMaterial& material() { return tls::test_support::TlsMaterial::get(); }

PostgresConnectionRequest valid_request() {
  PostgresConnectionRequest request;
  request.host = "db.example";
  request.port = 3306;
  request.database = "shop";
  request.username = "orvane";
  request.ssl_mode = "prefer";
  request.connect_timeout_seconds = 10;
  return request;
}

contracts::CloudAuthOptions aws_sign_in() {
  contracts::CloudAuthOptions cloud;
  cloud.provider = "aws-iam";
  return cloud;
}

TEST(MysqlValidation, refuses_what_the_settings_rules_refuse) {
  struct Case {
    std::string name;
    std::function<void(PostgresConnectionRequest&)> change;
    bool require_database = true;
  };
  const std::vector<Case> cases = {
      {"blank host", [](auto& r) { r.host = " \t "; }},
      {"blank user", [](auto& r) { r.username = "   "; }},
      {"port 0", [](auto& r) { r.port = 0; }},
      {"timeout 0", [](auto& r) { r.connect_timeout_seconds = 0; }},
      {"timeout 61", [](auto& r) { r.connect_timeout_seconds = 61; }},
      {"empty database when required", [](auto& r) { r.database = "  "; }},
      {"capital mode", [](auto& r) { r.ssl_mode = "Require"; }},
      {"mode with blank", [](auto& r) { r.ssl_mode = "require "; }},
      {"empty mode", [](auto& r) { r.ssl_mode = ""; }},
      {"sql server mode", [](auto& r) { r.ssl_mode = "strict"; }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    PostgresConnectionRequest request = valid_request();
    test.change(request);
    auto validated = validate_mysql_request(request, test.require_database);
    ASSERT_FALSE(validated);
    EXPECT_EQ(validated.error(),
              CommandError(CommandErrorCode::connection_invalid_input, "The connection settings are invalid."));
  }
}

TEST(MysqlValidation, trims_and_accepts_the_edges) {
  PostgresConnectionRequest request = valid_request();
  request.host = "  db.example\t";
  request.username = " orvane ";
  request.database = " ";
  request.connect_timeout_seconds = 60;
  request.password = Secret::from_text("");
  auto validated = validate_mysql_request(request, false);
  ASSERT_TRUE(validated) << validated.error().message();
  EXPECT_EQ(validated->host, "db.example");
  EXPECT_EQ(validated->username, "orvane");
  EXPECT_EQ(validated->database, "");
  EXPECT_EQ(validated->connect_timeout, std::chrono::seconds(60));
  EXPECT_FALSE(validated->password) << "an empty password is no password";
  EXPECT_FALSE(validated->cleartext_auth);

  request.password = Secret::from_text("pw");
  request.database = " shop ";
  validated = validate_mysql_request(request, true);
  ASSERT_TRUE(validated);
  EXPECT_EQ(validated->database, "shop");
  ASSERT_TRUE(validated->password);
  EXPECT_EQ(validated->password->text(), "pw");
}

TEST(MysqlValidation, ssl_modes_choose_tls_use_and_verification) {
  struct Case {
    std::string mode;
    bool with_ca;
    TlsUse use;
    TlsVerification verification;
  };
  const std::vector<Case> cases = {
      {"disable", true, TlsUse::off, TlsVerification::none},
      {"prefer", false, TlsUse::preferred, TlsVerification::none},
      {"require", true, TlsUse::required, TlsVerification::none},
      {"verify-ca", true, TlsUse::required, TlsVerification::chain},
      // Without a CA bundle "verify-ca" checks the host name too.
      {"verify-ca", false, TlsUse::required, TlsVerification::full},
      {"verify-full", true, TlsUse::required, TlsVerification::full},
      {"verify-full", false, TlsUse::required, TlsVerification::full},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mode + (test.with_ca ? " with CA" : " without CA"));
    PostgresConnectionRequest request = valid_request();
    request.ssl_mode = test.mode;
    if (test.with_ca) {
      request.security.emplace();
      request.security->ca_certificate_path = material().path("ca.pem");
    }
    auto validated = validate_mysql_request(request, true);
    ASSERT_TRUE(validated) << validated.error().message();
    EXPECT_EQ(validated->tls_use, test.use);
    EXPECT_EQ(validated->tls_verification, test.verification);
    // "disable" reads no files at all.
    EXPECT_EQ(validated->tls_files.ca.has_value(), test.with_ca && test.mode != "disable");
  }
}

TEST(MysqlValidation, pem_client_certificate_is_refused_with_the_pkcs12_recipe) {
  PostgresConnectionRequest request = valid_request();
  request.ssl_mode = "require";
  request.security.emplace();
  request.security->client_certificate_path = " " + material().path("client.pem") + " ";
  request.security->client_key_path = material().path("client.key");
  auto validated = validate_mysql_request(request, true);
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_EQ(validated.error().message(),
            "MySQL and MariaDB connections take the client certificate as a PKCS#12 bundle (.p12) holding the "
            "certificate and its key. Make one with: openssl pkcs12 -export -in " +
                material().path("client.pem") + " -inkey client-key.pem -out client.p12");
}

TEST(MysqlValidation, missing_tls_file_comes_back_as_the_reader_says) {
  PostgresConnectionRequest request = valid_request();
  request.ssl_mode = "verify-ca";
  request.security.emplace();
  request.security->ca_certificate_path = material().path("no-such-ca.pem");
  auto validated = validate_mysql_request(request, true);
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().code(), CommandErrorCode::connection_invalid_input);
  EXPECT_NE(validated.error().message().find("no-such-ca.pem"), std::string::npos) << validated.error().message();
}

// A cloud token goes through the clear-text plugin: never without TLS.
TEST(MysqlValidation, cloud_token_is_never_sent_without_tls) {
  PostgresConnectionRequest request = valid_request();
  request.cloud_auth = aws_sign_in();
  request.ssl_mode = "disable";
  auto refused = validate_mysql_request(request, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_invalid_input);

  request.ssl_mode = "prefer";
  auto forced = validate_mysql_request(request, true);
  ASSERT_TRUE(forced);
  EXPECT_TRUE(forced->cleartext_auth);
  EXPECT_EQ(forced->tls_use, TlsUse::required) << "no plain fallback for a token";

  auto tls = ssl_opts(*forced);
  ASSERT_TRUE(tls);
  const ClientOptions secured = opts_builder("db.example", 3306, "192.0.2.1", *forced, &*tls);
  EXPECT_TRUE(secured.allow_cleartext);
  // Even a plain attempt built by mistake never allows the plugin.
  const ClientOptions plain = opts_builder("db.example", 3306, "192.0.2.1", *forced, nullptr);
  EXPECT_FALSE(plain.allow_cleartext);
  EXPECT_EQ(plain.tls, ClientTls::off);
}

TEST(MysqlClientOptions, attempt_options_follow_the_request) {
  PostgresConnectionRequest request = valid_request();
  request.password = Secret::from_text("secret-pw");
  auto validated = validate_mysql_request(request, true);
  ASSERT_TRUE(validated);
  auto tls = ssl_opts(*validated);
  ASSERT_TRUE(tls);
  const ClientOptions options = opts_builder("db.example", 3307, "2001:db8::1", *validated, &*tls);
  EXPECT_EQ(options.host_name, "db.example");
  EXPECT_EQ(options.address, "2001:db8::1");
  EXPECT_EQ(options.port, 3307);
  EXPECT_EQ(options.user, "orvane");
  ASSERT_TRUE(options.password);
  EXPECT_EQ(options.password->text(), "secret-pw");
  EXPECT_EQ(options.database, std::optional<std::string>("shop"));
  EXPECT_EQ(options.tls, ClientTls::accept);
  EXPECT_FALSE(options.ca_file);
  EXPECT_FALSE(options.identity_pem);
  EXPECT_FALSE(options.allow_cleartext);
  EXPECT_EQ(options.init_statement, "SET NAMES utf8mb4");
  EXPECT_EQ(options.connect_timeout, std::chrono::milliseconds(3000));

  // No database: none selected (not an empty name).
  auto without = validate_mysql_request([] {
    PostgresConnectionRequest r = valid_request();
    r.database = "";
    return r;
  }(), false);
  ASSERT_TRUE(without);
  EXPECT_FALSE(opts_builder("db.example", 3306, "192.0.2.1", *without, nullptr).database);
}

TEST(MysqlClientOptions, tls_options_carry_the_ca_and_the_identity_as_pem) {
  PostgresConnectionRequest request = valid_request();
  request.ssl_mode = "verify-ca";
  request.security.emplace();
  request.security->ca_certificate_path = material().path("ca.pem");
  request.security->client_certificate_path = material().path("client.p12");
  request.security->client_certificate_password = Secret::from_text("bundle-pw");
  auto validated = validate_mysql_request(request, true);
  ASSERT_TRUE(validated) << validated.error().message();
  auto tls = ssl_opts(*validated);
  ASSERT_TRUE(tls) << tls.error().message();
  EXPECT_EQ(tls->tls, ClientTls::chain);
  ASSERT_TRUE(tls->ca_file);
  EXPECT_EQ(tls->ca_file->string(), material().path("ca.pem"));
  ASSERT_TRUE(tls->identity_pem);

  // The PEM text is the bundle's certificate, its chain and its key: it
  // opens again as a matching identity.
  const std::string_view pem = tls->identity_pem->text();
  const std::size_t key_at = pem.find("-----BEGIN PRIVATE KEY-----");
  ASSERT_NE(key_at, std::string_view::npos);
  const std::string certificates(pem.substr(0, key_at));
  const std::string key(pem.substr(key_at));
  auto reopened = tls::identity_from_pkcs8(
      std::span(reinterpret_cast<const std::uint8_t*>(certificates.data()), certificates.size()),
      std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(reopened->chain.size(), 1u) << "the CA that came in the bundle";

  const ClientOptions options = opts_builder("db.example", 3306, "192.0.2.1", *validated, &*tls);
  ASSERT_TRUE(options.identity_pem);
  EXPECT_EQ(options.identity_pem->text(), pem);
  EXPECT_EQ(options.ca_file, tls->ca_file);

  // "verify-full" checks the configured host name.
  request.ssl_mode = "verify-full";
  auto full = validate_mysql_request(request, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(ssl_opts(*full)->tls, ClientTls::full);
  EXPECT_TRUE(ssl_opts(*full)->ca_file);

  // "require" checks nothing: the CA bundle is not handed on.
  request.ssl_mode = "require";
  auto unchecked = validate_mysql_request(request, true);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(ssl_opts(*unchecked)->tls, ClientTls::accept);
  EXPECT_FALSE(ssl_opts(*unchecked)->ca_file);
  EXPECT_TRUE(ssl_opts(*unchecked)->identity_pem) << "the client identity is still presented";
}

TEST(MysqlClientOptions, pkcs12_without_password_and_garbage) {
  const std::string bundle = material().read_text("client-nopass.pfx");
  auto pem = pkcs12_to_pem(Secret::from_text(bundle), Secret());
  ASSERT_TRUE(pem);
  EXPECT_NE(pem->text().find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);

  auto garbage = pkcs12_to_pem(Secret::from_text("not a bundle"), Secret());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().code(), CommandErrorCode::connection_invalid_input);
}

TEST(MysqlErrors, client_failures_map_to_connection_errors) {
  struct Case {
    MysqlDriverError error;
    CommandErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{1044, "42000", "Access denied for user 'a'@'%' to database 'b'"},
       CommandErrorCode::connection_authorization_failed,
       "The server does not allow this user to connect to the selected database."},
      {{1227, "42000", "x"}, CommandErrorCode::connection_authorization_failed,
       "The server does not allow this user to connect to the selected database."},
      {{1045, "28000", "Access denied for user 'a'@'localhost' (using password: YES)"},
       CommandErrorCode::connection_authentication_failed, "The server rejected the username or password."},
      {{1251, "08004", "x"}, CommandErrorCode::connection_authentication_failed,
       "The server rejected the username or password."},
      {{1698, "28000", "x"}, CommandErrorCode::connection_authentication_failed,
       "The server rejected the username or password."},
      {{1049, "42000", "Unknown database 'nope'"}, CommandErrorCode::connection_database_not_found,
       "The selected database does not exist."},
      {{1130, "HY000", "host '10.0.0.9' is not allowed to connect to this MariaDB server"},
       CommandErrorCode::connection_host_not_allowed,
       "The server's access rules do not allow this user to connect from this host. This is not a password "
       "problem. Host '10.0.0.9' is not allowed to connect to this MariaDB server."},
      {{3159, "HY000", "Connections using insecure transport are prohibited while --require_secure_transport=ON."},
       CommandErrorCode::connection_server_rejected,
       "The server rejected the connection. Connections using insecure transport are prohibited while "
       "--require_secure_transport=ON."},
      {{1040, "08004", "Too many connections"}, CommandErrorCode::connection_server_rejected,
       "The server rejected the connection."},
      {{2003, "HY000", "Can't connect to server on '127.0.0.1' (111)"}, CommandErrorCode::connection_refused,
       "No database server accepted the connection at this host and port."},
      {{2002, "HY000", "Can't connect to server on '::1' (111)"}, CommandErrorCode::connection_refused,
       "No database server accepted the connection at this host and port."},
      // A refused non-blocking connect as the library words it: its errno
      // is not the socket's.
      {{2002, "HY000", "Can't connect to server on '127.0.0.1' (0)"}, CommandErrorCode::connection_refused,
       "No database server accepted the connection at this host and port."},
      {{2002, "HY000", "Can't connect to server on '127.0.0.1' (115)"}, CommandErrorCode::connection_refused,
       "No database server accepted the connection at this host and port."},
      {{2002, "HY000", "Can't connect to server on '127.0.0.1' (107)"}, CommandErrorCode::connection_refused,
       "No database server accepted the connection at this host and port."},
      {{2003, "HY000", "Can't connect to server on '192.0.2.1' (101)"}, CommandErrorCode::connection_unavailable,
       "Orvane could not connect to the server."},
      {{2003, "HY000", "Can't connect to server on '192.0.2.1' (113)"}, CommandErrorCode::connection_unavailable,
       "Orvane could not connect to the server."},
      {{0, "HY000", "The connection attempt timed out."}, CommandErrorCode::connection_timeout,
       "The connection attempt timed out."},
      {{2003, "HY000", "Can't connect to server on '192.0.2.1' (110)"}, CommandErrorCode::connection_timeout,
       "The connection attempt timed out."},
      {{2003, "HY000", "Can't connect to server on '2001:db8::1' (99)"},
       CommandErrorCode::connection_name_resolution_failed, "Orvane could not resolve the server's hostname."},
      {{2005, "HY000", "Unknown server host 'nowhere' (-2)"}, CommandErrorCode::connection_name_resolution_failed,
       "Orvane could not resolve the server's hostname."},
      {{2013, "HY000", "Lost connection to server at 'handshake'"}, CommandErrorCode::connection_unavailable,
       "Orvane could not connect to the server."},
      {{2026, "HY000", "TLS/SSL error: unexpected eof"}, CommandErrorCode::connection_unavailable,
       "Orvane could not connect to the server."},
      {{0, "", ""}, CommandErrorCode::connection_unavailable, "Orvane could not connect to the server."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.error.code) + " " + test.error.server_message);
    EXPECT_EQ(map_mysql_error(test.error), CommandError(test.code, test.message));
  }
}

TEST(MysqlErrors, engine_wording_keeps_the_server_sentence) {
  const MysqlDriverError refused{2003, "HY000", "Can't connect to server on '127.0.0.1' (111)"};
  EXPECT_EQ(connections::mysql::map_mysql_error(refused, "mysql").message(),
            "No MySQL server accepted the connection at this host and port.");
  const MysqlDriverError host{1130, "HY000", "Host 'x' is not allowed to connect"};
  const CommandError worded = connections::mysql::map_mysql_error(host, "mariadb");
  EXPECT_EQ(worded.code(), CommandErrorCode::connection_host_not_allowed);
  EXPECT_NE(worded.message().find("Host 'x' is not allowed to connect."), std::string::npos) << worded.message();
}

TEST(MysqlFlavour, mariadb_by_engine_or_by_the_version_text) {
  EXPECT_TRUE(is_mariadb("mariadb", "8.0.36"));
  EXPECT_TRUE(is_mariadb("mysql", "10.11.6-MariaDB-0+deb12u1"));
  EXPECT_TRUE(is_mariadb("mysql", "5.5.5-10.6.4-MARIADB"));
  EXPECT_FALSE(is_mariadb("mysql", "8.0.36-0ubuntu0.22.04.1"));
  EXPECT_FALSE(is_mariadb("mysql", ""));
  EXPECT_FALSE(is_mariadb("MariaDB", "8.0.36")) << "the engine identifier is compared exactly";
}

TEST(MysqlStatementBudget, wraps_statements_per_flavour) {
  struct Case {
    std::string sql;
    bool mariadb;
    std::uint32_t budget_ms;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"SELECT 1", true, 1500, "SET STATEMENT max_statement_time=1.5 FOR SELECT 1"},
      {"SELECT 1", true, 2000, "SET STATEMENT max_statement_time=2 FOR SELECT 1"},
      {"SHOW TABLES", true, 3000, "SET STATEMENT max_statement_time=3 FOR SHOW TABLES"},
      {"select 1", true, 1, "SET STATEMENT max_statement_time=0.001 FOR select 1"},
      {"SELECT 1", true, 1230, "SET STATEMENT max_statement_time=1.23 FOR SELECT 1"},
      {"SELECT a FROM t", false, 1500, "SELECT /*+ MAX_EXECUTION_TIME(1500) */ a FROM t"},
      {"select a FROM t", false, 1500, "select a FROM t"},
      {"SHOW TABLES", false, 1500, "SHOW TABLES"},
      {"SELECT ", false, 1500, "SELECT /*+ MAX_EXECUTION_TIME(1500) */ "},
      {"SELECT", false, 1500, "SELECT"},
      {"SELECT\ta", false, 1500, "SELECT\ta"},
      {" SELECT a", false, 1500, " SELECT a"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sql);
    EXPECT_EQ(with_statement_budget(test.sql, test.mariadb, test.budget_ms), test.expected);
  }
}

// A scripted connector: each connect takes the next step; it records the
// TLS use and address of every connect.
struct Script {
  struct Step {
    std::optional<MysqlDriverError> error;  // none: a "success" without client
    std::chrono::milliseconds delay{0};
  };
  std::mutex mutex;
  std::vector<Step> steps;
  std::vector<std::pair<ClientTls, std::string>> seen;
  std::size_t next = 0;
};

runtime::Task<Result<std::shared_ptr<Client>, MysqlDriverError>> scripted_connect(std::shared_ptr<Script> script,
                                                                                 ClientOptions options) {
  Script::Step step;
  {
    std::lock_guard lock(script->mutex);
    script->seen.emplace_back(options.tls, options.address);
    if (script->next < script->steps.size()) step = script->steps[script->next++];
  }
  if (step.delay.count() > 0) co_await runtime::sleep_for(step.delay);
  if (step.error) co_return fail(*step.error);
  co_return std::shared_ptr<Client>();
}

std::shared_ptr<AttemptSettings> settings_for(PostgresConnectionRequest request, std::shared_ptr<Script> script) {
  auto validated = validate_mysql_request(request, true);
  EXPECT_TRUE(validated);
  auto settings = std::make_shared<AttemptSettings>();
  settings->host = validated->host;
  settings->port = validated->port;
  if (validated->tls_use != TlsUse::off) settings->tls = std::move(ssl_opts(*validated)).value();
  settings->request = std::move(validated).value();
  settings->connector = [script](ClientOptions options) { return scripted_connect(script, std::move(options)); };
  return settings;
}

Result<std::shared_ptr<Client>> attempt(std::shared_ptr<AttemptSettings> settings) {
  auto future = start(connect_mysql_client("192.0.2.1", std::move(settings)));
  return outcome(future);
}

const MysqlDriverError kTlsFailed{2026, "HY000", "TLS/SSL error: wrong version number"};
const MysqlDriverError kBadPassword{1045, "28000", "Access denied for user 'orvane'@'localhost'"};

TEST(MysqlAttempt, preferred_tls_falls_back_to_plain_only_for_client_failures) {
  auto script = std::make_shared<Script>();
  script->steps = {{kTlsFailed}, {}};
  EXPECT_TRUE(attempt(settings_for(valid_request(), script)));
  ASSERT_EQ(script->seen.size(), 2u);
  EXPECT_EQ(script->seen[0].first, ClientTls::accept);
  EXPECT_EQ(script->seen[1].first, ClientTls::off);
  EXPECT_EQ(script->seen[1].second, "192.0.2.1");

  // A refused login over TLS is the answer: no plain attempt follows.
  script = std::make_shared<Script>();
  script->steps = {{kBadPassword}, {}};
  auto refused = attempt(settings_for(valid_request(), script));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), CommandErrorCode::connection_authentication_failed);
  EXPECT_EQ(script->seen.size(), 1u);
}

TEST(MysqlAttempt, preferred_tls_that_stalls_is_given_up_after_three_seconds) {
  auto script = std::make_shared<Script>();
  script->steps = {{std::nullopt, std::chrono::milliseconds(60'000)}, {}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(attempt(settings_for(valid_request(), script)));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(10'000));
  ASSERT_EQ(script->seen.size(), 2u);
  EXPECT_EQ(script->seen[1].first, ClientTls::off);
}

TEST(MysqlAttempt, required_tls_and_cloud_tokens_never_fall_back) {
  for (const bool cloud : {false, true}) {
    SCOPED_TRACE(cloud ? "cloud token under prefer" : "require");
    PostgresConnectionRequest request = valid_request();
    if (cloud) {
      request.cloud_auth = aws_sign_in();
    } else {
      request.ssl_mode = "require";
    }
    auto script = std::make_shared<Script>();
    script->steps = {{kTlsFailed}, {}};
    auto failed = attempt(settings_for(std::move(request), script));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), CommandErrorCode::connection_unavailable);
    ASSERT_EQ(script->seen.size(), 1u);
    EXPECT_EQ(script->seen[0].first, ClientTls::accept);
  }
}

TEST(MysqlAttempt, plain_attempt_that_stalls_times_out_for_the_race) {
  PostgresConnectionRequest request = valid_request();
  request.ssl_mode = "disable";
  auto script = std::make_shared<Script>();
  script->steps = {{std::nullopt, std::chrono::milliseconds(60'000)}};
  auto failed = attempt(settings_for(std::move(request), script));
  ASSERT_FALSE(failed);
  // One of the two codes the race goes on after.
  EXPECT_EQ(failed.error().code(), CommandErrorCode::connection_timeout);
}

TEST(MysqlRace, every_address_refusing_answers_the_first_refusal) {
  PostgresConnectionRequest request = valid_request();
  request.ssl_mode = "disable";
  auto script = std::make_shared<Script>();
  script->steps = {{MysqlDriverError{2003, "HY000", "Can't connect to server on '::1' (111)"}},
                   {MysqlDriverError{2003, "HY000", "Can't connect to server on '127.0.0.1' (111)"}}};
  ValidatedOpenInput input;
  input.engine = "mysql";
  input.target_host = "localhost";
  input.target_port = 3306;
  input.settings = settings_for(std::move(request), script);
  input.start = address_race::Clock::now();
  input.deadline = input.start + std::chrono::seconds(10);
  input.ssl_mode = "disable";
  input.resolver = [](std::string, std::uint16_t) -> runtime::Task<Result<std::vector<std::string>>> {
    co_return std::vector<std::string>{"::1", "127.0.0.1"};
  };
  auto future = start(open_validated_mysql(std::move(input)));
  auto opened = outcome(future);
  ASSERT_FALSE(opened);
  EXPECT_EQ(std::move(opened).error().for_engine("mysql"),
            CommandError(CommandErrorCode::connection_refused,
                         "No MySQL server accepted the connection at this host and port."));
  ASSERT_EQ(script->seen.size(), 2u) << "the refusal starts the next address at once";
  EXPECT_EQ(script->seen[0].second, "::1");
  EXPECT_EQ(script->seen[1].second, "127.0.0.1");
}

TEST(MysqlRace, a_refused_login_ends_the_race_at_once) {
  PostgresConnectionRequest request = valid_request();
  request.ssl_mode = "disable";
  auto script = std::make_shared<Script>();
  script->steps = {{kBadPassword}, {}};
  ValidatedOpenInput input;
  input.engine = "mariadb";
  input.target_host = "localhost";
  input.target_port = 3306;
  input.settings = settings_for(std::move(request), script);
  input.start = address_race::Clock::now();
  input.deadline = input.start + std::chrono::seconds(10);
  input.resolver = [](std::string, std::uint16_t) -> runtime::Task<Result<std::vector<std::string>>> {
    co_return std::vector<std::string>{"::1", "127.0.0.1"};
  };
  auto future = start(open_validated_mysql(std::move(input)));
  auto opened = outcome(future);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code(), CommandErrorCode::connection_authentication_failed);
  EXPECT_EQ(script->seen.size(), 1u);
}

}  // namespace
}  // namespace orvane::mysql

namespace orvane::mysql {
namespace {

// The real client against a loopback port nothing listens on: the failure
// must reach the race as a refusal, so that it goes on to the next address.
TEST(MysqlAttempt, real_client_refused_on_a_closed_port_maps_to_a_refusal) {
  PostgresConnectionRequest request = valid_request();
  request.host = "127.0.0.1";
  request.ssl_mode = "disable";
  request.port = orvane::testing::closed_loopback_port();
  auto validated = validate_mysql_request(request, true);
  ASSERT_TRUE(validated);
  auto settings = std::make_shared<AttemptSettings>();
  settings->host = validated->host;
  settings->port = validated->port;
  settings->request = std::move(validated).value();
  auto future = start(connect_mysql_client("127.0.0.1", std::move(settings)));
  auto connected = outcome(future);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().code(), CommandErrorCode::connection_refused) << connected.error().message();
}

}  // namespace
}  // namespace orvane::mysql
