// The deferred start-up against real store files: a store whose deferred
// integrity check fails gets one line on stderr and a reload of the main
// page (and no pruning, the store being refused from then on); a sound store
// is pruned and the page left alone; a store that never opened changes
// nothing.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/deferred_startup.hpp"
#include "app/shell_control.hpp"
#include "core/profiles/profile_store_state.hpp"
#include "core/runtime/runtime.hpp"
#include "profile_store_test_support.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace profiles::test_support;

// A checkpointed store whose last page no longer authenticates; only the
// cipher integrity check reads that far.
fs::path damaged_store(const TempFolder& folder, const Secret& key) {
  fs::path path = folder.store();
  {
    auto store = open_verified_store(path, key, false);
    auto guard = store->lock();
    EXPECT_TRUE(guard->connection()
                    .exec("CREATE TABLE ballast (data BLOB);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64) "
                          "INSERT INTO ballast SELECT randomblob(3000) FROM n;")
                    .ok());
  }
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(fs::file_size(path)) - 2048);
  const std::string garbage(16, '\x5a');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return path;
}

struct Harness {
  AppHandle app;
  std::shared_ptr<profiles::ProfileStoreState> state;
  int reloads = 0;

  explicit Harness(profiles::StoreOpening opening) {
    auto [store_state, opener] = profiles::ProfileStoreState::opening();
    state = store_state;
    std::move(opener).open(std::move(opening));
    app.manage(state);
    auto control = std::make_shared<ShellControl>();
    control->edit_hooks([this](ShellControl::Hooks& hooks) { hooks.reload_main_page = [this] { ++reloads; }; });
    app.manage(control);
  }

  std::string run() {
    ::testing::internal::CaptureStderr();
    runtime::Runtime::shared().block_on(deferred_startup::run(app, 0ms));
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST(DeferredStartup, ADamagedStoreReloadsThePageIntoRecovery) {
  TempFolder folder;
  auto path = damaged_store(folder, test_key(3));
  Harness harness(profiles::ProfileStore::open_deferring_integrity_check(path, test_key(3)));
  ASSERT_TRUE(harness.state->get().ok()) << "the start-up open leaves the damage for the deferred check";

  EXPECT_EQ(harness.run(), "Orvane's local store failed its integrity check; showing recovery\n");
  EXPECT_EQ(harness.reloads, 1);
  auto after = harness.state->get();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().code(), CommandErrorCode::database_corrupt);
  EXPECT_TRUE(fs::exists(path)) << "the damaged file is kept";
}

TEST(DeferredStartup, ASoundStoreIsPrunedAndThePageLeftAlone) {
  TempFolder folder;
  {
    auto created = open_verified_store(folder.store(), test_key(4), false);
    ASSERT_NE(created, nullptr);
  }
  Harness harness(profiles::ProfileStore::open_deferring_integrity_check(folder.store(), test_key(4)));
  EXPECT_EQ(harness.run(), "");
  EXPECT_EQ(harness.reloads, 0);
  auto store = harness.state->get();
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE((*store)->lock().ok()) << "pruning left the store usable";
}

TEST(DeferredStartup, AStoreThatNeverOpenedChangesNothing) {
  Harness harness(profiles::StoreOpening(fail(CommandError(CommandErrorCode::profile_store_unavailable,
                                                           "Orvane could not access saved connections."))));
  EXPECT_EQ(harness.run(), "");
  EXPECT_EQ(harness.reloads, 0);
}

}  // namespace
}  // namespace orvane::app
