// The engine-neutral schema diagram: the raw lists an engine's reader
// gathers from its catalog, the progress steps of a load, and the graph
// built from the lists (tables with their columns, keys, foreign keys and
// indexes). Readers refer to tables by the ids they gave them and to
// columns by ordinal position; the builder resolves both.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
  std::vector<RawColumn> columns;  // left empty by the readers
  std::optional<std::string> partitioning;
  bool boundary = false;

  friend bool operator==(const RawTable&, const RawTable&) = default;
};

struct RawKeyConstraint {
  std::string name;
  std::vector<std::int16_t> column_positions;  // in key order
  std::int64_t table_id = 0;
  DiagramConstraintKind kind = DiagramConstraintKind::primary;

  friend bool operator==(const RawKeyConstraint&, const RawKeyConstraint&) = default;
};

struct RawForeignKey {
  std::string constraint_name;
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
  std::vector<std::int16_t> column_positions;  // 0: a member that is no column
  std::int64_t table_id = 0;
  bool unique = false;
  bool primary = false;
  bool partial = false;
  bool constraint_backed = false;

  friend bool operator==(const RawIndex&, const RawIndex&) = default;
};

// --- Progress of a load ---------------------------------------------------------
struct DiagramLoadTable {
  std::string schema_name;
  std::string table_name;

  friend bool operator==(const DiagramLoadTable&, const DiagramLoadTable&) = default;
};
struct DiagramStepConnected {
  std::uint64_t round_trip_ms = 0;
  friend bool operator==(const DiagramStepConnected&, const DiagramStepConnected&) = default;
};
struct DiagramStepTables {
  std::vector<DiagramLoadTable> tables;
  friend bool operator==(const DiagramStepTables&, const DiagramStepTables&) = default;
};
struct DiagramStepColumns {
  std::uint32_t count = 0;
  friend bool operator==(const DiagramStepColumns&, const DiagramStepColumns&) = default;
};
struct DiagramStepRelationships {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  friend bool operator==(const DiagramStepRelationships&, const DiagramStepRelationships&) = default;
};
using DiagramLoadStep =
    std::variant<DiagramStepConnected, DiagramStepTables, DiagramStepColumns, DiagramStepRelationships>;

// --- The graph ----------------------------------------------------------------------
struct DiagramColumn {
  std::string name;
  std::string database_type;
  std::optional<std::string> default_expression;
  std::optional<std::string> comment;
  std::int16_t ordinal_position = 0;
  bool nullable = true;
  bool generated = false;
  std::optional<DiagramColumnIdentity> identity;

  friend bool operator==(const DiagramColumn&, const DiagramColumn&) = default;
};

struct DiagramKeyConstraint {
  std::string name;
  DiagramConstraintKind kind = DiagramConstraintKind::primary;
  std::vector<std::string> columns;  // in key order

  friend bool operator==(const DiagramKeyConstraint&, const DiagramKeyConstraint&) = default;
};

struct DiagramIndex {
  std::string name;
  std::string method;
  // Column names; none for a member that is no column.
  std::vector<std::optional<std::string>> columns;
  bool unique = false;
  bool primary = false;
  bool partial = false;
  bool constraint_backed = false;
  std::optional<std::string> definition;

  friend bool operator==(const DiagramIndex&, const DiagramIndex&) = default;
};

struct DiagramTable {
  std::int64_t id = 0;
  std::string schema_name;
  std::string name;
  DiagramTableKind kind = DiagramTableKind::table;
  std::optional<std::int64_t> estimated_rows;
  std::optional<std::string> comment;
  std::optional<std::string> partitioning;
  bool boundary = false;
  std::vector<DiagramColumn> columns;  // by ordinal position
  std::vector<DiagramKeyConstraint> constraints;
  std::vector<DiagramIndex> indexes;
  std::optional<std::string> definition;

  friend bool operator==(const DiagramTable&, const DiagramTable&) = default;
};

struct DiagramForeignKey {
  std::string constraint_name;
  std::int64_t source_table_id = 0;
  std::int64_t target_table_id = 0;
  std::vector<std::string> source_columns;
  std::vector<std::string> target_columns;
  bool deferrable = false;
  bool initially_deferred = false;
  bool validated = true;
  DiagramForeignKeyMatch match_type = DiagramForeignKeyMatch::simple;
  DiagramForeignKeyAction on_update = DiagramForeignKeyAction::no_action;
  DiagramForeignKeyAction on_delete = DiagramForeignKeyAction::no_action;

  friend bool operator==(const DiagramForeignKey&, const DiagramForeignKey&) = default;
};

struct DiagramGraph {
  // "workspaceId", "profileId", "databaseName", "sessionGeneration".
  std::map<std::string, std::string> context;
  std::string schema_name;
  std::vector<DiagramTable> tables;  // in list order
  std::vector<DiagramForeignKey> foreign_keys;

  friend bool operator==(const DiagramGraph&, const DiagramGraph&) = default;
};

struct DiagramContext {
  std::string workspace_id;
  std::string profile_id;
  std::string database_name;
  std::string session_generation;
};

// The graph of the lists: columns attached to their tables by id and ordered
// by position; keys, foreign keys and indexes resolved to column names. A
// foreign key from a table not in the list, or any reference to an unknown
// table or column position, fails with diagram_metadata_failed.
Result<DiagramGraph> build_diagram_graph(const DiagramContext& context, std::string schema_name,
                                         std::vector<RawTable> tables,
                                         std::vector<std::pair<std::int64_t, RawColumn>> columns,
                                         std::vector<RawKeyConstraint> keys, std::vector<RawForeignKey> foreign_keys,
                                         std::vector<RawIndex> indexes);

// The relationships step: for each foreign key whose two tables are both in
// the list, their 0-based positions in it.
DiagramStepRelationships relationships_step(const std::vector<RawTable>& tables,
                                            const std::vector<RawForeignKey>& foreign_keys);

CommandError diagram_metadata_failed();

}  // namespace orvane::schema_diagram
