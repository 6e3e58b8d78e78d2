// Workspace tab state: the check of a save as a table of cases (bounds of
// size and version, JSON for every version, the version-2 pane layout), the
// UUID forms a pane id may take, and on real store files the write that
// keeps the replaced state, the refusal of an unknown workspace, the read
// of a workspace without state, and removal with the workspace.
#include "core/profiles/workspace_tab_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace {

using orvane::CommandErrorCode;
using orvane::profiles::parses_as_uuid;
using orvane::profiles::ProfileStore;
using orvane::profiles::WorkspaceTabStateRecord;
using namespace orvane::profiles::test_support;

constexpr const char* kPaneA = "0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f";
constexpr const char* kPaneB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

std::string pane(const std::string& id, const std::string& table = "orders") {
  return R"({"id":")" + id + R"(","profileId":"p1","schemaName":"public","tableName":")" + table + R"("})";
}

std::string two_panes(const std::string& layout, const std::string& extra = "") {
  return R"({"layout":")" + layout + R"(",)" + extra + R"("panes":[)" + pane(kPaneA) + "," + pane(kPaneB) + "]}";
}

struct CheckCase {
  const char* name;
  std::string workspace_id;
  std::uint32_t version;
  std::string payload;
  bool valid;
};

class WorkspaceTabStateCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(WorkspaceTabStateCheck, accepts_or_refuses) {
  const CheckCase& check_case = GetParam();
  auto checked = ProfileStore::check_workspace_tab_state(check_case.workspace_id, check_case.version,
                                                         check_case.payload);
  EXPECT_EQ(checked.ok(), check_case.valid);
  if (!checked.ok()) {
    EXPECT_EQ(checked.error().code(), CommandErrorCode::workspace_state_invalid);
    EXPECT_EQ(checked.error().message(), "The saved workspace tab state is invalid.");
  }
}

// A JSON string of exactly `size` bytes.
std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

const CheckCase kCheckCases[] = {
    // bounds for every version
    {"size_at_limit", "w", 1, json_text_of_size(524288), true},
    {"size_over_limit", "w", 1, json_text_of_size(524289), false},
    {"empty_payload", "w", 1, "", false},
    {"version_0", "w", 0, "{}", false},
    {"version_max", "w", 4294967295u, "{}", true},
    {"blank_workspace_id", " \t", 1, "{}", false},
    // other versions: any JSON value
    {"v1_empty_array", "w", 1, "[]", true},
    {"v1_null", "w", 1, "null", true},
    {"v1_unterminated_object", "w", 1, "{\"tabs\":[", false},
    {"v3_trailing_garbage", "w", 3, "{} {}", false},
    {"v1_trailing_white_space", "w", 1, "{} \n", true},
    // version 2: layout and pane count
    {"v2_single_no_panes", "w", 2, R"({"layout":"single","panes":[]})", true},
    {"v2_single_one_pane", "w", 2, R"({"layout":"single","panes":[)" + pane(kPaneA) + "]}", true},
    {"v2_single_two_panes", "w", 2, two_panes("single"), true},
    {"v2_vertical_two_panes", "w", 2, two_panes("vertical"), true},
    {"v2_horizontal_two_panes", "w", 2, two_panes("horizontal"), true},
    {"v2_vertical_one_pane", "w", 2, R"({"layout":"vertical","panes":[)" + pane(kPaneA) + "]}", false},
    {"v2_three_panes", "w", 2,
     R"({"layout":"single","panes":[)" + pane(kPaneA) + "," + pane(kPaneB) + "," +
         pane("1d8c2b1e-0000-4000-8000-000000000000") + "]}",
     false},
    {"v2_unknown_layout", "w", 2, two_panes("grid"), false},
    {"v2_layout_case", "w", 2, two_panes("Vertical"), false},
    // version 2: ids and the active pane
    {"v2_duplicate_pane_ids", "w", 2,
     R"({"layout":"vertical","panes":[)" + pane(kPaneA) + "," + pane(kPaneA, "items") + "]}", false},
    {"v2_active_pane_listed", "w", 2, two_panes("vertical", R"("activePaneId":")" + std::string(kPaneB) + R"(",)"),
     true},
    {"v2_active_pane_unknown", "w", 2,
     two_panes("vertical", R"("activePaneId":"1d8c2b1e-0000-4000-8000-000000000000",)"), false},
    {"v2_active_pane_null", "w", 2, two_panes("vertical", R"("activePaneId":null,)"), true},
    {"v2_unknown_keys_ignored", "w", 2, two_panes("vertical", R"("zoom":3,)"), true},
    {"v2_array_form", "w", 2, R"(["single", null, [)" + pane(kPaneA) + "]]", true},
    {"v2_array_form_without_panes", "w", 2, R"(["single", null])", false},
    {"v2_active_pane_not_text", "w", 2, two_panes("vertical", R"("activePaneId":1,)"), false},
    // version 2: each pane's own fields
    {"v2_pane_id_not_uuid", "w", 2, R"({"layout":"single","panes":[)" + pane("pane-1") + "]}", false},
    {"v2_blank_table_name", "w", 2, R"({"layout":"single","panes":[)" + pane(kPaneA, "   ") + "]}", false},
    {"v2_pane_missing_key", "w", 2,
     R"({"layout":"single","panes":[{"id":")" + std::string(kPaneA) + R"(","profileId":"p","schemaName":"s"}]})",
     false},
    // version 2: shape of the payload
    {"v2_panes_missing", "w", 2, R"({"layout":"single"})", false},
    {"v2_layout_not_text", "w", 2, R"({"layout":1,"panes":[]})", false},
    {"v2_not_object", "w", 2, "[]", false},
    {"v2_not_json", "w", 2, "{\"layout\":", false},
    {"v2_duplicate_key", "w", 2, R"({"layout":"single","layout":"single","panes":[]})", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, WorkspaceTabStateCheck, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PaneIds, parse_in_every_uuid_text_form) {
  for (const char* id : {"0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f", "0B5F2C1E-9D4A-4C3B-8E7F-1A2B3C4D5E6F",
                         "0b5f2c1e9d4a4c3b8e7f1a2b3c4d5e6f", "{0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f}",
                         "urn:uuid:0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f"}) {
    EXPECT_TRUE(parses_as_uuid(id)) << id;
  }
  for (const char* id : {"", "0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6", "0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6g",
                         "0b5f2c1e9d4a-4c3b-8e7f-1a2b3c4d5e6f0", " 0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f",
                         "{0b5f2c1e-9d4a-4c3b-8e7f-1a2b3c4d5e6f", "urn:uuid:0b5f2c1e9d4a4c3b8e7f1a2b3c4d5e6f"}) {
    EXPECT_FALSE(parses_as_uuid(id)) << id;
  }
}

class WorkspaceTabStateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(57), false);
    ASSERT_NE(store_, nullptr);
    auto ids = rows(*store_, "SELECT id FROM workspaces");
    ASSERT_EQ(ids.size(), 1u);
    workspace_ = ids.front();
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
  std::string workspace_;
};

TEST_F(WorkspaceTabStateStore, workspace_without_state_loads_nothing) {
  auto loaded = store_->load_workspace_tab_state(workspace_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  // An id that names no workspace is not an error on load either.
  auto unknown = store_->load_workspace_tab_state("no-such-workspace");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->has_value());
}

TEST_F(WorkspaceTabStateStore, write_inserts_then_replaces_keeping_the_previous_state) {
  ASSERT_TRUE(store_->write_workspace_tab_state(workspace_, 1, R"({"tabs":[1]})").ok());
  EXPECT_EQ(rows(*store_, "SELECT version, payload_json, previous_version, previous_payload_json "
                          "FROM workspace_tab_state"),
            std::vector<std::string>{R"(1|{"tabs":[1]}|NULL|NULL)"});

  const std::string second = two_panes("vertical");
  ASSERT_TRUE(store_->write_workspace_tab_state(workspace_, 2, second).ok());
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*), version, previous_version, previous_payload_json "
                          "FROM workspace_tab_state"),
            std::vector<std::string>{R"(1|2|1|{"tabs":[1]})"});

  auto loaded = store_->load_workspace_tab_state(workspace_);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, (WorkspaceTabStateRecord{2, second}));
  EXPECT_EQ(orvane::json::write(**loaded), R"({"version":2,"payloadJson":)" + orvane::json::write(second) + "}");

  // A third save moves the second into the backup.
  ASSERT_TRUE(store_->write_workspace_tab_state(workspace_, 1, "[]").ok());
  EXPECT_EQ(rows(*store_, "SELECT version, payload_json, previous_version FROM workspace_tab_state"),
            std::vector<std::string>{"1|[]|2"});
}

TEST_F(WorkspaceTabStateStore, unknown_workspace_is_refused_and_nothing_changes) {
  ASSERT_TRUE(store_->write_workspace_tab_state(workspace_, 1, "[1]").ok());
  auto refused = store_->write_workspace_tab_state("7c9e6679-7425-40de-944b-e07fc1f90ae7", 1, "[2]");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), CommandErrorCode::workspace_state_invalid);
  EXPECT_EQ(refused.error().message(), "The saved workspace tab state is invalid.");
  EXPECT_EQ(rows(*store_, "SELECT workspace_id = (SELECT id FROM workspaces), payload_json, previous_version "
                          "FROM workspace_tab_state"),
            std::vector<std::string>{"1|[1]|NULL"});
}

TEST_F(WorkspaceTabStateStore, blank_id_on_load_is_invalid) {
  auto loaded = store_->load_workspace_tab_state("  ");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code(), CommandErrorCode::workspace_state_invalid);
}

TEST_F(WorkspaceTabStateStore, unreadable_stored_version_and_poisoned_lock_are_unavailable) {
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    // Beyond 32 bits: not a version this store ever wrote.
    ASSERT_TRUE(guard->connection()
                    .exec("INSERT INTO workspace_tab_state (workspace_id, version, payload_json) "
                          "SELECT id, 4294967296, '[]' FROM workspaces")
                    .ok());
  }
  auto loaded = store_->load_workspace_tab_state(workspace_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code(), CommandErrorCode::workspace_state_unavailable);
  EXPECT_EQ(loaded.error().message(), "Orvane could not access the saved workspace tab state.");

  try {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    throw std::runtime_error("work cut short");
  } catch (const std::runtime_error&) {
  }
  auto written = store_->write_workspace_tab_state(workspace_, 1, "[]");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), CommandErrorCode::workspace_state_unavailable);
}

TEST_F(WorkspaceTabStateStore, state_goes_with_its_workspace) {
  ASSERT_TRUE(store_->write_workspace_tab_state(workspace_, 1, "[]").ok());
  {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec("DELETE FROM environments; DELETE FROM workspaces;").ok());
  }
  EXPECT_EQ(rows(*store_, "SELECT COUNT(*) FROM workspace_tab_state"), std::vector<std::string>{"0"});
}

}  // namespace
