// The connection tree and the operations that reshape it, in a real
// encrypted store: listing order and what a listing leaves out or refuses;
// workspaces (create, rename, recolour, delete, reorder) and moving
// environments; moving, re-placing, deleting and locking profiles; and
// importing connections, all-or-nothing. Rows are written with SQL where a
// case needs a shape the operations would not produce.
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
using orvane::contracts::ConnectionTree;
using orvane::contracts::ImportConnectionRequest;
using orvane::contracts::WorkspaceMutationRequest;
using orvane::profiles::ProfileStore;
using namespace orvane::profiles::test_support;

// The tree as "workspace[environment(profile,profile),environment()]" lines,
// one per workspace.
std::vector<std::string> outline(const ConnectionTree& tree) {
  std::vector<std::string> lines;
  for (const auto& workspace : tree.workspaces) {
    std::string line = workspace.name + "[";
    for (std::size_t env_idx = 0; env_idx < workspace.environments.size(); ++env_idx) {
      const auto& environment = workspace.environments[env_idx];
      if (env_idx > 0) line += ",";
      line += environment.name + "(";
      for (std::size_t profile_idx = 0; profile_idx < environment.connections.size(); ++profile_idx) {
        if (profile_idx > 0) line += ",";
        line += environment.connections[profile_idx].custom_name;
      }
      line += ")";
    }
    lines.push_back(line + "]");
  }
  return lines;
}

class ProfileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(), false);
    ASSERT_TRUE(store_);
    // Two workspaces, three environments, four profiles, all by hand.
    exec(R"sql(
DELETE FROM environments; DELETE FROM workspaces;
INSERT INTO workspaces (id, name, color, sort_order) VALUES ('w-b', 'Beta', 'blue', 1), ('w-a', 'alpha', 'red', 1);
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) VALUES
  ('e-prod', 'w-a', 'Prod', 'production', 'red', 0), ('e-dev', 'w-a', 'dev', 'development', 'red', 0),
  ('e-beta', 'w-b', 'Main', 'custom', 'blue', 0);
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, password, sort_order) VALUES
  ('p1', 'e-prod', 'Orders', 'red', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, NULL, 0),
  ('p2', 'e-prod', 'billing', 'red', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, '', 0),
  ('p3', 'e-dev', 'Local', 'red', 'mysql', 'h', 3306, 'd', 'u', 'prefer', 5, 1, 'pw', 0),
  ('p4', 'e-beta', 'Orders', 'blue', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, NULL, 0);
)sql");
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  std::vector<std::string> listed() {
    auto tree = store_->list_tree();
    EXPECT_TRUE(tree.ok());
    return tree.ok() ? outline(*tree) : std::vector<std::string>{};
  }

  std::vector<std::string> snapshot() {
    std::vector<std::string> all;
    for (const char* table : {"workspaces", "environments", "connection_profiles"}) {
      auto more = rows(*store_, std::string("SELECT * FROM ") + table + " ORDER BY id");
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(ProfileTree, lists_in_sort_order_with_names_compared_without_case) {
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha[dev(Local),Prod(billing,Orders)]", "Beta[Main(Orders)]"}));
  auto tree = store_->list_tree();
  ASSERT_TRUE(tree.ok());
  const auto& prod = tree->workspaces[0].environments[1];
  EXPECT_TRUE(prod.connections[0].password_stored);  // an empty password counts as stored
  EXPECT_FALSE(prod.connections[1].password_stored);
  EXPECT_EQ(orvane::json::write(tree->workspaces[1]),
            R"({"id":"w-b","name":"Beta","color":"blue","environments":[{"id":"e-beta","name":"Main",)"
            R"("classification":"custom","connections":[{"id":"p4","customName":"Orders","engine":"postgresql",)"
            R"("host":"h","port":5432,"database":"d","username":"u","autoConnect":true,"locked":true,)"
            R"("state":"offline","statusMessage":null,"sslMode":"prefer","connectTimeoutSeconds":5,)"
            R"("sshTunnel":null,"passwordStored":false,"isSample":false,"appGroup":null}]}]})");
}

TEST_F(ProfileTree, leaves_out_orphans_and_fails_whole_on_an_unreadable_row) {
  exec(R"sql(
PRAGMA foreign_keys = OFF;
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order)
  VALUES ('e-lost', 'w-gone', 'Lost', 'custom', 'red', 0);
INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, database_name,
  username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order)
  VALUES ('p-lost', 'e-gone', 'Lost', 'red', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, 0);
PRAGMA foreign_keys = ON;
)sql");
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha[dev(Local),Prod(billing,Orders)]", "Beta[Main(Orders)]"}));

  exec("PRAGMA ignore_check_constraints = ON; UPDATE connection_profiles SET port = 70000 WHERE id = 'p4'; "
       "PRAGMA ignore_check_constraints = OFF;");
  auto tree = store_->list_tree();
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error(), orvane::profile_store_unavailable());
}

TEST_F(ProfileTree, empty_store_and_empty_levels) {
  exec("DELETE FROM connection_profiles WHERE environment_id = 'e-beta'; DELETE FROM environments WHERE id = 'e-beta'");
  EXPECT_EQ(listed(), (std::vector<std::string>{"alpha[dev(Local),Prod(billing,Orders)]", "Beta[]"}));
  exec("DELETE FROM connection_profiles; DELETE FROM environments; DELETE FROM workspaces;");
  auto tree = store_->list_tree();
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(orvane::json::write(*tree), R"({"workspaces":[]})");
}

// The summary of a profile with every option stored: the nested records in
// their written form, flags in place of the stored secrets, and the keys of
// absent options left out (not null).
TEST_F(ProfileTree, summary_writes_stored_options_with_flags_in_place_of_secrets) {
  exec(R"sql(
UPDATE connection_profiles SET engine = 'sqlserver', port = 1433, password = 'db-secret',
  ssh_host = 'bastion', ssh_port = 2222, ssh_username = 'ops', ssh_private_key_path = '', ssh_auth_method = NULL,
  ssh_secret = 'ssh-secret', app_group = 'Team',
  engine_options = '{"sqlserver":{"instance":"SQLEXPRESS","authentication":"windows"},"cloudAuth":null}',
  connection_security = '{"clientCertificatePath":"/c.p12","clientCertificatePassword":"cert-secret",' ||
    '"passwordReference":"kept","jumpHosts":[{"host":"hop","port":22,"username":"j","authMethod":"password",' ||
    '"secret":"hop-secret"}]}'
  WHERE id = 'p4';
)sql");
  auto tree = store_->list_tree();
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(orvane::json::write(tree->workspaces[1].environments[0].connections[0]),
            R"({"id":"p4","customName":"Orders","engine":"sqlserver","host":"h","port":1433,"database":"d",)"
            R"("username":"u","autoConnect":true,"locked":true,"state":"offline","statusMessage":null,)"
            R"("sslMode":"prefer","connectTimeoutSeconds":5,"sshTunnel":{"host":"bastion","port":2222,)"
            R"("username":"ops","authMethod":"key","privateKeyPath":"","secretStored":true,"jumpHosts":[)"
            R"({"host":"hop","port":22,"username":"j","authMethod":"password","privateKeyPath":"",)"
            R"("secretStored":true}]},"passwordStored":true,"isSample":false,"appGroup":"Team",)"
            R"("sqlserver":{"instance":"SQLEXPRESS","authentication":"windows"},)"
            R"("security":{"caCertificatePath":"","clientCertificatePath":"/c.p12","clientKeyPath":"",)"
            R"("clientCertificatePasswordStored":true,"passwordSource":"","passwordReference":"kept"}})");

  // Options of another engine, unreadable options and a reference alone
  // leave their keys out.
  exec(R"sql(
UPDATE connection_profiles SET engine = 'postgresql',
  engine_options = '{"sqlserver":{"instance":"SQLEXPRESS"}}', connection_security = '{"passwordReference":"r"}'
  WHERE id = 'p4';
UPDATE connection_profiles SET engine_options = 'not json', connection_security = '{"caCertificatePath":null}'
  WHERE id = 'p1';
)sql");
  tree = store_->list_tree();
  ASSERT_TRUE(tree.ok());
  for (const auto* summary : {&tree->workspaces[1].environments[0].connections[0],
                              &tree->workspaces[0].environments[1].connections[1]}) {
    const std::string written = orvane::json::write(*summary);
    EXPECT_TRUE(written.ends_with(R"("appGroup":null})") || written.ends_with(R"("appGroup":"Team"})")) << written;
  }
}

// ---------------------------------------------------------------------------
// Workspaces and environments.

TEST_F(ProfileTree, workspace_names_are_trimmed_unique_and_may_change_case) {
  auto created = store_->create_workspace({"  Gamma  ", "amber-soft"});
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(rows(*store_, "SELECT name, color, sort_order FROM workspaces WHERE name = 'Gamma'"),
            std::vector<std::string>{"Gamma|amber-soft|2"});
  const auto before = snapshot();
  struct Case {
    const char* name;
    WorkspaceMutationRequest request;
    CommandErrorCode code;
  };
  for (const Case& test : std::vector<Case>{{"taken in another case", {"BETA", "blue"},
                                             CommandErrorCode::duplicate_workspace_name},
                                            {"blank", {" ", "blue"}, CommandErrorCode::invalid_profile_input},
                                            {"colour in capitals", {"New", "Blue"}, CommandErrorCode::invalid_profile_input},
                                            {"empty colour", {"New", ""}, CommandErrorCode::invalid_profile_input}}) {
    SCOPED_TRACE(test.name);
    auto refused = store_->create_workspace(test.request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), test.code);
  }
  EXPECT_EQ(snapshot(), before);

  // Renaming to itself in another case is allowed; the environments take
  // the colour.
  auto renamed = store_->update_workspace("w-a", {" ALPHA ", "cyan"});
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(rows(*store_, "SELECT name, color FROM workspaces WHERE id = 'w-a'"), std::vector<std::string>{"ALPHA|cyan"});
  EXPECT_EQ(rows(*store_, "SELECT DISTINCT color FROM environments WHERE workspace_id = 'w-a'"),
            std::vector<std::string>{"cyan"});
  auto clash = store_->update_workspace("w-a", {"beta", "cyan"});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "A workspace with this name already exists.");
  auto unknown = store_->update_workspace("w-none", {"X", "cyan"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code(), CommandErrorCode::invalid_profile_input);
}

TEST_F(ProfileTree, deleting_a_workspace_takes_its_environments_profiles_and_their_rows) {
  exec(R"sql(
CREATE TABLE profile_runs (id INTEGER PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE);
INSERT INTO profile_runs (profile_id) VALUES ('p1'), ('p4');
INSERT INTO workspace_tab_state (workspace_id, version, payload_json) VALUES ('w-a', 1, '{}'), ('w-b', 1, '{}');
)sql");
  store_->history_writes().since_prune = 3;
  auto tree = store_->delete_workspace("w-a");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(outline(*tree), std::vector<std::string>{"Beta[Main(Orders)]"});
  EXPECT_EQ(rows(*store_, "SELECT profile_id FROM profile_runs"), std::vector<std::string>{"p4"});
  EXPECT_EQ(rows(*store_, "SELECT workspace_id FROM workspace_tab_state"), std::vector<std::string>{"w-b"});
  EXPECT_EQ(store_->history_writes().since_prune.load(), 0u);

  const auto before = snapshot();
  auto unknown = store_->delete_workspace("w-a");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code(), CommandErrorCode::invalid_profile_input);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ProfileTree, reorder_needs_every_workspace_exactly_once) {
  const auto before = snapshot();
  for (const std::vector<std::string>& ids : std::vector<std::vector<std::string>>{
           {"w-a"}, {"w-a", "w-a"}, {"w-a", "w-none"}, {"w-a", "w-b", "w-c"}, {}}) {
    auto refused = store_->reorder_workspaces(ids);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::invalid_profile_input);
    EXPECT_EQ(snapshot(), before);
  }
  auto reordered = store_->reorder_workspaces({"w-b", "w-a"});
  ASSERT_TRUE(reordered.ok());
  EXPECT_EQ(outline(*reordered)[0], "Beta[Main(Orders)]");
}

TEST_F(ProfileTree, moving_an_environment_appends_it_in_the_target_colour) {
  const auto before = snapshot();
  ASSERT_TRUE(store_->move_environment("e-dev", "w-a").ok());  // its own workspace: nothing changes
  EXPECT_EQ(snapshot(), before);

  exec("INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) "
       "VALUES ('e-b2', 'w-b', 'PROD', 'custom', 'blue', 5)");
  auto clash = store_->move_environment("e-prod", "w-b");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "An environment with this name already exists in the workspace.");

  auto moved = store_->move_environment("e-dev", "w-b");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(outline(*moved)[1], "Beta[Main(Orders),PROD(),dev(Local)]");
  EXPECT_EQ(rows(*store_, "SELECT color, sort_order FROM environments WHERE id = 'e-dev'"),
            std::vector<std::string>{"blue|6"});
  for (auto [environment, workspace] : {std::pair{"e-none", "w-b"}, std::pair{"e-dev", "w-none"}}) {
    auto refused = store_->move_environment(environment, workspace);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), CommandErrorCode::invalid_profile_input);
  }
}

// ---------------------------------------------------------------------------
// Profiles.

TEST_F(ProfileTree, moving_a_profile_finds_or_creates_the_environment_of_its_name) {
  // Into a workspace that has "prod" in another case.
  exec("INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) "
       "VALUES ('e-b-prod', 'w-b', 'PROD', 'custom', 'blue', 1)");
  auto tree = store_->move_profile("p1", "w-b", std::nullopt);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(outline(*tree)[1], "Beta[Main(Orders),PROD(Orders)]");

  // Into a workspace without one: created with the old name and class.
  exec("INSERT INTO workspaces (id, name, color, sort_order) VALUES ('w-c', 'Gamma', 'slate', 2)");
  tree = store_->move_profile("p3", "w-c", std::nullopt);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(outline(*tree)[2], "Gamma[dev(Local)]");
  EXPECT_EQ(rows(*store_, "SELECT classification, color, sort_order FROM environments WHERE workspace_id = 'w-c'"),
            std::vector<std::string>{"development|slate|0"});

  // To its own environment: not even updated_at changes.
  exec("UPDATE connection_profiles SET updated_at = 'then'");
  const auto before = snapshot();
  ASSERT_TRUE(store_->move_profile("p2", "w-a", std::nullopt).ok());
  ASSERT_TRUE(store_->move_profile("p2", "w-a", std::string("e-prod")).ok());
  EXPECT_EQ(snapshot(), before);

  struct Case {
    const char* name;
    const char* profile;
    const char* workspace;
    std::optional<std::string> environment;
    CommandErrorCode code;
  };
  for (const Case& test : std::vector<Case>{
           {"missing workspace", "p2", "w-none", std::nullopt, CommandErrorCode::invalid_profile_input},
           {"environment of another workspace", "p2", "w-b", std::string("e-prod"),
            CommandErrorCode::invalid_profile_input},
           {"name taken there", "p4", "w-b", std::string("e-b-prod"), CommandErrorCode::duplicate_profile_name},
           {"unknown profile", "p-none", "w-a", std::nullopt, CommandErrorCode::profile_not_found}}) {
    SCOPED_TRACE(test.name);
    auto refused = store_->move_profile(test.profile, test.workspace, test.environment);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), test.code);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ProfileTree, detail_update_renames_and_places_and_leaves_nothing_when_refused) {
  auto details = [](const std::string& text) {
    auto read = orvane::json::read_text<orvane::contracts::UpdateProfileDetailsRequest>(text);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? std::move(*read) : orvane::contracts::UpdateProfileDetailsRequest{};
  };
  // Own name in another case, same environment: position kept.
  auto renamed = store_->update_profile_details(details(
      R"({"profileId":"p2","workspace":{"id":"w-a","color":"violet"},"environment":{"id":"e-prod"},"customName":" BILLING "})"));
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(rows(*store_, "SELECT custom_name, accent_color, sort_order FROM connection_profiles WHERE id = 'p2'"),
            std::vector<std::string>{"BILLING|violet|0"});
  EXPECT_EQ(rows(*store_, "SELECT color FROM workspaces WHERE id = 'w-a'"), std::vector<std::string>{"violet"});
  EXPECT_EQ(rows(*store_, "SELECT DISTINCT color FROM environments WHERE workspace_id = 'w-a'"),
            std::vector<std::string>{"red"});

  // Another environment: appended there.
  auto moved = store_->update_profile_details(details(
      R"({"profileId":"p3","workspace":{"id":"w-a","color":"violet"},"environment":{"id":"e-prod"},"customName":"Local"})"));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->environment_id, "e-prod");
  EXPECT_EQ(rows(*store_, "SELECT sort_order FROM connection_profiles WHERE id = 'p3'"), std::vector<std::string>{"1"});

  const auto before = snapshot();
  struct Case {
    const char* name;
    const char* request;
    CommandErrorCode code;
  };
  for (const Case& test : std::vector<Case>{
           {"both id and newName",
            R"({"profileId":"p1","workspace":{"id":"w-a","newName":"X","color":"blue"},"environment":{"id":"e-prod"},"customName":"x"})",
            CommandErrorCode::invalid_profile_input},
           {"neither id nor newName",
            R"({"profileId":"p1","workspace":{"color":"blue"},"environment":{"id":"e-prod"},"customName":"x"})",
            CommandErrorCode::invalid_profile_input},
           {"colour in capitals",
            R"({"profileId":"p1","workspace":{"id":"w-a","color":"Blue"},"environment":{"id":"e-prod"},"customName":"x"})",
            CommandErrorCode::invalid_profile_input},
           {"name taken in another case",
            R"({"profileId":"p1","workspace":{"id":"w-a","color":"violet"},"environment":{"id":"e-prod"},"customName":"local"})",
            CommandErrorCode::duplicate_profile_name},
           {"new workspace created, then an environment of another workspace",
            R"({"profileId":"p1","workspace":{"newName":"Fresh","color":"blue"},"environment":{"id":"e-prod"},"customName":"x"})",
            CommandErrorCode::invalid_profile_input},
           {"new workspace and environment, then a missing profile",
            R"({"profileId":"gone","workspace":{"newName":"Fresh","color":"blue"},"environment":{"newName":"E"},"customName":"x"})",
            CommandErrorCode::profile_not_found}}) {
    SCOPED_TRACE(test.name);
    auto refused = store_->update_profile_details(details(test.request));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), test.code);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ProfileTree, deleting_and_locking_profiles) {
  exec(R"sql(
CREATE TABLE profile_runs (id INTEGER PRIMARY KEY,
  profile_id TEXT NOT NULL REFERENCES connection_profiles(id) ON DELETE CASCADE);
INSERT INTO profile_runs (profile_id) VALUES ('p1'), ('p2');
)sql");
  store_->history_writes().since_prune = 2;
  auto missing = store_->delete_profile("p-none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(store_->history_writes().since_prune.load(), 0u);  // the pending prune ran first

  auto tree = store_->delete_profile("p1");
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(outline(*tree)[0], "alpha[dev(Local),Prod(billing)]");
  EXPECT_EQ(rows(*store_, "SELECT profile_id FROM profile_runs"), std::vector<std::string>{"p2"});

  auto unlocked = store_->set_profile_locked("p2", false);
  ASSERT_TRUE(unlocked.ok());
  EXPECT_FALSE(unlocked->locked);
  auto relocked = store_->set_profile_locked("p2", true);
  ASSERT_TRUE(relocked.ok());
  EXPECT_TRUE(relocked->locked);
  auto nobody = store_->set_profile_locked("p-none", true);
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().message(), "This saved connection is no longer available.");

  auto ids = store_->profile_ids_for_workspace("w-a");
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(ids->size(), 2u);
  EXPECT_FALSE(store_->profile_ids_for_workspace("w-none").ok());
  auto name = store_->profile_environment_name("p3");
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "dev");
  EXPECT_EQ(store_->profile_environment_name("p1").error().code(), CommandErrorCode::profile_not_found);
}

// ---------------------------------------------------------------------------
// Import.

std::vector<ImportConnectionRequest> candidates(const std::string& array) {
  auto read = orvane::json::read_text<std::vector<ImportConnectionRequest>>(array);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
  return read.ok() ? std::move(*read) : std::vector<ImportConnectionRequest>{};
}

std::string candidate(const std::string& name, const std::string& more = "", const std::string& connection = "") {
  return R"({"candidateId":"c","engine":"postgresql","customName":")" + name +
         R"(","connection":{"host":"h","port":5432,"database":"d","username":"u","password":"pw","sslMode":"prefer",)"
         R"("connectTimeoutSeconds":0)" +
         connection + "}" + more + "}";
}

TEST_F(ProfileTree, import_names_groups_and_normalises_file_connections) {
  const std::string group_100(100, 'g');
  auto imported = store_->import_profiles(
      {std::string("w-b"), std::nullopt, "amber"}, {std::nullopt, std::string("Imported")},
      candidates("[" + candidate("Orders") + "," + candidate(" orders ") + "," + candidate("ORDERS") + "," +
                 candidate("P1", R"(,"serverGroup":" Production ")") + "," +
                 candidate("P2", R"(,"serverGroup":"production","locked":true)") + "," +
                 candidate("Long", R"(,"serverGroup":")" + group_100 + "\"") + "," +
                 candidate("Blank group", R"(,"serverGroup":"   ")") + "," +
                 R"({"candidateId":"c","engine":"sqlite","customName":"File","connection":{"host":"x","port":9,)"
                 R"("database":" /data/app.db ","username":"me","password":"pw","sslMode":"require",)"
                 R"("connectTimeoutSeconds":4}})" +
                 "]"));
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  EXPECT_EQ(imported->workspace_id, "w-b");
  EXPECT_EQ(imported->profile_ids.size(), 8u);
  auto tree = store_->list_tree();
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(outline(*tree)[1], "Beta[Main(Orders),Imported(Orders,orders 2,ORDERS 3,Blank group,File),Production(P1,P2)," +
                                   group_100.substr(0, 80) + "(Long)]");
  EXPECT_EQ(rows(*store_, "SELECT color FROM workspaces WHERE id = 'w-b'"), std::vector<std::string>{"amber"});
  EXPECT_EQ(rows(*store_, "SELECT host, port, username, ssl_mode, IFNULL(password, 'NULL'), database_name, "
                          "connect_timeout_seconds, auto_connect, locked FROM connection_profiles WHERE engine = 'sqlite'"),
            std::vector<std::string>{"local|1||disable|NULL|/data/app.db|4|0|0"});
  EXPECT_EQ(rows(*store_, "SELECT connect_timeout_seconds, auto_connect, locked, password FROM connection_profiles "
                          "WHERE custom_name = 'P2'"),
            std::vector<std::string>{"1|0|1|pw"});
}

TEST_F(ProfileTree, import_is_all_or_nothing) {
  const auto before = snapshot();
  struct Case {
    const char* name;
    std::string list;
    std::string color;
    CommandErrorCode code;
  };
  const std::vector<Case> cases = {
      {"empty list", "[]", "blue", CommandErrorCode::invalid_profile_input},
      {"colour outside the palette", "[" + candidate("A") + "]", "slate-soft", CommandErrorCode::invalid_profile_input},
      {"a DuckDB file among them",
       "[" + candidate("A") +
           R"(,{"candidateId":"c","engine":"duckdb","customName":"D","connection":{"host":"local","port":1,)"
           R"("database":"/x.duckdb","username":"","sslMode":"disable","connectTimeoutSeconds":1}}])",
       "blue", CommandErrorCode::invalid_profile_input},
      {"TLS mode strict outside SQL Server", "[" + candidate("A", "", R"(,"sslMode":"strict")") + "]", "blue",
       CommandErrorCode::invalid_profile_input},
      {"the fifth insert fails",
       "[" + candidate("A") + "," + candidate("B") + "," + candidate("C") + "," + candidate("D") + "," +
           R"({"candidateId":"c","engine":"postgresql","customName":"E","connection":{"host":"h","port":1,)"
           R"("database":"d","username":"u","sslMode":"prefer","connectTimeoutSeconds":61}}])",
       "blue", CommandErrorCode::profile_store_unavailable},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string list = test.list;
    if (std::string(test.name) == "TLS mode strict outside SQL Server") {
      list = std::string("[") + R"({"candidateId":"c","engine":"mysql","customName":"A","connection":{"host":"h","port":1,)"
             R"("database":"d","username":"u","sslMode":"strict","connectTimeoutSeconds":1}}])";
    }
    auto refused = store_->import_profiles({std::nullopt, std::string("New"), test.color},
                                           {std::nullopt, std::string("Env")}, candidates(list));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), test.code);
    EXPECT_EQ(snapshot(), before);
  }
}

// ---------------------------------------------------------------------------
// Request records read from the window.

TEST(ProfileRequests, read_with_their_defaults_and_complaints) {
  using orvane::contracts::PostgresConnectionRequest;
  using orvane::contracts::SavePostgresProfileRequest;
  auto request = orvane::json::read_text<PostgresConnectionRequest>(
      R"(["localhost", 5432, "postgres", "admin", null, "prefer", null, 10])");
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_FALSE(request->password);
  EXPECT_FALSE(request->ssh_tunnel);
  EXPECT_EQ(orvane::json::read_text<PostgresConnectionRequest>(
                R"(["localhost", 5432, "postgres", "admin", null, "prefer", null])")
                .error(),
            "invalid length 7, expected struct PostgresConnectionRequest with 11 elements");

  auto tunnel = orvane::json::read_text<orvane::contracts::SshTunnelRequest>(
      R"({"host":"b","port":22,"username":"u","secretStored":true,"jumpHosts":[{"host":"j","username":"u"}]})");
  ASSERT_TRUE(tunnel.ok()) << tunnel.error();
  EXPECT_EQ(tunnel->auth_method, "key");
  EXPECT_FALSE(tunnel->secret_stored);
  EXPECT_EQ(tunnel->jump_hosts[0].port, 22);
  EXPECT_EQ(orvane::json::read_text<orvane::contracts::SshTunnelRequest>(R"({"host":"b","username":"u"})").error(),
            "missing field `port`");
  EXPECT_EQ(orvane::json::read_text<orvane::contracts::SshTunnelRequest>(
                R"({"host":"b","port":22,"username":"u","authMethod":null})")
                .error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(orvane::json::read_text<PostgresConnectionRequest>(R"({"database":"d"})").error(), "missing field `host`");
  EXPECT_EQ(orvane::json::read_text<PostgresConnectionRequest>(
                R"({"host":"h","port":1,"database":"d","username":"u","sslMode":"p","connectTimeoutSeconds":300})")
                .error(),
            "invalid value: integer `300`, expected u8");

  // Save requests: array form, locked left off or null means locked.
  const std::string connection = R"({"host":"h","port":1,"database":"d","username":"u","sslMode":"p","connectTimeoutSeconds":1})";
  auto five = orvane::json::read_text<SavePostgresProfileRequest>(
      R"([null, {"newName":"W","color":"blue"}, {"newName":"E"}, "N", )" + connection + "]");
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_FALSE(five->locked.has_value());
  EXPECT_EQ(orvane::json::read_text<SavePostgresProfileRequest>(
                R"([null, {"newName":"W","color":"blue"}, {"newName":"E"}, "N"])")
                .error(),
            "invalid length 4, expected struct SavePostgresProfileRequest with 6 elements");
  EXPECT_EQ(orvane::json::read_text<SavePostgresProfileRequest>(
                R"({"workspace":"W","environment":{},"customName":"N","connection":)" + connection + "}")
                .error(),
            "invalid type: string \"W\", expected struct WorkspaceChoiceRequest");
  EXPECT_EQ(orvane::json::read_text<orvane::contracts::UpdateProfileDetailsRequest>(
                R"({"profileId":null,"workspace":{"color":"blue"},"environment":{},"customName":"N"})")
                .error(),
            "invalid type: null, expected a string");

  // Import candidates: locked missing is false, null is refused.
  auto unlocked = orvane::json::read_text<ImportConnectionRequest>(
      R"({"candidateId":"c","engine":"mysql","customName":"N","connection":)" + connection + "}");
  ASSERT_TRUE(unlocked.ok());
  EXPECT_FALSE(unlocked->locked.value);
  EXPECT_EQ(orvane::json::read_text<ImportConnectionRequest>(
                R"({"candidateId":"c","engine":"mysql","customName":"N","locked":null,"connection":)" + connection + "}")
                .error(),
            "invalid type: null, expected a boolean");

  // The SQLite conversion.
  auto sqlite = orvane::json::read_text<orvane::contracts::SaveSqliteProfileRequest>(
      R"({"workspace":{"newName":"W","color":"blue"},"environment":{"newName":"E"},"customName":"N",)"
      R"("connection":{"path":"/srv/a b.db"}})");
  ASSERT_TRUE(sqlite.ok());
  auto converted = std::move(*sqlite).into_storage_request();
  EXPECT_EQ(converted.connection.host, "local");
  EXPECT_EQ(converted.connection.port, 1);
  EXPECT_EQ(converted.connection.database, "/srv/a b.db");
  EXPECT_EQ(converted.connection.ssl_mode, "disable");
  EXPECT_EQ(converted.connection.connect_timeout_seconds, 10);
  EXPECT_FALSE(converted.connection.password);
  EXPECT_TRUE(sqlite->connection.path.empty());
}

}  // namespace
