// The MySQL/MariaDB grid-edit statements on the real MariaDB test server,
// run through the mariadb client as server-side prepared statements
// (PREPARE ... EXECUTE USING) until our own driver exists: BIT values stored
// as numbers, guards that match the loaded text of FLOAT, json and datetime
// cells and hold back stale ones, hostile names, a row of defaults, and the
// enum values read back from the server's own column type. Skipped when the
// ORVANE_TEST_MARIADB_* variables are missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/mysql/edit_statements.hpp"
#include "core/mysql/grid_edits.hpp"
#include "drive_support.hpp"

namespace te = orvane::table_edits;
namespace ct = orvane::contracts;
namespace my = orvane::mysql;

namespace {

using orvane::testing::environment_value;
using orvane::testing::mariadb_address_set;

std::string shell_quote(const std::string& value) {
  std::string quoted = "'";
  for (char character : value) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

// A SQL string literal of the test's own text (quotes and backslashes
// escaped, as the server's default mode reads them).
std::string literal(const std::string& value) {
  std::string quoted = "'";
  for (char character : value) {
    if (character == '\'' || character == '\\') quoted += character == '\'' ? '\'' : '\\';
    quoted += character;
  }
  return quoted + "'";
}

// Runs a script with the mariadb client; its tab-separated output, or
// "exit N: output" when the client failed.
std::string run_script(const std::string& script) {
  char path[] = "/tmp/orvane-mysql-edit-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no script file";
  close(fd);
  std::ofstream(path) << script;
  const std::string command = "mariadb --no-defaults --connect-timeout=10 --protocol=tcp -h " +
                              shell_quote(environment_value("ORVANE_TEST_MARIADB_HOST").value_or("127.0.0.1")) + " -P " +
                              shell_quote(environment_value("ORVANE_TEST_MARIADB_PORT").value_or("3306")) + " -u " +
                              shell_quote(environment_value("ORVANE_TEST_MARIADB_USER").value_or("root")) + " -N -B < " + path +
                              " 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[512];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output = "exit " + std::to_string(status) + ": " + output;
  }
  std::remove(path);
  return output;
}

// The script lines that run a built statement as a prepared statement with
// its parameters and print the rows it touched.
std::string execute(const te::EditStatement& statement) {
  std::string script = "PREPARE edit FROM " + literal(statement.sql) + ";\n";
  std::string names;
  for (std::size_t param_idx = 0; param_idx < statement.params.size(); ++param_idx) {
    const std::string name = "@p" + std::to_string(param_idx + 1);
    const auto& value = statement.params[param_idx];
    script += "SET " + name + " = " + (value ? literal(*value) : "NULL") + ";\n";
    names += (param_idx == 0 ? "" : ", ") + name;
  }
  script += names.empty() ? "EXECUTE edit;\n" : "EXECUTE edit USING " + names + ";\n";
  script += "SELECT ROW_COUNT();\nDEALLOCATE PREPARE edit;\n";
  return script;
}

ct::TableEditValue text(std::string value) { return ct::TableEditValue::text(std::move(value)); }
const ct::TableEditValue kNull = ct::TableEditValue::null();

ct::TableRowIdentity key(std::vector<std::string> columns, std::vector<std::string> values) {
  return {ct::TableRowIdentityKind::primary_key, std::nullopt, std::move(columns), std::move(values)};
}

const std::string kDatabase = "orvane_edit`db";
const std::string kTable = "it`ems; DROP TABLE x; --";
const std::string kUse = "USE `orvane_edit``db`;\n";
const std::string kSelect =
    "SELECT id, region, f, b + 0, j, dt, e, `na``me` FROM `it``ems; DROP TABLE x; --` ORDER BY id;\n";
// As information_schema gives them: the data type, the full type for BIT.
const te::MysqlColumns kColumns{{"id", "int"},      {"region", "varchar"}, {"f", "float"},  {"b", "bit(3)"},
                                {"j", "longtext"},  {"dt", "datetime"},    {"e", "enum"},   {"na`me", "text"}};

}  // namespace

TEST(MysqlEditStatementsServer, InsertUpdateAndDeleteWithGuards) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  ASSERT_EQ(run_script("DROP DATABASE IF EXISTS `orvane_edit``db`; CREATE DATABASE `orvane_edit``db`;\n" + kUse +
                       "CREATE TABLE `it``ems; DROP TABLE x; --` (id int NOT NULL, region varchar(8) NOT NULL, "
                       "f float, b bit(3), j json, dt datetime(3), e enum('it''s','a\\\\b') DEFAULT 'it''s', "
                       "`na``me` text, PRIMARY KEY (id, region));\n"),
            "");

  auto insert = my::build_mysql_insert(kDatabase, kTable,
                                       {{{"id", text("7")},
                                         {"region", text("eu")},
                                         {"f", text("1.1")},
                                         {"b", text("5")},
                                         {"j", text(R"({"a": [1, 2]})")},
                                         {"dt", text("2024-02-29 10:00:00.500")},
                                         {"na`me", text("it's `x` \\ 'y'")}}},
                                       kColumns);
  ASSERT_TRUE(insert) << insert.error().message();
  EXPECT_EQ(run_script(kUse + execute(*insert) + kSelect),
            "1\n7\teu\t1.1\t5\t{\"a\": [1, 2]}\t2024-02-29 10:00:00.500\tit's\tit's `x` \\\\ 'y'\n");

  auto update = [&](std::vector<ct::TableEditCellChange> changes) {
    auto built = my::build_mysql_update(kDatabase, kTable, {key({"id", "region"}, {"7", "eu"}), std::move(changes)},
                                        kColumns);
    EXPECT_TRUE(built) << built.error().message();
    return built ? run_script(kUse + execute(*built)) : std::string("refused");
  };
  // The loaded texts match: FLOAT 1.1, BIT 5, json, datetime, NULL-free.
  EXPECT_EQ(update({{"f", text("1.1"), text("2.5")},
                    {"b", text("5"), text("6")},
                    {"j", text(R"({"a": [1, 2]})"), text("[]")},
                    {"dt", text("2024-02-29 10:00:00.500"), kNull}}),
            "1\n");
  // Stale guards touch nothing.
  EXPECT_EQ(update({{"f", text("1.1"), text("3")}}), "0\n");
  EXPECT_EQ(update({{"b", text("5"), text("1")}}), "0\n");
  EXPECT_EQ(update({{"na`me", kNull, text("z")}}), "0\n");
  // NULL matches NULL; an enum takes its label.
  EXPECT_EQ(update({{"dt", kNull, text("2030-01-01 00:00:00")}, {"e", text("it's"), text("a\\b")}}), "1\n");
  EXPECT_EQ(run_script(kUse + kSelect),
            "7\teu\t2.5\t6\t[]\t2030-01-01 00:00:00.000\ta\\\\b\tit's `x` \\\\ 'y'\n");

  // Delete: a stale guard holds it back, the loaded values let it through.
  ct::TableEditDelete removal;
  removal.identity = key({"id", "region"}, {"7", "eu"});
  removal.original = {{"b", text("5")}, {"f", text("2.5")}};
  auto stale = my::build_mysql_delete(kDatabase, kTable, removal, kColumns);
  ASSERT_TRUE(stale);
  EXPECT_EQ(run_script(kUse + execute(*stale)), "0\n");
  removal.original = {{"b", text("6")}, {"f", text("2.5")}, {"e", text("a\\b")}, {"na`me", text("it's `x` \\ 'y'")}};
  auto fresh = my::build_mysql_delete(kDatabase, kTable, removal, kColumns);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(run_script(kUse + execute(*fresh)), "1\n");

  // A row of defaults.
  ASSERT_EQ(run_script(kUse + "CREATE TABLE defaults (id int AUTO_INCREMENT PRIMARY KEY, note text DEFAULT 'd');\n"),
            "");
  auto defaults = my::build_mysql_insert(kDatabase, "defaults", {}, {});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(run_script(kUse + execute(*defaults) + "SELECT id, note FROM defaults;\n"), "1\n1\td\n");

  // The enum reader understands the server's own column type.
  const std::string column_type = run_script(
      kUse + "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND COLUMN_NAME = "
             "'e';\n");
  // The client's batch output escapes backslashes; undo that.
  std::string raw;
  for (std::size_t pos = 0; pos < column_type.size(); ++pos) {
    if (column_type[pos] == '\\' && pos + 1 < column_type.size()) ++pos;
    if (column_type[pos] != '\n') raw += column_type[pos];
  }
  EXPECT_EQ(my::mysql_enum_values(raw), (std::vector<std::string>{"it's", "a\\b"})) << raw;

  run_script("DROP DATABASE `orvane_edit``db`;\n");
}

// Keys beyond 2^53 on a table that cannot roll back: the key values are
// compared in the column's own family, so an update or delete of one row
// leaves its neighbour (equal as a double) alone. The column types come from
// the grid edit's own read of information_schema.
TEST(MysqlEditStatementsServer, KeysBeyondDoublePrecisionNameOneRow) {
  ORVANE_REQUIRE_MARIADB(mariadb_address_set());
  const std::string use = "USE `orvane_edit_keys`;\n";
  ASSERT_EQ(run_script("DROP DATABASE IF EXISTS `orvane_edit_keys`; CREATE DATABASE `orvane_edit_keys`;\n" + use +
                       "CREATE TABLE big (id bigint NOT NULL PRIMARY KEY, u bigint unsigned NOT NULL UNIQUE, "
                       "d decimal(20,0) NOT NULL UNIQUE, v int NOT NULL) ENGINE=MyISAM;\n"
                       "INSERT INTO big VALUES (9007199254740992, 18446744073709551614, 9007199254740992, 0), "
                       "(9007199254740993, 18446744073709551615, 9007199254740993, 0);\n"),
            "");
  const std::string read_types = "PREPARE cols FROM " + literal(std::string(my::kEditColumnsSql)) +
                                 ";\nSET @s = 'orvane_edit_keys', @t = 'big';\nEXECUTE cols USING @s, @t;\n";
  te::MysqlColumns columns;
  const std::string listed = run_script(read_types);
  std::size_t at = 0;
  while (at < listed.size()) {
    const std::size_t end = listed.find('\n', at);
    const std::string line = listed.substr(at, end - at);
    at = end == std::string::npos ? listed.size() : end + 1;
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) columns.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  ASSERT_EQ(columns.size(), 4u) << listed;

  const std::string select = use + "SELECT id, v FROM big ORDER BY id;\n";
  struct Case {
    const char* column;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"id", "9007199254740993", "9007199254740992\t0\n9007199254740993\t1\n"},
      {"u", "18446744073709551614", "9007199254740992\t1\n9007199254740993\t1\n"},
      {"d", "9007199254740992", "9007199254740992\t2\n9007199254740993\t1\n"},
  };
  int value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string current = run_script(use + "SELECT v FROM big WHERE " + c.column + " = " + c.value + ";\n");
    ASSERT_FALSE(current.empty());
    ++value;
    auto update = my::build_mysql_update(
        "orvane_edit_keys", "big",
        {key({c.column}, {c.value}),
         {{"v", text(current.substr(0, current.size() - 1)), text(std::to_string(value == 3 ? 2 : 1))}}},
        columns);
    ASSERT_TRUE(update) << update.error().message();
    EXPECT_EQ(run_script(use + execute(*update)), "1\n") << update->sql;
    EXPECT_EQ(run_script(select), c.after);
  }

  ct::TableEditDelete removal;
  removal.identity = key({"id"}, {"9007199254740992"});
  auto removing = my::build_mysql_delete("orvane_edit_keys", "big", removal, columns);
  ASSERT_TRUE(removing);
  EXPECT_EQ(run_script(use + execute(*removing)), "1\n");
  EXPECT_EQ(run_script(select), "9007199254740993\t1\n");

  run_script("DROP DATABASE `orvane_edit_keys`;\n");
}
