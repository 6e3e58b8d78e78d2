// Building the schema diagram graph from an engine read's raw lists (see
// model.hpp).
#include "core/schema_diagram/model.hpp"

#include <algorithm>
#include <unordered_map>

namespace orvane::schema_diagram {

std::string_view to_text(DiagramTableKind kind) {
  switch (kind) {
    case DiagramTableKind::table: return "table";
    case DiagramTableKind::partitioned_table: return "partitionedTable";
    case DiagramTableKind::foreign_table: return "foreignTable";
    case DiagramTableKind::view: return "view";
    case DiagramTableKind::materialized_view: return "materializedView";
  }
  return "table";
}

std::string_view to_text(DiagramConstraintKind kind) {
  switch (kind) {
    case DiagramConstraintKind::primary: return "primary";
    case DiagramConstraintKind::unique: return "unique";
    case DiagramConstraintKind::foreign: return "foreign";
  }
  return "primary";
}

std::string_view to_text(DiagramForeignKeyMatch match) {
  switch (match) {
    case DiagramForeignKeyMatch::simple: return "simple";
    case DiagramForeignKeyMatch::full: return "full";
    case DiagramForeignKeyMatch::partial: return "partial";
  }
  return "simple";
}

std::string_view to_text(DiagramForeignKeyAction action) {
  switch (action) {
    case DiagramForeignKeyAction::no_action: return "noAction";
    case DiagramForeignKeyAction::restrict: return "restrict";
    case DiagramForeignKeyAction::cascade: return "cascade";
    case DiagramForeignKeyAction::set_null: return "setNull";
    case DiagramForeignKeyAction::set_default: return "setDefault";
  }
  return "noAction";
}

std::string_view to_text(DiagramColumnIdentity identity) {
  return identity == DiagramColumnIdentity::always ? "always" : "byDefault";
}

CommandError diagram_metadata_failed() {
  return {CommandErrorCode::diagram_metadata_failed, "Orvane could not load ER diagram metadata from the database."};
}

Result<DiagramGraph> build_diagram_graph(const DiagramContext& context, std::string schema_name,
                                         std::vector<RawTable> tables,
                                         std::vector<std::pair<std::int64_t, RawColumn>> columns,
                                         std::vector<RawKeyConstraint> keys, std::vector<RawForeignKey> foreign_keys,
                                         std::vector<RawIndex> indexes) {
  DiagramGraph graph;
  graph.context = {{"workspaceId", context.workspace_id},
                   {"profileId", context.profile_id},
                   {"databaseName", context.database_name},
                   {"sessionGeneration", context.session_generation}};
  graph.schema_name = std::move(schema_name);
  std::unordered_map<std::int64_t, std::size_t> position_of;
  for (auto& table : tables) {
    position_of.emplace(table.id, graph.tables.size());
    DiagramTable entry;
    entry.table = std::move(table);
    graph.tables.push_back(std::move(entry));
  }
  for (const auto& key : foreign_keys) {
    if (!position_of.contains(key.source_table_id)) return fail(diagram_metadata_failed());
  }
  for (auto& [table_id, column] : columns) {
    auto found = position_of.find(table_id);
    if (found == position_of.end()) continue;
    graph.tables[found->second].table.columns.push_back(std::move(column));
  }
  for (auto& entry : graph.tables) {
    std::stable_sort(entry.table.columns.begin(), entry.table.columns.end(),
                     [](const RawColumn& a, const RawColumn& b) { return a.ordinal_position < b.ordinal_position; });
  }
  for (auto& key : keys) {
    auto found = position_of.find(key.table_id);
    if (found != position_of.end()) graph.tables[found->second].keys.push_back(std::move(key));
  }
  for (auto& index : indexes) {
    auto found = position_of.find(index.table_id);
    if (found != position_of.end()) graph.tables[found->second].indexes.push_back({std::move(index), std::nullopt});
  }
  graph.foreign_keys = std::move(foreign_keys);
  return graph;
}

RelationshipsStep relationships_step(const std::vector<RawTable>& tables,
                                     const std::vector<RawForeignKey>& foreign_keys) {
  std::unordered_map<std::int64_t, std::uint32_t> position_of;
  for (std::size_t index = 0; index < tables.size(); ++index) {
    position_of.emplace(tables[index].id, static_cast<std::uint32_t>(index));
  }
  RelationshipsStep step;
  for (const auto& key : foreign_keys) {
    auto source = position_of.find(key.source_table_id);
    auto target = position_of.find(key.target_table_id);
    if (source == position_of.end() || target == position_of.end()) continue;
    step.pairs.emplace_back(source->second, target->second);
  }
  return step;
}

}  // namespace orvane::schema_diagram
