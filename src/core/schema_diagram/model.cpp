// The schema diagram's graph builder (see model.hpp).
#include "core/schema_diagram/model.hpp"

#include <algorithm>
#include <unordered_map>

namespace orvane::schema_diagram {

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

  std::unordered_map<std::int64_t, std::size_t> by_id;
  for (auto& raw : tables) {
    if (!by_id.emplace(raw.id, graph.tables.size()).second) return fail(diagram_metadata_failed());
    DiagramTable table;
    table.id = raw.id;
    table.schema_name = std::move(raw.schema_name);
    table.name = std::move(raw.name);
    table.kind = raw.kind;
    table.estimated_rows = raw.estimated_rows;
    table.comment = std::move(raw.comment);
    table.partitioning = std::move(raw.partitioning);
    table.boundary = raw.boundary;
    graph.tables.push_back(std::move(table));
  }
  auto table_of = [&](std::int64_t id) -> DiagramTable* {
    const auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : &graph.tables[found->second];
  };

  for (auto& [table_id, raw] : columns) {
    DiagramTable* table = table_of(table_id);
    if (table == nullptr) return fail(diagram_metadata_failed());
    table->columns.push_back(DiagramColumn{std::move(raw.name), std::move(raw.database_type),
                                           std::move(raw.default_expression), std::move(raw.comment),
                                           raw.ordinal_position, raw.nullable, raw.generated, raw.identity});
  }
  for (auto& table : graph.tables) {
    std::stable_sort(table.columns.begin(), table.columns.end(),
                     [](const DiagramColumn& a, const DiagramColumn& b) { return a.ordinal_position < b.ordinal_position; });
  }
  auto column_name = [](const DiagramTable& table, std::int16_t position) -> const std::string* {
    for (const auto& column : table.columns) {
      if (column.ordinal_position == position) return &column.name;
    }
    return nullptr;
  };

  for (auto& key : keys) {
    DiagramTable* table = table_of(key.table_id);
    if (table == nullptr) return fail(diagram_metadata_failed());
    DiagramKeyConstraint constraint{std::move(key.name), key.kind, {}};
    for (const auto position : key.column_positions) {
      const std::string* name = column_name(*table, position);
      if (name == nullptr) return fail(diagram_metadata_failed());
      constraint.columns.push_back(*name);
    }
    table->constraints.push_back(std::move(constraint));
  }

  for (auto& raw : foreign_keys) {
    const DiagramTable* source = table_of(raw.source_table_id);
    const DiagramTable* target = table_of(raw.target_table_id);
    if (source == nullptr || target == nullptr || raw.source_columns.size() != raw.target_columns.size()) {
      return fail(diagram_metadata_failed());
    }
    DiagramForeignKey key;
    key.constraint_name = std::move(raw.constraint_name);
    key.source_table_id = raw.source_table_id;
    key.target_table_id = raw.target_table_id;
    for (std::size_t at = 0; at < raw.source_columns.size(); ++at) {
      const std::string* from = column_name(*source, raw.source_columns[at]);
      const std::string* to = column_name(*target, raw.target_columns[at]);
      if (from == nullptr || to == nullptr) return fail(diagram_metadata_failed());
      key.source_columns.push_back(*from);
      key.target_columns.push_back(*to);
    }
    key.deferrable = raw.deferrable;
    key.initially_deferred = raw.initially_deferred;
    key.validated = raw.validated;
    key.match_type = raw.match_type;
    key.on_update = raw.on_update;
    key.on_delete = raw.on_delete;
    graph.foreign_keys.push_back(std::move(key));
  }

  for (auto& raw : indexes) {
    DiagramTable* table = table_of(raw.table_id);
    if (table == nullptr) return fail(diagram_metadata_failed());
    DiagramIndex index;
    index.name = std::move(raw.name);
    index.method = std::move(raw.method);
    for (const auto position : raw.column_positions) {
      if (position == 0) {
        index.columns.push_back(std::nullopt);
        continue;
      }
      const std::string* name = column_name(*table, position);
      if (name == nullptr) return fail(diagram_metadata_failed());
      index.columns.push_back(*name);
    }
    index.unique = raw.unique;
    index.primary = raw.primary;
    index.partial = raw.partial;
    index.constraint_backed = raw.constraint_backed;
    table->indexes.push_back(std::move(index));
  }
  return graph;
}

DiagramStepRelationships relationships_step(const std::vector<RawTable>& tables,
                                            const std::vector<RawForeignKey>& foreign_keys) {
  std::unordered_map<std::int64_t, std::uint32_t> position;
  for (std::size_t at = 0; at < tables.size(); ++at) position.emplace(tables[at].id, static_cast<std::uint32_t>(at));
  DiagramStepRelationships step;
  for (const auto& key : foreign_keys) {
    const auto source = position.find(key.source_table_id);
    const auto target = position.find(key.target_table_id);
    if (source == position.end() || target == position.end()) continue;
    step.pairs.emplace_back(source->second, target->second);
  }
  return step;
}

}  // namespace orvane::schema_diagram
