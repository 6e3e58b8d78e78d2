// SQL names of PostgreSQL types. See postgres_type_name.hpp.
#include "core/sql_statements/postgres_type_name.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace orvane {

namespace {

struct NamedType {
  std::uint32_t oid;
  std::uint32_t array_oid;   // the oid of its array type
  std::string_view catalogue;  // pg_type.typname
  std::string_view sql;
};

// "char" (oid 18) is the one-byte internal type, written quoted.
constexpr std::array<NamedType, 14> kNamedTypes = {{
    {16, 1000, "bool", "boolean"},
    {18, 1002, "char", "\"char\""},
    {20, 1016, "int8", "bigint"},
    {21, 1005, "int2", "smallint"},
    {23, 1007, "int4", "integer"},
    {700, 1021, "float4", "real"},
    {701, 1022, "float8", "double precision"},
    {1042, 1014, "bpchar", "character"},
    {1043, 1015, "varchar", "character varying"},
    {1083, 1183, "time", "time without time zone"},
    {1114, 1115, "timestamp", "timestamp without time zone"},
    {1184, 1185, "timestamptz", "timestamp with time zone"},
    {1266, 1270, "timetz", "time with time zone"},
    {1562, 1563, "varbit", "bit varying"},
}};

// The built-in types that the client may know by oid alone.
constexpr std::uint32_t kFirstNormalObjectId = 16384;

std::string name_of(std::uint32_t oid, std::string_view name, bool builtin, int depth) {
  for (const NamedType& named : kNamedTypes) {
    if (oid == named.oid) return std::string(named.sql);
    if (oid == named.array_oid) return std::string(named.sql) + "[]";
  }
  if (name.starts_with('_') && name.size() > 1 && depth < 4) {
    const std::string_view element = name.substr(1);
    if (builtin)
      for (const NamedType& named : kNamedTypes)
        if (element == named.catalogue) return std::string(named.sql) + "[]";
    return name_of(0, element, builtin, depth + 1) + "[]";
  }
  return std::string(name);
}

}  // namespace

std::string postgres_type_name(const connections::PostgresType& type) {
  const bool builtin = type.schema == "pg_catalog" || (type.schema.empty() && type.oid < kFirstNormalObjectId);
  return name_of(type.oid, type.name, builtin, 0);
}

}  // namespace orvane
