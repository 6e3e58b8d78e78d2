// The JSON records a saved profile keeps beside its plain columns: how the
// stored connection security and engine options are read (lenient about key
// order, unknown keys and the array form; strict about repeated keys, wrong
// types, null where no "none" is allowed and missing jump-host fields, which
// all read as "nothing stored"), how the security record is written, and what
// store_connection_security writes into a real store from a save request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contracts/connection_request.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::Secret;
using orvane::contracts::PostgresConnectionRequest;
using orvane::profiles::ProfileStore;
using orvane::profiles::StoredConnectionSecurity;
using orvane::profiles::StoredEngineOptions;
using orvane::profiles::StoredJumpHost;
using namespace orvane::profiles::test_support;

StoredConnectionSecurity read_security(const char* text) {
  if (text == nullptr) return StoredConnectionSecurity::read(std::optional<Secret>());
  return StoredConnectionSecurity::read(Secret::from_text(text));
}

// A one-line picture of a read record: every field, secrets shown as "*x".
std::string outline(const StoredConnectionSecurity& record) {
  std::string line = record.ca_certificate_path + "|" + record.client_certificate_path + "|" +
                     record.client_key_path + "|" +
                     (record.client_certificate_password
                          ? "*" + std::string(record.client_certificate_password->text())
                          : std::string("-")) +
                     "|" + record.password_source + "|" + record.password_reference + "|";
  for (const StoredJumpHost& hop : record.hops) {
    line += "[" + hop.host + ":" + std::to_string(hop.port) + "," + hop.username + "," + hop.auth_method + "," +
            hop.private_key_path + "," + (hop.secret ? "*" + std::string(hop.secret->text()) : std::string("-")) +
            "]";
  }
  return line;
}

constexpr const char* kEmpty = "|||-|||";

TEST(StoredConnectionSecurityRead, lenient_about_shape_strict_about_values) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: the column is NULL
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"NULL", nullptr, kEmpty},
      {"empty object", "{}", kEmpty},
      {"every key, in another order, with unknown ones",
       R"({"jumpHosts":[{"secret":"hs","privateKeyPath":"/k","authMethod":"password","username":"j","port":2222,)"
       R"("host":"hop","via":1}],"passwordReference":"ref","passwordSource":"vault","clientCertificatePassword":"cp",)"
       R"("clientKeyPath":"/key","clientCertificatePath":"/cert","caCertificatePath":"/ca","theme":{"x":[null]}})",
       "/ca|/cert|/key|*cp|vault|ref|[hop:2222,j,password,/k,*hs]"},
      {"array form in declared order",
       R"(["/ca", "", "", null, "vault", "ref", [["hop", 22, "j", "agent"]]])", "/ca|||-|vault|ref|[hop:22,j,agent,,-]"},
      {"array form cut short", R"(["/ca"])", "/ca|||-|||"},
      {"none for the optional secrets", R"({"caCertificatePath":"/ca","clientCertificatePassword":null,)"
                                        R"("jumpHosts":[{"host":"h","port":1,"username":"u","authMethod":"key",)"
                                        R"("secret":null}]})",
       "/ca|||-|||[h:1,u,key,,-]"},
      {"repeated key", R"({"caCertificatePath":"/a","caCertificatePath":"/b"})", kEmpty},
      {"null for a text", R"({"caCertificatePath":null,"passwordSource":"vault"})", kEmpty},
      {"null for the list", R"({"caCertificatePath":"/ca","jumpHosts":null})", kEmpty},
      {"null for a hop's key path",
       R"({"caCertificatePath":"/ca","jumpHosts":[{"host":"h","port":1,"username":"u","authMethod":"key",)"
       R"("privateKeyPath":null}]})",
       kEmpty},
      {"a hop without its port empties everything",
       R"({"caCertificatePath":"/ca","clientCertificatePassword":"cp","jumpHosts":[{"host":"h","username":"u",)"
       R"("authMethod":"key"}]})",
       kEmpty},
      {"a port beyond 16 bits", R"({"jumpHosts":[{"host":"h","port":65536,"username":"u","authMethod":"key"}]})",
       kEmpty},
      {"a port given as text", R"({"jumpHosts":[{"host":"h","port":"22","username":"u","authMethod":"key"}]})",
       kEmpty},
      {"a number for a text", R"({"clientKeyPath":7})", kEmpty},
      {"not an object", R"("caCertificatePath")", kEmpty},
      {"too many array elements", R"(["", "", "", null, "", "", [], "extra"])", kEmpty},
      {"not JSON", R"({"caCertificatePath":"/ca")", kEmpty},
      {"empty text", "", kEmpty},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(outline(read_security(test.text)), test.expected);
  }
}

TEST(StoredConnectionSecurityWrite, compact_in_declared_order_leaving_out_what_is_empty) {
  StoredConnectionSecurity record;
  EXPECT_FALSE(record.write()) << "the empty record is NULL";
  record.password_reference = "secret/db";
  EXPECT_FALSE(record.write()) << "a reference alone is not kept";

  StoredConnectionSecurity ca_only;
  ca_only.ca_certificate_path = "/ca.pem";
  auto ca_text = ca_only.write();
  ASSERT_TRUE(ca_text);
  EXPECT_EQ(ca_text->text(), R"({"caCertificatePath":"/ca.pem"})");

  StoredConnectionSecurity full;
  full.password_reference = "ref";
  full.password_source = "vault";
  full.client_key_path = "/k";
  full.client_certificate_password = Secret::from_text("p\"w\n");
  full.client_certificate_path = "/c";
  full.ca_certificate_path = "/ca";
  StoredJumpHost agent{"a", 22, "u", "agent", "", std::nullopt};
  StoredJumpHost keyed{"b", 2200, "v", "password", "/id", Secret::from_text("hs")};
  full.hops.push_back(std::move(agent));
  full.hops.push_back(std::move(keyed));
  auto text = full.write();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(),
            R"({"caCertificatePath":"/ca","clientCertificatePath":"/c","clientKeyPath":"/k",)"
            R"("clientCertificatePassword":"p\"w\n","passwordSource":"vault","passwordReference":"ref",)"
            R"("jumpHosts":[{"host":"a","port":22,"username":"u","authMethod":"agent"},)"
            R"({"host":"b","port":2200,"username":"v","authMethod":"password","privateKeyPath":"/id","secret":"hs"}]})");
  EXPECT_EQ(outline(StoredConnectionSecurity::read(std::move(text))), outline(full));
  // A plain text is read the same way and wiped.
  std::optional<std::string> plain = std::string(R"({"caCertificatePath":"/ca","clientCertificatePassword":"cp"})");
  EXPECT_EQ(outline(StoredConnectionSecurity::read(std::move(plain))), "/ca|||*cp|||");
  EXPECT_TRUE(!plain || plain->empty());

  // Jump hosts alone make a record.
  StoredConnectionSecurity hops_only;
  hops_only.hops.push_back(StoredJumpHost{"h", 1, "u", "key", "", std::nullopt});
  auto hops_text = hops_only.write();
  ASSERT_TRUE(hops_text);
  EXPECT_EQ(hops_text->text(), R"({"jumpHosts":[{"host":"h","port":1,"username":"u","authMethod":"key"}]})");
}

TEST(StoredEngineOptions, read_leniently_and_only_sqlserver_profiles_get_sqlserver_options) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
    std::optional<std::string> sqlserver;  // "instance/authentication"
    std::optional<std::string> cloud_provider;
  };
  const std::vector<Case> cases = {
      {"both", R"({"cloudAuth":{"provider":"aws-iam","region":"eu"},"sqlserver":{"instance":"SQLEXPRESS"}})", true,
       "SQLEXPRESS/", "aws-iam"},
      {"none given as null", R"({"sqlserver":null,"cloudAuth":null})", true, std::nullopt, std::nullopt},
      {"unknown keys", R"({"duckdb":{"threads":4},"sqlserver":{"authentication":"windows","x":1}})", true,
       "/windows", std::nullopt},
      {"array form", R"([["NAMED", "entra-token"]])", true, "NAMED/entra-token", std::nullopt},
      {"null instance", R"({"sqlserver":{"instance":null}})", false, std::nullopt, std::nullopt},
      {"cloud options without their provider", R"({"cloudAuth":{"region":"eu"}})", false, std::nullopt,
       std::nullopt},
      {"repeated key", R"({"sqlserver":{},"sqlserver":{}})", false, std::nullopt, std::nullopt},
      {"not JSON", "{", false, std::nullopt, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto options = StoredEngineOptions::parse(test.text);
    ASSERT_EQ(options.has_value(), test.readable);
    if (!options) continue;
    ASSERT_EQ(options->sqlserver.has_value(), test.sqlserver.has_value());
    if (options->sqlserver) {
      EXPECT_EQ(options->sqlserver->instance + "/" + options->sqlserver->authentication, *test.sqlserver);
    }
    ASSERT_EQ(options->cloud_auth.has_value(), test.cloud_provider.has_value());
    if (options->cloud_auth) {
      EXPECT_EQ(options->cloud_auth->provider, *test.cloud_provider);
    }
  }

  const std::optional<std::string> stored = R"({"sqlserver":{"instance":"A","authentication":"sql-login"}})";
  EXPECT_TRUE(orvane::profiles::stored_sqlserver_options("sqlserver", stored));
  EXPECT_FALSE(orvane::profiles::stored_sqlserver_options("postgresql", stored));
  EXPECT_FALSE(orvane::profiles::stored_sqlserver_options("SQLServer", stored));
  EXPECT_FALSE(orvane::profiles::stored_sqlserver_options("sqlserver", std::nullopt));
  EXPECT_FALSE(orvane::profiles::stored_sqlserver_options("sqlserver", std::string("{oops")));

  StoredEngineOptions written{orvane::contracts::SqlServerConnectionOptions{"A", ""}, std::nullopt};
  EXPECT_EQ(written.write(), R"({"sqlserver":{"instance":"A","authentication":""}})");
  EXPECT_FALSE(StoredEngineOptions{}.write());
}

// store_connection_security on a real store: one profile row, a stored
// record before, a request, and the two columns it leaves.
class StoreConnectionSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(), false);
    ASSERT_TRUE(store_);
  }

  void reset_row(const char* stored_security) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto statement = guard->connection().prepare(
        "INSERT OR REPLACE INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, "
        "port, database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order, "
        "connection_security) SELECT 'p1', id, 'Orders', 'blue', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, "
        "1, 'pw', 0, ?1 FROM environments LIMIT 1");
    ASSERT_TRUE(statement.ok());
    std::optional<std::string> value;
    if (stored_security != nullptr) value = stored_security;
    ASSERT_TRUE(statement->bind_all(value).ok());
    ASSERT_TRUE(statement->run().ok());
  }

  // The connection_security and password columns after the write.
  std::string store_with(const char* engine, const std::string& connection_members) {
    auto request = orvane::json::read_text<PostgresConnectionRequest>(
        R"({"host":"h","port":5432,"database":"d","username":"u","sslMode":"prefer","connectTimeoutSeconds":5)" +
        connection_members + "}");
    EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error());
    if (!request.ok()) return "<bad request>";
    {
      auto guard = store_->lock();
      auto written = orvane::profiles::store_connection_security(guard->connection(), "p1", engine, *request);
      EXPECT_TRUE(written.ok());
    }
    auto found = rows(*store_, "SELECT connection_security, password FROM connection_profiles WHERE id = 'p1'");
    return found.empty() ? "<no row>" : found[0];
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(StoreConnectionSecurity, writes_the_request_and_keeps_secrets_only_for_the_same_target) {
  const char* kStoredSecrets =
      R"({"clientCertificatePath":"/c.p12","clientCertificatePassword":"cp","jumpHosts":[)"
      R"({"host":"a","port":22,"username":"u","authMethod":"password","secret":"sa"},)"
      R"({"host":"b","port":22,"username":"u","authMethod":"password","secret":"sb"}]})";
  const std::string kHopA = R"({"host":"a","port":22,"username":"u","authMethod":"password"})";
  const std::string kHopB = R"({"host":"b","port":22,"username":"u","authMethod":"password"})";
  auto tunnel = [](const std::string& hops) {
    return R"(,"sshTunnel":{"host":"bastion","port":22,"username":"u","jumpHosts":[)" + hops + "]}";
  };
  struct Case {
    const char* name;
    const char* stored;
    const char* engine;
    std::string members;
    std::string expected;  // "connection_security|password"
  };
  const std::vector<Case> cases = {
      {"a SQLite profile keeps nothing and its password stays", kStoredSecrets, "sqlite",
       R"(,"security":{"caCertificatePath":"/ca","passwordSource":"vault"})" + tunnel(kHopA), "NULL|pw"},
      {"a reference alone is not stored", kStoredSecrets, "postgresql",
       R"(,"security":{"passwordReference":"secret/db"})", "NULL|pw"},
      {"a password source clears the saved password", nullptr, "mysql",
       R"(,"security":{"passwordSource":" vault ","passwordReference":" kv/db#password "})",
       R"({"passwordSource":"vault","passwordReference":"kv/db#password"}|NULL)"},
      {"white-space paths count as empty and paths are trimmed", nullptr, "postgresql",
       R"(,"security":{"caCertificatePath":"  ","clientKeyPath":"\t/k "})", R"({"clientKeyPath":"/k"}|pw)"},
      {"a reference beside a file is kept", nullptr, "postgresql",
       R"(,"security":{"caCertificatePath":"/ca","passwordReference":"r"})",
       R"({"caCertificatePath":"/ca","passwordReference":"r"}|pw)"},
      {"no certificate file, no certificate password", nullptr, "postgresql",
       R"(,"security":{"caCertificatePath":"/ca","clientCertificatePassword":"given"})",
       R"({"caCertificatePath":"/ca"}|pw)"},
      {"the same certificate keeps its password", kStoredSecrets, "sqlserver",
       R"(,"security":{"clientCertificatePath":" /c.p12 "})",
       R"({"clientCertificatePath":"/c.p12","clientCertificatePassword":"cp"}|pw)"},
      {"a new certificate password replaces the old one as given", kStoredSecrets, "postgresql",
       R"(,"security":{"clientCertificatePath":"/c.p12","clientCertificatePassword":" new "})",
       R"({"clientCertificatePath":"/c.p12","clientCertificatePassword":" new "}|pw)"},
      {"another certificate drops the password", kStoredSecrets, "postgresql",
       R"(,"security":{"clientCertificatePath":"/other.p12"})", R"({"clientCertificatePath":"/other.p12"}|pw)"},
      {"hops at the same place keep their secrets", kStoredSecrets, "postgresql", tunnel(kHopA + "," + kHopB),
       R"({"jumpHosts":[{"host":"a","port":22,"username":"u","authMethod":"password","secret":"sa"},)"
       R"({"host":"b","port":22,"username":"u","authMethod":"password","secret":"sb"}]}|pw)"},
      {"swapped hops lose both secrets", kStoredSecrets, "postgresql", tunnel(kHopB + "," + kHopA),
       R"({"jumpHosts":[{"host":"b","port":22,"username":"u","authMethod":"password"},)"
       R"({"host":"a","port":22,"username":"u","authMethod":"password"}]}|pw)"},
      {"an agent hop never stores a secret", nullptr, "postgresql",
       tunnel(R"({"host":" a ","port":22,"username":"u","authMethod":"agent","privateKeyPath":" ","secret":"s"})"),
       R"({"jumpHosts":[{"host":"a","port":22,"username":"u","authMethod":"agent"}]}|pw)"},
      {"an unreadable stored record carries nothing over",
       R"({"clientCertificatePath":"/c.p12","clientCertificatePassword":"cp","jumpHosts":[{"host":"a"}]})",
       "postgresql", R"(,"security":{"clientCertificatePath":"/c.p12"})" + tunnel(kHopA),
       R"({"clientCertificatePath":"/c.p12","jumpHosts":[{"host":"a","port":22,"username":"u",)"
       R"("authMethod":"password"}]}|pw)"},
      {"DuckDB profiles keep their record", nullptr, "duckdb", R"(,"security":{"caCertificatePath":"/ca"})",
       R"({"caCertificatePath":"/ca"}|pw)"},
      {"nothing given clears the record", kStoredSecrets, "postgresql", "", "NULL|pw"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    reset_row(test.stored);
    EXPECT_EQ(store_with(test.engine, test.members), test.expected);
  }
}

TEST_F(StoreConnectionSecurity, a_missing_profile_or_a_failed_write_is_the_store_error) {
  reset_row(R"({"caCertificatePath":"/before"})");
  auto request = orvane::json::read_text<PostgresConnectionRequest>(
      R"({"host":"h","port":5432,"database":"d","username":"u","sslMode":"prefer","connectTimeoutSeconds":5,)"
      R"("security":{"caCertificatePath":"/after","passwordSource":"vault"}})");
  ASSERT_TRUE(request.ok());
  {
    auto guard = store_->lock();
    auto missing = orvane::profiles::store_connection_security(guard->connection(), "nope", "postgresql", *request);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), orvane::profile_store_unavailable());

    ASSERT_TRUE(guard->connection().exec("PRAGMA query_only = ON").ok());
    auto refused = orvane::profiles::store_connection_security(guard->connection(), "p1", "postgresql", *request);
    ASSERT_TRUE(guard->connection().exec("PRAGMA query_only = OFF").ok());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), orvane::profile_store_unavailable());
  }
  EXPECT_EQ(rows(*store_, "SELECT connection_security, password FROM connection_profiles WHERE id = 'p1'"),
            std::vector<std::string>{R"({"caCertificatePath":"/before"}|pw)"});
}

}  // namespace
