// Statement risk: statement classes from the first word, and the safety level
// and reason of definition and permission statements per dialect.
#include <gtest/gtest.h>

#include "core/sql_risk/sql_risk.hpp"

namespace orvane::sql_risk {
namespace {

TEST(SqlRiskStatementClass, ClassifiesByTheFirstRealWord) {
  struct Case {
    std::string statement;
    SqlStatementClass expected;
  };
  const std::vector<Case> cases = {
      {"-- note\n/* block */ INSERT INTO t VALUES (1)", SqlStatementClass::dml},
      {"SELECT * FROM t", SqlStatementClass::other},
      {"WITH x AS (SELECT 1) SELECT * FROM x", SqlStatementClass::other},
      {"WITH x AS (UPDATE t SET a = 1 RETURNING *) SELECT * FROM x", SqlStatementClass::dml},
      {"$$DROP TABLE t$$ SELECT 1", SqlStatementClass::other},
      {"$body$ DROP $body$ select 1", SqlStatementClass::other},
      {"TRUNCATE t", SqlStatementClass::ddl},
      {"refresh materialized view v", SqlStatementClass::ddl},
      {"", SqlStatementClass::other},
      {"  -- only a comment", SqlStatementClass::other},
      {"'DROP' SELECT", SqlStatementClass::other},
      {"\"DROP\" x", SqlStatementClass::other},
      {"[DROP] x", SqlStatementClass::other},
      {"`DROP` x", SqlStatementClass::other},
      {"/* unterminated DROP", SqlStatementClass::other},
      {"$1 DELETE FROM t", SqlStatementClass::dml},
      {"upsert into t", SqlStatementClass::dml},
      {"with recursive r as (select 1) merge into t using r on true when matched then delete",
       SqlStatementClass::dml},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_class(c.statement), c.expected) << c.statement;
}

TEST(SqlRiskStatementClass, WordsUseUnicodeLettersAndFullUpperCasing) {
  EXPECT_EQ(statement_words("straße_1 été2"), (std::vector<std::string>{"STRASSE_1", "ÉTÉ2"}));
  // Digits do not start a word; a lone dollar sign is skipped.
  EXPECT_EQ(statement_words("1abc $ x$y"), (std::vector<std::string>{"ABC", "X", "Y"}));
  // Invalid UTF-8 is skipped, not read past the end.
  EXPECT_EQ(statement_words(std::string("\xff\xfe" "drop\xc3")), (std::vector<std::string>{"DROP"}));
}

struct DefinitionCase {
  std::string statement;
  Dialect dialect;
  std::optional<SqlSafetyLevel> level;  // nullopt: no answer
  std::string reason;
};

TEST(SqlRiskDefinition, AnswersPerStatementAndDialect) {
  using enum Dialect;
  constexpr auto high = SqlSafetyLevel::high_risk;
  constexpr auto mutation = SqlSafetyLevel::mutation;
  const std::string unproven = "Orvane could not prove this statement only adds new objects.";
  const std::string new_object = "Creates a new object; nothing that exists changes.";
  const std::vector<DefinitionCase> cases = {
      {"DROP TABLE IF EXISTS t CASCADE", postgresql, high,
       "Removes the table and every row in it. CASCADE also removes everything that depends on it."},
      {"DROP TABLE IF EXISTS t CASCADE", mysql, high, "Removes the table and every row in it."},
      {"DROP SCHEMA s", postgresql, high, "Removes the schema."},
      {"DROP SCHEMA s CASCADE", postgresql, high, "Removes the schema and everything in it."},
      {"DROP SCHEMA s", mysql, high, "Removes the schema and everything in it."},
      {"DROP SCHEMA s CASCADE", sqlserver, high, "Removes the schema."},
      {"DROP MATERIALIZED VIEW v", postgresql, high, "Removes the view; queries that use it stop working."},
      {"DROP FOREIGN TABLE f", postgresql, high, "Removes the table and every row in it."},
      {"DROP TEMPORARY TABLE t", mysql, high, "Removes the table and every row in it."},
      {"DROP FUNCTION f", postgresql, high, "Removes a database object."},
      {"DROP", postgresql, high, "Removes a database object."},
      {"DROP INDEX i", sqlite, high, "Removes the index; queries that use it may slow down."},
      {"DROP TRIGGER g", sqlite, high, "Removes the trigger, so later writes stop running it."},
      {"DROP DATABASE d", sqlserver, high, "Removes the database and everything in it."},
      {"DROP USER u", mysql, high, "Removes a user or role."},
      {"DROP ROLE r CASCADE", postgresql, high,
       "Removes a user or role. CASCADE also removes everything that depends on it."},
      {"TRUNCATE t", postgresql, high, "Deletes every row in the table."},
      {"TRUNCATE t CASCADE", postgresql, high,
       "Deletes every row in the table. CASCADE also empties the tables that reference it."},
      {"TRUNCATE TABLE t CASCADE", mysql, high, "Deletes every row in the table."},
      {"GRANT SELECT ON t TO r", sqlite, high, "Changes who can read or change data."},
      {"REVOKE ALL ON t FROM r", postgresql, high, "Changes who can read or change data."},
      {"RENAME TABLE a TO b", mysql, high, "Renames a table; queries that use the old name stop working."},
      {"COMMENT ON TABLE t IS 'x'", postgresql, mutation, "Changes an object's comment."},
      {"COMMENT ON TABLE t IS 'x'", sqlserver, std::nullopt, ""},
      {"ALTER TABLE t ALTER COLUMN c DROP DEFAULT", postgresql, high,
       "Removes part of the table, such as a column and the data in it."},
      {"ALTER TABLE t RENAME COLUMN a TO b", postgresql, high,
       "Renames part of the table; queries that use the old name stop working."},
      {"ALTER TABLE t MODIFY c INT", mysql, high,
       "Changes a column's definition, which can rewrite the table and fail on existing rows."},
      {"ALTER TABLE t ADD COLUMN c int", postgresql, high, "Changes the table's structure and locks it while it runs."},
      {"ALTER FOREIGN TABLE t ADD COLUMN c int", postgresql, high,
       "Changes the table's structure and locks it while it runs."},
      {"ALTER ROLE r WITH LOGIN", postgresql, high, "Changes a user's or role's access."},
      {"ALTER SYSTEM SET work_mem = '1MB'", postgresql, high, "Changes the server's configuration."},
      {"ALTER MATERIALIZED VIEW v RENAME TO w", postgresql, high, "Changes an existing view."},
      {"ALTER PROCEDURE p", sqlserver, high, "Changes an existing procedure."},
      {"ALTER EXTENSION e UPDATE", postgresql, high, "Changes an existing database object."},
      {"ALTER", postgresql, high, "Changes an existing database object."},
      {"CREATE UNIQUE INDEX CONCURRENTLY i ON t (a)", postgresql, mutation, new_object},
      {"CREATE INDEX i ON t (a)", postgresql, high,
       "Blocks writes to the table until the index is built. CREATE INDEX CONCURRENTLY does not."},
      {"CREATE INDEX i ON t (a)", mysql, mutation, new_object},
      {"CREATE INDEX i ON t (a)", sqlite, mutation, new_object},
      {"CREATE INDEX i ON t (a)", sqlserver, high,
       "Blocks writes to the table until the index is built. WITH (ONLINE = ON) does not, on editions that support "
       "it."},
      {"CREATE INDEX i ON t (a) WITH (ONLINE = ON)", sqlserver, mutation, new_object},
      {"CREATE NONCLUSTERED INDEX i ON t (a) WITH (ONLINE = ON)", sqlserver, mutation, new_object},
      {"CREATE CLUSTERED INDEX i ON t (a)", sqlserver, high,
       "Blocks writes to the table until the index is built. WITH (ONLINE = ON) does not, on editions that support "
       "it."},
      {"CREATE CLUSTERED INDEX i ON t (a)", postgresql, high, unproven},
      {"CREATE TEMP TABLE t (a int) ON COMMIT DROP", postgresql, mutation, new_object},
      {"CREATE TABLE c (p int REFERENCES p ON DELETE CASCADE ON UPDATE SET NULL)", postgresql, mutation, new_object},
      {"CREATE TABLE t PARTITION OF p FOR VALUES IN (1)", postgresql, high,
       "Attaches the new table to an existing one, so queries on that table change."},
      {"CREATE TABLE t () INHERITS (p)", postgresql, high,
       "Attaches the new table to an existing one, so queries on that table change."},
      {"CREATE TABLE t () INHERITS (p)", mysql, mutation, new_object},
      {"CREATE TABLE t AS SELECT * FROM u FOR UPDATE", postgresql, high, unproven},
      {"CREATE TABLE INSERT (a int)", postgresql, high, unproven},
      {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1 $$ LANGUAGE sql", postgresql, high, unproven},
      {"CREATE OR REPLACE FUNCTION f()", postgresql, high,
       "OR REPLACE overwrites the existing definition, and everything that uses it sees the new one."},
      {"CREATE OR ALTER PROCEDURE p AS SELECT 1", sqlserver, high,
       "OR ALTER overwrites the existing definition, and everything that uses it sees the new one."},
      {"CREATE PROCEDURE p AS SELECT 1", sqlserver, mutation, new_object},
      {"CREATE PROC p AS SELECT 1", postgresql, high, unproven},
      {"CREATE TRIGGER g AFTER INSERT ON t", sqlite, high,
       "Runs automatically on later changes, so it changes what those writes do."},
      {"CREATE USER u", mysql, high, "Changes who can read or change data."},
      {"CREATE POLICY p ON t", postgresql, high, "Changes which rows each role can see or change."},
      {"CREATE VIEW v AS SELECT 1", postgresql, mutation, new_object},
      {"CREATE MATERIALIZED VIEW v AS SELECT 1", postgresql, mutation, new_object},
      {"CREATE SCHEMA s", postgresql, mutation, new_object},
      {"CREATE EXTENSION e", postgresql, high, unproven},
      {"CREATE TEMPORARY", postgresql, high, unproven},
      {"INSERT INTO t VALUES (1)", postgresql, std::nullopt, ""},
      {"SELECT 1", postgresql, std::nullopt, ""},
      {"", postgresql, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto answer = classify_definition(statement_words(c.statement), c.dialect);
    SCOPED_TRACE(c.statement + " / dialect " + std::to_string(static_cast<int>(c.dialect)));
    ASSERT_EQ(answer.has_value(), c.level.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->level, *c.level);
    EXPECT_EQ(answer->reason, c.reason);
  }
}

TEST(SqlRiskDefinition, AttachesToTable) {
  EXPECT_TRUE(attaches_to_table({"TABLE", "T", "PARTITION", "OF", "P"}));
  EXPECT_FALSE(attaches_to_table({"TABLE", "T", "PARTITION", "BY", "RANGE", "OF"}));
  EXPECT_TRUE(attaches_to_table({"INHERITS"}));
  EXPECT_FALSE(attaches_to_table({}));
}

}  // namespace
}  // namespace orvane::sql_risk
