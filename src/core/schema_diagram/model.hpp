// The engine-neutral schema diagram: the raw lists an engine's diagram read
// gathers (tables, columns, key constraints, foreign keys, indexes) and the
// graph built from them, which the diagram, typed-model generation,
// snapshots and agent tools consume.
//
// LEAST FORM: only what the engine reads need is here: the raw records,
// build_diagram_graph (columns attached and ordered, keys, indexes and
// foreign keys placed on their tables) and relationships_step. The graph's
// layout facts and its JSON form come with the diagram feature itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/command_error.hpp"
#include "core/result.hpp"

namespace orvane::schema_diagram {

enum class DiagramTableKind : std::uint8_t { table, partitioned_table, foreign_table, view, materialized_view };
enum class DiagramConstraintKind : std::uint8_t { primary, unique, foreign };
enum class DiagramForeignKeyMatch : std::uint8_t { simple, full, partial };
enum class DiagramForeignKeyAction : std::uint8_t { no_action, restrict, cascade, set_null, set_default };
enum class DiagramColumnIdentity : std::uint8_t { always, by_default };

// "table", "partitionedTable", ...; "primary", ...; "simple", ...;
// "noAction", ...; "always", "byDefault".
std::string_view to_text(DiagramTableKind kind);
std::string_view to_text(DiagramConstraintKind kind);
std::string_view to_text(DiagramForeignKeyMatch match);
std::string_view to_text(DiagramForeignKeyAction action);
std::string_view to_text(DiagramColumnIdentity identity);

struct RawColumn {
  std::string name;
  std::string database_type;
  std::optional<std::string> default_expression;
  std::optional<std::string> comment;
  std::int16_t ordinal_position = 0;  // 1-based
  bool nullable = true;
  bool generated = false;
  std::optional<DiagramColumnIdentity> identity;

  friend bool operator==(const RawColumn&, const RawColumn&) = default;
};

struct RawTable {
  std::int64_t id = 0;  // unique within one read
  std::string schema_name;
  std::string name;
  DiagramTableKind kind = DiagramTableKind::table;
  std::optional<std::int64_t> estimated_rows;
  std::optional<std::string> comment;
  std::vector<RawColumn> columns;         // left empty by the loaders
  std::optional<std::string> partitioning;  // none for MySQL and SQLite
  bool boundary = false;                  // false for tables of the read schema

  friend bool operator==(const RawTable&, const RawTable&) = default;
};

struct RawKeyConstraint {
  std::string name;
  std::vector<std::int16_t> column_positions;  // ordinal positions in key order
  std::int64_t table_id = 0;
  DiagramConstraintKind kind = DiagramConstraintKind::primary;  // primary or unique

  friend bool operator==(const RawKeyConstraint&, const RawKeyConstraint&) = default;
};

struct RawForeignKey {
  std::string constraint_name;
  // Parallel lists of ordinal positions.
  std::vector<std::int16_t> source_columns;
  std::vector<std::int16_t> target_columns;
  std::int64_t source_table_id = 0;
  std::int64_t target_table_id = 0;
  bool deferrable = false;
  bool initially_deferred = false;
  bool validated = true;
  DiagramForeignKeyMatch match_type = DiagramForeignKeyMatch::simple;
  DiagramForeignKeyAction on_update = DiagramForeignKeyAction::no_action;
  DiagramForeignKeyAction on_delete = DiagramForeignKeyAction::no_action;

  friend bool operator==(const RawForeignKey&, const RawForeignKey&) = default;
};

struct RawIndex {
  std::string name;
  std::string method;
  std::vector<std::int16_t> column_positions;  // 0: a member that is no table column
  std::int64_t table_id = 0;
  bool unique = false;
  bool primary = false;
  bool partial = false;
  bool constraint_backed = false;

  friend bool operator==(const RawIndex&, const RawIndex&) = default;
};

struct DiagramIndex {
  RawIndex index;
  std::optional<std::string> definition;

  friend bool operator==(const DiagramIndex&, const DiagramIndex&) = default;
};

struct DiagramTable {
  RawTable table;  // with its columns, ordered by ordinal position
  std::vector<RawKeyConstraint> keys;
  std::vector<DiagramIndex> indexes;
  std::optional<std::string> definition;

  friend bool operator==(const DiagramTable&, const DiagramTable&) = default;
};

struct DiagramGraph {
  // "workspaceId", "profileId", "databaseName", "sessionGeneration"
  std::map<std::string, std::string> context;
  std::string schema_name;
  std::vector<DiagramTable> tables;  // in the order of the raw table list
  std::vector<RawForeignKey> foreign_keys;

  friend bool operator==(const DiagramGraph&, const DiagramGraph&) = default;
};

// What a diagram load asks for.
struct DiagramContext {
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string session_generation;
};

// Builds the graph; diagram_metadata_failed when a foreign key's source
// table is not among the tables.
Result<DiagramGraph> build_diagram_graph(const DiagramContext& context, std::string schema_name,
                                         std::vector<RawTable> tables,
                                         std::vector<std::pair<std::int64_t, RawColumn>> columns,
                                         std::vector<RawKeyConstraint> keys, std::vector<RawForeignKey> foreign_keys,
                                         std::vector<RawIndex> indexes);

// One progress step of a diagram load.
struct DiagramLoadTable {
  std::string schema_name;
  std::string table_name;
  friend bool operator==(const DiagramLoadTable&, const DiagramLoadTable&) = default;
};
struct ConnectedStep {
  std::uint64_t round_trip_ms = 0;
};
struct TablesStep {
  std::vector<DiagramLoadTable> tables;
};
struct ColumnsStep {
  std::uint32_t count = 0;
};
struct RelationshipsStep {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};
using DiagramLoadStep = std::variant<ConnectedStep, TablesStep, ColumnsStep, RelationshipsStep>;

// For each foreign key whose two tables are in the list: their 0-based
// positions in it, in foreign-key order.
RelationshipsStep relationships_step(const std::vector<RawTable>& tables, const std::vector<RawForeignKey>& foreign_keys);

CommandError diagram_metadata_failed();

}  // namespace orvane::schema_diagram
