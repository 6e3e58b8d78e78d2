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
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/completion.hpp"
#include "contracts/postgres_catalog.hpp"
#include "contracts/postgres_catalog_identity.hpp"
#include "contracts/sqlserver_editor.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/connections/object_tree_cache.hpp"
#include "core/result.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/task.hpp"
#include "core/schema_diagram/model.hpp"
#include "core/tds/query.hpp"

// --- Grid edits ---------------------------------------------------------------
namespace orvane::contracts {
struct TableEditChangeSet;
struct TableEditOutcome;
struct TableEditFailure;
}  // namespace orvane::contracts
namespace orvane::capture_grid {
class Capture;
}
// --- end of grid edits -----------------------------------------------------------

namespace orvane::connections {

// --- Object tree: what the drivers read for it ------------------------------
// A failed driver read: the error number when the server reported the error
// (none for input/output, protocol and TLS failures).
struct DriverReadError {
  std::optional<std::int64_t> server_number;
};

// The MySQL/MariaDB tree read: the current database ("SELECT DATABASE()",
// empty when there is none) and its base tables' names in the server's order.
struct MysqlTreeRows {
  std::string database;
  std::vector<std::string> tables;
};

// One cell of a SQL Server row as the catalog reads take it: its display
// text (none for NULL), and for the integer types below their value.
struct SqlServerCell {
  enum class Type : std::uint8_t { null, bit, int32, uint8, other };
  Type type = Type::other;
  std::optional<std::string> text;
  std::int64_t number = 0;  // bit (0 or 1), int32 and uint8 cells
};
using SqlServerRow = std::vector<SqlServerCell>;
// --- end of object tree ------------------------------------------------------

// --- Table previews and row counts -------------------------------------------
// One row of a MySQL/MariaDB table read: every cell as text, none for NULL.
using MysqlTextRow = std::vector<std::optional<std::string>>;
// The MySQL family a session speaks to, fixed when the session is made.
enum class MysqlFlavour : std::uint8_t { mysql, mariadb };
// --- end of table previews and row counts --------------------------------------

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

  // --- Object tree (the base class has no connection: every read fails) ---
  // MySQL/MariaDB: the two statements of the tree read, in order.
  virtual runtime::Task<Result<MysqlTreeRows, DriverReadError>> mysql_tree();
  // SQL Server: runs `sql` without parameters; the rows of its first result set.
  virtual runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> query_rows(std::string sql);
  // SQL Server: after an abandoned request, an attention (5 s for its
  // acknowledgement) and a probe (5 s); whether the connection is usable.
  virtual runtime::Task<bool> cancel_running();
  // SQL Server: a probe within 5 s; whether the connection answers.
  virtual runtime::Task<bool> still_answers();

  // --- Editor completion (core/connections/postgres_completion.cpp) ---
  // MySQL/MariaDB: runs `sql` without parameters over the text protocol;
  // every row of its result with each cell as text (none for NULL). The
  // base class has no connection behind it: the read fails.
  virtual runtime::Task<Result<std::vector<std::vector<std::optional<std::string>>>, DriverReadError>> text_rows(
      std::string sql);
  // --- end of editor completion ---
  // --- Table previews and row counts (the base class fails every read) ----
  // MySQL/MariaDB: runs `sql` as one prepared statement with `params` bound
  // as text, in order ("?" placeholders); the rows of its result set.
  // (Body: core/mysql/table_reads.cpp.)
  virtual runtime::Task<Result<std::vector<MysqlTextRow>, DriverReadError>> mysql_text_rows(
      std::string sql, std::vector<std::string> params);
  // SQL Server: runs `sql` through sp_executesql with `params` bound as
  // nvarchar @P1, @P2, ... in order; the rows of its first result set.
  // (Body: core/sqlserver/table_reads.cpp.)
  virtual runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> sqlserver_param_rows(
      std::string sql, std::vector<std::string> params);
  // --- end of table previews and row counts ---------------------------------

  // --- SQL Server editor catalogs and object pages -------------------------
  // (core/connections/sqlserver_reads.cpp; the base class has no connection:
  // both fail as a connection error, without a server number.)
  // Sends `sql` as one plain batch; every result set of it, each as its rows.
  virtual runtime::Task<Result<std::vector<std::vector<SqlServerRow>>, DriverReadError>> query_result_sets(
      std::string sql);
  // Sends `sql` as a parameterised request (sp_executesql; the values are
  // @P1, @P2, ... in order); the rows of its first result set.
  virtual runtime::Task<Result<std::vector<SqlServerRow>, DriverReadError>> query_rows_with_params(
      std::string sql, std::vector<tds::ColumnData> params);
  // --- end of SQL Server editor catalogs and object pages --------------------
};

class LiveMysqlSession;
class LiveSqlServerSession;
struct LiveSqliteSession;

struct PreparedMysqlConnection {
  std::shared_ptr<DriverConnection> connection;
  bool read_only = false;
  bool database_required = false;
  ConnectionSummary summary;
  // Table previews and row counts: the family, copied into the session.
  MysqlFlavour flavour = MysqlFlavour::mysql;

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

  // --- Object tree ---------------------------------------------------------
  // The catalog lock: taken before `connection_lock` by every whole-catalog
  // or object-page read of the session.
  runtime::AsyncMutex page_lock;
  runtime::AsyncMutex connection_lock;
  CatalogCache catalog_cache;
  // The connection under `connection_lock`; refused (lock released) once
  // the session is closed, or when an abandoned operation left its client
  // broken (the session is then marked closed): connection_session_not_found.
  runtime::Task<Result<std::pair<runtime::AsyncMutex::Guard, std::shared_ptr<DriverConnection>>>> usable_conn();
  // The object tree of this session (core/connections/object_tree.cpp).
  runtime::Task<Result<contracts::PostgresCatalog>> catalog(std::string profile_id, bool refresh);
  // The connection lent to the catalog pages: `page_lock`, then the
  // connection lock, both held until the value is dropped. A closed session,
  // or one whose client is broken, is refused (connection_session_not_found)
  // and nothing stays held.
  struct PageConnection {
    runtime::AsyncMutex::Guard page;
    runtime::AsyncMutex::Guard connection_guard;
    std::shared_ptr<DriverConnection> connection;
    std::string_view session_id;
    bool mariadb = false;
  };
  runtime::Task<Result<PageConnection>> page_connection();
  // The connection lent to inspector reads (previews, counts, probes):
  // `inspector_lock`, then `usable_conn`; its failure releases both.
  struct InspectorConnection {
    runtime::AsyncMutex::Guard inspector;
    runtime::AsyncMutex::Guard connection_guard;
    std::shared_ptr<DriverConnection> connection;
  };
  runtime::Task<Result<InspectorConnection>> inspector_connection();
  // --- end of object tree ----------------------------------------------------
  // --- Editor completion (core/connections/postgres_completion.cpp) ---
  // The columns of the current database's tables and views (no partitions)
  // under page_lock, then the connection lock, within the catalog time
  // limit; running out of time closes the session.
  runtime::Task<Result<contracts::PostgresCompletionSnapshot>> completion(std::string profile_id);
  // --- end of editor completion ---
  // --- Engine catalog (core/engine_catalog/dispatch.cpp) ---
  // The driver's connection, for a reader that holds page_lock.
  const std::shared_ptr<DriverConnection>& driver_connection() const { return connection_; }
  // --- end engine catalog ---
  // --- Table previews and row counts ------------------------------------------
  // Taken before `connection_lock` by table previews, row counts and the
  // change probe (distinct from `page_lock`).
  runtime::AsyncMutex inspector_lock;
  // Set from the prepared connection before the session is shared.
  MysqlFlavour flavour = MysqlFlavour::mysql;
  // The filtered row count under `inspector_lock` and the usable connection
  // (core/connections/table_row_counts.cpp): budget 3000 ms x m in the SQL,
  // overall limit 5 s x m; when the overall limit passes the session is
  // closed and the count is none.
  runtime::Task<Result<std::optional<std::int64_t>>> count_rows(std::string schema, std::string table,
                                                                std::string filter_text);
  // --- end of table previews and row counts -----------------------------------
  // --- Row-version watch and watch probe (core/connections/row_watch.cpp) -----
  // The InnoDB row counters as one token ("deleted:inserted:updated"), read
  // under `inspector_lock` and the usable connection within 2 s x m. None
  // when the session is closed, the read fails or answers nothing; when the
  // limit passes the session is closed. Never fails.
  runtime::Task<std::optional<std::string>> change_token();
  // --- end of row-version watch -------------------------------------------------
  // --- Grid edits (core/mysql/grid_edits.cpp) ----------------------------------
  // Read-only flag, generation, then the change set applied in one
  // transaction while the connection lock is held (never a registry lock).
  runtime::Task<Result<contracts::TableEditOutcome, contracts::TableEditFailure>> apply_table_edits_journaled(
      const contracts::TableEditChangeSet& changes, std::optional<capture_grid::Capture>& capture);
  // --- end of grid edits -----------------------------------------------------------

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

  // --- Object tree ---------------------------------------------------------
  // The catalog lock (taken before `connection_lock`), the connection lock
  // and the tree cache; `closed` is the broken flag the reads set.
  runtime::AsyncMutex page_lock;
  runtime::AsyncMutex connection_lock;
  CatalogCache catalog_cache;
  const std::shared_ptr<DriverConnection>& connection() const { return connection_; }
  runtime::Task<Result<contracts::PostgresCatalog>> catalog(std::string profile_id, bool refresh);
  // --- end of object tree ----------------------------------------------------
  // --- Editor completion (core/connections/postgres_completion.cpp) ---
  // The columns of the user tables and views of the current database (no
  // hidden columns, no system schemas) under page_lock, then the connection
  // lock, within the catalog time limit; a connection that no longer
  // answers after a time-out or an error marks the session `closed`.
  runtime::Task<Result<contracts::PostgresCompletionSnapshot>> completion(std::string profile_id);
  // --- end of editor completion ---
  // --- Table previews and row counts ------------------------------------------
  // Taken before `connection_lock` by table previews, row counts and grid
  // edits (distinct from `page_lock`). `closed` is the session's unusable
  // flag: set when a cancel or probe finds the connection gone.
  runtime::AsyncMutex table_read_lock;
  // The filtered row count under `table_read_lock` and `connection_lock`
  // (core/connections/table_row_counts.cpp), overall limit 3 s x m; when it
  // passes the request is cancelled (the session is closed when that fails)
  // and the count is none.
  runtime::Task<Result<std::optional<std::int64_t>>> count_rows(std::string schema, std::string table,
                                                                std::string filter_text);
  // --- end of table previews and row counts -----------------------------------
  // --- Grid edits (core/connections/table_edits_apply.cpp) ---------------------
  // Read-only flag, generation, then table_read_lock and connection_lock
  // around the driver's application.
  runtime::Task<Result<contracts::TableEditOutcome, contracts::TableEditFailure>> apply_table_edits_journaled(
      const contracts::TableEditChangeSet& changes, std::optional<capture_grid::Capture>& capture);
  // --- end of grid edits -----------------------------------------------------------
  // --- SQL Server editor catalogs (core/connections/sqlserver_completion.cpp) ---
  // Both take page_lock, then connection_lock, and run under `limit` (none:
  // the scaled catalog limit). A time-out whose cancel finds the connection
  // gone, or an error after which the probe gets no answer, sets `closed`.
  // The names of `database` (none, empty or white space only: the current
  // database) read in one batch; the reply's profile id is left empty.
  runtime::Task<Result<contracts::SqlServerEditorCompletion>> editor_completion(
      std::optional<std::string> database, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);
  // The current database, whether the editor may switch, and the databases
  // it may switch to; the reply's profile id is left empty.
  runtime::Task<Result<contracts::SqlServerEditorDatabases>> editor_databases(
      std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);
  // --- end of SQL Server editor catalogs ---------------------------------------

 private:
  std::shared_ptr<DriverConnection> connection_;
};

// A SQLite session never keeps a connection: every read opens the file on a
// blocking thread, runs, and closes it before its result comes back. At
// most one read under `catalog_lock` (catalog, catalog reads, catalog
// index, diagram) and one under `inspect_lock` (inspections, previews) run
// at a time; one of each may run together. Row counts and grid edits take
// neither. `catalog_lock` is taken before the tree cache's mutex.
struct LiveSqliteSession {
  std::string generation;
  std::filesystem::path path;  // canonical, found by the opener
  bool read_only = false;

  // --- Read frames (core/connections/sqlite_read_frames.hpp) -----------------
  // Serialises the session's inspections and previews.
  runtime::AsyncMutex inspect_lock;
  // Run `read` (Result<T> read(sqlite::Connection&), the error a
  // CommandError) on a blocking thread with a fresh read-only connection,
  // under catalog_lock or inspect_lock: connection_unavailable when the file
  // cannot be opened; a task that ends without a result is
  // metadata_query_failed (catalog_read) or inspector_query_failed
  // (inspect). A caller that stops waiting releases the lock at once; the
  // blocking read still runs to its end on its own copy of the path.
  template <class T, class Read>
  runtime::Task<Result<T>> catalog_read(Read read);
  template <class T, class Read>
  runtime::Task<Result<T>> inspect(Read read);
  // --- end of read frames -------------------------------------------------------
  // --- Schema diagram (core/connections/sqlite_diagram.cpp) --------------------
  // The diagram read of the file on a blocking thread under catalog_lock;
  // a task that ends without a result is diagram_metadata_failed.
  runtime::Task<Result<schema_diagram::DiagramGraph>> diagram(schema_diagram::DiagramContext context,
                                                              std::string schema_name);
  // --- end of schema diagram ------------------------------------------------------

  // --- Object tree ---------------------------------------------------------
  // Serialises the session's catalog reads; the tree cache.
  runtime::AsyncMutex catalog_lock;
  CatalogCache catalog_cache;
  runtime::Task<Result<contracts::PostgresCatalog>> catalog(std::string profile_id, bool refresh);
  // --- end of object tree ----------------------------------------------------
  // --- Engine catalog (core/engine_catalog/dispatch.cpp) ---
  // Opens the file read-only on a blocking thread, reads the object-search
  // snapshot with the session's generation and closes it again:
  // connection_unavailable when the file cannot be opened,
  // metadata_query_failed when the read fails or the blocking task is lost.
  runtime::Task<Result<contracts::PostgresCatalogIndexSnapshot>> catalog_index(std::string profile_id,
                                                                               std::uint64_t index_generation) const;
  // --- end engine catalog ---
  // --- Table previews and row counts ------------------------------------------
  // The table preview holds `inspect_lock` for its read. The row count
  // takes no lock: it opens its own read-only
  // connection to the file on a blocking thread, with the fixed 3 s budget
  // (core/connections/table_row_counts.cpp).
  runtime::Task<Result<std::optional<std::int64_t>>> count_rows(std::string schema, std::string table,
                                                                std::string filter_text) const;
  // --- end of table previews and row counts -----------------------------------
  // --- Row-version watch and watch probe (core/connections/row_watch.cpp) -----
  // The size and modification time of the database file and its "-wal"
  // log as one token, read on a blocking thread; none when the database
  // file cannot be read. No lock. Never fails.
  runtime::Task<std::optional<std::string>> change_token() const;
  // --- end of row-version watch -------------------------------------------------
  // --- Grid edits (core/connections/table_edits_apply.cpp) ---------------------
  // Read-only flag, generation, then the change set applied on the blocking
  // pool on a read-write connection of its own; the capture goes with the
  // worker and comes back with it.
  runtime::Task<Result<contracts::TableEditOutcome, contracts::TableEditFailure>> apply_table_edits_journaled(
      const contracts::TableEditChangeSet& changes, std::optional<capture_grid::Capture>& capture) const;
  // --- end of grid edits -----------------------------------------------------------
};

// Named only: no DuckDB session is ever built in this version.
struct LiveDuckdbSession;

}  // namespace orvane::connections
