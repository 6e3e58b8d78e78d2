// The MySQL/MariaDB editor's conversions and tests on statement texts: the
// column type names, the cells (hex for binary strings, numbers kept as the
// server wrote them, json, the display limits), the warning notes and their
// cap, the two diagnostics detectors, the transaction state a failing
// statement leaves behind, and the identity of a profile's control holder.
#include <gtest/gtest.h>

#include "core/editor_engines/mysql_run.hpp"
#include "core/mysql_sql/control.hpp"
#include "core/mysql_sql/session.hpp"
#include "core/mysql_sql/values.hpp"
#include "core/profiles/saved_profile.hpp"
#include "connection_test_support.hpp"
#include "loopback_listener.hpp"

namespace {

namespace ct = orvane::contracts;
namespace ms = orvane::mysql_sql;
namespace my = orvane::mysql;
using ct::SqlValue;

my::ColumnInfo column(std::uint32_t type, std::uint32_t flags = 0, std::uint32_t charset = 45) {
  my::ColumnInfo made;
  made.name = "c";
  made.type = type;
  made.flags = flags;
  made.charset = charset;
  return made;
}

TEST(MysqlColumnMetadata, type_codes_name_the_column_type) {
  struct Case {
    std::uint32_t type, flags, charset;
    const char* expected;
  };
  const Case cases[] = {
      {3, 0x0020, 63, "int unsigned"},  {3, 0, 63, "int"},           {246, 0, 63, "decimal"},
      {8, 0x0020, 63, "bigint unsigned"}, {4, 0x0020, 63, "float unsigned"}, {13, 0x0020, 63, "year"},
      {253, 0, 45, "varchar"},          {253, 0, 63, "varbinary"},   {254, 0x0100, 45, "enum"},
      {254, 0x0800, 45, "set"},         {254, 0, 63, "binary"},      {254, 0, 45, "char"},
      {252, 0, 63, "blob"},             {252, 0, 45, "text"},        {251, 0, 63, "longblob"},
      {249, 0, 45, "tinytext"},         {245, 0, 63, "json"},        {17, 0, 63, "timestamp"},
      {19, 0, 63, "time"},              {14, 0, 63, "date"},         {16, 0x0020, 63, "bit"},
      {255, 0, 63, "geometry"},         {6, 0, 63, "null"},          {242, 0, 63, "vector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ms::column_metadata(column(c.type, c.flags, c.charset)).database_type, c.expected);
  }
  const ct::SqlColumn nullable = ms::column_metadata(column(3));
  EXPECT_EQ(nullable.nullable, true);
  EXPECT_FALSE(nullable.type_oid.has_value());
  EXPECT_EQ(ms::column_metadata(column(3, 0x0001)).nullable, false);
  my::ColumnInfo odd = column(3);
  odd.name = std::string("a\xff", 2);
  EXPECT_EQ(ms::column_metadata(odd).name, "a\xEF\xBF\xBD");
}

TEST(MysqlCellValue, bytes_become_hex_numbers_json_or_text_within_the_limits) {
  using Input = ms::CellInput;
  const std::uint64_t limit = 256 * 1024;
  struct Case {
    const char* name;
    Input value;
    my::ColumnInfo col;
    SqlValue expected;
  };
  const std::string binary("\x00\xff\x10\xab", 4);
  const std::string not_utf8("\xc3\x28", 2);
  const Case cases[] = {
      {"BINARY(4) as hex", std::string_view(binary), column(254, 0, 63), SqlValue::text_value("0x00ff10ab")},
      {"BLOB as hex", std::string_view(binary), column(252, 0, 63), SqlValue::text_value("0x00ff10ab")},
      {"BIT as hex", std::string_view("\x05", 1), column(16), SqlValue::text_value("0x05")},
      {"TEXT stays text", std::string_view("héllo"), column(252), SqlValue::text_value("héllo")},
      {"a DECIMAL keeps every digit", std::string_view("12345678901234567890.0123456789"), column(246),
       SqlValue::number_value("12345678901234567890.0123456789")},
      {"INT UNSIGNED is a number", std::string_view("4294967295"), column(3, 0x20), SqlValue::number_value("4294967295")},
      {"JSON", std::string_view("{\"a\": 1}"), column(245), SqlValue::json_value("{\"a\": 1}")},
      {"a date stays text", std::string_view("2024-02-29"), column(10), SqlValue::text_value("2024-02-29")},
      {"invalid UTF-8", std::string_view(not_utf8), column(253), SqlValue::unavailable("Value is not valid UTF-8 text.")},
      {"NULL", std::monostate{}, column(3), SqlValue::null_value()},
      {"a signed integer", std::int64_t{-42}, column(8), SqlValue::number_value("-42")},
      {"a double never in exponent form", double{1e20}, column(5), SqlValue::number_value("100000000000000000000")},
      {"a float in its shortest form", float{0.1f}, column(4), SqlValue::number_value("0.1")},
      {"a date-time", ms::DateTimeValue{2024, 1, 2, 3, 4, 5, 6}, column(12),
       SqlValue::text_value("2024-01-02 03:04:05.000006")},
      {"a negative time over a day", ms::TimeValue{true, 2, 3, 4, 5, 60}, column(11),
       SqlValue::text_value("-51:04:05.000060")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ms::cell_value(c.value, c.col, limit), c.expected);
  }
  const std::string big(300 * 1024, 'x');
  EXPECT_EQ(ms::cell_value(std::string_view(big), column(252), limit),
            SqlValue::unavailable(std::string(ct::kValueOverDisplayLimit)));
  EXPECT_EQ(ms::cell_value(std::string_view(big), column(252), std::nullopt), SqlValue::text_value(big));
}

TEST(MysqlCellValue, a_row_shares_one_display_budget) {
  const std::string half(300 * 1024, 'y');  // each weighs a little over 600 KiB in a batch
  std::vector<char*> cells = {half.data() == nullptr ? nullptr : const_cast<char*>(half.data()),
                              const_cast<char*>(half.data()), nullptr};
  std::vector<unsigned long> lengths = {half.size(), half.size(), 0};
  my::RowView row(cells.data(), lengths.data(), 3);
  const std::vector<my::ColumnInfo> columns = {column(252), column(252), column(3), column(3)};
  ct::RowBudget budget = ct::RowBudget::editor();
  const auto values = ms::row_values_within(row, columns, std::nullopt, budget);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].kind, ct::SqlValueKind::text);
  EXPECT_EQ(values[1], SqlValue::unavailable(std::string(ct::kValueOverRowBudget)));
  EXPECT_EQ(values[2], SqlValue::null_value());
  EXPECT_EQ(values[3], SqlValue::null_value());  // a missing value reads as NULL
  EXPECT_GT(budget.used_bytes(), half.size());
}

TEST(MysqlWarnings, notes_are_capped_at_100_and_long_ones_cut_at_a_character) {
  std::vector<my::TextRow> rows(64, my::TextRow{std::string("Warning"), std::string("1265"), std::string("cut")});
  auto notes = ms::warning_notes(rows, 1000);
  ASSERT_EQ(notes.size(), 65u);
  EXPECT_EQ(notes[0], "Warning 1265: cut");
  EXPECT_EQ(notes.back(), "\xE2\x80\xA6" "and 936 more not shown.");

  std::vector<my::TextRow> many(150, my::TextRow{std::string("Note"), std::string("1"), std::nullopt});
  notes = ms::warning_notes(many, 3);
  ASSERT_EQ(notes.size(), 101u);
  EXPECT_EQ(notes[0], "Note 1: ");
  EXPECT_EQ(notes.back(), "\xE2\x80\xA6" "and 50 more not shown.");

  // "é" is two bytes: a cut at byte 4,096 would split the character.
  std::string message(4094 - std::string("Warning 1: ").size(), 'a');
  message += "\xC3\xA9\xC3\xA9";
  notes = ms::warning_notes({{std::string("Warning"), std::string("1"), message}}, 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].size(), 4094u + 2u + 3u);
  EXPECT_TRUE(notes[0].ends_with("\xC3\xA9\xE2\x80\xA6"));
}

TEST(MysqlDiagnostics, pure_diagnostics_reads_and_statements_that_read_the_diagnostics_area) {
  struct Case {
    const char* text;
    bool only_reads;
  };
  const Case cases[] = {
      {"SHOW WARNINGS;", true},
      {"show errors limit 5, 10", true},
      {"SHOW COUNT(*) WARNINGS", true},
      {"SHOW WARNINGS LIMIT +3", true},
      {"SHOW WARNINGS LIMIT -3", false},
      {"SHOW WARNINGS LIMIT 1,", false},
      {"SHOW WARNINGS /* x */", false},
      {"SHOW WARNINGS; SELECT 1", false},
      {"SELECT @@warning_count AS w, ROW_COUNT()", true},
      {"SELECT @@session.error_count e", true},
      {"SELECT @@warning_count + 1", false},
      {"SELECT @@warning_count as", false},
      {"SELECT", false},
      {"GET DIAGNOSTICS @n = NUMBER", true},
      {"GET DIAGNOSTICS @n = NUMBER -- c", false},
      {"GET DIAGNOSTICS @n = NUMBER; DROP TABLE t", false},
      {"SHOP WARNINGS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ms::only_reads_statement_diagnostics(c.text), c.only_reads);
  }
  EXPECT_TRUE(ms::reads_statement_diagnostics("SELECT * FROM warnings_log"));
  EXPECT_TRUE(ms::reads_statement_diagnostics("select ROW_COUNT()"));
  EXPECT_TRUE(ms::reads_statement_diagnostics("SELECT 1 /* show errors */"));
  EXPECT_FALSE(ms::reads_statement_diagnostics("SELECT * FROM t"));
}

TEST(MysqlTransactionState, a_failing_statement_leaves_idle_only_in_autocommit_for_kinds_that_open_nothing) {
  using ct::SqlTransactionStatus;
  struct Case {
    const char* name;
    std::optional<ms::LastOk> reply;
    const char* text;
    SqlTransactionStatus expected;
  };
  const ms::LastOk autocommit{0x0002, 0};
  const ms::LastOk in_transaction{0x0003, 0};
  const ms::LastOk manual{0x0000, 0};
  const Case cases[] = {
      {"INSERT in autocommit", autocommit, "  insert into t values (1)", SqlTransactionStatus::idle},
      {"CALL in autocommit", autocommit, "CALL p()", SqlTransactionStatus::uncertain},
      {"INSERT in a transaction", in_transaction, "INSERT INTO t VALUES (1)", SqlTransactionStatus::uncertain},
      {"autocommit off", manual, "SELECT 1", SqlTransactionStatus::uncertain},
      {"no reply", std::nullopt, "SELECT 1", SqlTransactionStatus::uncertain},
      {"no word", autocommit, "(SELECT 1)", SqlTransactionStatus::uncertain},
      {"DO", autocommit, "DO 0", SqlTransactionStatus::idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::connections::MysqlExpectedStatus expected;
    expected.set(SqlTransactionStatus::in_transaction);
    const ms::ReplyFlags flags = ms::expect_error_status(expected, c.reply, c.text);
    EXPECT_EQ(expected.get(), c.expected);
    EXPECT_EQ(flags.present, c.reply.has_value());
    EXPECT_EQ(flags.flags, c.reply ? c.reply->status_flags : 0);
  }
}

TEST(MysqlControlKey, holders_are_shared_per_server_identity_and_never_hold_a_secret) {
  orvane::profiles::SavedProfile profile;
  profile.id = "p1";
  profile.engine = "mariadb";
  profile.host = "db.example";
  profile.port = 3306;
  profile.username = "app";
  profile.password = orvane::Secret::from_text("hunter2-secret");
  const std::string key = ms::MysqlControl::key_of(profile, "10.0.0.1");
  EXPECT_EQ(key.find("hunter2"), std::string::npos);

  orvane::profiles::SavedProfile spaced = std::move(profile);
  spaced.host = "  DB.Example ";
  EXPECT_EQ(ms::MysqlControl::key_of(spaced, "10.0.0.1"), key);
  // Another server behind the same name gets a holder of its own.
  EXPECT_NE(ms::MysqlControl::key_of(spaced, "10.0.0.2"), key);

  struct Change {
    const char* name;
    std::function<void(orvane::profiles::SavedProfile&)> apply;
  };
  const Change changes[] = {
      {"port", [](auto& p) { p.port = 3307; }},
      {"user", [](auto& p) { p.username = "other"; }},
      {"TLS mode", [](auto& p) { p.ssl_mode = "verify-full"; }},
      {"password source", [](auto& p) {
         p.security.emplace();
         p.security->password_source = "vault";
       }},
      {"cloud sign-in", [](auto& p) {
         p.cloud_auth.emplace();
         p.cloud_auth->provider = "aws-iam";
       }},
      {"SSH", [](auto& p) {
         p.ssh_tunnel.emplace();
         p.ssh_tunnel->host = "bastion";
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    orvane::profiles::SavedProfile changed;
    changed.id = spaced.id;
    changed.engine = spaced.engine;
    changed.host = spaced.host;
    changed.port = spaced.port;
    changed.username = spaced.username;
    change.apply(changed);
    EXPECT_NE(ms::MysqlControl::key_of(changed, "10.0.0.1"), key);
  }

  // One holder per key while it is alive.
  auto first = ms::MysqlControl::for_key(key, {});
  auto second = ms::MysqlControl::for_key(key, {});
  EXPECT_EQ(first, second);
  std::weak_ptr<ms::MysqlControl> gone = first;
  first.reset();
  second.reset();
  EXPECT_TRUE(gone.expired());
}

TEST(MysqlRunNaming, may_change_sql_mode_reads_the_first_word) {
  EXPECT_TRUE(ms::may_change_sql_mode("  set sql_mode = ''"));
  EXPECT_TRUE(ms::may_change_sql_mode("EXECUTE s"));
  EXPECT_FALSE(ms::may_change_sql_mode("SELECT 1"));
  EXPECT_FALSE(ms::may_change_sql_mode("SETTINGS"));
}

}  // namespace

namespace {

// The control and fresh connections dial the editor connection's address:
// a host name that cannot even be resolved still reaches the listener on
// that address.
TEST(MysqlControlKey, the_control_opener_dials_the_given_address_not_the_host_name) {
  orvane::testing::LoopbackListener server(0, {});  // accepts, then ends the stream
  orvane::profiles::SavedProfile profile;
  profile.id = "p1";
  profile.engine = "mariadb";
  profile.host = "server.invalid";
  profile.port = server.port();
  profile.username = "app";
  profile.database_name = "shop";
  profile.ssl_mode = "disable";
  profile.connect_timeout_seconds = 5;

  auto opener = ms::profile_control_opener(profile, "127.0.0.1");
  auto opened = orvane::connections::test_support::run(opener());
  EXPECT_FALSE(opened.ok());  // no server speaks there
  EXPECT_EQ(server.accepted(), 1);

  auto holder = ms::MysqlControl::for_profile(profile, "127.0.0.1");
  EXPECT_EQ(holder->key(), ms::MysqlControl::key_of(profile, "127.0.0.1"));
}

}  // namespace
