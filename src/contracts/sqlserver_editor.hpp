// The replies of the SQL Server editor's catalog commands: the names an
// editor can complete in one database (relations with their columns, and
// synonyms) and the databases it may switch to. Written only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contracts/completion.hpp"
#include "core/json/codec.hpp"

namespace orvane::contracts {

struct SqlServerSynonym {
  std::string schema_name;
  std::string name;

  friend bool operator==(const SqlServerSynonym&, const SqlServerSynonym&) = default;
};
ORVANE_RECORD(SqlServerSynonym, schema_name, name)

struct SqlServerEditorCompletion {
  std::string profile_id;
  std::string session_generation;  // the catalog session that answered
  // DB_NAME() when the batch started: the database the lists come from.
  std::optional<std::string> database;
  // Tables and views with at least one visible column; every enum list empty.
  std::vector<PostgresCompletionRelation> relations;
  std::vector<SqlServerSynonym> synonyms;  // in the server's order
};
ORVANE_RECORD(SqlServerEditorCompletion, profile_id, session_generation, database, relations, synonyms)

struct SqlServerEditorDatabases {
  std::string profile_id;
  // Accessible online user databases by name, the current one first when it
  // is not among them.
  std::vector<std::string> databases;
  std::optional<std::string> current;
  bool can_switch = true;  // false only on Azure SQL Database (edition 5)
};
ORVANE_RECORD(SqlServerEditorDatabases, profile_id, databases, current, can_switch)

}  // namespace orvane::contracts
