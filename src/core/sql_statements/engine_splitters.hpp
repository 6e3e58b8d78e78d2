// Splitting editor text into statements for the engines other than
// PostgreSQL (whose splitter is split_sql_statements). Each answers the
// statements in source order, classified, with new ids and no placeholders.
//
// SQLite's is sqlite_sql_parser::split (core/sqlite_sql_parser), MySQL's
// mysql_sql_parser::split (core/mysql_sql_parser), DuckDB's
// duckdb_sql_parser::split (core/duckdb_sql_parser). A splitter not built yet
// refuses every text with sql_unsupported_engine, naming its engine, so a
// prepare on that engine stops before anything is stored.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sql_statements/prepared_statement.hpp"
#include "core/sqlite_sql_parser/split.hpp"  // SQLite's splitter lives in its own folder

namespace orvane {

namespace mysql_sql_parser {
// MySQL and MariaDB, under the session's sql_mode (ANSI_QUOTES and
// NO_BACKSLASH_ESCAPES change how quotes read). Built in
// core/mysql_sql_parser.
Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql, std::string_view sql_mode);
}  // namespace mysql_sql_parser

namespace sqlserver_sql_parser {
Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql);
}  // namespace sqlserver_sql_parser

namespace duckdb_sql_parser {
// Scans and classifies, then refuses every script: this version runs no
// DuckDB statement. Built in core/duckdb_sql_parser.
Result<std::vector<PreparedSqlInternalStatement>> split(std::string_view sql);
}  // namespace duckdb_sql_parser

}  // namespace orvane
