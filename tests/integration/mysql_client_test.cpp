// The MySQL/MariaDB client and the driver's connection class against the
// real MariaDB test server of scripts/test: rows streamed one at a time with
// NULLs, the several results of a procedure, statement errors with their
// number and SQLSTATE, prepared values (text, whole numbers, NULL), the
// matched-rows count of an UPDATE, LOCAL INFILE and multi-statements
// refused, every TLS mode (with chain and host-name refusals), a password
// login, a client certificate given as PEM text, a time limit that abandons a SLEEP (the client is broken, a fresh
// one works), a client destroyed while its query waits, a connect that
// never gets a greeting, and KILL QUERY from a second client. Skipped when
// the ORVANE_TEST_MARIADB_* variables are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <thread>

#include "core/mysql/client.hpp"
#include "core/mysql/driver_connection.hpp"
#include "core/runtime/cancelling_limit.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/timer.hpp"
#include "drive_support.hpp"

namespace my = orvane::mysql;
namespace rt = orvane::runtime;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using orvane::testing::environment_value;
using orvane::testing::mariadb_address_set;

#define REQUIRE_MARIADB_TLS()                                                                        \
  do {                                                                                               \
    ORVANE_REQUIRE_MARIADB(mariadb_address_set());                                                   \
    if (!environment_value("ORVANE_TEST_MARIADB_CA") || !environment_value("ORVANE_TEST_MARIADB_OTHER_CA")) \
      GTEST_SKIP() << "the MariaDB test server has no TLS (ORVANE_TEST_MARIADB_CA unset)";           \
  } while (false)

my::ClientOptions options(my::ClientTls tls = my::ClientTls::off, std::string host_name = "localhost") {
  my::ClientOptions options;
  options.host_name = std::move(host_name);
  options.address = environment_value("ORVANE_TEST_MARIADB_HOST").value_or("127.0.0.1");
  options.port = static_cast<std::uint16_t>(std::stoi(environment_value("ORVANE_TEST_MARIADB_PORT").value_or("3306")));
  options.user = environment_value("ORVANE_TEST_MARIADB_USER").value_or("root");
  options.connect_timeout = 10s;
  options.tls = tls;
  if (auto ca = environment_value("ORVANE_TEST_MARIADB_CA")) options.ca_file = *ca;
  return options;
}

// A database of this test process's own (ctest runs tests side by side).
std::string own_database() { return "orvane_client_" + std::to_string(::getpid()); }

std::shared_ptr<my::Client> open(rt::Runtime& runtime, my::ClientOptions connect_options) {
  auto opened = runtime.block_on(my::Client::connect(std::move(connect_options)));
  EXPECT_TRUE(opened) << (opened ? "" : std::to_string(opened.error().code) + " " + opened.error().server_message);
  if (!opened) return nullptr;
  return *opened;
}

// Connects with the test's own database (made when missing).
std::shared_ptr<my::Client> open_own(rt::Runtime& runtime) {
  auto client = open(runtime, options());
  if (!client) return nullptr;
  auto made = runtime.block_on(client->execute("CREATE DATABASE IF NOT EXISTS " + own_database()));
  EXPECT_TRUE(made) << (made ? "" : made.error().server_message);
  auto used = runtime.block_on(client->execute("USE " + own_database()));
  EXPECT_TRUE(used);
  return client;
}

std::string scalar(rt::Runtime& runtime, my::Client& client, std::string sql) {
  auto rows = runtime.block_on(client.query_rows(std::move(sql)));
  if (!rows) return "error " + std::to_string(rows.error().code) + ": " + rows.error().server_message;
  if (rows->empty() || rows->front().empty()) return "no rows";
  return rows->front().front().value_or("NULL");
}

class MysqlClientServer : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (!environment_value("ORVANE_TEST_MARIADB_HOST")) return;
    rt::Runtime runtime({2, 2});
    auto opened = runtime.block_on(my::Client::connect(options()));
    if (opened) (void)runtime.block_on((*opened)->execute("DROP DATABASE IF EXISTS " + own_database()));
  }
};

}  // namespace

TEST_F(MysqlClientServer, streams_rows_with_nulls_and_reads_every_result_of_a_procedure) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto client = open_own(runtime);
  ASSERT_TRUE(client);
  EXPECT_GT(client->thread_id(), 0u);
  EXPECT_NE(client->server_version().find("MariaDB"), std::string::npos);

  auto head = runtime.block_on(client->query("SELECT 1 AS a, NULL AS b UNION ALL SELECT 2, 'x'"));
  ASSERT_TRUE(head) << head.error().server_message;
  ASSERT_EQ(head->columns.size(), 2u);
  EXPECT_EQ(head->columns[0].name, "a");
  EXPECT_EQ(head->columns[1].name, "b");
  std::vector<std::string> seen;
  for (;;) {
    auto row = runtime.block_on(client->next_row());
    ASSERT_TRUE(row) << row.error().server_message;
    if (!*row) break;
    const auto view = **row;
    ASSERT_EQ(view.size(), 2u);
    seen.push_back(std::string(view[0].value_or("NULL")) + "," + std::string(view[1].value_or("NULL")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1,NULL", "2,x"}));
  auto after = runtime.block_on(client->next_result());
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  // A procedure: two row sets, then its OK report.
  ASSERT_TRUE(runtime.block_on(client->execute("DROP PROCEDURE IF EXISTS two_sets")));
  ASSERT_TRUE(runtime.block_on(client->execute("CREATE PROCEDURE two_sets() BEGIN SELECT 'first'; SELECT 'second', 2; END")));
  auto first = runtime.block_on(client->query("CALL two_sets()"));
  ASSERT_TRUE(first) << first.error().server_message;
  EXPECT_EQ(first->columns.size(), 1u);
  auto first_row = runtime.block_on(client->next_row());
  ASSERT_TRUE(first_row && *first_row);
  EXPECT_EQ((**first_row)[0], std::optional<std::string_view>("first"));
  auto second = runtime.block_on(client->next_result());  // the rest of the first set is dropped
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->columns.size(), 2u);
  auto third = runtime.block_on(client->next_result());
  ASSERT_TRUE(third && *third);
  EXPECT_TRUE((*third)->columns.empty());
  auto end = runtime.block_on(client->next_result());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A reply left half read is finished before the next statement.
  ASSERT_TRUE(runtime.block_on(client->query("CALL two_sets()")));
  EXPECT_EQ(scalar(runtime, *client, "SELECT 'in step'"), "in step");

  // Many rows, one at a time.
  auto counted = runtime.block_on(client->query("SELECT seq, IF(seq % 2, NULL, seq) FROM seq_1_to_200000"));
  ASSERT_TRUE(counted) << counted.error().server_message;
  std::size_t rows = 0;
  std::size_t nulls = 0;
  for (;;) {
    auto row = runtime.block_on(client->next_row());
    ASSERT_TRUE(row);
    if (!*row) break;
    ++rows;
    if (!(**row)[1]) ++nulls;
  }
  EXPECT_EQ(rows, 200000u);
  EXPECT_EQ(nulls, 100000u);
  EXPECT_FALSE(client->broken());
}

TEST_F(MysqlClientServer, statement_errors_carry_the_server_number_and_sqlstate) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto client = open_own(runtime);
  ASSERT_TRUE(client);
  struct Case {
    const char* sql;
    std::uint32_t code;
    const char* sql_state;
  };
  const Case cases[] = {
      {"SELECT nope", 1054, "42S22"},
      // Multi-statements are off: a second statement is a syntax error.
      {"SELECT 1; SELECT 2", 1064, "42000"},
      {"SELECT * FROM no_such_table", 1146, "42S02"},
      {"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'raised here'", 1644, "45000"},
  };
  for (const auto& each : cases) {
    auto failed = runtime.block_on(client->execute(each.sql));
    ASSERT_FALSE(failed) << each.sql;
    EXPECT_EQ(failed.error().code, each.code) << each.sql;
    EXPECT_EQ(failed.error().sql_state, each.sql_state) << each.sql;
    EXPECT_FALSE(failed.error().server_message.empty()) << each.sql;
    EXPECT_FALSE(client->broken()) << each.sql;
  }
  auto raised = runtime.block_on(client->query_rows("SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'raised here'"));
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().server_message, "raised here");
  // Prepared statements report the same way.
  auto prepared = runtime.block_on(client->run_prepared("SELECT nope FROM DUAL WHERE ? = 1", {std::int64_t{1}}));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code, 1054u);
  EXPECT_EQ(scalar(runtime, *client, "SELECT 'usable'"), "usable");
}

TEST_F(MysqlClientServer, prepared_runs_bind_text_whole_numbers_and_null) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto client = open_own(runtime);
  ASSERT_TRUE(client);
  const std::string long_text(100000, 'w');
  std::vector<my::ClientParam> params{std::string("it's \\ 'quoted'"), std::int64_t{-9007199254740993},
                                      my::ClientNull{}, long_text, std::string("h\xc3\xa9")};
  auto run = runtime.block_on(client->run_prepared("SELECT ?, ? + 1, ? IS NULL, LENGTH(?), ?, NULL", std::move(params)));
  ASSERT_TRUE(run) << run.error().server_message;
  ASSERT_EQ(run->rows.size(), 1u);
  const auto& row = run->rows[0];
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0], std::optional<std::string>("it's \\ 'quoted'"));
  EXPECT_EQ(row[1], std::optional<std::string>("-9007199254740992"));
  EXPECT_EQ(row[2], std::optional<std::string>("1"));
  EXPECT_EQ(row[3], std::optional<std::string>("100000"));
  EXPECT_EQ(row[4], std::optional<std::string>("h\xc3\xa9"));
  EXPECT_EQ(row[5], std::nullopt);
  // A value longer than the first buffer comes back whole.
  auto echoed = runtime.block_on(client->run_prepared("SELECT ?", {long_text}));
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->rows.at(0).at(0), std::optional<std::string>(long_text));

  ASSERT_TRUE(runtime.block_on(client->execute("DROP TABLE IF EXISTS prepared_rows")));
  ASSERT_TRUE(runtime.block_on(
      client->execute("CREATE TABLE prepared_rows (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT NULL) ENGINE=InnoDB")));
  auto inserted = runtime.block_on(client->run_prepared("INSERT INTO prepared_rows (v) VALUES (?), (?)",
                                                        {std::string("a"), my::ClientNull{}}));
  ASSERT_TRUE(inserted) << inserted.error().server_message;
  EXPECT_EQ(inserted->affected_rows, 2u);
  EXPECT_EQ(inserted->insert_id, 1u);
  EXPECT_TRUE(inserted->columns.empty());
  EXPECT_EQ(scalar(runtime, *client, "SELECT COUNT(*) FROM prepared_rows WHERE v IS NULL"), "1");

  // Too few or too many values are refused before anything runs.
  auto short_of_values = runtime.block_on(client->run_prepared("SELECT ?, ?", {std::int64_t{1}}));
  ASSERT_FALSE(short_of_values);
  EXPECT_EQ(scalar(runtime, *client, "SELECT 'usable'"), "usable");
}

TEST_F(MysqlClientServer, update_counts_matched_rows_and_local_infile_is_refused) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto client = open_own(runtime);
  ASSERT_TRUE(client);
  ASSERT_TRUE(runtime.block_on(client->execute("DROP TABLE IF EXISTS matched")));
  ASSERT_TRUE(runtime.block_on(client->execute("CREATE TABLE matched (id INT PRIMARY KEY, v INT) ENGINE=InnoDB")));
  ASSERT_TRUE(runtime.block_on(client->execute("INSERT INTO matched VALUES (1, 5), (2, 6)")));
  // Writing the stored value again changes nothing, yet the row matched.
  auto same = runtime.block_on(client->execute("UPDATE matched SET v = 5 WHERE id = 1"));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->affected_rows, 1u);
  EXPECT_NE(same->info.find("Rows matched: 1"), std::string::npos) << same->info;
  auto prepared = runtime.block_on(client->run_prepared("UPDATE matched SET v = ? WHERE id = ?", {std::int64_t{6}, std::int64_t{2}}));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->affected_rows, 1u);

  // The client never sends a local file.
  auto loaded = runtime.block_on(client->execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE matched"));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(scalar(runtime, *client, "SELECT COUNT(*) FROM matched"), "2");

  // Transaction state travels with each reply.
  ASSERT_TRUE(runtime.block_on(client->execute("BEGIN")));
  EXPECT_NE(client->server_status() & 1u, 0u);  // SERVER_STATUS_IN_TRANS
  ASSERT_TRUE(runtime.block_on(client->execute("ROLLBACK")));
  EXPECT_EQ(client->server_status() & 1u, 0u);
  EXPECT_EQ(scalar(runtime, *client, "SELECT @@character_set_client"), "utf8mb4");
}

TEST_F(MysqlClientServer, tls_modes_encrypt_and_refuse_a_wrong_chain_or_host) {
  REQUIRE_MARIADB_TLS();
  rt::Runtime runtime({2, 2});
  const auto other_ca = *environment_value("ORVANE_TEST_MARIADB_OTHER_CA");
  struct Case {
    const char* label;
    my::ClientTls tls;
    std::string host_name;
    std::optional<std::string> ca;  // none: the test CA
    bool connects;
  };
  const Case cases[] = {
      {"off", my::ClientTls::off, "localhost", std::nullopt, true},
      {"accept, any CA", my::ClientTls::accept, "wrong.example", other_ca, true},
      {"chain", my::ClientTls::chain, "wrong.example", std::nullopt, true},
      {"chain, unrelated CA", my::ClientTls::chain, "localhost", other_ca, false},
      {"full, localhost", my::ClientTls::full, "localhost", std::nullopt, true},
      {"full, address", my::ClientTls::full, "127.0.0.1", std::nullopt, true},
      {"full, wrong name", my::ClientTls::full, "wrong.example", std::nullopt, false},
      {"full, other address", my::ClientTls::full, "127.0.0.2", std::nullopt, false},
      {"full, unrelated CA", my::ClientTls::full, "localhost", other_ca, false},
  };
  for (const auto& each : cases) {
    auto connect_options = options(each.tls, each.host_name);
    if (each.ca) connect_options.ca_file = *each.ca;
    auto opened = runtime.block_on(my::Client::connect(std::move(connect_options)));
    ASSERT_EQ(opened.ok(), each.connects) << each.label << ": "
                                          << (opened ? "" : std::to_string(opened.error().code) + " " +
                                                                opened.error().server_message);
    if (!opened) {
      EXPECT_EQ(opened.error().code, 2026u) << each.label;
      continue;
    }
    auto& client = **opened;
    const std::string server_side = [&] {
      auto rows = runtime.block_on(client.query_rows("SHOW SESSION STATUS LIKE 'Ssl_version'"));
      return rows && !rows->empty() ? rows->front().at(1).value_or("") : std::string("?");
    }();
    if (each.tls == my::ClientTls::off) {
      EXPECT_TRUE(client.tls().version.empty()) << each.label;
      EXPECT_EQ(server_side, "") << each.label;
    } else {
      EXPECT_EQ(client.tls().version.rfind("TLSv1.", 0), 0u) << each.label << ": " << client.tls().version;
      EXPECT_FALSE(client.tls().cipher.empty()) << each.label;
      EXPECT_EQ(server_side, client.tls().version) << each.label;
    }
  }
}

TEST_F(MysqlClientServer, password_login_polite_close_and_refusals) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  if (!environment_value("ORVANE_TEST_MARIADB_PASSWORD_USER") || !environment_value("ORVANE_TEST_MARIADB_PASSWORD")) {
    GTEST_SKIP() << "no password login on the MariaDB test server";
  }
  rt::Runtime runtime({2, 2});
  auto good = options();
  good.user = *environment_value("ORVANE_TEST_MARIADB_PASSWORD_USER");
  good.password = orvane::Secret::from_text(*environment_value("ORVANE_TEST_MARIADB_PASSWORD"));
  auto client = open(runtime, std::move(good));
  ASSERT_TRUE(client);
  EXPECT_EQ(scalar(runtime, *client, "SELECT CURRENT_USER()"), "orvane_native@127.0.0.1");
  // A polite close says goodbye: the server ends the session at once.
  const auto thread_id = client->thread_id();
  auto watcher = open(runtime, options());
  ASSERT_TRUE(watcher);
  runtime.block_on(client->close_politely(3000ms));
  EXPECT_TRUE(client->broken());
  EXPECT_FALSE(runtime.block_on(client->query_rows("SELECT 1")));
  std::string left = "?";
  for (int attempt = 0; attempt < 30 && left != "0"; ++attempt) {
    left = scalar(runtime, *watcher,
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(thread_id));
    if (left != "0") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, "0");

  auto bad = options();
  bad.user = *environment_value("ORVANE_TEST_MARIADB_PASSWORD_USER");
  bad.password = orvane::Secret::from_text("not the password");
  auto refused = runtime.block_on(my::Client::connect(std::move(bad)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 1045u);
  EXPECT_EQ(refused.error().sql_state, "28000");

  // Names are never resolved by the library: only numeric addresses.
  auto named = options();
  named.address = "localhost";
  auto unresolved = runtime.block_on(my::Client::connect(std::move(named)));
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().code, 2005u);
}

TEST_F(MysqlClientServer, a_client_certificate_given_as_pem_text_logs_in) {
  REQUIRE_MARIADB_TLS();
  const auto pem_path = environment_value("ORVANE_TEST_MARIADB_CLIENT_PEM");
  if (!pem_path) GTEST_SKIP() << "no client certificate on the MariaDB test server";
  std::ifstream in(*pem_path, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(pem.empty());
  rt::Runtime runtime({2, 2});
  for (const auto tls : {my::ClientTls::chain, my::ClientTls::full}) {
    auto with_identity = options(tls);
    with_identity.user = "orvane_x509";
    with_identity.identity_pem = orvane::Secret::from_text(pem);
    auto client = open(runtime, std::move(with_identity));
    ASSERT_TRUE(client);
    EXPECT_EQ(scalar(runtime, *client, "SELECT CURRENT_USER()"), "orvane_x509@127.0.0.1");
  }
  // The identity file is gone once the connection is made.
  std::size_t identity_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string().find("orvane-mysql-identity") !=
        std::string::npos) {
      ++identity_files;
    }
  }
  EXPECT_EQ(identity_files, 0u);
  // Without it the login is refused.
  auto without = options(my::ClientTls::chain);
  without.user = "orvane_x509";
  auto refused = runtime.block_on(my::Client::connect(std::move(without)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 1045u);
}

TEST_F(MysqlClientServer, connect_fails_fast_on_a_closed_port_and_on_time_without_a_greeting) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  // A listener that accepts and then says nothing.
  asio::io_context silent_context;
  asio::ip::tcp::acceptor acceptor(silent_context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto silent_port = acceptor.local_endpoint().port();
  asio::ip::tcp::socket held(silent_context);
  std::thread accepting([&] {
    boost::system::error_code ignored;
    acceptor.accept(held, ignored);
  });

  for (const auto tls : {my::ClientTls::off, my::ClientTls::full}) {
    auto silent = options(tls);
    silent.port = silent_port;
    silent.connect_timeout = 700ms;
    const auto started = std::chrono::steady_clock::now();
    auto timed_out = runtime.block_on(my::Client::connect(std::move(silent)));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().code, 0u);
    EXPECT_EQ(timed_out.error().server_message, "The connection attempt timed out.");
    EXPECT_EQ(my::client_failure_kind(timed_out.error()), my::ClientFailure::timed_out);
    EXPECT_LT(took, 3s);
    if (tls == my::ClientTls::off) accepting.join();
    held.close();
    if (tls == my::ClientTls::off) {
      accepting = std::thread([&] {
        boost::system::error_code ignored;
        acceptor.accept(held, ignored);
      });
    }
  }
  // A connect given up by its awaiting task ends at once too.
  accepting.join();
  held.close();
  accepting = std::thread([&] {
    boost::system::error_code ignored;
    acceptor.accept(held, ignored);
  });
  auto patient = options();
  patient.port = silent_port;
  const auto given_up_at = std::chrono::steady_clock::now();
  auto given_up = runtime.block_on(rt::with_time_limit_cancelling(my::Client::connect(std::move(patient)), 300ms));
  EXPECT_FALSE(given_up);
  EXPECT_LT(std::chrono::steady_clock::now() - given_up_at, 3s);
  accepting.join();
  acceptor.close();

  auto closed = options();
  closed.port = silent_port;  // nobody listens any more
  auto refused = runtime.block_on(my::Client::connect(std::move(closed)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().code == 2002u || refused.error().code == 2003u) << refused.error().code;
  EXPECT_EQ(my::client_failure_kind(refused.error()), my::ClientFailure::refused) << refused.error().server_message;
  auto closed_full = options(my::ClientTls::full);
  closed_full.port = silent_port;
  auto refused_probe = runtime.block_on(my::Client::connect(std::move(closed_full)));
  ASSERT_FALSE(refused_probe);
  EXPECT_EQ(my::client_failure_kind(refused_probe.error()), my::ClientFailure::refused)
      << refused_probe.error().server_message;
}

TEST_F(MysqlClientServer, an_abandoned_sleep_breaks_the_client_and_a_fresh_one_works) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto client = open(runtime, options());
  ASSERT_TRUE(client);
  const auto thread_id = client->thread_id();
  const auto started = std::chrono::steady_clock::now();
  auto limited = runtime.block_on(rt::with_time_limit_cancelling(client->query_rows("SELECT SLEEP(30)"), 300ms));
  EXPECT_FALSE(limited);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(client->broken());
  auto later = runtime.block_on(client->query_rows("SELECT 1"));
  ASSERT_FALSE(later);
  EXPECT_TRUE(runtime.block_on(client->ping()).ok() == false);

  auto fresh = open(runtime, options());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(scalar(runtime, *fresh, "SELECT 1"), "1");
  // The abandoned session's statement is stopped for it, and its socket is
  // gone: the server drops the session.
  ASSERT_TRUE(runtime.block_on(fresh->execute("KILL QUERY " + std::to_string(thread_id))) ||
              true);  // the session may already be gone
  std::string left = "?";
  for (int attempt = 0; attempt < 50; ++attempt) {
    left = scalar(runtime, *fresh,
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(thread_id));
    if (left == "0") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(left, "0");

  // A client destroyed while its query waits: the waiting task ends at once.
  auto doomed = open(runtime, options());
  ASSERT_TRUE(doomed);
  std::promise<bool> outcome;
  auto finished = outcome.get_future();
  auto waiting = [](std::shared_ptr<my::Client> client, std::promise<bool>* outcome) -> rt::Task<void> {
    auto reading = client->query_rows("SELECT SLEEP(30)");
    client.reset();
    auto rows = co_await std::move(reading);
    outcome->set_value(rows.ok());
  };
  auto task = waiting(doomed, &outcome);
  runtime.spawn(std::move(task));
  std::this_thread::sleep_for(300ms);
  const auto dropped = std::chrono::steady_clock::now();
  doomed.reset();  // the last owner besides the waiting frame
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(finished.get());
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 3s);
}

TEST_F(MysqlClientServer, kill_query_from_a_second_client_stops_the_statement_and_keeps_the_session) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto sleeper = open(runtime, options());
  auto control = open(runtime, options());
  ASSERT_TRUE(sleeper && control);
  std::promise<std::string> outcome;
  auto finished = outcome.get_future();
  auto sleeping = [](std::shared_ptr<my::Client> client, std::promise<std::string>* outcome) -> rt::Task<void> {
    auto reading = client->query_rows("SELECT SLEEP(60)");
    auto rows = co_await std::move(reading);
    outcome->set_value(rows ? "rows " + rows->front().front().value_or("NULL")
                            : "error " + std::to_string(rows.error().code));
  };
  auto task = sleeping(sleeper, &outcome);
  runtime.spawn(std::move(task));
  std::string state;
  for (int attempt = 0; attempt < 50 && state != "User sleep"; ++attempt) {
    std::this_thread::sleep_for(100ms);
    state = scalar(runtime, *control,
                   "SELECT COALESCE(MAX(STATE), '') FROM information_schema.PROCESSLIST WHERE ID = " +
                       std::to_string(sleeper->thread_id()));
  }
  const auto killed = runtime.block_on(control->execute("KILL QUERY " + std::to_string(sleeper->thread_id())));
  ASSERT_TRUE(killed) << killed.error().server_message;
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  const std::string answer = finished.get();
  // MariaDB ends an interrupted SLEEP with 1 (or reports the interruption).
  EXPECT_TRUE(answer == "rows 1" || answer == "error 1317") << answer;
  EXPECT_FALSE(sleeper->broken());
  EXPECT_EQ(scalar(runtime, *sleeper, "SELECT 'next'"), "next");
}

TEST_F(MysqlClientServer, driver_connection_reads_edits_and_binds_through_the_client) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  rt::Runtime runtime({2, 2});
  auto client = open(runtime, options());
  ASSERT_TRUE(client);
  auto connection = std::make_shared<my::MariadbConnection>(client, "mariadb");
  // A database of its own: the tree lists every table in it.
  const std::string database = own_database() + "_tree";
  ASSERT_TRUE(runtime.block_on(connection->execute("DROP DATABASE IF EXISTS " + database)));
  ASSERT_TRUE(runtime.block_on(connection->execute("CREATE DATABASE " + database)));
  ASSERT_TRUE(runtime.block_on(connection->execute("USE " + database)));
  ASSERT_TRUE(runtime.block_on(
      connection->execute(std::string("CREATE TABLE zeta (id INT PRIMARY KEY, v VARCHAR(20) NULL) ENGINE=InnoDB"))));
  ASSERT_TRUE(runtime.block_on(connection->execute(std::string("CREATE TABLE alpha (id INT) WITH SYSTEM VERSIONING"))));
  ASSERT_TRUE(runtime.block_on(connection->execute(std::string("CREATE VIEW beta AS SELECT 1 AS one"))));

  auto tree = runtime.block_on(connection->mysql_tree());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->database, database);
  EXPECT_EQ(tree->tables, (std::vector<std::string>{"alpha", "zeta"}));

  auto databases = runtime.block_on(connection->first_column_texts("SHOW DATABASES"));
  ASSERT_TRUE(databases);
  EXPECT_NE(std::find(databases->begin(), databases->end(), std::optional<std::string>(database)),
            databases->end());
  auto refused = runtime.block_on(connection->first_column_texts("SELECT nope"));
  ASSERT_FALSE(refused);
  // The driver's own mapping: that of the connection reads it serves.
  EXPECT_EQ(refused.error().code(), orvane::CommandErrorCode::connection_server_rejected);

  // Grid edits: prepared statements with NULL, the report, text statements.
  ASSERT_TRUE(runtime.block_on(connection->execute_text("BEGIN")));
  auto inserted = runtime.block_on(
      connection->execute("INSERT INTO zeta (id, v) VALUES (?, ?)", {std::string("7"), std::nullopt}));
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->affected_rows, std::optional<std::uint64_t>(1));
  EXPECT_EQ(inserted->insert_id, std::nullopt);
  auto read = runtime.block_on(connection->query("SELECT id, v FROM zeta WHERE id = ?", {std::string("7")}));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0][0], std::optional<std::string>("7"));
  EXPECT_EQ((*read)[0][1], std::nullopt);
  auto duplicate = runtime.block_on(
      connection->execute("INSERT INTO zeta (id, v) VALUES (?, ?)", {std::string("7"), std::string("x")}));
  ASSERT_FALSE(duplicate);
  ASSERT_TRUE(duplicate.error().server);
  EXPECT_EQ(duplicate.error().server->number, 1062u);
  EXPECT_EQ(duplicate.error().text.find("Duplicate"), std::string::npos);  // our text holds no server text
  ASSERT_TRUE(runtime.block_on(connection->execute_text("ROLLBACK")));

  // Table reads: every parameter as text.
  auto texts = runtime.block_on(connection->mysql_text_rows("SELECT ?, CONCAT(?, '!')", {"a", "b"}));
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->at(0), (orvane::connections::MysqlTextRow{std::string("a"), std::string("b!")}));
  auto missing = runtime.block_on(connection->text_rows("SELECT * FROM no_such_table"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().server_number, std::optional<std::int64_t>(1146));

  // Parameter binding's commands.
  auto& commands = connection->commands();
  ASSERT_TRUE(runtime.block_on(commands.execute_prepared(
      "SET @orvane_a = ?, @orvane_b = ?, @orvane_c = ?",
      {orvane::sql_parameters::MysqlNull{}, std::int64_t{42}, std::string("t'ext")})));
  ASSERT_TRUE(runtime.block_on(commands.execute_text("PREPARE orvane_statement FROM 'SELECT ?, ?, ?'")));
  auto bound = runtime.block_on(client->query_rows("EXECUTE orvane_statement USING @orvane_a, @orvane_b, @orvane_c"));
  ASSERT_TRUE(bound) << bound.error().server_message;
  EXPECT_EQ(bound->at(0), (my::TextRow{std::nullopt, std::string("42"), std::string("t'ext")}));
  ASSERT_TRUE(runtime.block_on(client->execute("DROP DATABASE " + database)));
}
