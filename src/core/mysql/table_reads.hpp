// The MySQL/MariaDB table reads of the grid: one preview page and the
// filtered row count, over the driver connection's parameterised text read
// (DriverConnection::mysql_text_rows). Identifiers are quoted with
// backticks (inner backticks doubled); filter values are bound parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/table_preview.hpp"
#include "core/connections/engine_sessions.hpp"
#include "core/connections/table_preview_dispatch.hpp"
#include "core/result.hpp"
#include "core/runtime/task.hpp"
#include "core/mysql/edit_statements.hpp"

namespace orvane::mysql {

// Names are quoted with quote_identifier (core/mysql/edit_statements.hpp).

// One select expression per preview column, in column order, joined by
// ", ": a size note for binary columns, BIT values as decimal text, every
// other value cast to text.
std::string preview_select_expression(const contracts::PostgresPreviewColumn& column);
std::string preview_select_list(const std::vector<contracts::PostgresPreviewColumn>& columns);

// A SELECT bounded by the statement budget: MariaDB
// "SET STATEMENT max_statement_time={seconds} FOR {select}", MySQL the
// select with "/*+ MAX_EXECUTION_TIME({ms}) */" after its SELECT keyword.
std::string with_statement_budget(std::string_view select, std::uint64_t budget_ms, connections::MysqlFlavour flavour);

// The count statement over "`database`.`table`" with the filter fragment.
std::string build_mysql_count_query(std::string_view database, std::string_view table, std::string_view filter_sql,
                                    std::uint64_t budget_ms, bool mariadb);

// One page of the table of the connection's current database.
runtime::Task<Result<contracts::PostgresTablePreview>> load_table_preview(
    std::shared_ptr<connections::DriverConnection> connection, std::uint64_t budget_ms,
    connections::MysqlFlavour flavour, connections::TablePreviewRequest request, std::string session_id);

// The filtered row count: a count, none when the server stopped the
// statement at its budget (errors 1969, 3024), or the failure.
runtime::Task<Result<std::optional<std::int64_t>>> count_table_rows(
    std::shared_ptr<connections::DriverConnection> connection, std::uint64_t budget_ms, bool mariadb,
    std::string schema, std::string table, std::string filter_text);

}  // namespace orvane::mysql
