// The live sessions of the engines other than PostgreSQL, and the prepared
// connections their openers answer, in the form the registry reads them.
//
// LiveMysqlSession and LiveSqlServerSession carry an atomic `closed` flag:
// the operations that use the session set it (and never clear it) when they
// give the connection up; the next registry lookup drops such a session.
// LiveSqliteSession holds no connection: each catalog read opens its own
// connection to the file.
//
// The MySQL/MariaDB and SQL Server drivers are not part of this build yet:
// their prepared connections carry only the flags the registry uses, and
// `connection` is the slot their drivers fill.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/postgres_catalog_identity.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/task.hpp"

namespace orvane::connections {

// The driver's own connection object, kept alive by the live session.
class DriverConnection {
 public:
  virtual ~DriverConnection() = default;

  // Runs one SQL text without parameters and answers, for each row of its
  // first result set, the first column's display text (none for NULL or a
  // row without columns). A failure is the driver's error mapped to a
  // CommandError by the driver's own mapping. The base class has no
  // connection behind it and answers connection_unavailable.
  virtual runtime::Task<Result<std::vector<std::optional<std::string>>>> first_column_texts(std::string sql);
};

class LiveMysqlSession;
class LiveSqlServerSession;
struct LiveSqliteSession;

struct PreparedMysqlConnection {
  std::shared_ptr<DriverConnection> connection;
  bool read_only = false;
  bool database_required = false;
  ConnectionSummary summary;

  // Makes the session read-only and sets `read_only` (core/connections/
  // mysql_open.hpp): a connection whose driver cannot run statements, or
  // where both statements fail, answers sql_execution_failed for the engine.
  runtime::Task<Status<>> set_read_only();

  std::shared_ptr<LiveMysqlSession> into_live_session() &&;
};

struct PreparedSqliteConnection {
  std::filesystem::path path;  // canonical
  bool read_only = false;
  ConnectionSummary summary;

  std::shared_ptr<LiveSqliteSession> into_live_session() &&;
};

struct PreparedSqlServerConnection {
  std::shared_ptr<DriverConnection> connection;
  bool read_only = false;
  ConnectionSummary summary;

  std::shared_ptr<LiveSqlServerSession> into_live_session() &&;
};

class LiveMysqlSession {
 public:
  LiveMysqlSession(std::string generation, std::shared_ptr<DriverConnection> connection, bool read_only,
                   bool database_required)
      : generation(std::move(generation)),
        read_only(read_only),
        database_required(database_required),
        connection_(std::move(connection)) {}

  const std::string generation;
  const bool read_only;
  const bool database_required;
  // Set (never cleared) once the connection was given up.
  std::atomic<bool> closed{false};

  // --- Engine catalog (core/engine_catalog/dispatch.cpp) ---
  // Serialises the catalog reads of this session.
  const std::shared_ptr<runtime::AsyncMutex> catalog_lock = std::make_shared<runtime::AsyncMutex>();
  // The driver's connection, for a reader that holds catalog_lock.
  const std::shared_ptr<DriverConnection>& driver_connection() const { return connection_; }
  // --- end engine catalog ---

 private:
  std::shared_ptr<DriverConnection> connection_;
};

class LiveSqlServerSession {
 public:
  LiveSqlServerSession(std::string generation, std::shared_ptr<DriverConnection> connection, bool read_only)
      : generation(std::move(generation)), read_only(read_only), connection_(std::move(connection)) {}

  const std::string generation;
  const bool read_only;
  std::atomic<bool> closed{false};

  // --- Engine catalog (core/engine_catalog/dispatch.cpp) ---
  // The page lock, which catalog reads of this session take.
  const std::shared_ptr<runtime::AsyncMutex> catalog_lock = std::make_shared<runtime::AsyncMutex>();
  // --- end engine catalog ---

 private:
  std::shared_ptr<DriverConnection> connection_;
};

struct LiveSqliteSession {
  std::string generation;
  std::filesystem::path path;  // canonical, found by the opener
  bool read_only = false;

  // --- Engine catalog (core/engine_catalog/dispatch.cpp) ---
  // Serialises the catalog reads of this session.
  std::shared_ptr<runtime::AsyncMutex> catalog_lock = std::make_shared<runtime::AsyncMutex>();
  // Opens the file read-only on a blocking thread, reads the object-search
  // snapshot with the session's generation and closes it again:
  // connection_unavailable when the file cannot be opened,
  // metadata_query_failed when the read fails or the blocking task is lost.
  runtime::Task<Result<contracts::PostgresCatalogIndexSnapshot>> catalog_index(std::string profile_id,
                                                                               std::uint64_t index_generation) const;
  // --- end engine catalog ---
};

// Named only: no DuckDB session is ever built in this version.
struct LiveDuckdbSession;

}  // namespace orvane::connections
