// Database lists and the SQL Server connection test's report, over the
// engine openers of engines whose drivers are not built yet (fake openers
// and driver connections stand in for them; PostgreSQL lists run against
// the real server in the integration tests): what each attempt is opened
// with (database, capped time limit, read-only), the SQL sent, the Azure SQL
// retry, how failures pass through, and the verification a SQL Server test
// reports.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "connection_test_support.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/database_lists.hpp"
#include "core/connections/sqlserver_test_report.hpp"

namespace {

namespace cn = orvane::connections;
using orvane::CommandError;
using orvane::CommandErrorCode;
using orvane::Result;
using orvane::contracts::PostgresConnectionRequest;
using orvane::connections::test_support::run;
using Column = std::vector<std::optional<std::string>>;

// A driver connection answering one scripted first column (or error) and
// recording the SQL it was given.
class ScriptedConnection final : public cn::DriverConnection {
 public:
  explicit ScriptedConnection(Result<Column> answer) : answer_(std::move(answer)) {}
  orvane::runtime::Task<Result<Column>> first_column_texts(std::string sql) override {
    sent.push_back(std::move(sql));
    co_return answer_;
  }
  std::vector<std::string> sent;

 private:
  Result<Column> answer_;
};

struct Attempt {
  std::string database;
  std::uint8_t timeout = 0;
  bool read_only = false;
  bool database_required = false;
};

// The openers' side: the attempts seen, and the outcome of each in turn
// (a connection, or an error; past the script's end: an error).
struct OpenerScript {
  std::mutex mutex;
  std::vector<Attempt> attempts;
  std::vector<Result<std::shared_ptr<ScriptedConnection>>> outcomes;
};

template <class Prepared>
orvane::runtime::Task<Result<Prepared>> scripted_open(std::shared_ptr<OpenerScript> script,
                                                      PostgresConnectionRequest request, bool read_only,
                                                      bool database_required) {
  Result<std::shared_ptr<ScriptedConnection>> outcome =
      orvane::fail(CommandError(CommandErrorCode::connection_refused, "script ended"));
  {
    std::lock_guard lock(script->mutex);
    const std::size_t attempt_idx = script->attempts.size();
    script->attempts.push_back({request.database, request.connect_timeout_seconds, read_only, database_required});
    if (attempt_idx < script->outcomes.size()) outcome = script->outcomes[attempt_idx];
  }
  if (!outcome) co_return orvane::fail(std::move(outcome).error());
  Prepared prepared;
  prepared.connection = *outcome;
  prepared.summary.engine = "scripted";
  co_return prepared;
}

template <class Prepared>
std::function<orvane::runtime::Task<Result<Prepared>>(PostgresConnectionRequest, bool, bool)> opener(
    std::shared_ptr<OpenerScript> script) {
  return [script](PostgresConnectionRequest request, bool read_only, bool database_required) {
    return scripted_open<Prepared>(script, std::move(request), read_only, database_required);
  };
}

PostgresConnectionRequest request(std::string host, std::string database, std::uint8_t timeout) {
  PostgresConnectionRequest made;
  made.host = std::move(host);
  made.port = 1433;
  made.database = std::move(database);
  made.username = "u";
  made.ssl_mode = "require";
  made.connect_timeout_seconds = timeout;
  return made;
}

CommandError refused(const char* message) { return CommandError(CommandErrorCode::connection_refused, message); }

TEST(DatabaseListTest, each_attempt_gets_the_smaller_of_its_limit_and_three_seconds_times_the_factor) {
  struct Case {
    std::uint8_t requested;
    std::uint32_t factor;
    std::uint8_t expected;
  };
  for (const Case& test : std::vector<Case>{
           {10, 2, 6}, {2, 1, 2}, {10, 0, 3}, {20, 9, 12}, {255, 4, 12}, {0, 3, 0}, {255, 0xFFFFFFFF, 12}}) {
    SCOPED_TRACE(testing::Message() << int(test.requested) << " x" << test.factor);
    EXPECT_EQ(cn::database_list_timeout(test.requested, test.factor), test.expected);
  }
}

TEST(DatabaseListTest, a_mysql_list_opens_read_only_without_a_database_and_skips_nulls) {
  auto script = std::make_shared<OpenerScript>();
  auto connection = std::make_shared<ScriptedConnection>(Column{"app", std::nullopt, "billing", "Zeta"});
  script->outcomes.push_back(connection);
  const auto names = run(cn::list_mysql_databases(request("127.0.0.1", "not-there", 10),
                                                  opener<cn::PreparedMysqlConnection>(script)));
  ASSERT_TRUE(names.ok()) << names.error().message();
  EXPECT_EQ(*names, (std::vector<std::string>{"app", "billing", "Zeta"}));  // the server's order
  ASSERT_EQ(script->attempts.size(), 1u);
  EXPECT_EQ(script->attempts[0].database, "");
  EXPECT_EQ(script->attempts[0].timeout, 3 * orvane::connection_settings::timeout_factor());
  EXPECT_TRUE(script->attempts[0].read_only);
  EXPECT_FALSE(script->attempts[0].database_required);
  EXPECT_EQ(connection->sent, (std::vector<std::string>{std::string(cn::kMysqlDatabaseListSql)}));
  EXPECT_EQ(std::string(cn::kMysqlDatabaseListSql),
            "\nSELECT SCHEMA_NAME\nFROM information_schema.SCHEMATA\n"
            "WHERE SCHEMA_NAME NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys')\n"
            "ORDER BY SCHEMA_NAME\n");
}

TEST(DatabaseListTest, mysql_open_and_query_failures_are_the_answer_and_no_databases_is_an_empty_list) {
  {
    auto script = std::make_shared<OpenerScript>();
    script->outcomes.push_back(orvane::fail(refused("No MariaDB server accepted the connection at this host and port.")));
    const auto names = run(cn::list_mysql_databases(request("h", "", 5), opener<cn::PreparedMysqlConnection>(script)));
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.error().message(), "No MariaDB server accepted the connection at this host and port.");
    EXPECT_EQ(script->attempts.size(), 1u);  // never retried
  }
  {
    auto script = std::make_shared<OpenerScript>();
    script->outcomes.push_back(std::make_shared<ScriptedConnection>(orvane::fail(
        CommandError(CommandErrorCode::sql_execution_failed, "MySQL could not execute this SQL statement."))));
    const auto names = run(cn::list_mysql_databases(request("h", "", 5), opener<cn::PreparedMysqlConnection>(script)));
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.error().code(), CommandErrorCode::sql_execution_failed);
  }
  {
    auto script = std::make_shared<OpenerScript>();
    script->outcomes.push_back(std::make_shared<ScriptedConnection>(Column{}));
    const auto names = run(cn::list_mysql_databases(request("h", "", 5), opener<cn::PreparedMysqlConnection>(script)));
    ASSERT_TRUE(names.ok());
    EXPECT_TRUE(names->empty());
  }
}

TEST(DatabaseListTest, azure_sql_retries_once_with_the_requested_database) {
  struct Case {
    const char* what;
    std::string host;
    std::string database;
    bool second_succeeds;
    std::vector<std::string> databases_tried;
    bool listed;
    const char* failure;  // the reported failure when not listed
  };
  const std::vector<Case> cases = {
      {"contained user", "srv.database.windows.net", " sales ", true, {"", " sales "}, true, nullptr},
      {"retry fails too", "SRV.Database.Windows.NET.", "sales", false, {"", "sales"}, false, "first"},
      {"blank database", "srv.database.windows.net", "  ", true, {""}, false, "first"},
      {"not azure", "sql.example.com", "sales", true, {""}, false, "first"},
      {"look-alike host", "database.windows.net.evil.example", "sales", true, {""}, false, "first"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto script = std::make_shared<OpenerScript>();
    script->outcomes.push_back(orvane::fail(refused("first")));
    if (test.second_succeeds) {
      script->outcomes.push_back(std::make_shared<ScriptedConnection>(Column{"sales"}));
    } else {
      script->outcomes.push_back(orvane::fail(refused("second")));
    }
    const auto names = run(cn::list_sqlserver_databases(request(test.host, test.database, 30),
                                                        opener<cn::PreparedSqlServerConnection>(script)));
    std::vector<std::string> tried;
    for (const auto& attempt : script->attempts) {
      tried.push_back(attempt.database);
      EXPECT_TRUE(attempt.read_only);
      EXPECT_LE(attempt.timeout, 12);
    }
    EXPECT_EQ(tried, test.databases_tried);
    ASSERT_EQ(names.ok(), test.listed);
    if (test.listed) {
      EXPECT_EQ(*names, (std::vector<std::string>{"sales"}));
    } else {
      EXPECT_EQ(names.error().message(), test.failure);
    }
  }
}

TEST(DatabaseListTest, a_sqlserver_list_sends_its_catalog_query) {
  auto script = std::make_shared<OpenerScript>();
  auto connection = std::make_shared<ScriptedConnection>(Column{"app", std::nullopt});
  script->outcomes.push_back(connection);
  const auto names = run(cn::list_sqlserver_databases(request("127.0.0.1", "x", 2),
                                                      opener<cn::PreparedSqlServerConnection>(script)));
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"app"}));
  EXPECT_EQ(script->attempts.at(0).timeout, 2);
  EXPECT_EQ(connection->sent.at(0),
            "\nSELECT name\nFROM sys.databases\nWHERE database_id > 4\n  AND state = 0\n"
            "  AND HAS_DBACCESS(name) = 1\nORDER BY name\n");
}

// The MySQL and MariaDB openers are the real ones: nothing listens on the
// port, so the list fails with the engine's refusal; SQL Server is not built
// yet and answers its own error.
TEST(DatabaseListTest, default_openers_answer_in_their_engines_words) {
  const cn::EngineOpeners openers = cn::default_engine_openers();
  auto mysql = run(cn::list_mysql_databases(request("127.0.0.1", "", 3), openers.mysql));
  auto mariadb = run(cn::list_mysql_databases(request("127.0.0.1", "", 3), openers.mariadb));
  auto sqlserver = run(cn::list_sqlserver_databases(request("127.0.0.1", "", 3), openers.sqlserver));
  ASSERT_FALSE(mysql.ok());
  ASSERT_FALSE(mariadb.ok());
  ASSERT_FALSE(sqlserver.ok());
  EXPECT_EQ(mysql.error(), refused("No MySQL server accepted the connection at this host and port."));
  EXPECT_EQ(mariadb.error(), refused("No MariaDB server accepted the connection at this host and port."));
  EXPECT_EQ(sqlserver.error().message(), "Orvane could not connect to the SQL Server server.");
  EXPECT_EQ(sqlserver.error().code(), CommandErrorCode::connection_unavailable);
}

TEST(SqlServerTestReportTest, the_encryption_answer_reads_true_only_for_true) {
  using Answer = Result<Column>;
  struct Case {
    const char* what;
    Answer answer;
    std::optional<bool> encrypted;
  };
  const std::vector<Case> cases = {
      {"TRUE", Column{"TRUE"}, true},
      {"padded lower case", Column{"  true \t"}, true},
      {"FALSE", Column{"FALSE"}, false},
      {"other text", Column{"yes"}, false},
      {"empty text", Column{""}, false},
      {"NULL", Column{std::nullopt}, std::nullopt},
      {"no row", Column{}, std::nullopt},
      {"query failed", orvane::fail(CommandError(CommandErrorCode::sql_execution_failed, "x")), std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(cn::sqlserver_encryption(test.answer), test.encrypted);
  }
}

TEST(SqlServerTestReportTest, the_verification_follows_the_tls_mode_and_the_answer) {
  struct Case {
    const char* ssl_mode;
    std::optional<bool> encrypted;
    const char* certificate;
    bool ca_file_shown;
  };
  const std::vector<Case> cases = {
      {"strict", true, "full", true},       {"verify-full", true, "full", true}, {"verify-full", std::nullopt, "full", true},
      {"require", true, "none", false},     {"prefer", true, "none", false},     {"disable", std::nullopt, "none", false},
      {"strict", false, "none", false},     {"verify-full", false, "none", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.ssl_mode << " " << (test.encrypted ? int(*test.encrypted) : -1));
    PostgresConnectionRequest asked = request("h", "d", 10);
    asked.ssl_mode = test.ssl_mode;
    asked.security.emplace();
    asked.security->ca_certificate_path = " /etc/ssl/corp/ca-bundle.pem ";
    asked.security->password_source = "  vault ";
    auto settings = cn::sqlserver_test_settings(asked);
    ASSERT_TRUE(settings.ok());
    const auto verification = cn::sqlserver_verification(test.encrypted, *settings, 0, asked);
    EXPECT_EQ(verification.encrypted, test.encrypted);
    EXPECT_EQ(verification.certificate, test.certificate);
    EXPECT_EQ(verification.ca_file, test.ca_file_shown ? std::optional<std::string>("ca-bundle.pem") : std::nullopt);
    EXPECT_FALSE(verification.protocol);
    EXPECT_FALSE(verification.client_certificate);
    EXPECT_EQ(verification.password_source, "vault");
  }
}

TEST(SqlServerTestReportTest, hops_are_capped_and_blank_sources_and_ca_paths_read_as_none) {
  PostgresConnectionRequest asked = request("h", "d", 10);
  asked.ssl_mode = "strict";
  asked.security.emplace();
  asked.security->password_source = " \t ";
  auto settings = cn::sqlserver_test_settings(asked);
  ASSERT_TRUE(settings.ok());
  EXPECT_FALSE(settings->ca_file_name);
  const auto capped = cn::sqlserver_verification(true, *settings, 1000, asked);
  EXPECT_EQ(capped.ssh_hops, 255);
  EXPECT_FALSE(capped.password_source);
  EXPECT_FALSE(capped.ca_file);
  EXPECT_EQ(cn::sqlserver_verification(true, *settings, 3, asked).ssh_hops, 3);
}

TEST(SqlServerTestReportTest, ssl_modes_are_compared_exactly) {
  for (const char* mode : {"disable", "prefer", "require", "verify-full", "strict"}) {
    EXPECT_TRUE(cn::sqlserver_tls_mode(mode).ok()) << mode;
  }
  for (const char* mode : {"verify-ca", "Strict", " require", "", "allow"}) {
    auto parsed = cn::sqlserver_tls_mode(mode);
    ASSERT_FALSE(parsed.ok()) << mode;
    EXPECT_EQ(parsed.error().code(), CommandErrorCode::connection_invalid_input);
    EXPECT_EQ(parsed.error().message(), "The connection settings are invalid.");
  }
}

TEST(SqlServerTestReportTest, azure_hosts_are_told_by_their_suffix) {
  for (const char* host : {"srv.database.windows.net", " SRV.DATABASE.WINDOWS.NET ", "srv.database.windows.net.",
                           "x.database.chinacloudapi.cn", "x.database.usgovcloudapi.net"}) {
    EXPECT_TRUE(cn::is_azure_sql_host(host)) << host;
  }
  for (const char* host : {"database.windows.net", ".database.windows.net", "srv.database.windows.net.evil.com",
                           "srvdatabase.windows.net", "localhost", ""}) {
    EXPECT_FALSE(cn::is_azure_sql_host(host)) << host;
  }
}

}  // namespace
