// Shared by the integration tests that use the test PostgreSQL server or the
// driver's profile store: the test server's variables, a superuser
// connection for setting up databases, and saving profiles into the store a
// driver run created.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "contracts/profiles.hpp"
#include "core/json/codec.hpp"
#include "core/postgres_wire/client.hpp"
#include "core/profiles/bootstrap_key_store.hpp"
#include "core/profiles/profile_store.hpp"
#include "core/profiles/store_files.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sql_run_feedback/postgres_notices.hpp"
#include "drive_support.hpp"

namespace orvane::testing {

// The test PostgreSQL server as ORVANE_TEST_PG_HOST, _PORT and _USER name it
// (the port as the text it was given).
struct PostgresServer {
  std::string host;
  std::string port;
  std::string user;
};

// The test server, or none when one of its variables is missing.
inline std::optional<PostgresServer> postgres_server() {
  auto host = environment_value("ORVANE_TEST_PG_HOST");
  auto port = environment_value("ORVANE_TEST_PG_PORT");
  auto user = environment_value("ORVANE_TEST_PG_USER");
  if (!host || !port || !user) return std::nullopt;
  return PostgresServer{*host, *port, *user};
}

// The test server with the defaults (127.0.0.1, 5432, postgres) for what is
// not set.
inline PostgresServer postgres_server_or_defaults() {
  return PostgresServer{environment_value("ORVANE_TEST_PG_HOST").value_or("127.0.0.1"),
                        environment_value("ORVANE_TEST_PG_PORT").value_or("5432"),
                        environment_value("ORVANE_TEST_PG_USER").value_or("postgres")};
}

// Wire options for the test server's superuser on one database: plain TCP to
// the server's address (default 127.0.0.1:5432, user postgres), 10 seconds to
// connect.
inline orvane::postgres_wire::ConnectOptions superuser_connect_options(const std::string& database,
                                                                      const std::string& application_name) {
  const PostgresServer server = postgres_server_or_defaults();
  orvane::postgres_wire::ConnectOptions options;
  options.socket.host_name = "localhost";
  options.socket.address = server.host;
  options.socket.port = static_cast<std::uint16_t>(std::stoi(server.port));
  options.socket.connect_timeout = std::chrono::seconds(10);
  options.tls_mode = orvane::postgres_wire::TlsMode::disable;
  options.user = server.user;
  options.database = database;
  options.application_name = application_name;
  return options;
}

// A connection request (plain TCP, 10 seconds to connect) to one database
// of the test server as its user.
inline orvane::contracts::PostgresConnectionRequest postgres_connection_request(const PostgresServer& server,
                                                                               const std::string& database) {
  orvane::contracts::PostgresConnectionRequest request;
  request.host = server.host;
  request.port = static_cast<std::uint16_t>(std::stoi(server.port));
  request.database = database;
  request.username = server.user;
  request.ssl_mode = "disable";
  request.connect_timeout_seconds = 10;
  return request;
}


// A superuser connection to one database of the test server (plain TCP, the
// variables' values or the defaults), kept open until destroyed.
class SuperuserConnection {
 public:
  using Rows = std::vector<std::vector<std::optional<std::string>>>;

  SuperuserConnection(const std::string& database, const std::string& application_name) : runtime_({2, 2}) {
    namespace pw = orvane::postgres_wire;
    auto options = superuser_connect_options(database, application_name);
    auto opened = runtime_.block_on(pw::connect(std::move(options)));
    if (!opened) return;
    abort_ = std::move(opened->half).spawn(std::make_shared<orvane::sql_run_feedback::PostgresNotices>());
    client_ = opened->client;
  }
  ~SuperuserConnection() {
    client_.reset();
    if (abort_) abort_();
  }
  SuperuserConnection(const SuperuserConnection&) = delete;
  SuperuserConnection& operator=(const SuperuserConnection&) = delete;

  // Runs SQL (one or more statements); the rows of the last statement, or
  // none when the connection or the SQL failed.
  std::optional<Rows> rows(const std::string& sql) {
    namespace pw = orvane::postgres_wire;
    if (!client_) return std::nullopt;
    auto answer = runtime_.block_on(client_->simple_query(sql));
    if (!answer.ok()) return std::nullopt;
    Rows found;
    for (auto& message : answer->messages) {
      if (std::holds_alternative<pw::QueryColumns>(message)) found.clear();
      if (auto* row = std::get_if<pw::QueryRow>(&message)) found.push_back(row->cells);
    }
    return found;
  }

  bool run(const std::string& sql) { return rows(sql).has_value(); }

  // The first cell of the first row of one query, or none.
  std::optional<std::string> value(const std::string& sql) {
    if (!client_) return std::nullopt;
    auto answer = runtime_.block_on(client_->query(sql, {}));
    if (!answer || answer->rows.empty() || answer->rows.front().empty()) return std::nullopt;
    return answer->rows.front().front();
  }

 private:
  orvane::runtime::Runtime runtime_;
  std::shared_ptr<orvane::postgres_wire::Client> client_;
  std::function<void()> abort_;
};

// Runs SQL as the test server's superuser on one database over a connection
// of its own; the rows of the last statement, or none when it failed.
inline std::optional<SuperuserConnection::Rows> superuser_sql(const std::string& database, const std::string& sql,
                                                             const std::string& application_name) {
  SuperuserConnection connection(database, application_name);
  return connection.rows(sql);
}

// The profile store a driver run created in `data_dir`, opened with the key
// start-up wrote; null (and a test failure) when it cannot be opened.
inline std::unique_ptr<orvane::profiles::ProfileStore> open_profile_store(const std::filesystem::path& data_dir) {
  orvane::profiles::FileBootstrapKeyStore keys;
  auto key = keys.read(data_dir / orvane::profiles::kBootstrapKeyFileName);
  EXPECT_TRUE(key.ok() && key->has_value());
  if (!key.ok() || !key->has_value()) return nullptr;
  auto store = orvane::profiles::ProfileStore::open_verified(data_dir / orvane::profiles::kStoreFileName, **key, true);
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return nullptr;
  return std::move(*store);
}

// What a PostgreSQL profile save of the test server says beyond the server
// itself.
struct PostgresProfileSave {
  std::string workspace = "Tests";
  std::string custom_name;
  std::string database = "postgres";
  std::string ssl_mode = "prefer";
  std::optional<bool> locked = std::nullopt;           // left out of the request when none
  std::optional<std::string> username = std::nullopt;  // the server's user when none
  std::optional<std::string> password = std::nullopt;
  std::optional<int> port = std::nullopt;              // the server's port when none
  int connect_timeout_seconds = 10;
};

// The save request (as the window sends it) for a profile of the test server
// in a new workspace "violet" with a new environment "Local".
inline nlohmann::ordered_json postgres_save_request(const PostgresServer& server, const PostgresProfileSave& save) {
  nlohmann::ordered_json connection = {{"host", server.host},
                                       {"port", save.port.value_or(std::stoi(server.port))},
                                       {"database", save.database},
                                       {"username", save.username.value_or(server.user)},
                                       {"sslMode", save.ssl_mode},
                                       {"connectTimeoutSeconds", save.connect_timeout_seconds}};
  if (save.password) connection["password"] = *save.password;
  nlohmann::ordered_json request = {{"workspace", {{"newName", save.workspace}, {"color", "violet"}}},
                                    {"environment", {{"newName", "Local"}}},
                                    {"customName", save.custom_name}};
  if (save.locked) request["locked"] = *save.locked;
  request["connection"] = connection;
  return request;
}

// Reads a PostgreSQL save request and stores it under `profile_id`; where it
// was placed, or none (and a test failure).
inline std::optional<orvane::profiles::ProfilePlacement> store_postgres_profile(
    orvane::profiles::ProfileStore& store, const nlohmann::ordered_json& save, const std::string& profile_id) {
  auto request = orvane::json::read_text<orvane::contracts::SavePostgresProfileRequest>(save.dump());
  EXPECT_TRUE(request.ok()) << request.error();
  if (!request.ok()) return std::nullopt;
  auto saved = store.save_profile(*request, profile_id, "postgresql");
  EXPECT_TRUE(saved.ok()) << saved.error().message();
  if (!saved.ok()) return std::nullopt;
  return std::move(*saved);
}

// Saves a profile of the test server into the store a driver run created in
// `data_dir`; whether it was saved (a test failure when not).
inline bool save_postgres_profile(const std::filesystem::path& data_dir, const PostgresServer& server,
                                  const PostgresProfileSave& save, const std::string& profile_id) {
  auto store = open_profile_store(data_dir);
  if (!store) return false;
  return store_postgres_profile(*store, postgres_save_request(server, save), profile_id).has_value();
}

// Saves a SQLite profile of `path` (workspace `workspace` "violet",
// environment "Local") into the store a driver run created in `data_dir`;
// whether it was saved (a test failure when not).
inline bool save_sqlite_profile(const std::filesystem::path& data_dir, const std::string& profile_id,
                                const std::string& path, const std::string& custom_name,
                                const std::string& workspace = "Files", std::optional<bool> locked = std::nullopt) {
  auto store = open_profile_store(data_dir);
  if (!store) return false;
  nlohmann::ordered_json save = {{"workspace", {{"newName", workspace}, {"color", "violet"}}},
                                 {"environment", {{"newName", "Local"}}},
                                 {"customName", custom_name}};
  if (locked) save["locked"] = *locked;
  save["connection"] = {{"path", path}};
  auto request = orvane::json::read_text<orvane::contracts::SaveSqliteProfileRequest>(save.dump());
  EXPECT_TRUE(request.ok()) << request.error();
  if (!request.ok()) return false;
  auto saved = store->save_profile(std::move(*request).into_storage_request(), profile_id, "sqlite");
  EXPECT_TRUE(saved.ok()) << saved.error().message();
  return saved.ok();
}

}  // namespace orvane::testing
