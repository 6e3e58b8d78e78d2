// The engine catalog: the one-pass catalog snapshots of MySQL/MariaDB, SQLite
// and SQL Server, built through CatalogBuilder, and the name-derived object
// ids that the object pages of those engines share with the object search.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/postgres_catalog_identity.hpp"

namespace orvane::engine_catalog {

// The stable id of an object of an engine other than PostgreSQL, from its
// names alone: FNV-1a 64 over the kind's namespace word ("relation",
// "constraint", "index", "routine", "trigger" or "other"), the schema, the
// parent name (empty without a parent) and the name, each followed by a zero
// byte, kept to its low 52 bits so the window reads it exactly; never 0.
// The object pages of those engines compute their ids with it too.
std::int64_t object_id(contracts::PostgresCatalogObjectKind kind, std::string_view schema, std::string_view parent,
                       std::string_view name);

// The time limit of a MySQL/MariaDB or SQL Server catalog read: 15 s times
// the timeout multiplier, 0 counting as 1 and anything above 4 as 4.
std::chrono::seconds catalog_time_limit(std::uint32_t multiplier);
// The index generation of a one-pass snapshot: whole milliseconds since the
// Unix epoch at `now`, 0 before the epoch, saturating.
std::uint64_t index_generation_at(std::chrono::system_clock::time_point now);

// What a reader hands to CatalogBuilder::add; the texts are borrowed.
struct CatalogEntry {
  std::optional<std::string_view> subtype;
  std::optional<std::string_view> comment;  // empty counts as absent
  std::string_view schema;
  std::string_view name;
  // The parent's reference and name (a table, for its columns, indexes,
  // constraints, triggers and sequences).
  std::optional<std::pair<const contracts::PostgresCatalogObjectRef*, std::string_view>> parent;
  contracts::PostgresCatalogFamily family = contracts::PostgresCatalogFamily::tables;
  contracts::PostgresCatalogObjectKind kind = contracts::PostgresCatalogObjectKind::table;
};

// Collects the objects of one catalog read, in order of addition, and the
// parts that could not be read; single-threaded, consumed by snapshot().
class CatalogBuilder {
 public:
  CatalogBuilder(std::string profile_id, std::string session_generation);

  // Appends the object and answers its reference (sub id 0), which the
  // reader keeps as the parent of the object's children.
  contracts::PostgresCatalogObjectRef add(const CatalogEntry& entry);
  // A column: its table's object id with the 1-based ordinal as sub id; the
  // data type is kept as the subtype even when empty.
  void add_column(const contracts::PostgresCatalogObjectRef& table, std::string_view table_name,
                  std::string_view schema, std::string_view column, std::int32_t sub_id, std::string_view data_type);
  // An object above the schema level (a SQL Server database): no schema, no
  // parent, the bare name as qualified name.
  contracts::PostgresCatalogObjectRef add_database_level(contracts::PostgresCatalogObjectKind kind,
                                                         contracts::PostgresCatalogFamily family,
                                                         std::string_view name,
                                                         std::optional<std::string_view> subtype,
                                                         std::optional<std::string_view> descriptor);
  // Sets the descriptor of the first object with exactly this reference;
  // nothing when none has it.
  void describe(const contracts::PostgresCatalogObjectRef& reference, std::string_view text);
  // Records a part of the catalog that could not be read.
  void unavailable(std::string_view schema, contracts::PostgresCatalogFamily family, std::string_view message);

  // Always complete; what could not be read is said by `unavailable` only.
  contracts::PostgresCatalogIndexSnapshot snapshot(std::uint64_t index_generation) &&;

  const std::vector<contracts::PostgresCatalogIdentity>& objects() const { return objects_; }

 private:
  std::string profile_id_;
  std::string session_generation_;
  std::vector<contracts::PostgresCatalogIdentity> objects_;
  std::vector<contracts::PostgresCatalogUnavailableSlice> unavailable_;
};

// One CHECK clause of a CREATE TABLE text: its constraint name when it was
// written as CONSTRAINT name CHECK (...), and the expression between the
// parentheses, trimmed.
struct CheckClause {
  std::optional<std::string> name;
  std::string expression;

  friend bool operator==(const CheckClause&, const CheckClause&) = default;
};

// The CHECK clauses of a SQLite CREATE TABLE text in text order. One linear
// scan: string literals, quoted identifiers and comments are passed over, a
// quoted "check" opens nothing, parentheses nest inside a clause. Never
// fails; no clause gives an empty list.
std::vector<CheckClause> check_clauses(std::string_view sql);

}  // namespace orvane::engine_catalog
