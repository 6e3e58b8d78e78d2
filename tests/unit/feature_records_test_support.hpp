// A store with saved profiles for the tests of the feature records (write
// journal, catalog snapshots, recordings, workload history): a fresh store
// file, statements run through the store's lock, profiles added straight
// into connection_profiles, and a way to re-point a profile elsewhere.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/profiles/profile_store.hpp"
#include "profile_store_test_support.hpp"

namespace orvane::profiles::test_support {

class FeatureRecordsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_verified_store(folder_.store(), test_key(91), false);
    ASSERT_NE(store_, nullptr);
    auto environments = rows(*store_, "SELECT id FROM environments");
    ASSERT_EQ(environments.size(), 1u);
    environment_ = environments.front();
    add_profile("p1");
    add_profile("p2");
  }

  void exec(const std::string& sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard.ok());
    auto ran = guard->connection().exec(sql);
    ASSERT_TRUE(ran.ok()) << ran.error().message << "\n" << sql;
  }

  // One row of one column, or "NONE".
  std::string value(const std::string& sql) {
    auto found = rows(*store_, sql);
    return found.empty() ? "NONE" : found.front();
  }

  void add_profile(const std::string& id) {
    exec("INSERT INTO connection_profiles (id, environment_id, custom_name, accent_color, engine, host, port, "
         "database_name, username, ssl_mode, connect_timeout_seconds, auto_connect, sort_order) VALUES ('" +
         id + "', '" + environment_ + "', '" + id + "', 'blue', 'postgresql', 'db.local', 5432, 'shop', 'me', "
         "'prefer', 5, 1, 0)");
  }

  // Points the profile at another host.
  void repoint(const std::string& id, const std::string& host = "elsewhere.local") {
    exec("UPDATE connection_profiles SET host = '" + host + "' WHERE id = '" + id + "'");
  }

  // Marks the store lock unusable, as a holder's failure would.
  void poison() {
    try {
      auto guard = store_->lock();
      ASSERT_TRUE(guard.ok());
      throw std::runtime_error("work cut short");
    } catch (const std::runtime_error&) {
    }
  }

  TempFolder folder_;
  std::unique_ptr<ProfileStore> store_;
  std::string environment_;
};

}  // namespace orvane::profiles::test_support
