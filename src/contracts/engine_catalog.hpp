// The table structure of an engine other than PostgreSQL, as the engine
// catalog reads it for the table insight page: columns with their facets,
// indexes, constraints, triggers, storage properties and a row estimate.
// Handed over in memory, never written as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::contracts {

struct EngineProperty {
  std::string label;
  std::string value;

  static EngineProperty new_(std::string label, std::string value) { return {std::move(label), std::move(value)}; }
  friend bool operator==(const EngineProperty&, const EngineProperty&) = default;
};

struct EngineColumn {
  std::string name;
  std::string data_type;  // as declared, possibly empty
  std::optional<std::string> default_value;
  std::optional<std::string> comment;    // not filled by SQLite
  std::optional<std::string> collation;  // not filled by SQLite
  bool nullable = true;
  bool rowid_alias = false;
  bool generated = false;

  friend bool operator==(const EngineColumn&, const EngineColumn&) = default;
};

struct EngineIndex {
  std::optional<std::int64_t> size_bytes;  // not filled by SQLite
  std::string name;
  std::string method;  // "btree" on SQLite
  std::vector<std::string> columns;
  std::optional<std::string> predicate;   // of a partial index
  std::optional<std::string> definition;  // absent for automatic indexes
  bool unique = false;
  bool primary = false;
  bool constraint_backed = false;  // created by a constraint, not CREATE INDEX
  bool valid = true;

  friend bool operator==(const EngineIndex&, const EngineIndex&) = default;
};

struct EngineForeignKeyTarget {
  std::string schema;
  std::string table;
  std::vector<std::string> columns;
  std::string on_update;
  std::string on_delete;

  friend bool operator==(const EngineForeignKeyTarget&, const EngineForeignKeyTarget&) = default;
};

enum class EngineConstraintKind { primary_key = 0, unique = 1, foreign_key = 2, check = 3 };

struct EngineConstraint {
  std::string name;
  std::vector<std::string> columns;
  std::optional<EngineForeignKeyTarget> foreign_key;
  std::optional<std::string> expression;  // CHECK only
  bool enforced = true;
  EngineConstraintKind kind = EngineConstraintKind::primary_key;

  friend bool operator==(const EngineConstraint&, const EngineConstraint&) = default;
};

struct EngineTrigger {
  std::string name;
  std::string timing;  // "BEFORE", "AFTER" or "INSTEAD OF"
  std::string event;   // "INSERT", "UPDATE", "DELETE" or empty
  std::optional<std::string> definition;

  friend bool operator==(const EngineTrigger&, const EngineTrigger&) = default;
};

struct EngineTableStructure {
  std::optional<std::int64_t> row_estimate;
  // The caller's identity of the request, copied unchanged.
  std::string caller_first;
  std::string caller_second;
  std::string schema;
  std::string table;
  std::vector<EngineProperty> properties;
  std::vector<EngineColumn> columns;
  std::vector<EngineIndex> indexes;
  std::vector<EngineConstraint> constraints;
  std::vector<EngineTrigger> triggers;
  std::vector<std::string> partitions;  // not filled by SQLite
  std::optional<std::string> definition;
  std::optional<std::string> comment;  // not filled by SQLite
  bool is_view = false;
};

// One CHECK constraint as the table insight lists it.
struct PostgresInsightCheck {
  std::string name;
  std::vector<std::string> columns;
  std::string definition;

  friend bool operator==(const PostgresInsightCheck&, const PostgresInsightCheck&) = default;
};

}  // namespace orvane::contracts
