// CatalogBuilder and the name-derived object ids.
#include <chrono>

#include "core/engine_catalog/mod.hpp"

namespace orvane::engine_catalog {
namespace {

using contracts::PostgresCatalogObjectKind;
using Kind = PostgresCatalogObjectKind;

std::string_view namespace_word(Kind kind) {
  switch (kind) {
    case Kind::table:
    case Kind::partitioned_table:
    case Kind::view:
    case Kind::materialized_view:
    case Kind::sequence:
      return "relation";
    case Kind::primary_key:
    case Kind::unique_constraint:
    case Kind::foreign_key:
    case Kind::check_constraint:
    case Kind::exclusion_constraint:
      return "constraint";
    case Kind::index:
      return "index";
    case Kind::function:
    case Kind::procedure:
      return "routine";
    case Kind::trigger:
      return "trigger";
    default:
      return "other";
  }
}

constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kPrime = 0x100000001b3ULL;

void mix(std::uint64_t& hash, std::string_view text) {
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= kPrime;
  }
  // The zero byte after each part: xor with 0 leaves the hash as it is.
  hash *= kPrime;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

std::int64_t object_id(PostgresCatalogObjectKind kind, std::string_view schema, std::string_view parent,
                       std::string_view name) {
  std::uint64_t hash = kOffsetBasis;
  mix(hash, namespace_word(kind));
  mix(hash, schema);
  mix(hash, parent);
  mix(hash, name);
  const std::uint64_t id = hash & 0xFFFFFFFFFFFFFULL;
  return id == 0 ? 1 : static_cast<std::int64_t>(id);
}

CatalogBuilder::CatalogBuilder(std::string profile_id, std::string session_generation)
    : profile_id_(std::move(profile_id)), session_generation_(std::move(session_generation)) {}

contracts::PostgresCatalogObjectRef CatalogBuilder::add(const CatalogEntry& entry) {
  const std::string_view parent_name = entry.parent ? entry.parent->second : std::string_view();
  contracts::PostgresCatalogObjectRef reference{profile_id_, session_generation_,
                                                object_id(entry.kind, entry.schema, parent_name, entry.name), 0,
                                                entry.kind};
  contracts::PostgresCatalogIdentity identity;
  identity.reference = reference;
  identity.family = entry.family;
  identity.name = std::string(entry.name);
  if (entry.parent) {
    identity.parent = *entry.parent->first;
    identity.qualified_name.reserve(entry.schema.size() + parent_name.size() + entry.name.size() + 2);
    identity.qualified_name.append(entry.schema).append(".").append(parent_name).append(".").append(entry.name);
    identity.descriptor = std::string(parent_name);
  } else {
    identity.qualified_name.append(entry.schema).append(".").append(entry.name);
  }
  identity.schema_name = std::string(entry.schema);
  identity.subtype = owned(entry.subtype);
  if (entry.comment && !entry.comment->empty()) identity.comment = std::string(*entry.comment);
  objects_.push_back(std::move(identity));
  return reference;
}

void CatalogBuilder::add_column(const contracts::PostgresCatalogObjectRef& table, std::string_view table_name,
                                std::string_view schema, std::string_view column, std::int32_t sub_id,
                                std::string_view data_type) {
  contracts::PostgresCatalogIdentity identity;
  identity.reference = {table.profile_id, table.session_generation, table.object_id, sub_id, Kind::column};
  identity.family = contracts::PostgresCatalogFamily::columns;
  identity.parent = table;
  identity.schema_name = std::string(schema);
  identity.name = std::string(column);
  identity.qualified_name.append(schema).append(".").append(table_name).append(".").append(column);
  identity.subtype = std::string(data_type);
  identity.descriptor = std::string(table_name);
  objects_.push_back(std::move(identity));
}

contracts::PostgresCatalogObjectRef CatalogBuilder::add_database_level(Kind kind, contracts::PostgresCatalogFamily family,
                                                                       std::string_view name,
                                                                       std::optional<std::string_view> subtype,
                                                                       std::optional<std::string_view> descriptor) {
  contracts::PostgresCatalogObjectRef reference{profile_id_, session_generation_, object_id(kind, {}, {}, name), 0,
                                                kind};
  contracts::PostgresCatalogIdentity identity;
  identity.reference = reference;
  identity.family = family;
  identity.name = std::string(name);
  identity.qualified_name = std::string(name);
  identity.subtype = owned(subtype);
  identity.descriptor = owned(descriptor);
  objects_.push_back(std::move(identity));
  return reference;
}

void CatalogBuilder::describe(const contracts::PostgresCatalogObjectRef& reference, std::string_view text) {
  for (auto& object : objects_) {
    if (object.reference == reference) {
      object.descriptor = std::string(text);
      return;
    }
  }
}

void CatalogBuilder::unavailable(std::string_view schema, contracts::PostgresCatalogFamily family,
                                 std::string_view message) {
  unavailable_.push_back({std::string(schema), family, std::string(message)});
}

contracts::PostgresCatalogIndexSnapshot CatalogBuilder::snapshot(std::uint64_t index_generation) && {
  contracts::PostgresCatalogIndexSnapshot snapshot;
  snapshot.profile_id = std::move(profile_id_);
  snapshot.session_generation = std::move(session_generation_);
  snapshot.index_generation = index_generation;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  snapshot.loaded_at =
      contracts::postgres_catalog_loaded_at(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
  snapshot.objects = std::move(objects_);
  snapshot.completeness.complete = true;
  snapshot.completeness.unavailable = std::move(unavailable_);
  return snapshot;
}

}  // namespace orvane::engine_catalog
