// The connection tree and profile deletion through the headless driver: the
// real start-up (encrypted store, default organisation), the tree a window
// receives (key order, omitted keys, no secret anywhere in the reply), and
// deletion with its errors. Profiles are put into the store through the
// store's own save and import operations, with the key start-up wrote.
#include "drive_support.hpp"
#include "server_support.hpp"

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveTest;

class ConnectionProfilesDrive : public DriveTest {
 protected:
  // Opens the store that the driver created, with the bootstrap key.
  std::unique_ptr<orvane::profiles::ProfileStore> open_store() {
    return orvane::testing::open_profile_store(data_dir());
  }
};

constexpr const char* kPostgresSave = R"({
  "workspace": {"newName": "  Shop  ", "color": "violet"},
  "environment": {"newName": "Production"},
  "customName": " Orders ",
  "connection": {
    "host": "db.internal", "port": 5432, "database": "orders", "username": "app",
    "password": "pg-secret-1", "sslMode": "verify-full", "connectTimeoutSeconds": 7,
    "sshTunnel": {"host": "bastion", "port": 22, "username": "ops", "authMethod": "password",
                  "secret": "ssh-secret-2",
                  "jumpHosts": [{"host": "hop", "username": "ops", "authMethod": "password", "secret": "hop-secret-3"}]},
    "security": {"caCertificatePath": "/etc/ca.pem", "clientCertificatePath": "/etc/client.p12",
                 "clientCertificatePassword": "cert-secret-4"}
  }
})";

TEST_F(ConnectionProfilesDrive, lists_the_tree_and_deletes_profiles) {
  // A fresh store: the default organisation with the sample connection.
  auto first = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env());
  ASSERT_EQ(first.status, 0) << first.err;
  const Json& fresh = first.by_id[1]["ok"];
  ASSERT_EQ(fresh["workspaces"].size(), 1u);
  EXPECT_EQ(fresh["workspaces"][0]["name"], "Local");
  EXPECT_EQ(fresh["workspaces"][0]["color"], "emerald");
  EXPECT_EQ(fresh["workspaces"][0]["environments"][0]["name"], "Development");
  EXPECT_EQ(fresh["workspaces"][0]["environments"][0]["classification"], "development");
  const Json& sample_only = fresh["workspaces"][0]["environments"][0]["connections"];
  ASSERT_EQ(sample_only.size(), 1u);
  EXPECT_EQ(sample_only[0]["customName"], "Sample coffee shop");

  std::string orders_id = "7d0c7c38-1111-4a6b-9a53-8f2a4c7f0001";
  std::string notes_id;
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(kPostgresSave);
    ASSERT_TRUE(request.ok()) << request.error();
    auto saved = store->save_profile(*request, orders_id, "postgresql");
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    auto sqlite = orvane::json::read_text<orvane::contracts::SaveSqliteProfileRequest>(
        R"({"workspace": {"id": ")" + saved->workspace_id + R"(", "color": "violet"},
            "environment": {"id": ")" + saved->environment_id + R"("},
            "customName": "Notes", "connection": {"path": "/srv/notes.db"}, "locked": false})");
    ASSERT_TRUE(sqlite.ok()) << sqlite.error();
    notes_id = "7d0c7c38-2222-4a6b-9a53-8f2a4c7f0002";
    ASSERT_TRUE(store->save_profile(std::move(*sqlite).into_storage_request(), notes_id, "sqlite").ok());
  }

  // Asynchronous commands of one run go side by side, so each run holds
  // only calls whose order does not matter.
  auto run = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env());
  ASSERT_EQ(run.status, 0) << run.err;
  auto deleting = drive({R"({"id":2,"cmd":"delete_connection_profile","args":{"profileId":")" + notes_id + R"("}})",
                         R"({"id":4,"cmd":"delete_connection_profile","args":{}})",
                         R"({"id":5,"cmd":"delete_connection_profile","args":{"profileId":7}})"},
                        env());
  ASSERT_EQ(deleting.status, 0) << deleting.err;
  auto again = drive({R"({"id":3,"cmd":"delete_connection_profile","args":{"profileId":")" + notes_id + R"("}})"},
                     env());
  for (auto* later : {&deleting, &again}) {
    run.err += later->err;
    run.lines.insert(run.lines.end(), later->lines.begin(), later->lines.end());
    for (auto& [id, line] : later->by_id) run.by_id[id] = line;
  }

  // No secret in any reply line, nor on standard error.
  std::string everything = run.err;
  for (const Json& line : run.lines) everything += line.dump();
  for (const char* secret : {"pg-secret-1", "ssh-secret-2", "hop-secret-3", "cert-secret-4"}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }

  const Json& tree = run.by_id[1]["ok"];
  ASSERT_EQ(tree["workspaces"].size(), 2u);
  const Json& shop = tree["workspaces"][1];
  EXPECT_EQ(shop["name"], "Shop");
  const Json& production = shop["environments"][0];
  EXPECT_EQ(production["name"], "Production");
  EXPECT_EQ(production["classification"], "custom");
  ASSERT_EQ(production["connections"].size(), 2u);
  EXPECT_EQ(production["connections"][0].dump(),
            R"({"id":")" + orders_id +
                R"(","customName":"Orders","engine":"postgresql","host":"db.internal","port":5432,)"
                R"("database":"orders","username":"app","autoConnect":true,"locked":true,"state":"offline",)"
                R"("statusMessage":null,"sslMode":"verify-full","connectTimeoutSeconds":7,)"
                R"("sshTunnel":{"host":"bastion","port":22,"username":"ops","authMethod":"password",)"
                R"("privateKeyPath":"","secretStored":true,"jumpHosts":[{"host":"hop","port":22,"username":"ops",)"
                R"("authMethod":"password","privateKeyPath":"","secretStored":true}]},"passwordStored":true,)"
                R"("isSample":false,"appGroup":null,"security":{"caCertificatePath":"/etc/ca.pem",)"
                R"("clientCertificatePath":"/etc/client.p12","clientKeyPath":"",)"
                R"("clientCertificatePasswordStored":true,"passwordSource":"","passwordReference":""}})");
  EXPECT_EQ(production["connections"][1].dump(),
            R"({"id":")" + notes_id +
                R"(","customName":"Notes","engine":"sqlite","host":"local","port":1,"database":"/srv/notes.db",)"
                R"("username":"","autoConnect":true,"locked":false,"state":"offline","statusMessage":null,)"
                R"("sslMode":"disable","connectTimeoutSeconds":10,"sshTunnel":null,"passwordStored":false,)"
                R"("isSample":false,"appGroup":null})");

  // The delete replies with the tree without the profile.
  const Json& after = run.by_id[2]["ok"];
  ASSERT_EQ(after["workspaces"][1]["environments"][0]["connections"].size(), 1u);
  EXPECT_EQ(after["workspaces"][1]["environments"][0]["connections"][0]["id"], orders_id);
  EXPECT_EQ(run.by_id[3]["err"].dump(),
            R"({"code":"profile_not_found","message":"This saved connection is no longer available."})");
  EXPECT_EQ(run.by_id[4]["err"],
            "invalid args `profileId` for command `delete_connection_profile`: command delete_connection_profile "
            "missing required key profileId");
  EXPECT_EQ(run.by_id[5]["err"],
            "invalid args `profileId` for command `delete_connection_profile`: invalid type: integer `7`, expected "
            "a string");

  // The deletion is stored: a later start lists the same tree.
  auto later = drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env());
  EXPECT_EQ(later.by_id[1]["ok"], after);
}

}  // namespace
