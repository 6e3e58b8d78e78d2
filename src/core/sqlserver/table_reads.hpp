// The SQL Server table reads of the grid: one preview page and the filtered
// row count, over the driver connection's parameterised read
// (DriverConnection::sqlserver_param_rows). Identifiers are bracketed ("]"
// doubled); filter values are bound parameters @P1, @P2, ...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/table_preview.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"

namespace orvane::sqlserver {

// "[schema].[table]" with every "]" doubled.
std::string qualified(std::string_view schema, std::string_view table);

// One page of the table.
runtime::Task<Result<contracts::PostgresTablePreview>> load_table_preview(
    std::shared_ptr<connections::DriverConnection> connection, connections::TablePreviewRequest request,
    std::string session_id);

// The filtered row count, or the failure (the caller bounds it in time).
runtime::Task<Result<std::optional<std::int64_t>>> count_table_rows(
    std::shared_ptr<connections::DriverConnection> connection, std::string schema, std::string table,
    std::string filter_text);

}  // namespace orvane::sqlserver
