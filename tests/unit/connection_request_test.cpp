// The connection request records as the window sends them and as they are
// written back: defaults of missing keys, null against missing, the integer
// widths, unknown and stored-flag keys skipped, duplicate keys, the array
// form and its lengths, secret-free written forms that read back unchanged,
// deep copies, equality down to a hop's secret, and wiping.
#include "contracts/connection_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"

namespace {

using orvane::Secret;
using orvane::contracts::CloudAuthOptions;
using orvane::contracts::ConnectionSecurityOptions;
using orvane::contracts::PostgresConnectionRequest;
using orvane::contracts::SqliteConnectionRequest;
using orvane::contracts::SqlServerConnectionOptions;
using orvane::contracts::SshJumpHostRequest;
using orvane::contracts::SshTunnelRequest;
using orvane::json::read_text;
using orvane::json::write;

const std::string kBase = R"("host":"db","port":5432,"database":"app","username":"me","sslMode":"prefer",)"
                          R"("connectTimeoutSeconds":10)";

std::string request_with(const std::string& extra) { return "{" + kBase + extra + "}"; }

template <class T>
std::string complaint(const std::string& text) {
  auto read = read_text<T>(text);
  return read.ok() ? std::string("(read)") : read.error();
}

PostgresConnectionRequest full_request() {
  auto read = read_text<PostgresConnectionRequest>(request_with(
      R"(,"password":"pw-secret","sshTunnel":{"host":"bastion","port":2222,"username":"tun","authMethod":"password",)"
      R"("secret":"tunnel-secret","jumpHosts":[{"host":"j1","username":"u1","secret":"hop1-secret"},)"
      R"({"host":"j2","port":23,"username":"u2","authMethod":"agent","secret":"hop2-secret"}]},)"
      R"("sqlserver":{"instance":"SQLEXPRESS","authentication":"sql-login"},)"
      R"("security":{"caCertificatePath":"/ca.pem","clientCertificatePassword":"key-secret","passwordSource":"vault",)"
      R"("passwordReference":"kv/db"},)"
      R"("cloudAuth":{"provider":"aws-iam","region":"eu-west-1"})"));
  if (!read.ok()) throw std::runtime_error(read.error());
  return std::move(read).value();
}

TEST(ConnectionRequestRead, ReadsEveryFieldWithSecretsAndDefaults) {
  PostgresConnectionRequest request = full_request();
  EXPECT_EQ(request.host, "db");
  EXPECT_EQ(request.port, 5432);
  ASSERT_TRUE(request.password);
  EXPECT_EQ(request.password->text(), "pw-secret");
  ASSERT_TRUE(request.ssh_tunnel);
  EXPECT_EQ(request.ssh_tunnel->auth_method, "password");
  ASSERT_EQ(request.ssh_tunnel->jump_hosts.size(), 2u);
  const SshJumpHostRequest& first_hop = request.ssh_tunnel->jump_hosts[0];
  EXPECT_EQ(first_hop.port, 22);
  EXPECT_EQ(first_hop.auth_method, orvane::contracts::default_ssh_auth_method());
  EXPECT_EQ(first_hop.auth_method, "key");
  EXPECT_EQ(first_hop.private_key_path, "");
  EXPECT_EQ(request.ssh_tunnel->jump_hosts[1].port, 23);
  EXPECT_EQ(request.ssh_tunnel->jump_hosts[1].secret->text(), "hop2-secret");
  ASSERT_TRUE(request.security);
  EXPECT_EQ(request.security->client_certificate_password->text(), "key-secret");
  EXPECT_EQ(request.security->client_key_path, "");
  ASSERT_TRUE(request.cloud_auth);
  EXPECT_EQ(request.cloud_auth->region, "eu-west-1");
  EXPECT_EQ(request.cloud_auth->tenant, "");
}

TEST(ConnectionRequestRead, MissingNullAndEmptyAreKeptApart) {
  auto absent = read_text<PostgresConnectionRequest>(request_with(""));
  auto null_password = read_text<PostgresConnectionRequest>(request_with(R"(,"password":null,"sshTunnel":null)"));
  auto empty_password = read_text<PostgresConnectionRequest>(request_with(R"(,"password":"")"));
  ASSERT_TRUE(absent.ok() && null_password.ok() && empty_password.ok());
  EXPECT_FALSE(absent->password);
  EXPECT_FALSE(null_password->password);
  ASSERT_TRUE(empty_password->password);
  EXPECT_TRUE(empty_password->password->empty());
  EXPECT_FALSE(absent->sqlserver || absent->security || absent->cloud_auth || absent->ssh_tunnel);

  for (const char* empty_security : {R"({})", R"([])", R"({"clientCertificatePasswordStored":true})"}) {
    auto read = read_text<PostgresConnectionRequest>(request_with(std::string(R"(,"security":)") + empty_security));
    ASSERT_TRUE(read.ok()) << empty_security << ": " << read.error();
    ASSERT_TRUE(read->security) << empty_security;
    EXPECT_EQ(*read->security, ConnectionSecurityOptions{}) << empty_security;
  }
  auto sqlserver = read_text<SqlServerConnectionOptions>("[]");
  ASSERT_TRUE(sqlserver.ok());
  EXPECT_EQ(*sqlserver, SqlServerConnectionOptions{});
}

TEST(ConnectionRequestRead, ComplaintsNameTheFieldTheTypeOrTheLength) {
  struct Case {
    const char* name;
    std::string read;
    std::string expected;
  };
  const Case cases[] = {
      {"duplicate host", complaint<PostgresConnectionRequest>(request_with(R"(,"host":"db")")),
       "duplicate field `host`"},
      {"duplicate inside a tunnel",
       complaint<PostgresConnectionRequest>(
           request_with(R"(,"sshTunnel":{"host":"b","port":22,"username":"u","secret":"a","secret":"b"})")),
       "duplicate field `secret`"},
      {"no host and no port", complaint<PostgresConnectionRequest>(R"({"database":"d","username":"u"})"),
       "missing field `host`"},
      {"no sslMode", complaint<PostgresConnectionRequest>(
                         R"({"host":"h","port":1,"database":"d","username":"u","connectTimeoutSeconds":1})"),
       "missing field `sslMode`"},
      {"tunnel without port",
       complaint<PostgresConnectionRequest>(request_with(R"(,"sshTunnel":{"host":"b","username":"u"})")),
       "missing field `port`"},
      {"port as a string", complaint<PostgresConnectionRequest>(
                               R"({"host":"h","port":"5432","database":"d","username":"u","sslMode":"p",)"
                               R"("connectTimeoutSeconds":1})"),
       "invalid type: string \"5432\", expected u16"},
      {"port above 16 bits", complaint<PostgresConnectionRequest>(
                                 R"({"host":"h","port":70000,"database":"d","username":"u","sslMode":"p",)"
                                 R"("connectTimeoutSeconds":1})"),
       "invalid value: integer `70000`, expected u16"},
      {"null host", complaint<PostgresConnectionRequest>(
                        R"({"host":null,"port":1,"database":"d","username":"u","sslMode":"p","connectTimeoutSeconds":1})"),
       "invalid type: null, expected a string"},
      {"null authMethod of a hop",
       complaint<SshJumpHostRequest>(R"({"host":"j","username":"u","authMethod":null})"),
       "invalid type: null, expected a string"},
      {"request as a string", complaint<PostgresConnectionRequest>(R"("db")"),
       "invalid type: string \"db\", expected struct PostgresConnectionRequest"},
      {"cloud without provider", complaint<CloudAuthOptions>(R"({"region":"r"})"), "missing field `provider`"},
      {"short array", complaint<PostgresConnectionRequest>(R"(["localhost",5432,"postgres","admin",null,"prefer",null])"),
       "invalid length 7, expected struct PostgresConnectionRequest with 11 elements"},
      {"long array",
       complaint<PostgresConnectionRequest>(R"(["h",1,"d","u",null,"p",null,1,null,null,null,null])"),
       "invalid length 12, expected fewer elements in array"},
      {"short tunnel array", complaint<SshTunnelRequest>(R"(["b",22])"),
       "invalid length 2, expected struct SshTunnelRequest with 7 elements"},
      {"short hop array", complaint<SshJumpHostRequest>(R"(["j",22])"),
       "invalid length 2, expected struct SshJumpHostRequest with 6 elements"},
      {"empty cloud array", complaint<CloudAuthOptions>("[]"),
       "invalid length 0, expected struct CloudAuthOptions with 7 elements"},
      {"empty sqlite array", complaint<SqliteConnectionRequest>("[]"),
       "invalid length 0, expected struct SqliteConnectionRequest with 1 element"},
      {"long security array", complaint<ConnectionSecurityOptions>(R"(["","","","","","",""])"),
       "invalid length 7, expected fewer elements in array"},
  };
  for (const Case& one : cases) EXPECT_EQ(one.read, one.expected) << one.name;
}

TEST(ConnectionRequestRead, AcceptsWhatOnlyTheConnectionStepRefuses) {
  // Out-of-range values that fit the field's width, unknown keys and the
  // stored flags are read; the connection steps decide.
  auto read = read_text<PostgresConnectionRequest>(
      R"({"host":"  ","port":0,"database":"d","username":"u","sslMode":"Require","connectTimeoutSeconds":0,)"
      R"("name":"x","secretStored":true,"sshTunnel":{"host":"b","port":22,"username":"u","secretStored":true,)"
      R"("extra":[1,{"a":null}]}})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->host, "  ");
  EXPECT_EQ(read->port, 0);
  EXPECT_EQ(read->connect_timeout_seconds, 0);
  EXPECT_EQ(read->ssl_mode, "Require");
  EXPECT_FALSE(read->ssh_tunnel->secret_stored);

  auto array = read_text<PostgresConnectionRequest>(R"(["localhost",5432,"postgres","admin",null,"prefer",null,10])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_FALSE(array->password || array->ssh_tunnel || array->sqlserver || array->security || array->cloud_auth);
  EXPECT_EQ(array->connect_timeout_seconds, 10);
}

TEST(ConnectionRequestSslModes, AcceptExactlyTheListedModes) {
  using orvane::contracts::is_postgres_ssl_mode;
  using orvane::contracts::is_sqlserver_ssl_mode;
  for (const char* mode : {"disable", "prefer", "require", "verify-ca", "verify-full"}) {
    EXPECT_TRUE(is_postgres_ssl_mode(mode)) << mode;
  }
  for (const char* mode : {"disable", "prefer", "require", "verify-full", "strict"}) {
    EXPECT_TRUE(is_sqlserver_ssl_mode(mode)) << mode;
  }
  for (const char* mode : {"Require", "require ", " prefer", "", "verify_full", "allow", "strict"}) {
    EXPECT_FALSE(is_postgres_ssl_mode(mode)) << mode;
  }
  for (const char* mode : {"verify-ca", "Strict", ""}) EXPECT_FALSE(is_sqlserver_ssl_mode(mode)) << mode;
}

TEST(ConnectionRequestWrite, WrittenFormsCarryFlagsInPlaceOfSecrets) {
  PostgresConnectionRequest request = full_request();
  request.ssh_tunnel->secret_stored = true;
  request.ssh_tunnel->jump_hosts[1].secret_stored = true;
  request.security->client_certificate_password_stored = true;

  const std::string tunnel = write(*request.ssh_tunnel);
  EXPECT_EQ(tunnel,
            R"({"host":"bastion","port":2222,"username":"tun","authMethod":"password","privateKeyPath":"",)"
            R"("secretStored":true,"jumpHosts":[{"host":"j1","port":22,"username":"u1","authMethod":"key",)"
            R"("privateKeyPath":"","secretStored":false},{"host":"j2","port":23,"username":"u2",)"
            R"("authMethod":"agent","privateKeyPath":"","secretStored":true}]})");
  EXPECT_EQ(write(*request.security),
            R"({"caCertificatePath":"/ca.pem","clientCertificatePath":"","clientKeyPath":"",)"
            R"("clientCertificatePasswordStored":true,"passwordSource":"vault","passwordReference":"kv/db"})");
  EXPECT_EQ(write(*request.cloud_auth),
            R"({"provider":"aws-iam","profile":"","region":"eu-west-1","source":"","account":"","tenant":"",)"
            R"("keyFile":""})");
  EXPECT_EQ(write(*request.sqlserver), R"({"instance":"SQLEXPRESS","authentication":"sql-login"})");
  for (const std::string& written : {tunnel, write(*request.security)}) {
    EXPECT_EQ(written.find("secret\""), std::string::npos) << written;
    EXPECT_EQ(written.find("-secret"), std::string::npos) << written;
  }

  SshTunnelRequest no_hops = request.ssh_tunnel->clone();
  no_hops.jump_hosts.clear();
  EXPECT_EQ(write(no_hops).find("jumpHosts"), std::string::npos);

  // Read back: cloud and SQL Server options unchanged; the others without
  // secrets and with false flags.
  EXPECT_EQ(*read_text<CloudAuthOptions>(write(*request.cloud_auth)), *request.cloud_auth);
  EXPECT_EQ(*read_text<SqlServerConnectionOptions>(write(*request.sqlserver)), *request.sqlserver);
  auto tunnel_again = read_text<SshTunnelRequest>(tunnel);
  ASSERT_TRUE(tunnel_again.ok()) << tunnel_again.error();
  EXPECT_FALSE(tunnel_again->secret || tunnel_again->secret_stored);
  EXPECT_FALSE(tunnel_again->jump_hosts[1].secret || tunnel_again->jump_hosts[1].secret_stored);
  EXPECT_EQ(tunnel_again->host, "bastion");
}

TEST(ConnectionRequestCopy, CloneIsDeepAndEqualityReachesEverySecret) {
  const PostgresConnectionRequest original = full_request();
  PostgresConnectionRequest copy = original.clone();
  EXPECT_EQ(copy, original);

  copy.ssh_tunnel->jump_hosts[1].secret = Secret::from_text("other");
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.ssh_tunnel->jump_hosts[1].secret->text(), "hop2-secret");

  PostgresConnectionRequest flagged = original.clone();
  flagged.security->client_certificate_password_stored = true;
  EXPECT_NE(flagged, original);

  PostgresConnectionRequest cased = original.clone();
  cased.host = "DB";
  EXPECT_NE(cased, original);

  PostgresConnectionRequest fewer_hops = original.clone();
  fewer_hops.ssh_tunnel->jump_hosts.pop_back();
  EXPECT_NE(fewer_hops, original);

  // Wiping the copy leaves the source whole.
  copy.wipe();
  EXPECT_EQ(original.password->text(), "pw-secret");
  EXPECT_EQ(original.security->client_certificate_password->text(), "key-secret");
}

bool zeroed(const char* data, std::size_t size) {
  return std::all_of(data, data + size, [](char byte) { return byte == 0; });
}

// The parsed text of a request holds its secrets; the reader wipes that tree
// only for types it knows to hold secrets, including records that nest a
// request. Guards against the password staying behind in freed memory.
static_assert(orvane::json::detail::holds_secret<PostgresConnectionRequest>);
static_assert(orvane::json::detail::holds_secret<SshTunnelRequest>);
static_assert(orvane::json::detail::holds_secret<SshJumpHostRequest>);
static_assert(orvane::json::detail::holds_secret<ConnectionSecurityOptions>);
static_assert(orvane::json::detail::holds_secret<orvane::contracts::SavePostgresProfileRequest>);
static_assert(!orvane::json::detail::holds_secret<CloudAuthOptions>);

TEST(ConnectionRequestWipe, OverwritesTextsInPlaceAndEmptiesEverything) {
  PostgresConnectionRequest request = full_request();
  // Long texts live in buffers of their own, which wiping keeps (it empties,
  // it does not free), so their bytes can be checked afterwards.
  request.host = std::string(64, 'h');
  request.username = std::string(64, 'u');
  const char* host = request.host.data();
  const char* username = request.username.data();
  request.wipe();
  EXPECT_TRUE(zeroed(host, 64));
  EXPECT_TRUE(zeroed(username, 64));
  EXPECT_TRUE(request.host.empty() && request.ssl_mode.empty());
  EXPECT_EQ(request.port, 0);
  EXPECT_EQ(request.connect_timeout_seconds, 0);
  EXPECT_FALSE(request.password || request.ssh_tunnel || request.sqlserver || request.security || request.cloud_auth);

  CloudAuthOptions cloud;
  cloud.tenant = std::string(40, 't');
  const char* tenant = cloud.tenant.data();
  cloud.wipe();
  EXPECT_TRUE(zeroed(tenant, 40));
  EXPECT_EQ(cloud, CloudAuthOptions{});

  SqlServerConnectionOptions sqlserver{std::string(40, 'i'), "sql-login"};
  const char* instance = sqlserver.instance.data();
  sqlserver.wipe();
  EXPECT_TRUE(zeroed(instance, 40));
  EXPECT_EQ(sqlserver, SqlServerConnectionOptions{});

  ConnectionSecurityOptions security;
  security.password_reference = std::string(40, 'r');
  security.client_certificate_password = Secret::from_text("key");
  security.client_certificate_password_stored = true;
  const char* reference = security.password_reference.data();
  security.wipe();
  EXPECT_TRUE(zeroed(reference, 40));
  EXPECT_EQ(security, ConnectionSecurityOptions{});
}

TEST(ConnectionRequestWipe, TunnelZeroesTheStorageOfItsJumpHosts) {
  SshTunnelRequest tunnel = full_request().ssh_tunnel->clone();
  // Short texts sit inside the entries themselves, in the list's storage.
  tunnel.jump_hosts[0].username = "hop-login";
  const auto* storage = reinterpret_cast<const char*>(tunnel.jump_hosts.data());
  const std::size_t bytes = tunnel.jump_hosts.capacity() * sizeof(SshJumpHostRequest);
  ASSERT_NE(std::string_view(storage, bytes).find("hop-login"), std::string_view::npos);
  tunnel.wipe();
  EXPECT_TRUE(tunnel.jump_hosts.empty());
  EXPECT_TRUE(zeroed(storage, bytes));
  EXPECT_TRUE(tunnel.host.empty() && tunnel.auth_method.empty());
  EXPECT_FALSE(tunnel.secret || tunnel.secret_stored);
}

}  // namespace
