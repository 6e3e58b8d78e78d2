// The rules a profile write applies: the placement check (palette colours,
// exactly one of id and new name), the SQL Server option check, and, on a real
// store, name uniqueness inside an environment (ASCII letters only compared
// without case), free names for imports and the next sort positions.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/profiles.hpp"
#include "core/profiles/profile_placement.hpp"
#include "core/profiles/profile_rules.hpp"
#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::contracts::EnvironmentChoiceRequest;
using orvane::contracts::SqlServerConnectionOptions;
using orvane::contracts::WorkspaceChoiceRequest;
using orvane::profiles::ProfileStore;
using namespace orvane::profiles::test_support;

TEST(ProfilePlacement, needs_a_name_a_palette_colour_and_exactly_one_choice_each) {
  using Text = std::optional<std::string>;
  struct Case {
    const char* name;
    std::string custom_name;
    WorkspaceChoiceRequest workspace;
    EnvironmentChoiceRequest environment;
    bool valid;
  };
  const EnvironmentChoiceRequest kEnv{Text("e1"), std::nullopt};
  const WorkspaceChoiceRequest kWorkspace{std::nullopt, Text("Work"), "blue"};
  const std::vector<Case> cases = {
      {"existing workspace and environment", "Orders", {Text("w1"), std::nullopt, "emerald-soft"}, kEnv, true},
      {"new workspace and environment", "Orders", kWorkspace, {std::nullopt, Text(" Prod ")}, true},
      {"slate", "Orders", {Text("w1"), std::nullopt, "slate"}, kEnv, true},
      {"blank name", " \t", kWorkspace, kEnv, false},
      {"both workspace id and new name", "Orders", {Text("w1"), Text("Work"), "blue"}, kEnv, false},
      {"neither workspace id nor new name", "Orders", {std::nullopt, std::nullopt, "blue"}, kEnv, false},
      {"blank new workspace name", "Orders", {std::nullopt, Text("   "), "blue"}, kEnv, false},
      {"empty workspace id", "Orders", {Text(""), std::nullopt, "blue"}, kEnv, false},
      {"both environment id and new name", "Orders", kWorkspace, {Text("e1"), Text("Prod")}, false},
      {"neither environment id nor new name", "Orders", kWorkspace, {std::nullopt, std::nullopt}, false},
      {"blank new environment name", "Orders", kWorkspace, {std::nullopt, Text("\n")}, false},
      {"colour in capitals", "Orders", {Text("w1"), std::nullopt, "Blue"}, kEnv, false},
      {"colour with a leading space", "Orders", {Text("w1"), std::nullopt, " blue"}, kEnv, false},
      {"slate has no soft form", "Orders", {Text("w1"), std::nullopt, "slate-soft"}, kEnv, false},
      {"no colour", "Orders", {Text("w1"), std::nullopt, ""}, kEnv, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto checked = orvane::profiles::validate_profile_placement(test.custom_name, test.workspace, test.environment);
    EXPECT_EQ(checked.ok(), test.valid);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().code(), CommandErrorCode::invalid_profile_input);
      EXPECT_EQ(checked.error().message(), "The connection settings are invalid.");
    }
  }
}

TEST(SqlServerOptions, authentication_and_instance_rules) {
  struct Case {
    const char* instance;
    const char* authentication;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"SQLEXPRESS", "sql-login", true},
      {"SQLEXPRESS", "", true},
      {"  MSSQL$Web_1#  ", "windows", true},
      {"A234567890123456", "entra-token", true},
      {"A2345678901234567", "sql-login", false},
      {"SQL-EXPRESS", "sql-login", false},
      {"SQL EXPRESS", "sql-login", false},
      {"\xc3\x89TUDE", "sql-login", false},
      {"", "Windows", false},
      {"", " windows", false},
      {"", "kerberos", false},
  };
  EXPECT_TRUE(orvane::profiles::valid_sqlserver_options(std::nullopt));
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.instance) + " / " + test.authentication);
    EXPECT_EQ(orvane::profiles::valid_sqlserver_options(SqlServerConnectionOptions{test.instance, test.authentication}),
              test.valid);
  }
}

// Names and positions on a real store: two environments, profiles written by
// hand.
class ProfileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(), false);
    ASSERT_TRUE(store_);
    exec(R"sql(
DELETE FROM environments; DELETE FROM workspaces;
INSERT INTO workspaces (id, name, color, sort_order) VALUES ('w1', 'Work', 'blue', 0);
INSERT INTO environments (id, workspace_id, name, classification, color, sort_order) VALUES
  ('e1', 'w1', 'Prod', 'production', 'blue', 0), ('e2', 'w1', 'Dev', 'development', 'blue', 1),
  ('e3', 'w1', 'Empty', 'custom', 'blue', 2);
)sql");
    add("p1", "e1", "prod", 7);
    add("p2", "e1", "Prod 2", 3);
    add("p3", "e1", "\xc3\xa9tude", 0);
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message;
  }

  void add(const std::string& id, const std::string& environment, const std::string& name, int sort_order) {
    exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
         "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) VALUES ('" +
         id + "', '" + environment + "', '" + name + "', 'blue', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, " +
         std::to_string(sort_order) + ")");
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(ProfileNames, names_are_unique_per_environment_without_regard_to_ascii_case) {
  struct Case {
    const char* name;
    const char* environment;
    const char* candidate;
    std::optional<std::string> excluded;
    bool free;
  };
  const std::vector<Case> cases = {
      {"ASCII case differs only", "e1", "PROD", std::nullopt, false},
      {"exact name", "e1", "Prod 2", std::nullopt, false},
      {"non-ASCII case differs", "e1", "\xc3\x89tude", std::nullopt, true},
      {"same name in another environment", "e2", "prod", std::nullopt, true},
      {"a profile renamed to its own name", "e1", "Prod", std::string("p1"), true},
      {"another profile left out", "e1", "Prod", std::string("p2"), false},
      {"a new name", "e1", "Reports", std::nullopt, true},
  };
  auto guard = store_->lock();
  ASSERT_TRUE(guard.ok());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto checked = orvane::profiles::ensure_profile_name_available_excluding(guard->connection(), test.environment,
                                                                             test.candidate, test.excluded);
    EXPECT_EQ(checked.ok(), test.free);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().code(), CommandErrorCode::duplicate_profile_name);
      EXPECT_EQ(checked.error().message(), "A connection with this name already exists in the environment.");
    }
  }
}

TEST_F(ProfileNames, an_imported_name_takes_the_first_free_number_up_to_1000) {
  {
    auto guard = store_->lock();
    auto name = orvane::profiles::available_profile_name(guard->connection(), "e1", "Prod");
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(*name, "Prod 3");
    auto free = orvane::profiles::available_profile_name(guard->connection(), "e2", "Prod");
    ASSERT_TRUE(free.ok());
    EXPECT_EQ(*free, "Prod");
  }
  // "prod" and "Prod 2" are there; fill "Prod 3" to "Prod 1000".
  exec("WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
       "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
       "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) "
       "SELECT 'q' || i, 'e1', 'Prod ' || i, 'blue', 'postgresql', 'h', 5432, 'd', 'u', 'prefer', 5, 1, i FROM n");
  auto guard = store_->lock();
  auto taken = orvane::profiles::available_profile_name(guard->connection(), "e1", "PROD");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().code(), CommandErrorCode::duplicate_profile_name);
  auto other = orvane::profiles::available_profile_name(guard->connection(), "e1", "Prod 1000");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, "Prod 1000 2");
}

TEST_F(ProfileNames, sort_positions_follow_the_largest_and_the_cache_counts_on) {
  auto guard = store_->lock();
  std::map<std::string, std::int64_t> cache;
  std::vector<std::int64_t> handed_out;
  for (const char* environment : {"e3", "e1", "e3", "e1", "e1"}) {
    auto next = orvane::profiles::next_profile_sort_order(guard->connection(), environment, cache);
    ASSERT_TRUE(next.ok());
    handed_out.push_back(*next);
  }
  EXPECT_EQ(handed_out, (std::vector<std::int64_t>{0, 8, 1, 9, 10}));
  // The cache answers without the store: the store is not asked again.
  ASSERT_TRUE(guard->connection().exec("UPDATE connection_profiles SET sort_order = 100 WHERE id = 'p1'").ok());
  auto cached = orvane::profiles::next_profile_sort_order(guard->connection(), "e1", cache);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(*cached, 11);
  auto fresh = orvane::profiles::next_profile_sort_order(guard->connection(), "e1");
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(*fresh, 101);
}

}  // namespace
