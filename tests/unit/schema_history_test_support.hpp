// Fixtures of the schema-history and snapshot record tests: a fresh store
// on a real file, profiles written straight into it, blob-split graphs built
// from table texts, and checks with the fields a capture would fill.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/profiles/profile_store.hpp"
#include "core/schema_history/blobs.hpp"
#include "core/schema_history/types.hpp"
#include "profile_store_test_support.hpp"

namespace orvane::schema_history::test_support {

using profiles::ProfileStore;
using profiles::test_support::rows;
using profiles::test_support::TempFolder;
using profiles::test_support::test_key;

// A fresh store with the default workspace "Local" and its environment.
class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = profiles::test_support::open_verified_store(folder_.store(), test_key(), false);
    ASSERT_TRUE(store_);
  }

  ProfileStore& store() { return *store_; }

  // Runs SQL on the store's connection; the test fails when it does not run.
  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message << "\n" << sql;
  }

  std::vector<std::string> query(const std::string& sql) { return rows(*store_, sql); }
  std::string single(const std::string& sql) {
    auto found = query(sql);
    EXPECT_EQ(found.size(), 1u) << sql;
    return found.empty() ? std::string() : found.front();
  }

  std::string workspace_id() { return single("SELECT id FROM workspaces ORDER BY sort_order LIMIT 1"); }

  // A profile in the default environment, written directly.
  void add_profile(const std::string& id, const std::string& engine = "postgresql",
                   const std::string& database = "shop", int sort_order = 0, const std::string& name = "") {
    exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
         "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) "
         "SELECT '" + id + "', id, '" + (name.empty() ? id : name) + "', 'emerald', '" + engine +
         "', 'localhost', 5432, '" + database + "', 'app', 'prefer', 5, 0, " + std::to_string(sort_order) +
         " FROM environments ORDER BY sort_order LIMIT 1");
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
};

// A graph of the given table texts, split the way the capture splits it:
// each table a blob, with `estimatedRows` kept aside as volatile.
inline SplitGraph split_graph(const std::vector<std::string>& table_texts,
                              std::optional<std::string> extras_text = std::nullopt) {
  SplitGraph graph;
  json::Value split = json::Value::object();
  split["version"] = 2;
  split["tables"] = json::Value::array();
  for (const std::string& text : table_texts) {
    std::string hash = blobs::sha256_hex(text);
    split["tables"].push_back({{"$blob", hash}, {"$volatile", {{"estimatedRows", 42}}}});
    graph.blobs.emplace_back(hash, text);
  }
  if (extras_text) {
    std::string hash = blobs::sha256_hex(*extras_text);
    split["$extras"] = hash;
    graph.blobs.emplace_back(hash, *extras_text);
  }
  graph.graph_json = split.dump();
  return graph;
}

inline NewHistoryCheck check_of(const std::string& profile_id, const std::string& schema, CaptureStatus status,
                                const std::string& target = "target-1") {
  NewHistoryCheck check;
  check.profile_id = profile_id;
  check.database_name = "shop";
  check.schema_name = schema;
  check.target_fingerprint = target;
  check.status = status;
  check.reason = CaptureReason::interval;
  if (status == CaptureStatus::failed) {
    check.error_code = "schema_history_read_failed";
  } else {
    check.fingerprint = std::string(64, 'a');
  }
  return check;
}

inline NewHistorySnapshot snapshot_of(const std::string& id, const std::string& workspace_id, SplitGraph graph) {
  NewHistorySnapshot snapshot;
  snapshot.id = id;
  snapshot.workspace_id = workspace_id;
  snapshot.engine = "postgresql";
  snapshot.table_count = static_cast<std::uint32_t>(graph.blobs.size());
  snapshot.graph = std::move(graph);
  snapshot.graph_version = 2;
  return snapshot;
}

}  // namespace orvane::schema_history::test_support
