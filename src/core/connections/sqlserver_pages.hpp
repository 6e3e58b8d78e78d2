// Small helpers shared by the SQL Server object pages (views, routines,
// sequences and identity columns, types, access): a LIKE pattern that finds a
// text anywhere, the numeric product version, one permission row read into a
// Permission, the bracket-quoted two-part name, and the grant list of the
// sequence page. All pure functions over texts and rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tds/query.hpp"

namespace orvane::contracts {

// One grant of the sequence page.
struct PostgresSequenceGrant {
  std::string grantee;
  std::string privilege;
  bool grantable = false;

  friend bool operator==(const PostgresSequenceGrant&, const PostgresSequenceGrant&) = default;
};

}  // namespace orvane::contracts

namespace orvane::sqlserver {

// The display text of one cell, none for NULL. Integers are written in
// decimal. (The TDS client has only text and integer cells so far.)
std::optional<std::string> column_data_text(const tds::ColumnData& cell);
// An integer cell, or a text cell whose trimmed text is an optionally signed
// decimal integer; none for NULL, a missing cell and anything else.
std::optional<std::int64_t> cell_i64(std::span<const tds::ColumnData> row, std::size_t index);

}  // namespace orvane::sqlserver

namespace orvane::sqlserver_object_pages {

enum class PermissionState { granted, granted_with_grant_option, denied };

// One row of the object-permission query (grantee, grantor, permission
// name, state, class, column name).
struct Permission {
  std::string grantee;  // "public" in any case is kept as "PUBLIC"
  std::string grantor;  // empty when the row has none
  std::string permission;  // trimmed, ASCII upper case
  PermissionState state = PermissionState::granted;
  std::int64_t class_ = 1;  // 0 database, 1 object or column, 3 schema
  std::optional<std::string> column;

  friend bool operator==(const Permission&, const Permission&) = default;
};

// A LIKE pattern (no ESCAPE clause) matching any value that contains `text`
// literally: "%", "_" and "[" are put between brackets.
std::string like_contains(std::string_view text);
// major * 10000 + min(minor, 99) * 100 of a product version text such as
// "16.0.4135.4".
std::int32_t version_number(std::string_view version);
// None for a row the caller skips: no grantee or permission name, or a state
// other than G, W and D.
std::optional<Permission> permission_from(std::span<const tds::ColumnData> row);
// "[schema].[name]" with every "]" doubled.
std::string qualified(std::string_view schema, std::string_view name);

}  // namespace orvane::sqlserver_object_pages

namespace orvane::engine_pages::sequence::sqlserver {

// The grants the sequence page lists: object-level permissions whose name is
// one of `shown`, denied ones as "DENY {name}", the first of each
// (grantee, privilege) pair.
std::vector<contracts::PostgresSequenceGrant> grants(std::span<const sqlserver_object_pages::Permission> permissions,
                                                     std::span<const std::string> shown);

}  // namespace orvane::engine_pages::sequence::sqlserver
