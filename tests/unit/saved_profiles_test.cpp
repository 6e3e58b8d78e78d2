// Saving and loading connection profiles in a real encrypted store: what a
// save writes and keeps (lock, position, passwords and the other secrets),
// what it refuses without leaving anything behind, how a stored row becomes a
// `SavedProfile` and its connection request, and the tolerant reading of the
// stored JSON documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/saved_profile.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::SavePostgresProfileRequest;
using orvane::profiles::ProfileStore;
using orvane::profiles::SavedProfile;
using namespace orvane::profiles::test_support;

class SavedProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(), false);
    ASSERT_TRUE(store_);
    auto ids = rows(*store_, "SELECT w.id, e.id FROM workspaces w JOIN environments e ON e.workspace_id = w.id");
    ASSERT_EQ(ids.size(), 1u);
    workspace_id_ = ids[0].substr(0, ids[0].find('|'));
    environment_id_ = ids[0].substr(ids[0].find('|') + 1);
  }

  // A save request into the default workspace and environment, with the
  // connection given as JSON members.
  SavePostgresProfileRequest request(const std::string& connection, const std::string& extra = "") {
    std::string text = R"({"workspace":{"id":")" + workspace_id_ + R"(","color":"emerald"},"environment":{"id":")" +
                       environment_id_ + R"("},"customName":"Orders","connection":{)" + connection + "}}";
    auto base = orvane::json::parse(text);
    EXPECT_TRUE(base.ok()) << text;
    if (!base.ok()) return {};
    // `extra` (",\"key\":value,...") replaces members of the base.
    if (!extra.empty()) {
      auto patch = orvane::json::parse("{" + extra.substr(1) + "}");
      EXPECT_TRUE(patch.ok()) << extra;
      if (!patch.ok()) return {};
      for (auto& [key, value] : patch->items()) (*base)[key] = value;
    }
    auto read = orvane::json::read<SavePostgresProfileRequest>(*base);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error()) << "\n" << text;
    return read.ok() ? std::move(*read) : SavePostgresProfileRequest{};
  }

  static std::string server(const std::string& more = "") {
    return R"("host":" db ","port":5432,"database":"orders","username":"app","sslMode":"prefer",)"
           R"("connectTimeoutSeconds":10)" +
           more;
  }

  std::string save(const SavePostgresProfileRequest& save_request, const std::string& id = kId,
                   const std::string& engine = "postgresql") {
    auto saved = store_->save_profile(save_request, id, engine);
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().message());
    return saved.ok() ? saved->profile_id : "";
  }

  // An update of the profile kId.
  SavePostgresProfileRequest update(const std::string& connection) {
    auto changed = request(connection);
    changed.profile_id = kId;
    return changed;
  }

  std::string column(const std::string& name) {
    auto found = rows(*store_, "SELECT " + name + " FROM connection_profiles WHERE id = '" + kId + "'");
    return found.empty() ? "<no row>" : found[0];
  }

  std::vector<std::string> snapshot() {
    std::vector<std::string> all = rows(*store_, "SELECT * FROM workspaces ORDER BY id");
    for (const char* table : {"environments", "connection_profiles"}) {
      auto more = rows(*store_, std::string("SELECT * FROM ") + table + " ORDER BY id");
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }

  static constexpr const char* kId = "11111111-2222-4333-8444-555555555555";
  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
  std::string workspace_id_;
  std::string environment_id_;
};

TEST_F(SavedProfiles, new_profile_is_locked_and_auto_connects_and_an_update_keeps_lock_and_position) {
  save(request(server(R"(,"password":"pw")")));
  EXPECT_EQ(column("custom_name || '|' || host || '|' || locked || '|' || auto_connect || '|' || sort_order"),
            "Orders|db|1|1|0");

  // Unlocked when asked; a null lock means locked.
  save(request(server(), R"(,"customName":"Unlocked","locked":false)"), "a1111111-2222-4333-8444-555555555555");
  save(request(server(), R"(,"customName":"Nulled","locked":null)"), "b1111111-2222-4333-8444-555555555555");
  EXPECT_EQ(rows(*store_, "SELECT custom_name, locked, sort_order FROM connection_profiles ORDER BY sort_order"),
            (std::vector<std::string>{"Orders|1|0", "Unlocked|0|1", "Nulled|1|2"}));

  // An update into a new environment: lock and position stay.
  auto moved = update(server());
  moved.environment = {std::nullopt, std::string("Staging")};
  moved.locked = std::optional<bool>(false);
  save(moved);
  EXPECT_EQ(column("locked || '|' || sort_order || '|' || password"), "1|0|pw");
}

TEST_F(SavedProfiles, stored_password_follows_the_sign_in) {
  struct Case {
    const char* name;
    std::string resave;
    const char* password;  // the column afterwards
  };
  const std::vector<Case> cases = {
      {"empty password keeps the stored one", server(R"(,"password":"")"), "old"},
      {"absent password keeps the stored one", server(), "old"},
      {"a new password replaces it", server(R"(,"password":"new")"), "new"},
      {"a password source clears it", server(R"(,"password":"typed","security":{"passwordSource":"vault",)"
                                             R"("passwordReference":"secret/app#pw"})"),
       "NULL"},
      {"cloud sign-in clears it", server(R"(,"password":"typed","cloudAuth":{"provider":"aws-iam"})"), "NULL"},
      // A password is kept only for the endpoint it was stored for: the
      // save's connection test did not use it for another one.
      {"the same host without its spaces keeps it",
       R"("host":"db","port":5432,"database":"other","username":" app ","sslMode":"require",)"
       R"("connectTimeoutSeconds":3)",
       "old"},
      {"another host clears it",
       R"("host":"db2","port":5432,"database":"orders","username":"app","sslMode":"prefer","connectTimeoutSeconds":10)",
       "NULL"},
      {"another port clears it",
       R"("host":"db","port":5433,"database":"orders","username":"app","sslMode":"prefer","connectTimeoutSeconds":10)",
       "NULL"},
      {"another user clears it",
       R"("host":"db","port":5432,"database":"orders","username":"admin","sslMode":"prefer",)"
       R"("connectTimeoutSeconds":10)",
       "NULL"},
      {"a tunnel in front clears it",
       server(R"(,"sshTunnel":{"host":"bastion","port":22,"username":"ops","authMethod":"agent"})"), "NULL"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    save(request(server(R"(,"password":"old")")));
    save(update(test.resave));
    EXPECT_EQ(column("password"), test.password);
    ASSERT_TRUE(store_->delete_profile(kId).ok());
  }
}

TEST_F(SavedProfiles, sqlserver_authentication_switch_clears_a_password_that_no_longer_applies) {
  const std::string sql_login = server(R"(,"password":"pw","sqlserver":{"instance":"","authentication":"sql-login"})");
  save(request(sql_login), kId, "sqlserver");
  EXPECT_EQ(column("engine_options"), "NULL");

  save(update(server(R"(,"sqlserver":{"instance":" SQLEXPRESS ","authentication":"entra-token"})")), kId, "sqlserver");
  EXPECT_EQ(column("password"), "NULL");
  EXPECT_EQ(column("engine_options"), R"({"sqlserver":{"instance":"SQLEXPRESS","authentication":"entra-token"}})");

  save(update(server(R"(,"password":"token","sqlserver":{"authentication":"sql-login"})")), kId, "sqlserver");
  EXPECT_EQ(column("password || '|' || IFNULL(engine_options, 'NULL')"), "token|NULL");

  save(update(server(R"(,"password":"again","sqlserver":{"authentication":"windows"})")), kId, "sqlserver");
  EXPECT_EQ(column("password"), "NULL");

  // Windows authentication never keeps a password, even one stored while
  // the profile already used it.
  ASSERT_TRUE(store_->lock()->connection().exec("UPDATE connection_profiles SET password = 'left'").ok());
  save(update(server(R"(,"sqlserver":{"authentication":"windows"})")), kId, "sqlserver");
  EXPECT_EQ(column("password"), "NULL");
}

TEST_F(SavedProfiles, ssh_secret_is_kept_only_for_the_same_method_and_never_for_the_agent) {
  auto tunnel = [](const std::string& method, const std::string& secret) {
    return server(R"(,"sshTunnel":{"host":"bastion","port":22,"username":"ops","authMethod":")" + method + "\"" +
                  (secret.empty() ? "" : R"(,"secret":")" + secret + "\"") + "}");
  };
  save(request(tunnel("password", "s1")));
  EXPECT_EQ(column("ssh_auth_method || '|' || ssh_secret"), "password|s1");
  save(update(tunnel("password", "")));
  EXPECT_EQ(column("ssh_secret"), "s1");
  save(update(tunnel("key", "")));
  EXPECT_EQ(column("ssh_auth_method || '|' || IFNULL(ssh_secret, 'NULL')"), "key|NULL");
  save(update(tunnel("agent", "s2")));
  EXPECT_EQ(column("ssh_auth_method || '|' || IFNULL(ssh_secret, 'NULL')"), "agent|NULL");
  save(update(server()));
  EXPECT_EQ(column("IFNULL(ssh_host, 'NULL') || IFNULL(ssh_auth_method, 'NULL') || IFNULL(ssh_secret, 'NULL')"),
            "NULLNULLNULL");
}

// A blank SSH secret on a re-save keeps the stored one only while the tunnel
// still goes to the server it was stored for; otherwise a later connect
// would hand it to another server.
TEST_F(SavedProfiles, ssh_secret_is_kept_only_while_the_tunnel_endpoint_is_unchanged) {
  auto tunnel = [](const std::string& host, int port, const std::string& user, const std::string& method,
                   const std::string& key_path, const std::string& secret) {
    return server(R"(,"sshTunnel":{"host":")" + host + R"(","port":)" + std::to_string(port) +
                  R"(,"username":")" + user + R"(","authMethod":")" + method + R"(","privateKeyPath":")" + key_path +
                  R"(")" + (secret.empty() ? "" : R"(,"secret":")" + secret + R"(")") + "}");
  };
  const struct {
    const char* change;
    std::string host;
    int port;
    std::string user;
    std::string method;
    std::string key_path;
    const char* kept;
  } cases[] = {
      {"nothing (spaces only)", " bastion ", 22, "ops", "password", "", "s1"},
      {"host", "other", 22, "ops", "password", "", "NULL"},
      {"port", "bastion", 2222, "ops", "password", "", "NULL"},
      {"user", "bastion", 22, "root", "password", "", "NULL"},
      {"key file of a key", "bastion", 22, "ops", "key", "/other", "NULL"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.change);
    ASSERT_TRUE(store_->lock()->connection().exec("DELETE FROM connection_profiles").ok());
    const std::string first_method = test_case.method;
    save(request(tunnel("bastion", 22, "ops", first_method, "/k", "s1")));
    save(update(tunnel(test_case.host, test_case.port, test_case.user, test_case.method, test_case.key_path, "")));
    EXPECT_EQ(column("IFNULL(ssh_secret, 'NULL')"), test_case.kept);
  }
  // A new secret for a new endpoint is stored as given.
  save(update(tunnel("third", 22, "ops", "password", "", "s3")));
  EXPECT_EQ(column("ssh_secret"), "s3");
}

TEST_F(SavedProfiles, certificate_and_jump_host_secrets_survive_a_resave_only_while_their_target_is_unchanged) {
  auto settings = [](const std::string& certificate, const std::string& certificate_password, const std::string& hop,
                     const std::string& hop_secret) {
    std::string security = R"(,"security":{"clientCertificatePath":")" + certificate + "\"" +
                            (certificate_password.empty() ? "" : R"(,"clientCertificatePassword":")" +
                                                                     certificate_password + "\"") +
                            "}";
    std::string tunnel = R"(,"sshTunnel":{"host":"b","port":22,"username":"u","authMethod":"agent","jumpHosts":[)"
                         R"({"host":")" + hop + R"(","username":"j","authMethod":"password")" +
                         (hop_secret.empty() ? "" : R"(,"secret":")" + hop_secret + "\"") + "}]}";
    return server(security + tunnel);
  };
  save(request(settings("/c.p12", "cp", "hop1", "hs")));
  auto loaded = store_->get_profile(kId);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->security && loaded->security->client_certificate_password);
  EXPECT_EQ(loaded->security->client_certificate_password->text(), "cp");
  ASSERT_EQ(loaded->ssh_tunnel->jump_hosts.size(), 1u);
  EXPECT_EQ(loaded->ssh_tunnel->jump_hosts[0].secret->text(), "hs");
  EXPECT_TRUE(loaded->ssh_tunnel->jump_hosts[0].secret_stored);

  // Same targets, no new secrets: both kept.
  save(update(settings(" /c.p12 ", "", "hop1", "")));
  loaded = store_->get_profile(kId);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->security->client_certificate_password->text(), "cp");
  EXPECT_EQ(loaded->ssh_tunnel->jump_hosts[0].secret->text(), "hs");

  // Other certificate, other hop: neither secret follows.
  save(update(settings("/other.p12", "", "hop2", "")));
  loaded = store_->get_profile(kId);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->security->client_certificate_password);
  EXPECT_FALSE(loaded->security->client_certificate_password_stored);
  EXPECT_FALSE(loaded->ssh_tunnel->jump_hosts[0].secret);
  EXPECT_EQ(column("connection_security"),
            R"({"clientCertificatePath":"/other.p12","jumpHosts":[{"host":"hop2","port":22,"username":"j",)"
            R"("authMethod":"password"}]})");
}

TEST_F(SavedProfiles, refused_saves_write_nothing) {
  struct Case {
    const char* name;
    std::string extra;
    std::string connection;
    std::string engine;
    CommandErrorCode code;
  };
  const std::string with_new_workspace = R"(,"workspace":{"newName":"Fresh","color":"blue"})";
  const std::vector<Case> cases = {
      {"colour in another case", R"(,"workspace":{"newName":"Fresh","color":"Rose"})", server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"slate has no soft form", R"(,"workspace":{"newName":"Fresh","color":"slate-soft"})", server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"both id and newName", R"(,"workspace":{"id":"x","newName":"Fresh","color":"blue"})", server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"blank new environment", with_new_workspace + R"(,"environment":{"newName":"  "})", server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"blank name", with_new_workspace + R"(,"customName":" \t")", server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"unknown engine", with_new_workspace, server(), "oracle", CommandErrorCode::invalid_profile_input},
      {"instance of 17 characters", with_new_workspace,
       server(R"(,"sqlserver":{"instance":"ABCDEFGHIJKLMNOPQ"})"), "sqlserver",
       CommandErrorCode::invalid_profile_input},
      {"instance with a space", with_new_workspace, server(R"(,"sqlserver":{"instance":"A B"})"), "sqlserver",
       CommandErrorCode::invalid_profile_input},
      {"key file with a line feed", with_new_workspace,
       server(R"(,"cloudAuth":{"provider":"aws-iam","keyFile":"a\nb"})"), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"key file of 1025 characters", with_new_workspace,
       server(R"(,"cloudAuth":{"provider":"aws-iam","keyFile":")" + std::string(1025, 'k') + "\"}"), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"cloud provider the engine lacks", with_new_workspace, server(R"(,"cloudAuth":{"provider":"aws-iam"})"),
       "sqlserver", CommandErrorCode::invalid_profile_input},
      {"unknown workspace id", R"(,"workspace":{"id":"nope","color":"blue"})", server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"environment of another workspace", with_new_workspace, server(), "postgresql",
       CommandErrorCode::invalid_profile_input},
      {"environment name taken in another case", R"(,"environment":{"newName":"DEVELOPMENT"})", server(),
       "postgresql", CommandErrorCode::duplicate_environment_name},
      {"workspace name taken in another case", R"(,"workspace":{"newName":"local","color":"blue"})", server(),
       "postgresql", CommandErrorCode::duplicate_workspace_name},
      {"profile name taken in another case", with_new_workspace + R"(,"environment":{"newName":"E"},)"
                                             R"("customName":"existing")",
       server(), "postgresql", CommandErrorCode::duplicate_profile_name},
      {"time-out outside the table's range", with_new_workspace + R"(,"environment":{"newName":"E"})",
       R"("host":"h","port":1,"database":"d","username":"u","sslMode":"prefer","connectTimeoutSeconds":61)",
       "postgresql", CommandErrorCode::profile_store_unavailable},
  };
  // "Existing" lives in the default environment; the duplicate case aims at
  // it from the default workspace.
  save(request(server(), R"(,"customName":"Existing")"), "e1111111-2222-4333-8444-555555555555");
  const auto before = snapshot();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto save_request = request(test.connection, test.extra);
    if (std::string(test.name) == "profile name taken in another case") {
      save_request.workspace = {workspace_id_, std::nullopt, "emerald"};
      save_request.environment = {environment_id_, std::nullopt};
    }
    auto saved = store_->save_profile(save_request, kId, test.engine);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code(), test.code) << saved.error().message();
    EXPECT_EQ(snapshot(), before);
  }
  // The messages, exactly.
  auto rose = store_->save_profile(request(server(), R"(,"workspace":{"newName":"X","color":"Rose"})"), kId,
                                   "postgresql");
  EXPECT_EQ(rose.error().message(), "The connection settings are invalid.");
  auto missing = update(server());
  missing.profile_id = "no-such-profile";
  auto gone = store_->save_profile(missing, kId, "postgresql");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "This saved connection is no longer available.");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SavedProfiles, saving_with_a_workspace_id_recolours_only_the_workspace) {
  auto recoloured = request(server());
  recoloured.workspace.color = "rose";
  save(recoloured);
  EXPECT_EQ(rows(*store_, "SELECT color FROM workspaces"), std::vector<std::string>{"rose"});
  EXPECT_EQ(rows(*store_, "SELECT color FROM environments"), std::vector<std::string>{"emerald"});
  EXPECT_EQ(column("accent_color"), "rose");
}

TEST_F(SavedProfiles, loaded_profile_carries_every_secret_and_its_request_is_an_independent_copy) {
  save(request(server(R"(,"password":"pw","sshTunnel":{"host":"b","port":2222,"username":"u",)"
                      R"("authMethod":"password","secret":"ss"})")));
  auto profile = store_->get_profile(kId);
  ASSERT_TRUE(profile.ok());
  auto request_copy = profile->connection_request();
  EXPECT_EQ(request_copy.host, "db");
  EXPECT_EQ(request_copy.password->text(), "pw");
  EXPECT_EQ(request_copy.ssh_tunnel->secret->text(), "ss");
  EXPECT_TRUE(request_copy.ssh_tunnel->secret_stored);
  EXPECT_EQ(request_copy.ssh_tunnel->port, 2222);
  request_copy.password = orvane::Secret::from_text("changed");
  EXPECT_EQ(profile->password->text(), "pw");
  EXPECT_FALSE(request_copy.security);

  auto missing = store_->get_profile("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
}

TEST_F(SavedProfiles, stored_rows_are_read_tolerantly_but_numbers_must_fit) {
  save(request(server(R"(,"sshTunnel":{"host":"b","port":22,"username":"u","privateKeyPath":"/k"})")));
  struct Case {
    const char* name;
    const char* assignment;
    bool tunnel;
    bool security;
    std::size_t hops;
  };
  const std::vector<Case> cases = {
      {"missing key path: no tunnel", "ssh_private_key_path = NULL", false, false, 0},
      {"NULL method reads as key", "ssh_auth_method = NULL", true, false, 0},
      {"reference alone: no options", R"(connection_security = '{"passwordReference":"x"}')", true, false, 0},
      {"jump hosts only: hops, no options",
       R"(connection_security = '{"jumpHosts":[{"host":"h","port":22,"username":"u","authMethod":"key"}]}')", true,
       false, 1},
      {"a hop without authMethod: as if NULL",
       R"(connection_security = '{"caCertificatePath":"/ca","jumpHosts":[{"host":"h","port":22,"username":"u"}]}')",
       true, false, 0},
      {"not JSON: as if NULL", "connection_security = '{oops', engine_options = '['", true, false, 0},
      {"empty object", "connection_security = '{}'", true, false, 0},
      {"CA file: options", R"(connection_security = '{"caCertificatePath":"/ca"}')", true, true, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    {
      auto guard = store_->lock();
      ASSERT_TRUE(guard->connection()
                      .exec("UPDATE connection_profiles SET ssh_private_key_path = '/k', ssh_auth_method = 'key', "
                            "connection_security = NULL, engine_options = NULL; UPDATE connection_profiles SET " +
                            std::string(test.assignment))
                      .ok());
    }
    auto profile = store_->get_profile(kId);
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ(profile->ssh_tunnel.has_value(), test.tunnel);
    if (profile->ssh_tunnel) {
      EXPECT_EQ(profile->ssh_tunnel->auth_method, "key");
      EXPECT_EQ(profile->ssh_tunnel->jump_hosts.size(), test.hops);
    }
    EXPECT_EQ(profile->security.has_value(), test.security);
  }

  // A port written by another tool beyond 16 bits is a store failure, not a
  // missing profile.
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard->connection()
                    .exec("PRAGMA ignore_check_constraints = ON; UPDATE connection_profiles SET port = 70000; "
                          "PRAGMA ignore_check_constraints = OFF;")
                    .ok());
  }
  auto broken = store_->get_profile(kId);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code(), CommandErrorCode::profile_store_unavailable);
}

TEST_F(SavedProfiles, sample_only_store_has_no_saved_profiles_and_auto_connect_follows_tree_order) {
  auto none = store_->has_saved_profiles();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  save(request(server()), kId);
  save(request(server(), R"(,"customName":"A first")"), "a1111111-2222-4333-8444-555555555555");
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard->connection()
                    .exec("UPDATE connection_profiles SET is_sample = 1 WHERE id <> 'a1111111-2222-4333-8444-555555555555';"
                          "UPDATE connection_profiles SET sort_order = 0")
                    .ok());
  }
  auto some = store_->has_saved_profiles();
  ASSERT_TRUE(some.ok());
  EXPECT_TRUE(*some);
  auto automatic = store_->auto_connect_profiles();
  ASSERT_TRUE(automatic.ok());
  ASSERT_EQ(automatic->size(), 2u);
  EXPECT_EQ((*automatic)[0].id, "a1111111-2222-4333-8444-555555555555");
}

// Regression: a save or an import stored any password source and reference,
// so a profile could keep a reference its manager's tool can never read (or
// one that would reach the tool as an option).
TEST_F(SavedProfiles, password_sources_are_checked_on_save_and_on_import_alike) {
  struct Case {
    const char* security;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"passwordSource":" keepass ","passwordReference":"x"})",
       "Orvane does not know the secret manager “keepass”. Choose 1Password, Vault or AWS Secrets Manager."},
      {R"({"passwordSource":"1password","passwordReference":"  "})", "Enter what to read from the secret manager."},
      {R"({"passwordSource":"1password","passwordReference":"--help"})",
       "The secret reference can't start with - or hold line breaks."},
      {R"({"passwordSource":"1password","passwordReference":"Vault/Item"})",
       "A 1Password reference starts with op://, like op://Vault/Item/password."},
  };
  const auto before = snapshot();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.security);
    auto saved = store_->save_profile(request(server(std::string(R"(,"security":)") + test.security)), kId,
                                      "postgresql");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code(), CommandErrorCode::connection_secret_unavailable);
    EXPECT_EQ(saved.error().message(), test.message);

    auto candidates = orvane::json::read_text<std::vector<orvane::contracts::ImportConnectionRequest>>(
        R"([{"candidateId":"c","engine":"postgresql","customName":"N","connection":{)" +
        server(std::string(R"(,"security":)") + test.security) + "}}]");
    ASSERT_TRUE(candidates.ok()) << candidates.error();
    auto imported = store_->import_profiles({std::nullopt, std::string("New"), "blue"},
                                            {std::nullopt, std::string("Env")}, *candidates);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().message(), test.message);
    EXPECT_EQ(snapshot(), before);
  }
  // A readable reference is stored, and the stored password goes.
  save(request(server(R"(,"password":"pw","security":{"passwordSource":"vault","passwordReference":" secret/app#pw "})")));
  EXPECT_EQ(column("IFNULL(password, 'NULL') || ' ' || connection_security"),
            R"(NULL {"passwordSource":"vault","passwordReference":"secret/app#pw"})");
}

}  // namespace
