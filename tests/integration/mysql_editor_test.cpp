// The MySQL/MariaDB editor session and run against the local MariaDB test
// server, in process (the editor connection opened with mysql::Client
// directly): a script with DELIMITER blocks split and run, SLEEP(30) stopped
// at a 2-second statement timeout with nothing left in the process list,
// cancel during SLEEP(60) by KILL QUERY and then SELECT 1 on the same
// connection, value mapping of the common column types, warnings as notes,
// the transaction state after BEGIN and after a failed statement, the
// sql_mode kept current after SET, 20,000 rows in batches of 1,000, a locked
// read stopped by KILL QUERY at a row limit of 10, and SET NAMES and a stored
// program without DELIMITER refused before anything runs, and an editor
// opened by host name whose kills go to the address it reached. Skipped when the
// ORVANE_TEST_MARIADB_* variables are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/connections/active_sql_job.hpp"
#include "core/connections/connection_summary.hpp"
#include "core/editor_engines/mysql_run.hpp"
#include "core/mysql/client.hpp"
#include "core/mysql_sql/control.hpp"
#include "core/mysql_sql/session.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sql_parameters/sql_parameters.hpp"
#include "core/sql_statements/engine_splitters.hpp"
#include "drive_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace cn = orvane::connections;
namespace ct = orvane::contracts;
namespace ee = orvane::editor_engines;
namespace ms = orvane::mysql_sql;
namespace my = orvane::mysql;
namespace rt = orvane::runtime;

using orvane::testing::environment_value;
using orvane::testing::mariadb_address_set;

template <class T>
T block(rt::Task<T> task) {
  return rt::Runtime::shared().block_on(std::move(task));
}

my::ClientOptions options(std::optional<std::string> database = std::nullopt) {
  my::ClientOptions made;
  made.host_name = environment_value("ORVANE_TEST_MARIADB_HOST").value_or("127.0.0.1");
  made.address = made.host_name;
  made.port = static_cast<std::uint16_t>(std::stoi(environment_value("ORVANE_TEST_MARIADB_PORT").value_or("3306")));
  made.user = environment_value("ORVANE_TEST_MARIADB_USER").value_or("root");
  made.database = std::move(database);
  return made;
}

rt::Task<orvane::Result<std::shared_ptr<ms::ControlLink>, ms::MysqlDriverError>> open_link(
    std::optional<std::string> database) {
  auto connecting = my::Client::connect(options(std::move(database)));
  auto client = co_await std::move(connecting);
  if (!client) co_return orvane::fail(std::move(client).error());
  co_return ms::control_link(std::move(client).value());
}

// Rows of a statement on a connection of the test's own.
std::vector<my::TextRow> side_rows(const std::string& sql) {
  auto client = block(my::Client::connect(options()));
  if (!client) return {};
  auto rows = block((*client)->query_rows(sql));
  if (!rows) return {};
  return *rows;
}

const std::string kDatabase = "orvane_editor_" + std::to_string(::getpid());

struct Editor {
  std::shared_ptr<cn::MysqlSqlSession> session;
  std::mutex mutex;
  std::vector<ct::SqlQueryBatchEvent> batches;
  std::shared_ptr<cn::ActiveSqlJob> job;

  static std::unique_ptr<Editor> open(bool locked = false) {
    auto editor = std::make_unique<Editor>();
    auto client = block(my::Client::connect(options(kDatabase)));
    if (!client) return nullptr;
    std::optional<std::string> database = kDatabase;
    ms::ControlOpener fresh = [database]() { return open_link(database); };
    auto connection = std::make_shared<ms::ClientEditorConnection>(std::move(client).value(), fresh);
    auto control = ms::MysqlControl::for_key("test\0" + cn::new_generation(), fresh);
    auto session = block(ms::session_over("p", connection, locked, control));
    if (!session) return nullptr;
    editor->session = *session;
    return editor;
  }

  cn::PreparedSql plan(const std::string& script) {
    cn::PreparedSql made;
    made.editor_id = "editor";
    made.profile_id = "p";
    made.generation = session->generation();
    made.sql_mode = session->current_sql_mode();
    auto split = orvane::mysql_sql_parser::split(script, made.sql_mode.value_or(""));
    EXPECT_TRUE(split.ok()) << (split.ok() ? std::string() : split.error().message());
    if (split) made.statements = std::move(split).value();
    return made;
  }

  void new_job(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
               std::optional<std::uint64_t> row_limit = std::nullopt) {
    job = row_limit ? std::make_shared<cn::ActiveSqlJob>(session->generation(), cn::EditorSession(session), 3,
                                                         cn::SqlJobState::running, row_limit)
                    : std::make_shared<cn::ActiveSqlJob>(cn::EditorSession(session));
    job->statement_timeout = timeout;
    std::lock_guard lock(mutex);
    batches.clear();
  }

  rt::Task<cn::SqlRunOutcome> start(cn::PreparedSql made) {
    auto output = std::make_shared<ee::RunOutput>([this](ct::SqlQueryBatchEvent event) -> orvane::Status<> {
      {
        std::lock_guard lock(mutex);
        batches.push_back(std::move(event));
      }
      job->acknowledgements->release(1);
      return orvane::ok();
    });
    return ms::execute(*session, std::move(made), job, output, "job");
  }

  cn::SqlRunOutcome go(const std::string& script, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    new_job(timeout);
    return block(start(plan(script)));
  }

  std::vector<ct::SqlQueryBatchEvent> received() {
    std::lock_guard lock(mutex);
    return batches;
  }
};

class MysqlEditorServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!environment_value("ORVANE_TEST_MARIADB_HOST")) return;
    auto client = block(my::Client::connect(options()));
    ASSERT_TRUE(client.ok()) << client.error().server_message;
    ASSERT_TRUE(block((*client)->execute("DROP DATABASE IF EXISTS " + kDatabase)).ok());
    ASSERT_TRUE(block((*client)->execute("CREATE DATABASE " + kDatabase)).ok());
  }
  static void TearDownTestSuite() {
    if (!environment_value("ORVANE_TEST_MARIADB_HOST")) return;
    auto client = block(my::Client::connect(options()));
    if (client) (void)block((*client)->execute("DROP DATABASE IF EXISTS " + kDatabase));
  }
};

TEST_F(MysqlEditorServer, a_script_with_delimiter_blocks_creates_and_calls_a_procedure) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  const std::string script =
      "CREATE TABLE counted (n INT);\n"
      "DELIMITER $$\n"
      "CREATE PROCEDURE fill(IN upto INT)\n"
      "BEGIN\n"
      "  DECLARE i INT DEFAULT 0;\n"
      "  WHILE i < upto DO INSERT INTO counted VALUES (i); SET i = i + 1; END WHILE;\n"
      "END$$\n"
      "DELIMITER ;\n"
      "CALL fill(5);\n"
      "SELECT count(*) AS c FROM counted;\n";
  auto outcome = editor->go(script);
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  ASSERT_EQ(outcome->statements.size(), 4u);
  const auto batches = editor->received();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches.back().values.at(0).at(0), ct::SqlValue::number_value("5"));
}

TEST_F(MysqlEditorServer, a_statement_past_its_timeout_is_stopped_on_the_server) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  const auto started = std::chrono::steady_clock::now();
  auto outcome = editor->go("SELECT SLEEP(30)", 2000ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "The statement ran longer than the 2-second statement timeout and was stopped.");
  // Only this test's own database: other tests sleep at the same time.
  const auto running = side_rows("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + kDatabase +
                                 "' AND INFO LIKE 'SELECT SLEEP(30)%'");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0][0], "0");
  // The connection stays usable.
  auto next = editor->go("SELECT 1");
  EXPECT_TRUE(next.ok());
}

TEST_F(MysqlEditorServer, cancel_kills_the_statement_and_the_same_connection_runs_the_next_one) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  const std::uint64_t thread = std::dynamic_pointer_cast<ms::MysqlEditorConnection>(editor->session->connection())->thread_id();
  editor->new_job();
  auto future = std::async(std::launch::async, [&] { return block(editor->start(editor->plan("SELECT SLEEP(60)"))); });
  std::this_thread::sleep_for(1500ms);  // past the second after which the control connection opens
  editor->job->cancellation.cancel();
  ASSERT_EQ(future.wait_for(15s), std::future_status::ready);
  auto outcome = future.get();
  if (outcome.ok()) {
    EXPECT_TRUE(outcome->stopped);
  } else {
    EXPECT_TRUE(outcome.error().execution()->cancelled);
  }
  auto next = editor->go("SELECT 1");
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(editor->received().at(0).values.at(0).at(0), ct::SqlValue::number_value("1"));
  EXPECT_EQ(std::dynamic_pointer_cast<ms::MysqlEditorConnection>(editor->session->connection())->thread_id(), thread);
}

TEST_F(MysqlEditorServer, column_types_map_to_editor_types_and_cells) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  auto made = editor->go(
      "CREATE TABLE typed (b BINARY(4), d DECIMAL(30,10), j JSON, e ENUM('x','y'), u INT UNSIGNED NOT NULL, "
      "t TEXT, bl BLOB, v VARCHAR(10));\n"
      "INSERT INTO typed VALUES (0x00FF10AB, 12345678901234567890.0123456789, '{\"a\": 1}', 'y', 4294967295, "
      "'héllo', 0x0102, 'v');\n"
      "SELECT * FROM typed;");
  ASSERT_TRUE(made.ok()) << made.error().message();
  const auto batches = editor->received();
  ASSERT_EQ(batches.size(), 1u);
  const auto& meta = batches[0].column_metadata;
  ASSERT_EQ(meta.size(), 8u);
  EXPECT_EQ(meta[0].database_type, "binary");
  EXPECT_EQ(meta[1].database_type, "decimal");
  EXPECT_EQ(meta[3].database_type, "enum");
  EXPECT_EQ(meta[4].database_type, "int unsigned");
  EXPECT_EQ(meta[4].nullable, false);
  EXPECT_EQ(meta[5].database_type, "text");
  EXPECT_EQ(meta[6].database_type, "blob");
  EXPECT_EQ(meta[7].database_type, "varchar");
  const auto& row = batches[0].values.at(0);
  EXPECT_EQ(row[0], ct::SqlValue::text_value("0x00ff10ab"));
  EXPECT_EQ(row[1], ct::SqlValue::number_value("12345678901234567890.0123456789"));
  EXPECT_EQ(row[4], ct::SqlValue::number_value("4294967295"));
  EXPECT_EQ(row[5], ct::SqlValue::text_value("héllo"));
  EXPECT_EQ(row[6], ct::SqlValue::text_value("0x0102"));
}

TEST_F(MysqlEditorServer, warnings_become_notes_and_transaction_state_follows_the_server) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  auto warned = editor->go("SELECT 1/0");
  ASSERT_TRUE(warned.ok()) << warned.error().message();
  ASSERT_EQ(warned->statements[0].notices.size(), 1u);
  EXPECT_EQ(warned->statements[0].notices[0], "Warning 1365: Division by 0");

  auto state = [&] { return block(editor->session->transaction_state("editor")).value().status; };
  ASSERT_TRUE(editor->go("CREATE TABLE tx (n INT PRIMARY KEY)").ok());
  EXPECT_EQ(state(), ct::SqlTransactionStatus::idle);
  ASSERT_TRUE(editor->go("BEGIN").ok());
  EXPECT_EQ(state(), ct::SqlTransactionStatus::in_transaction);
  // A failed INSERT inside the transaction: unknown at first, the probe settles it.
  ASSERT_TRUE(editor->go("INSERT INTO tx VALUES (1)").ok());
  EXPECT_FALSE(editor->go("INSERT INTO tx VALUES (1)").ok());
  EXPECT_EQ(state(), ct::SqlTransactionStatus::in_transaction);
  ASSERT_TRUE(editor->go("ROLLBACK").ok());
  EXPECT_FALSE(editor->go("INSERT INTO nope VALUES (1)").ok());
  EXPECT_EQ(state(), ct::SqlTransactionStatus::idle);
}

TEST_F(MysqlEditorServer, a_sql_mode_change_expires_plans_split_before_it) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  auto earlier = editor->plan("SELECT 1");
  ASSERT_TRUE(editor->go("SET sql_mode = 'ANSI_QUOTES'").ok());
  EXPECT_EQ(editor->session->current_sql_mode(), "ANSI_QUOTES");
  editor->new_job();
  auto outcome = block(editor->start(std::move(earlier)));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "Prepared query belongs to an expired connection.");
}

TEST_F(MysqlEditorServer, a_locked_session_is_read_only_on_the_server_too) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open(true);
  ASSERT_TRUE(editor);
  // Reapplied before the statement (MariaDB knows only tx_read_only): the
  // server's own setting holds.
  auto outcome = editor->go("SELECT @@SESSION.tx_read_only AS ro");
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(editor->received().at(0).values.at(0).at(0).text, "1");
}

TEST_F(MysqlEditorServer, a_large_read_streams_in_batches_and_a_limited_read_stops_on_the_server) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  {
    auto editor = Editor::open();
    ASSERT_TRUE(editor);
    editor->new_job();
    editor->job->batch_size = 1000;
    auto outcome = block(editor->start(editor->plan("SELECT seq, seq * 2 AS twice FROM seq_1_to_20000")));
    ASSERT_TRUE(outcome.ok()) << outcome.error().message();
    const auto batches = editor->received();
    ASSERT_EQ(batches.size(), 20u);
    EXPECT_EQ(batches.back().row_offset, 19000u);
    EXPECT_EQ(batches.back().values.back().at(1), ct::SqlValue::number_value("40000"));
  }
  auto editor = Editor::open(true);
  ASSERT_TRUE(editor);
  editor->new_job(std::nullopt, 10);
  auto outcome = block(editor->start(editor->plan("SELECT seq FROM seq_1_to_100000000")));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  std::size_t published = 0;
  for (const auto& batch : editor->received()) published += batch.values.size();
  EXPECT_EQ(published, 10u);
  EXPECT_EQ(outcome->statements.at(0).message,
            "Stopped on the server after 10 rows at the row limit; the total is unknown.");
  EXPECT_TRUE(editor->job->row_limit_stopped_on_server.load());
  // The connection goes on.
  EXPECT_TRUE(editor->go("SELECT 1").ok());
}

TEST_F(MysqlEditorServer, set_names_and_a_stored_program_without_delimiter_are_refused_before_anything_runs) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  const std::string mode = block(editor->session->sql_mode()).value();
  struct Case {
    const char* script;
    const char* message_start;
  };
  const Case cases[] = {
      {"SET NAMES latin1", "The editor does not run SET NAMES"},
      {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "Wrap a stored program with a BEGIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto split = orvane::mysql_sql_parser::split(c.script, mode);
    ASSERT_FALSE(split.ok());
    EXPECT_EQ(split.error().code(), orvane::CommandErrorCode::sql_invalid_scope);
    EXPECT_TRUE(split.error().message().starts_with(c.message_start)) << split.error().message();
  }
  EXPECT_TRUE(side_rows("SELECT ROUTINE_NAME FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = '" + kDatabase +
                        "' AND ROUTINE_NAME = 'p'")
                  .empty());
  EXPECT_TRUE(editor->go("SELECT 1").ok());
}

TEST_F(MysqlEditorServer, parameter_values_are_bound_on_the_server_and_never_become_sql_text) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  auto editor = Editor::open();
  ASSERT_TRUE(editor);
  const std::string script = "SELECT :a AS v, :a + 1 AS w, :name AS n";
  auto made = editor->plan(script);
  orvane::sql_parameters::attach_placeholders(made.statements, script, orvane::sql_parameters::ParameterDialect::mysql);
  const std::string hostile = "O'Brien'); DROP TABLE t; --";
  const std::vector<orvane::SqlParameterValue> values = {{":a", orvane::SqlParameterKind::number, "41"},
                                                         {":name", orvane::SqlParameterKind::text, hostile}};
  ASSERT_TRUE(orvane::sql_parameters::apply_values(made.statements, values).ok());
  editor->new_job();
  auto outcome = block(editor->start(std::move(made)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  const auto batches = editor->received();
  ASSERT_EQ(batches.size(), 1u);
  const auto& row = batches[0].values.at(0);
  EXPECT_EQ(row.at(0).text, "41");
  EXPECT_EQ(row.at(1).text, "42");
  EXPECT_EQ(row.at(2), ct::SqlValue::text_value(hostile));
  EXPECT_EQ(batches[0].columns, (std::vector<std::string>{"v", "w", "n"}));
}

// An editor opened by host name: its control holder and its fresh kill
// connection are tied to the address the editor connection was made to,
// and the fresh connection reaches the server where the editor's thread is.
TEST_F(MysqlEditorServer, an_editor_opened_by_name_kills_through_the_address_it_reached) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  const std::string address = environment_value("ORVANE_TEST_MARIADB_HOST").value_or("127.0.0.1");
  if (address != "127.0.0.1") GTEST_SKIP() << "the server is not on 127.0.0.1, which localhost names";
  auto profile = std::make_shared<orvane::profiles::SavedProfile>();
  profile->id = "pinned-" + cn::new_generation();
  profile->engine = "mariadb";
  profile->host = "localhost";
  profile->port = options().port;
  profile->username = options().user;
  profile->database_name = kDatabase;
  profile->ssl_mode = "disable";
  profile->connect_timeout_seconds = 10;
  auto opened = block(ms::open_editor_session(profile->id, profile));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const auto* held = std::get_if<std::shared_ptr<cn::MysqlSqlSession>>(&opened->alternatives());
  ASSERT_TRUE(held != nullptr);
  const std::shared_ptr<cn::MysqlSqlSession> session = *held;
  ASSERT_TRUE(session->control);
  EXPECT_EQ(session->control->key(), ms::MysqlControl::key_of(*profile, address));

  auto connection = std::dynamic_pointer_cast<ms::MysqlEditorConnection>(session->connection());
  ASSERT_TRUE(connection);
  auto fresh = connection->fresh_opener();
  auto link = block(fresh());
  ASSERT_TRUE(link.ok()) << link.error().server_message;
  auto killed = block((*link)->execute_text("KILL QUERY " + std::to_string(connection->thread_id())));
  EXPECT_TRUE(killed.ok()) << killed.error().server_message;
  block((*link)->close_politely());
}

}  // namespace
