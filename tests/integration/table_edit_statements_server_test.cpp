// The grid-edit statements on the real PostgreSQL test server: inserts cast
// each text value to its column's type, updates touch the row only while its
// changed cells still hold the loaded values (NULL matching NULL, json
// compared as jsonb), deletes guard by the text form, hostile table and
// column names work as names, and a server refusal maps to the grid's
// failure with the server's words. Skipped when the ORVANE_TEST_PG_*
// variables are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/postgres_wire/client.hpp"
#include "core/runtime/runtime.hpp"
#include "core/table_edits/edit_statements.hpp"

#include "server_support.hpp"

namespace pw = orvane::postgres_wire;
namespace rt = orvane::runtime;
namespace te = orvane::table_edits;
namespace ct = orvane::contracts;
using namespace std::chrono_literals;

namespace {

using orvane::testing::environment_value;

#define REQUIRE_SERVER() ORVANE_REQUIRE_POSTGRES(orvane::testing::postgres_address_set())

pw::ConnectOptions superuser() {
  return orvane::testing::superuser_connect_options("postgres", "orvane-edit-statements-test");
}

struct Server {
  rt::Runtime runtime{{2, 2}};
  std::shared_ptr<pw::Client> client;
  std::function<void()> abort;

  bool open() {
    auto opened = runtime.block_on(pw::connect(superuser()));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    if (!opened) return false;
    client = opened->client;
    abort = std::move(opened->half).spawn(nullptr);
    return true;
  }
  ~Server() {
    client.reset();
    if (abort) abort();
  }

  void exec(std::string sql) {
    auto done = runtime.block_on(client->simple_query(std::move(sql)));
    ASSERT_TRUE(done) << done.error().display();
  }

  // Runs a built statement; the number of rows it touched, or the error.
  orvane::Result<std::uint64_t, pw::DriverError> run(const te::EditStatement& statement) {
    std::vector<pw::QueryParam> params;
    for (const auto& value : statement.params) params.push_back({value, 0});
    auto done = runtime.block_on(client->query(statement.sql, std::move(params)));
    if (!done) return orvane::fail(std::move(done).error());
    const auto space = done->command_tag.rfind(' ');
    return std::stoull(done->command_tag.substr(space + 1));
  }

  // The table's rows as text, one line per row.
  std::string rows(const std::string& select) {
    auto done = runtime.block_on(client->query(select, {}));
    EXPECT_TRUE(done) << (done ? "" : done.error().display());
    if (!done) return "error";
    std::string text;
    for (const auto& row : done->rows) {
      for (std::size_t cell_idx = 0; cell_idx < row.size(); ++cell_idx) {
        if (cell_idx != 0) text += "|";
        text += row[cell_idx].value_or("NULL");
      }
      text += "\n";
    }
    return text;
  }
};

ct::TableEditValue text(std::string value) { return ct::TableEditValue::text(std::move(value)); }
const ct::TableEditValue kNull = ct::TableEditValue::null();

ct::TableRowIdentity key(std::vector<std::string> columns, std::vector<std::string> values) {
  return {ct::TableRowIdentityKind::primary_key, std::nullopt, std::move(columns), std::move(values)};
}

// A schema and table whose names would break out of careless quoting, with
// columns of the kinds the casts must handle.
// Named per test process: ctest runs the tests of this file side by side.
const std::string kSchema = "edit \"stmt\" schema " + std::to_string(::getpid());
const std::string kQuotedSchema = "\"edit \"\"stmt\"\" schema " + std::to_string(::getpid()) + "\"";
const std::string kTable = "it\"ems; DROP TABLE x; --";
const te::PostgresColumnTypes kTypes{{"id", "integer"},
                                     {"region", "character varying(8)"},
                                     {"na\"me", "text"},
                                     {"doc", "json"},
                                     {"at", "timestamp with time zone"},
                                     {"mood", kQuotedSchema + ".mood"},
                                     {"price", "real"}};

void create_table(Server& server) {
  server.exec(R"(DROP SCHEMA IF EXISTS )" + kQuotedSchema + R"( CASCADE)");
  server.exec(R"(CREATE SCHEMA )" + kQuotedSchema);
  server.exec(R"(CREATE TYPE )" + kQuotedSchema + R"(.mood AS ENUM ('sad', 'ok'))");
  server.exec(R"(CREATE TABLE )" + kQuotedSchema + R"(."it""ems; DROP TABLE x; --" (
                   id integer NOT NULL, region character varying(8) NOT NULL, "na""me" text, doc json,
                   at timestamp with time zone, mood )" + kQuotedSchema + R"(.mood, price real,
                   PRIMARY KEY (id, region)))");
  server.exec("SET TIME ZONE 'UTC'");
}

const std::string kSelect =
    R"(SELECT id, region, "na""me", doc, at, mood, price FROM )" + kQuotedSchema + R"(."it""ems; DROP TABLE x; --" ORDER BY id)";

}  // namespace

TEST(EditStatementsServer, InsertUpdateAndDeleteWithGuards) {
  REQUIRE_SERVER();
  Server server;
  ASSERT_TRUE(server.open());
  create_table(server);

  // Insert: every value cast from text to its column's type.
  ct::TableEditInsert insert{{{"id", text("7")},
                              {"region", text("eu")},
                              {"na\"me", text("it's \"quoted\"")},
                              {"doc", text(R"({"b": 1,  "a": [1, 2]})")},
                              {"at", text("2024-02-29 12:00:00+02")},
                              {"mood", text("sad")},
                              {"price", text("1.1")}}};
  auto inserted = te::build_postgres_insert(kSchema, kTable, insert, kTypes);
  ASSERT_TRUE(inserted) << inserted.error().message();
  auto ran = server.run(*inserted);
  ASSERT_TRUE(ran) << ran.error().display();
  EXPECT_EQ(*ran, 1u);
  EXPECT_EQ(server.rows(kSelect),
            "7|eu|it's \"quoted\"|{\"b\": 1,  \"a\": [1, 2]}|2024-02-29 10:00:00+00|sad|1.1\n");

  // A row of defaults needs columns with defaults; a second table shows it.
  server.exec(R"(CREATE TABLE )" + kQuotedSchema + R"(.defaults (id serial PRIMARY KEY, note text DEFAULT 'd'))");
  auto defaults = te::build_postgres_insert(kSchema, "defaults", {}, {});
  ASSERT_TRUE(defaults);
  ASSERT_TRUE(server.run(*defaults));
  EXPECT_EQ(server.rows(R"(SELECT id, note FROM )" + kQuotedSchema + R"(.defaults)"), "1|d\n");

  // Update guarded by the loaded values: the json guard ignores spacing and
  // key order, the real guard compares typed values, NULL matches NULL.
  auto update = [&](std::vector<ct::TableEditCellChange> changes) {
    auto built = te::build_postgres_update(kSchema, kTable, {key({"id", "region"}, {"7", "eu"}), std::move(changes)},
                                           kTypes);
    EXPECT_TRUE(built) << built.error().message();
    auto touched = server.run(*built);
    EXPECT_TRUE(touched) << touched.error().display();
    return touched ? *touched : 99u;
  };
  EXPECT_EQ(update({{"doc", text(R"({"a":[1,2],"b":1})"), text(R"({"c": true})")},
                    {"price", text("1.1"), text("2.5")},
                    {"at", text("2024-02-29T10:00:00Z"), kNull}}),
            1u);
  EXPECT_EQ(server.rows(kSelect), "7|eu|it's \"quoted\"|{\"c\": true}|NULL|sad|2.5\n");
  // Stale guards touch nothing: a changed value, or NULL against a value.
  EXPECT_EQ(update({{"mood", text("ok"), text("sad")}}), 0u);
  EXPECT_EQ(update({{"na\"me", kNull, text("x")}}), 0u);
  EXPECT_EQ(update({{"at", kNull, text("2030-01-01 00:00:00+00")}, {"mood", text("sad"), text("ok")}}), 1u);
  EXPECT_EQ(server.rows(kSelect), "7|eu|it's \"quoted\"|{\"c\": true}|2030-01-01 00:00:00+00|ok|2.5\n");

  // A column the caller has no type for is still updated (untyped).
  auto untyped = te::build_postgres_update(kSchema, kTable,
                                           {key({"id", "region"}, {"7", "eu"}), {{"na\"me", kNull, text("y")}}},
                                           {{"id", "integer"}, {"region", "character varying(8)"}});
  ASSERT_TRUE(untyped);
  auto untyped_run = server.run(*untyped);
  ASSERT_TRUE(untyped_run);
  EXPECT_EQ(*untyped_run, 0u);  // the name is not NULL: the guard holds it back

  // Delete guarded by text forms: a stale guard touches nothing, the loaded
  // text (as the server prints it) matches.
  ct::TableEditDelete removal;
  removal.identity = key({"id", "region"}, {"7", "eu"});
  removal.original = {{"doc", text(R"({"c":true})")}, {"price", text("2.5")}};
  auto stale = te::build_postgres_delete(kSchema, kTable, removal, kTypes);
  ASSERT_TRUE(stale);
  EXPECT_EQ(*server.run(*stale), 0u);  // json compared as text: the spacing differs
  removal.original = {{"doc", text(R"({"c": true})")}, {"price", text("2.5")}, {"na\"me", text("it's \"quoted\"")}};
  auto fresh = te::build_postgres_delete(kSchema, kTable, removal, kTypes);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*server.run(*fresh), 1u);
  EXPECT_EQ(server.rows(kSelect), "");

  // Types without an equality operator (xml, geometric) are guarded by
  // their text forms: a typed guard would fail with "operator does not exist".
  server.exec("CREATE TABLE " + kQuotedSchema + ".shapes (id integer PRIMARY KEY, doc xml, at point)");
  server.exec("INSERT INTO " + kQuotedSchema + ".shapes VALUES (1, '<a>1</a>', '(1,2)')");
  const te::PostgresColumnTypes shape_types{{"id", "integer"}, {"doc", "xml"}, {"at", "point"}};
  auto shape_update = [&](std::vector<ct::TableEditCellChange> changes) {
    auto built = te::build_postgres_update(kSchema, "shapes", {key({"id"}, {"1"}), std::move(changes)}, shape_types);
    EXPECT_TRUE(built) << built.error().message();
    auto touched = server.run(*built);
    EXPECT_TRUE(touched) << touched.error().display();
    return touched ? *touched : 99u;
  };
  EXPECT_EQ(shape_update({{"doc", text("<a>1</a>"), text("<b/>")}, {"at", text("(1,2)"), text("(3,4)")}}), 1u);
  EXPECT_EQ(shape_update({{"doc", text("<a>1</a>"), text("<c/>")}}), 0u);  // stale
  EXPECT_EQ(server.rows("SELECT doc, at FROM " + kQuotedSchema + ".shapes"), "<b/>|(3,4)\n");

  server.exec(R"(DROP SCHEMA )" + kQuotedSchema + R"( CASCADE)");
}

TEST(EditStatementsServer, RefusalsCarryTheServerText) {
  REQUIRE_SERVER();
  Server server;
  ASSERT_TRUE(server.open());
  create_table(server);

  ct::TableEditInsert insert{{{"id", text("1")}, {"region", text("eu")}}};
  auto built = te::build_postgres_insert(kSchema, kTable, insert, kTypes);
  ASSERT_TRUE(built);
  ASSERT_TRUE(server.run(*built));
  auto duplicate = server.run(*built);
  ASSERT_FALSE(duplicate);
  auto rejection = te::postgres_edit_rejection(duplicate.error());
  EXPECT_EQ(rejection.code(), orvane::CommandErrorCode::table_edit_constraint_failed);
  EXPECT_EQ(rejection.message().rfind("The database rejected one or more table edits. Duplicate key value violates "
                                      "unique constraint ",
                                      0),
            0u)
      << rejection.message();
  EXPECT_EQ(rejection.message().back(), '.');

  // A value the column's type refuses is the server's refusal too.
  ct::TableEditInsert bad_value{{{"id", text("seven")}, {"region", text("eu")}}};
  auto cast = server.run(*te::build_postgres_insert(kSchema, kTable, bad_value, kTypes));
  ASSERT_FALSE(cast);
  EXPECT_EQ(cast.error().sqlstate(), "22P02");
  EXPECT_EQ(te::postgres_edit_rejection(cast.error()).message(),
            "The database rejected one or more table edits. Invalid input syntax for type integer: \"seven\".");

  server.exec(R"(DROP SCHEMA )" + kQuotedSchema + R"( CASCADE)");
}
