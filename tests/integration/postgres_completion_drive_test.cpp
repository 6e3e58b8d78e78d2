// Editor completion and the editor schema list through the headless driver,
// against databases of the PostgreSQL test server made here and dropped
// again: relations with their columns, types and enum labels (sort order,
// labels that need quoting, domains and arrays without labels), partitions
// listed apart, dropped and system columns left out, hostile and non-ASCII
// names, many schemas read in one exchange, the server's default schema
// rule, a role the catalog is closed to, and the engine checks. Skipped when
// the ORVANE_TEST_PG_* variables are missing.
#include "drive_session.hpp"
#include "drive_support.hpp"
#include "server_support.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>


namespace {

using Json = nlohmann::ordered_json;
using orvane::testing::drive;
using orvane::testing::DriveSession;
using orvane::testing::DriveTest;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Runs SQL as the test server's superuser on one database; the rows of the
// last statement, or none when it failed.
std::optional<Rows> run_sql(const std::string& database, const std::string& sql) {
  return orvane::testing::superuser_sql(database, sql, "orvane-completion-test");
}

class CompletionDrive : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_ = orvane::testing::postgres_server();
  }

  bool has_server() const { return server_.has_value(); }

  // A fresh database of this test's own (dropped at the end).
  std::string make_database(const std::string& stem) {
    const std::string name = "orvane_completion_" + stem + "_" + std::to_string(::getpid());
    run_sql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    EXPECT_TRUE(run_sql("postgres", "CREATE DATABASE " + name)) << name;
    databases_.push_back(name);
    return name;
  }

  void TearDown() override {
    for (const auto& name : databases_) run_sql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    DriveTest::TearDown();
  }

  // Makes the local store (a first start) and saves a PostgreSQL profile.
  void save_postgres_profile(const std::string& profile_id, const std::string& database,
                             std::optional<std::string> user = std::nullopt,
                             std::optional<std::string> password = std::nullopt) {
    if (!store_made_) {
      ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
      store_made_ = true;
    }
    ASSERT_TRUE(orvane::testing::save_postgres_profile(data_dir(), *server_,
                                                       {.workspace = "Tests " + profile_id,
                                                        .custom_name = "Completion " + profile_id,
                                                        .database = database,
                                                        .username = user,
                                                        .password = password},
                                                       profile_id));
  }

  std::optional<orvane::testing::PostgresServer> server_;
  std::vector<std::string> databases_;
  bool store_made_ = false;
};

// "schema.relation(column type [labels], ...)" per relation, one per line.
std::string outline(const Json& relations) {
  std::string out;
  for (const auto& relation : relations) {
    out += relation["schemaName"].get<std::string>() + "." + relation["name"].get<std::string>() + "(";
    bool first = true;
    for (const auto& column : relation["columns"]) {
      out += (first ? "" : ", ") + column["name"].get<std::string>() + " " + column["databaseType"].get<std::string>();
      first = false;
      if (!column["enumValues"].empty()) {
        out += " [";
        bool first_label = true;
        for (const auto& label : column["enumValues"]) {
          out += (first_label ? "" : "|") + label.get<std::string>();
          first_label = false;
        }
        out += "]";
      }
    }
    out += ")\n";
  }
  return out;
}

constexpr const char* kShop = "6b2f0c1e-7000-4b6b-9a53-8f2a4c7f0201";
constexpr const char* kMany = "6b2f0c1e-7000-4b6b-9a53-8f2a4c7f0202";
constexpr const char* kLocked = "6b2f0c1e-7000-4b6b-9a53-8f2a4c7f0203";
constexpr const char* kSchemas = "6b2f0c1e-7000-4b6b-9a53-8f2a4c7f0204";
constexpr const char* kFile = "6b2f0c1e-7000-4b6b-9a53-8f2a4c7f0205";

TEST_F(CompletionDrive, lists_relations_columns_types_enum_labels_and_partitions) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  const std::string database = make_database("shop");
  ASSERT_TRUE(run_sql(database,
                      "CREATE TYPE mood AS ENUM ('happy', 'sad');"
                      "ALTER TYPE mood ADD VALUE 'content' BEFORE 'sad';"  // sort order is not creation order
                      "CREATE TYPE \"we\"\"ird\" AS ENUM ('it''s', 'a,b', 'say \"hi\"', 'back\\slash', 'NULL',"
                      "  'café ☕', ' ', '{x}');"
                      "CREATE DOMAIN mood_domain AS mood;"
                      "CREATE SCHEMA \"Sales \"\"EU\"\"\"; CREATE SCHEMA \"ünïcode\";"
                      "CREATE TABLE public.people (id integer PRIMARY KEY, name varchar(20), price numeric(10,2),"
                      "  feeling mood, feelings mood[], calm mood_domain, odd \"we\"\"ird\", at timestamptz);"
                      "CREATE TABLE \"Sales \"\"EU\"\"\".people (id bigint);"
                      "CREATE TABLE \"ünïcode\".\"tâble ☕\" (\"cölumn\" text, \"it's \"\"quoted\"\"\" int);"
                      "CREATE TABLE public.emptied (a int, b int);"
                      "ALTER TABLE public.emptied DROP COLUMN a; ALTER TABLE public.emptied DROP COLUMN b;"
                      "CREATE TABLE public.no_columns ();"
                      "CREATE TABLE public.half_dropped (a int, b text, c int);"
                      "ALTER TABLE public.half_dropped DROP COLUMN b;"
                      "CREATE TABLE public.events (id int, at date) PARTITION BY RANGE (at);"
                      "CREATE TABLE public.events_2024 PARTITION OF public.events"
                      "  FOR VALUES FROM ('2024-01-01') TO ('2025-01-01') PARTITION BY RANGE (at);"
                      "CREATE TABLE public.events_2024_h1 PARTITION OF public.events_2024"
                      "  FOR VALUES FROM ('2024-01-01') TO ('2024-07-01');"
                      "CREATE VIEW public.people_view AS SELECT id, feeling FROM public.people;"
                      "CREATE MATERIALIZED VIEW public.counted AS SELECT count(*) AS n FROM public.people;"
                      "CREATE SEQUENCE public.numbers; CREATE INDEX people_name ON public.people (name);"));
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile(kShop, database));

  DriveSession session(env());
  Json answer = session.call("list_postgres_completion", {{"profileId", kShop}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& snapshot = answer["ok"];
  std::vector<std::string> keys;
  for (const auto& item : snapshot.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"profileId", "sessionGeneration", "relations", "partitions"}));
  EXPECT_EQ(snapshot["profileId"], kShop);
  ASSERT_TRUE(snapshot["sessionGeneration"].is_string());

  // Schemas and relations in byte order (names sort in the C collation);
  // the table whose columns were all dropped, the table without columns,
  // the partitions, the sequence, the index and the system schemas are
  // absent; a domain and an array of an enum list no labels.
  EXPECT_EQ(outline(snapshot["relations"]),
            "Sales \"EU\".people(id bigint)\n"
            "public.counted(n bigint)\n"
            "public.events(id integer, at date)\n"
            "public.half_dropped(a integer, c integer)\n"
            "public.people(id integer, name character varying(20), price numeric(10,2), "
            "feeling mood [happy|content|sad], feelings mood[], calm mood_domain, "
            "odd \"we\"\"ird\" [it's|a,b|say \"hi\"|back\\slash|NULL|café ☕| |{x}], at timestamp with time zone)\n"
            "public.people_view(id integer, feeling mood [happy|content|sad])\n"
            "ünïcode.tâble ☕(cölumn text, it's \"quoted\" integer)\n");
  EXPECT_EQ(snapshot["partitions"], Json::parse(R"([{"schemaName":"public","name":"events_2024"},)"
                                                R"({"schemaName":"public","name":"events_2024_h1"}])"));

  // The columns and the partitions went to the server in one message: the
  // last query of the Orvane session on the database begins with the
  // columns query (sent apart, the partitions query would come last). The
  // server keeps only the first kilobyte of the text.
  auto last = run_sql(database,
                      "SELECT query FROM pg_stat_activity WHERE datname = current_database() "
                      "AND application_name = 'Orvane'");
  ASSERT_TRUE(last);
  bool one_message = false;
  std::string seen;
  for (const auto& row : *last) {
    const std::string text = row.at(0).value_or("");
    seen += text + "\n---\n";
    one_message = one_message || text.starts_with("SELECT namespace.nspname,\n       relation.relname,");
  }
  EXPECT_TRUE(one_message) << seen;

  // The object tree of the same profile comes from the same session.
  Json tree = session.call("list_postgres_tables", {{"profileId", kShop}, {"refresh", false}});
  ASSERT_TRUE(tree.contains("ok")) << tree.dump();
  EXPECT_EQ(tree["ok"]["sessionGeneration"], snapshot["sessionGeneration"]);

  // A new relation shows at the next call (nothing is cached).
  ASSERT_TRUE(run_sql(database, "CREATE TABLE public.added (x text)"));
  Json again = session.call("list_postgres_completion", {{"profileId", kShop}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["relations"][1]["name"], "added");
  EXPECT_EQ(again["ok"]["sessionGeneration"], snapshot["sessionGeneration"]);
}

TEST_F(CompletionDrive, many_schemas_and_tables_come_in_one_read) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  const std::string database = make_database("many");
  ASSERT_TRUE(run_sql(database,
                      "DO $$ BEGIN FOR s IN 1..40 LOOP "
                      "  EXECUTE format('CREATE SCHEMA %I', 'schema_' || lpad(s::text, 2, '0'));"
                      "  FOR t IN 1..25 LOOP "
                      "    EXECUTE format('CREATE TABLE %I.%I (id int, a text, b numeric, c date, d jsonb)',"
                      "                   'schema_' || lpad(s::text, 2, '0'), 'table_' || lpad(t::text, 2, '0'));"
                      "  END LOOP; END LOOP; END $$;"));
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile(kMany, database));
  DriveSession session(env());
  ASSERT_TRUE(session.call("list_postgres_tables", {{"profileId", kMany}, {"refresh", false}}).contains("ok"));

  const auto started = std::chrono::steady_clock::now();
  Json answer = session.call("list_postgres_completion", {{"profileId", kMany}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 500);
  const Json& relations = answer["ok"]["relations"];
  ASSERT_EQ(relations.size(), 1000u);
  EXPECT_EQ(relations[0]["schemaName"], "schema_01");
  EXPECT_EQ(relations[0]["name"], "table_01");
  EXPECT_EQ(relations[999]["schemaName"], "schema_40");
  EXPECT_EQ(relations[999]["name"], "table_25");
  for (const auto& relation : relations) ASSERT_EQ(relation["columns"].size(), 5u) << relation["name"];
  EXPECT_EQ(answer["ok"]["partitions"], Json::array());
  EXPECT_LT(took, 5s);  // one read for all 1000 tables, not one per table
}

TEST_F(CompletionDrive, editor_schemas_follow_the_servers_default_rule) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  const std::string database = make_database("schemas");
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile(kSchemas, database));
  DriveSession session(env());
  auto schemas = [&] {
    Json answer = session.call("list_postgres_editor_schemas", {{"profileId", kSchemas}});
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer["ok"];
  };
  auto expect = [&](Json names, Json server_default) {
    return Json({{"profileId", kSchemas}, {"schemas", std::move(names)}, {"serverDefault", std::move(server_default)}});
  };
  const std::string& role = server_->user;  // the superuser the profile logs in as
  std::string capital = role;
  capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
  // The steps run in order on one database.
  const struct {
    std::string sql;
    Json schemas;
    Json server_default;
  } steps[] = {
      {"", {"public"}, "public"},
      // Another letter case is not the role's own schema.
      {"CREATE SCHEMA \"" + capital + "\"", {capital, "public"}, "public"},
      {"CREATE SCHEMA \"" + role + "\"", {capital, role, "public"}, role},
      {"DROP SCHEMA public; DROP SCHEMA \"" + role + "\"; DROP SCHEMA \"" + capital +
           "\"; CREATE SCHEMA billing; CREATE SCHEMA analytics",
       {"analytics", "billing"}, "analytics"},
      {"DROP SCHEMA billing; DROP SCHEMA analytics", Json::array(), nullptr},
  };
  for (const auto& step : steps) {
    if (!step.sql.empty()) {
      ASSERT_TRUE(run_sql(database, step.sql)) << step.sql;
    }
    EXPECT_EQ(schemas(), expect(step.schemas, step.server_default)) << step.sql;
  }
}

TEST_F(CompletionDrive, a_role_the_catalog_is_closed_to_is_told_so) {
  ORVANE_REQUIRE_POSTGRES(has_server());
  const auto password = orvane::testing::environment_value("ORVANE_TEST_PG_PASSWORD");
  if (!password) GTEST_SKIP() << "no login role password (ORVANE_TEST_PG_PASSWORD unset)";
  const std::string database = make_database("locked");
  ASSERT_TRUE(run_sql(database,
                      "CREATE TABLE public.secret (id int);"
                      "REVOKE SELECT ON pg_catalog.pg_attribute FROM PUBLIC;"
                      "REVOKE SELECT ON pg_catalog.pg_namespace FROM PUBLIC;"));
  ASSERT_NO_FATAL_FAILURE(save_postgres_profile(kLocked, database, "orvane_scram", *password));
  DriveSession session(env());
  for (const char* command : {"list_postgres_completion", "list_postgres_editor_schemas"}) {
    Json answer = session.call(command, {{"profileId", kLocked}});
    ASSERT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
    EXPECT_EQ(answer["err"], Json({{"code", "metadata_query_failed"},
                                   {"message", "The connected role is not allowed to read this part of the catalog."}}))
        << command;
  }
  // The session stays usable: the grant back makes the next call succeed.
  ASSERT_TRUE(run_sql(database,
                      "GRANT SELECT ON pg_catalog.pg_attribute TO PUBLIC;"
                      "GRANT SELECT ON pg_catalog.pg_namespace TO PUBLIC;"));
  Json answer = session.call("list_postgres_completion", {{"profileId", kLocked}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(outline(answer["ok"]["relations"]), "public.secret(id integer)\n");
}

TEST_F(CompletionDrive, engine_checks_come_before_connecting) {
  ASSERT_EQ(drive({R"({"id":1,"cmd":"list_connection_tree","args":{}})"}, env()).status, 0);
  // A SQLite profile whose file is gone: the engine check answers before any
  // attempt to open it.
  ASSERT_TRUE(orvane::testing::save_sqlite_profile(data_dir(), kFile, (home_ / "gone.db").string(), "Gone file"));
  DriveSession session(env());
  const Json unsupported = {{"code", "sql_unsupported_engine"}, {"message", "This database engine doesn't support this."}};
  for (const char* command : {"list_postgres_completion", "list_postgres_editor_schemas"}) {
    Json answer = session.call(command, {{"profileId", kFile}});
    ASSERT_TRUE(answer.contains("err")) << command << ": " << answer.dump();
    EXPECT_EQ(answer["err"], unsupported) << command;

    Json unknown = session.call(command, {{"profileId", "no-such-profile"}});
    ASSERT_TRUE(unknown.contains("err")) << unknown.dump();
    EXPECT_EQ(unknown["err"], Json({{"code", "profile_not_found"},
                                    {"message", "This saved connection is no longer available."}}));
    Json missing = session.call(command, Json::object());
    ASSERT_TRUE(missing.contains("err")) << missing.dump();
  }
  // The object tree has no engine check: the missing file is its own error.
  Json tree = session.call("list_postgres_tables", {{"profileId", kFile}, {"refresh", false}});
  ASSERT_TRUE(tree.contains("err")) << tree.dump();
  EXPECT_NE(tree["err"]["code"], "sql_unsupported_engine");
}

}  // namespace
