#include "core/engine_pages/sqlserver_object_pages/clock_permissions.hpp"

#include <utility>

namespace orvane::sqlserver_object_pages {

const std::string_view kServerClockQuery =
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS NVARCHAR(128)) AS version,\n"
    "       CONVERT(VARCHAR(19), SYSUTCDATETIME(), 126) + 'Z' AS checked_at";

const std::string_view kObjectPermissionsQuery =
    "SELECT grantee.name AS grantee,\n"
    "       ISNULL(grantor.name, N'') AS grantor,\n"
    "       CAST(permission_record.permission_name AS NVARCHAR(128)) AS permission_name,\n"
    "       CAST(permission_record.state AS NVARCHAR(1)) AS state,\n"
    "       CAST(permission_record.class AS INT) AS class,\n"
    "       CASE WHEN permission_record.class = 1 AND permission_record.minor_id > 0\n"
    "            THEN COL_NAME(permission_record.major_id, permission_record.minor_id) END AS column_name\n"
    "FROM sys.database_permissions AS permission_record\n"
    "JOIN sys.database_principals AS grantee\n"
    "  ON grantee.principal_id = permission_record.grantee_principal_id\n"
    "LEFT JOIN sys.database_principals AS grantor\n"
    "  ON grantor.principal_id = permission_record.grantor_principal_id\n"
    "WHERE (permission_record.class = 1 AND permission_record.major_id = @P1)\n"
    "   OR (permission_record.class = 3 AND permission_record.major_id =\n"
    "       (SELECT object_record.schema_id FROM sys.objects AS object_record WHERE object_record.object_id = @P1))\n"
    "   OR (permission_record.class = 0 AND permission_record.major_id = 0\n"
    "       AND permission_record.permission_name IN (N'SELECT', N'INSERT', N'UPDATE', N'DELETE', N'EXECUTE',\n"
    "           N'REFERENCES', N'ALTER', N'CONTROL', N'VIEW DEFINITION'))\n"
    "ORDER BY grantee.name, permission_record.class, permission_record.permission_name";

ServerClock clock_from(const std::vector<PageRow>& rows) {
  ServerClock clock;
  if (rows.empty()) return clock;
  const auto& row = rows.front();
  if (!row.empty())
    if (auto version = sqlserver::column_data_text(row[0]))
      clock.version = static_cast<std::uint32_t>(version_number(*version));
  if (row.size() > 1)
    if (auto checked_at = sqlserver::column_data_text(row[1])) clock.checked_at = std::move(*checked_at);
  return clock;
}

std::vector<Permission> permissions_from(const std::vector<PageRow>& rows) {
  std::vector<Permission> permissions;
  permissions.reserve(rows.size());
  for (const auto& row : rows)
    if (auto permission = permission_from(row)) permissions.push_back(std::move(*permission));
  return permissions;
}

runtime::Task<Result<ServerClock>> server_clock(SqlServerPageConnection& connection) {
  auto querying = connection.query(std::string(kServerClockQuery), {});
  auto rows = co_await std::move(querying);
  if (!rows) co_return fail(std::move(rows).error());
  co_return clock_from(*rows);
}

runtime::Task<Result<ObjectPermissions>> object_permissions(SqlServerPageConnection& connection,
                                                            std::int32_t object_id) {
  std::vector<tds::ColumnData> params;
  params.push_back(tds::ColumnData::i64(object_id));
  auto querying = connection.try_query(std::string(kObjectPermissionsQuery), std::move(params));
  auto answer = co_await std::move(querying);
  if (!answer) co_return fail(std::move(answer).error());
  if (auto* rejected = std::get_if<QueryRejected>(&*answer)) co_return ObjectPermissions(*rejected);
  co_return ObjectPermissions(permissions_from(std::get<std::vector<PageRow>>(*answer)));
}

}  // namespace orvane::sqlserver_object_pages
