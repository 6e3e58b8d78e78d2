// A real encrypted store with saved profiles to hang feature records on, for
// the tests of the feature record methods (watches, personas, project links,
// scheduled exports).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "profile_store_test_support.hpp"

namespace orvane::profiles::test_support {

class FeatureRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(7), false);
    ASSERT_TRUE(store_);
    auto environments = rows(*store_, "SELECT id FROM environments");
    ASSERT_EQ(environments.size(), 1u);
    environment_id_ = environments[0];
    add_profile("p1", "Orders");
    add_profile("p2", "Billing");
  }

  void add_profile(const std::string& id, const std::string& name) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto insert = guard->connection().prepare(
        "INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
        "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) "
        "VALUES (?1, ?2, ?3, 'blue', 'postgresql', 'db.example', 5432, 'app', 'app', 'prefer', 10, 0, 0)");
    ASSERT_TRUE(insert.ok());
    ASSERT_TRUE(insert->bind_all(id, environment_id_, name).ok());
    ASSERT_TRUE(insert->run().ok());
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    ASSERT_TRUE(guard->connection().exec(sql).ok()) << sql;
  }

  std::string one(const std::string& sql) {
    auto found = rows(*store_, sql);
    return found.empty() ? "<no row>" : found[0];
  }

  // Marks the store lock unusable, as a holder that failed inside it would.
  void poison() {
    try {
      auto guard = store_->lock();
      ASSERT_TRUE(guard.ok());
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
  std::string environment_id_;
};

}  // namespace orvane::profiles::test_support
