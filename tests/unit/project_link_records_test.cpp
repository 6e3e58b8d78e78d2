// Project-folder links in a real store, with real folders and symbolic links
// in a temporary folder: what a link accepts and keeps (the canonical form of
// an existing directory), what it refuses before touching the store,
// relinking, unlinking and the cascade; and the containment check that later
// file access goes through, which symbolic links and ".." cannot escape.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/repo_bridge/store.hpp"
#include "feature_records_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::CommandErrorCode;
using orvane::profiles::test_support::FeatureRecordsTest;
using orvane::profiles::test_support::TempFolder;
using orvane::repo_bridge::path_inside_root;

constexpr const char* kRefused = "Orvane can only link a folder chosen in the folder dialog.";

class ProjectLinkRecords : public FeatureRecordsTest {
 protected:
  void SetUp() override {
    FeatureRecordsTest::SetUp();
    project_ = fs::canonical(disk_.path()) / "project";
    fs::create_directories(project_ / "src");
  }
  std::optional<std::string> root(const std::string& profile) {
    auto found = store_->repo_link_root(profile);
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::nullopt;
  }
  TempFolder disk_;
  fs::path project_;
};

TEST_F(ProjectLinkRecords, links_an_existing_folder_by_its_canonical_path_and_relinks_in_place) {
  ASSERT_TRUE(store_->set_repo_link("p1", project_.string() + "/src/../").ok());
  EXPECT_EQ(root("p1"), project_.string());
  const std::string first_time = one("SELECT linked_at FROM connection_repo_links");

  // Through a symbolic link the link keeps the folder it reaches.
  fs::create_directory_symlink(project_ / "src", disk_.path() / "shortcut");
  ASSERT_TRUE(store_->set_repo_link("p1", (disk_.path() / "shortcut").string()).ok());
  EXPECT_EQ(root("p1"), (project_ / "src").string());
  EXPECT_EQ(one("SELECT count(*) FROM connection_repo_links"), "1");
  EXPECT_GE(std::stoll(one("SELECT linked_at FROM connection_repo_links")), std::stoll(first_time));
  EXPECT_FALSE(root("p2").has_value());

  // A folder whose name ends in spaces is a folder like any other.
  fs::create_directory(disk_.path() / "trailing  ");
  ASSERT_TRUE(store_->set_repo_link("p2", (disk_.path() / "trailing  ").string()).ok());
  EXPECT_EQ(root("p2"), (fs::canonical(disk_.path()) / "trailing  ").string());
}

TEST_F(ProjectLinkRecords, refuses_paths_that_are_not_an_existing_absolute_folder_without_touching_the_store) {
  std::ofstream(project_ / "file.txt") << "x";
  fs::create_symlink(project_ / "missing", project_ / "dangling");
  const std::string cases[] = {
      "",
      "   ",
      "relative/folder",
      " " + project_.string(),                      // leading space: not absolute
      project_.string() + std::string("\0x", 2),    // NUL
      "/" + std::string(4096, 'a'),                 // 4097 characters
      (project_ / "does-not-exist").string(),
      (project_ / "file.txt").string(),
      (project_ / "dangling").string(),
  };
  poison();
  for (const std::string& folder : cases) {
    auto linked = store_->set_repo_link("p1", folder);
    ASSERT_FALSE(linked.ok()) << folder.substr(0, 60);
    EXPECT_EQ(linked.error().code(), CommandErrorCode::workspace_state_unavailable);
    EXPECT_EQ(linked.error().message(), kRefused);
  }
  // A good folder reaches the store, which is broken here.
  EXPECT_EQ(store_->set_repo_link("p1", project_.string()).error(), orvane::profile_store_unavailable());
}

TEST_F(ProjectLinkRecords, a_path_of_exactly_4096_characters_is_checked_as_a_folder) {
  // Too long for the file system to hold, but not refused for its length:
  // it fails as a folder that cannot be found, with the same message.
  auto linked = store_->set_repo_link("p1", "/" + std::string(4095, 'a'));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(), kRefused);
}

TEST_F(ProjectLinkRecords, missing_profile_unlink_and_cascade) {
  auto orphan = store_->set_repo_link("gone", project_.string());
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().code(), CommandErrorCode::profile_not_found);
  EXPECT_EQ(orphan.error().message(), "This saved connection is no longer available.");

  ASSERT_TRUE(store_->set_repo_link("p1", project_.string()).ok());
  ASSERT_TRUE(store_->set_repo_link("p2", project_.string()).ok());
  ASSERT_TRUE(store_->clear_repo_link("p1").ok());
  EXPECT_TRUE(store_->clear_repo_link("p1").ok());
  EXPECT_FALSE(root("p1").has_value());
  exec("DELETE FROM connection_profiles WHERE id = 'p2'");
  EXPECT_EQ(one("SELECT count(*) FROM connection_repo_links"), "0");
}

TEST_F(ProjectLinkRecords, containment_holds_after_resolving_links_and_dots) {
  const fs::path outside = fs::canonical(disk_.path()) / "outside";
  fs::create_directories(outside);
  fs::create_directories(fs::canonical(disk_.path()) / "project-old");
  fs::create_directory_symlink(outside, project_ / "escape");
  fs::create_directory_symlink(project_ / "src", project_ / "inner");
  fs::create_symlink(outside / "secret.txt", project_ / "file-escape");

  struct Case {
    const char* relative;
    bool inside;
  };
  const Case cases[] = {
      {"src/main.sql", true},          {"new/dir/file.sql", true},   {"inner/x.sql", true},
      {".", true},                     {"src/../README.md", true},   {"new/../src/x", true},   {"../outside/x", false},
      {"../project-old/x", false},     {"escape/x.sql", false},      {"escape/../../x", false},
      {"file-escape", false},          {"src/../../outside", false}, {"/etc/passwd", false},
  };
  for (const Case& test : cases) {
    auto resolved = path_inside_root(project_, test.relative);
    EXPECT_EQ(resolved.has_value(), test.inside) << test.relative;
    if (resolved) {
      EXPECT_EQ(resolved->string().rfind(project_.string(), 0), 0u) << test.relative;
    }
  }
  EXPECT_EQ(path_inside_root(project_, "inner/x.sql"), project_ / "src" / "x.sql");
  EXPECT_FALSE(path_inside_root(project_ / "missing-root", "x").has_value());
}

}  // namespace
