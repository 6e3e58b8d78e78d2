// Which stored secrets a re-save of a server profile takes for its
// connection test: the SSH tunnel's, each jump host's by position, the
// client-certificate password and the database password, each only while
// the endpoint it belongs to is unchanged, and when the store needs to be
// read at all. A secret handed to the wrong endpoint would leak it to
// another server, so every field of every endpoint is changed once.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/secret_reuse.hpp"

namespace {

using orvane::Secret;
using orvane::contracts::SavePostgresProfileRequest;
using orvane::contracts::SshJumpHostRequest;
using orvane::profiles::fill_saved_secrets;
using orvane::profiles::needs_saved_secrets;
using orvane::profiles::SavedProfile;
using Json = nlohmann::ordered_json;

// The stored profile: a tunnel through a bastion with two hops before it,
// a client certificate and a password.
SavedProfile stored_profile() {
  SavedProfile profile;
  profile.id = "p1";
  profile.engine = "postgresql";
  profile.host = "db.internal";
  profile.port = 5432;
  profile.username = "app";
  profile.password = Secret::from_text("stored-password");
  orvane::contracts::SshTunnelRequest tunnel;
  tunnel.host = " bastion ";
  tunnel.port = 22;
  tunnel.username = "ops";
  tunnel.auth_method = "password";
  tunnel.secret = Secret::from_text("stored-tunnel");
  SshJumpHostRequest first;
  first.host = "hop-a";
  first.port = 22;
  first.username = "ops";
  first.auth_method = "password";
  first.secret = Secret::from_text("stored-hop-a");
  SshJumpHostRequest second;
  second.host = "hop-b";
  second.port = 2222;
  second.username = "jump";
  second.auth_method = "key";
  second.secret = Secret::from_text("stored-hop-b");
  tunnel.jump_hosts.push_back(std::move(first));
  tunnel.jump_hosts.push_back(std::move(second));
  profile.ssh_tunnel = std::move(tunnel);
  orvane::contracts::ConnectionSecurityOptions security;
  security.client_certificate_path = "/etc/client.p12";
  security.client_certificate_password = Secret::from_text("stored-certificate");
  profile.security = std::move(security);
  return profile;
}

// The window's re-save of that profile: same endpoints, every secret blank.
Json resave() {
  return {
      {"profileId", "p1"},
      {"workspace", {{"id", "w"}, {"color", "violet"}}},
      {"environment", {{"id", "e"}}},
      {"customName", "Orders"},
      {"connection",
       {{"host", "db.internal"},
        {"port", 5432},
        {"database", "orders"},
        {"username", "app"},
        {"sslMode", "prefer"},
        {"connectTimeoutSeconds", 10},
        {"sshTunnel",
         {{"host", "bastion"},
          {"port", 22},
          {"username", "ops"},
          {"authMethod", "password"},
          {"jumpHosts",
           {{{"host", "hop-a"}, {"port", 22}, {"username", "ops"}, {"authMethod", "password"}},
            {{"host", "hop-b"}, {"port", 2222}, {"username", "jump"}, {"authMethod", "key"}}}}}},
        {"security", {{"clientCertificatePath", "/etc/client.p12"}}}}},
  };
}

SavePostgresProfileRequest read_request(const Json& json) {
  auto request = orvane::json::read_text<SavePostgresProfileRequest>(json.dump());
  EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error());
  return request.ok() ? std::move(*request) : SavePostgresProfileRequest{};
}

std::string text_of(const std::optional<Secret>& secret) {
  return secret ? std::string(secret->text()) : std::string("<none>");
}

// The secrets of a request after filling: tunnel, each hop, certificate,
// password.
std::vector<std::string> secrets_of(const SavePostgresProfileRequest& request) {
  std::vector<std::string> secrets;
  const auto& connection = request.connection;
  if (connection.ssh_tunnel) {
    secrets.push_back("tunnel=" + text_of(connection.ssh_tunnel->secret));
    for (const SshJumpHostRequest& hop : connection.ssh_tunnel->jump_hosts) {
      secrets.push_back(hop.host + "=" + text_of(hop.secret));
    }
  }
  if (connection.security) secrets.push_back("certificate=" + text_of(connection.security->client_certificate_password));
  secrets.push_back("password=" + text_of(connection.password));
  return secrets;
}

TEST(SecretReuse, fills_blank_secrets_only_where_their_endpoint_is_unchanged) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> all = {"tunnel=stored-tunnel", "hop-a=stored-hop-a", "hop-b=stored-hop-b",
                                        "certificate=stored-certificate", "password=stored-password"};
  auto with = [&all](std::size_t index, std::string value) {
    auto expected = all;
    expected[index] = std::move(value);
    return expected;
  };
  const std::vector<Case> cases = {
      {"every endpoint unchanged", [](Json&) {}, all},
      {"empty texts count as blank",
       [](Json& j) {
         j["connection"]["password"] = "";
         j["connection"]["sshTunnel"]["secret"] = "";
         j["connection"]["sshTunnel"]["jumpHosts"][0]["secret"] = "";
         j["connection"]["security"]["clientCertificatePassword"] = "";
       },
       all},
      {"white space is a secret and stays",
       [](Json& j) {
         j["connection"]["password"] = " ";
         j["connection"]["sshTunnel"]["secret"] = "\t";
       },
       [&] {
         auto expected = with(0, "tunnel=\t");
         expected[4] = "password= ";
         return expected;
       }()},
      {"given secrets are kept",
       [](Json& j) {
         j["connection"]["password"] = "typed";
         j["connection"]["sshTunnel"]["jumpHosts"][1]["secret"] = "typed-hop";
       },
       [&] {
         auto expected = with(2, "hop-b=typed-hop");
         expected[4] = "password=typed";
         return expected;
       }()},
      {"tunnel host differs", [](Json& j) { j["connection"]["sshTunnel"]["host"] = "bastion2"; },
       [&] {
         // The database is now reached through another server.
         auto expected = with(0, "tunnel=<none>");
         expected[4] = "password=<none>";
         return expected;
       }()},
      {"tunnel port differs: hops are still checked one by one",
       [](Json& j) { j["connection"]["sshTunnel"]["port"] = 2200; },
       [&] {
         auto expected = with(0, "tunnel=<none>");
         expected[4] = "password=<none>";
         return expected;
       }()},
      {"tunnel user differs", [](Json& j) { j["connection"]["sshTunnel"]["username"] = "root"; },
       with(0, "tunnel=<none>")},
      {"tunnel user with spaces matches", [](Json& j) { j["connection"]["sshTunnel"]["username"] = " ops "; }, all},
      {"auth method differing only in case does not match",
       [](Json& j) { j["connection"]["sshTunnel"]["authMethod"] = "Password"; }, with(0, "tunnel=<none>")},
      {"second hop's port differs", [](Json& j) { j["connection"]["sshTunnel"]["jumpHosts"][1]["port"] = 22; },
       with(2, "hop-b=<none>")},
      {"second hop's method differs",
       [](Json& j) { j["connection"]["sshTunnel"]["jumpHosts"][1]["authMethod"] = "password"; },
       with(2, "hop-b=<none>")},
      {"hops in another order get nothing",
       [](Json& j) {
         auto& hops = j["connection"]["sshTunnel"]["jumpHosts"];
         std::swap(hops[0], hops[1]);
       },
       {"tunnel=stored-tunnel", "hop-b=<none>", "hop-a=<none>", "certificate=stored-certificate",
        "password=stored-password"}},
      {"a third hop beyond the stored ones gets nothing",
       [](Json& j) {
         j["connection"]["sshTunnel"]["jumpHosts"].push_back(
             {{"host", "hop-c"}, {"port", 22}, {"username", "ops"}, {"authMethod", "password"}});
       },
       {"tunnel=stored-tunnel", "hop-a=stored-hop-a", "hop-b=stored-hop-b", "hop-c=<none>",
        "certificate=stored-certificate", "password=stored-password"}},
      {"certificate path with spaces matches",
       [](Json& j) { j["connection"]["security"]["clientCertificatePath"] = " /etc/client.p12 "; }, all},
      {"another certificate gets no password",
       [](Json& j) { j["connection"]["security"]["clientCertificatePath"] = "/etc/other.p12"; },
       with(3, "certificate=<none>")},
      {"database host differs", [](Json& j) { j["connection"]["host"] = "db.other"; },
       with(4, "password=<none>")},
      {"database host with spaces matches", [](Json& j) { j["connection"]["host"] = " db.internal "; }, all},
      {"database port differs", [](Json& j) { j["connection"]["port"] = 5433; }, with(4, "password=<none>")},
      {"database user differs", [](Json& j) { j["connection"]["username"] = "admin"; },
       with(4, "password=<none>")},
      {"another database on the same server keeps the password",
       [](Json& j) { j["connection"]["database"] = "reports"; }, all},
      {"the tunnel removed: the server is reached another way",
       [](Json& j) { j["connection"].erase("sshTunnel"); },
       {"certificate=stored-certificate", "password=<none>"}},
      {"a password source takes no stored password",
       [](Json& j) {
         j["connection"]["security"]["passwordSource"] = "vault";
         j["connection"]["security"]["passwordReference"] = "secret/app#pw";
       },
       with(4, "password=<none>")},
      {"cloud sign-in takes no stored password",
       [](Json& j) { j["connection"]["cloudAuth"] = {{"provider", "aws-iam"}}; }, with(4, "password=<none>")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Json json = resave();
    test.change(json);
    SavePostgresProfileRequest request = read_request(json);
    fill_saved_secrets(request, stored_profile(), "postgresql");
    EXPECT_EQ(secrets_of(request), test.expected);
  }
}

TEST(SecretReuse, an_engine_change_or_windows_sign_in_takes_no_stored_password) {
  SavePostgresProfileRequest as_mysql = read_request(resave());
  fill_saved_secrets(as_mysql, stored_profile(), "mysql");
  EXPECT_EQ(text_of(as_mysql.connection.password), "<none>");
  // The SSH secrets belong to the tunnel, not the engine.
  EXPECT_EQ(text_of(as_mysql.connection.ssh_tunnel->secret), "stored-tunnel");

  SavedProfile sqlserver = stored_profile();
  sqlserver.engine = "sqlserver";
  Json json = resave();
  json["connection"]["sqlserver"] = {{"instance", ""}, {"authentication", "windows"}};
  SavePostgresProfileRequest windows = read_request(json);
  EXPECT_EQ(needs_saved_secrets(windows, "sqlserver"), true);  // the SSH side still needs the store
  fill_saved_secrets(windows, sqlserver, "sqlserver");
  EXPECT_EQ(text_of(windows.connection.password), "<none>");
  json["connection"]["sqlserver"]["authentication"] = "sql-login";
  SavePostgresProfileRequest login = read_request(json);
  fill_saved_secrets(login, sqlserver, "sqlserver");
  EXPECT_EQ(text_of(login.connection.password), "stored-password");
}

TEST(SecretReuse, an_empty_stored_secret_leaves_an_empty_request_secret_absent) {
  SavedProfile stored = stored_profile();
  stored.ssh_tunnel->secret.reset();
  stored.password.reset();
  Json json = resave();
  json["connection"]["sshTunnel"]["secret"] = "";
  json["connection"]["password"] = "";
  SavePostgresProfileRequest request = read_request(json);
  fill_saved_secrets(request, stored, "postgresql");
  EXPECT_FALSE(request.connection.ssh_tunnel->secret.has_value());
  // No stored password to take: the request's own (empty) one stays.
  EXPECT_EQ(text_of(request.connection.password), "");
}

TEST(SecretReuse, reads_the_store_only_for_an_update_with_a_blank_secret) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool needed;
  };
  auto fill_all = [](Json& j) {
    j["connection"]["password"] = "pw";
    j["connection"]["sshTunnel"]["secret"] = "s";
    j["connection"]["sshTunnel"]["jumpHosts"][0]["secret"] = "a";
    j["connection"]["sshTunnel"]["jumpHosts"][1]["secret"] = "b";
    j["connection"]["security"]["clientCertificatePassword"] = "c";
  };
  const std::vector<Case> cases = {
      {"a new profile never", [](Json& j) { j.erase("profileId"); }, false},
      {"a new profile given as null never", [](Json& j) { j["profileId"] = nullptr; }, false},
      {"every secret given", fill_all, false},
      {"white-space secrets are given", [&](Json& j) {
         fill_all(j);
         j["connection"]["password"] = " ";
         j["connection"]["sshTunnel"]["secret"] = " ";
       },
       false},
      {"a blank tunnel secret", [&](Json& j) {
         fill_all(j);
         j["connection"]["sshTunnel"]["secret"] = "";
       },
       true},
      {"one blank hop secret", [&](Json& j) {
         fill_all(j);
         j["connection"]["sshTunnel"]["jumpHosts"][1].erase("secret");
       },
       true},
      {"a blank certificate password beside a certificate", [&](Json& j) {
         fill_all(j);
         j["connection"]["security"].erase("clientCertificatePassword");
       },
       true},
      {"a blank certificate password without a certificate", [&](Json& j) {
         fill_all(j);
         j["connection"]["security"] = {{"clientCertificatePath", "  "}};
       },
       false},
      {"a blank password", [&](Json& j) {
         fill_all(j);
         j["connection"].erase("password");
       },
       true},
      {"a blank password with a password source", [&](Json& j) {
         fill_all(j);
         j["connection"].erase("password");
         j["connection"]["security"]["passwordSource"] = "1password";
       },
       false},
      {"a blank password with cloud sign-in", [&](Json& j) {
         fill_all(j);
         j["connection"].erase("password");
         j["connection"]["cloudAuth"] = {{"provider", "aws-iam"}};
       },
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Json json = resave();
    test.change(json);
    EXPECT_EQ(needs_saved_secrets(read_request(json), "postgresql"), test.needed);
  }
}

}  // namespace
