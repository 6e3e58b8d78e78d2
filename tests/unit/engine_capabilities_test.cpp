// The engine capability table: the built-in document's exact form, the
// records it gives each engine (checked against a table written out here
// independently of the document), exact-byte lookups, the strict reader's
// refusals, and one build shared by threads that look up at once.
#include "contracts/engine_capabilities.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::contracts::CAPABILITIES;
using orvane::contracts::EngineCapabilities;
using orvane::contracts::engine_capabilities;
using orvane::contracts::read_engine_capability_contract;

// The flags in record order, as (key, member) pairs.
#define FLAG(member) std::pair{#member, &EngineCapabilities::member}
const std::array kFlags = {
    FLAG(sql_execution),      FLAG(sql_cancellation),  FLAG(sql_completion),     FLAG(manual_transactions),
    FLAG(catalog_inspection), FLAG(table_access),      FLAG(catalog_index),      FLAG(table_insights),
    FLAG(query_plans),        FLAG(query_plan_analyze), FLAG(table_browsing),    FLAG(diagrams),
    FLAG(table_cell_editing), FLAG(table_row_insertion), FLAG(table_row_deletion), FLAG(data_import),
    FLAG(json_path_filters),  FLAG(schema_design),     FLAG(index_advisor),      FLAG(table_watch),
    FLAG(view_as_role),       FLAG(session_recorder),  FLAG(lock_forecast),      FLAG(write_undo),
    FLAG(editor_write_undo),  FLAG(write_preview),     FLAG(server_activity),    FLAG(aws_iam_sign_in),
    FLAG(entra_id_sign_in),   FLAG(cloud_sql_iam_sign_in), FLAG(sql_server_admin), FLAG(backup_restore),
};
#undef FLAG

// One row per flag, one column per engine in the order postgresql, mysql,
// mariadb, sqlite, sqlserver, duckdb.
const char* const kExpected[32] = {
    "YYYYYY", "YYYYYY", "YYYYYY", "YYYYYN", "YYYYYN", "YYYNYN", "YYYYYY", "YYYYYN",
    "YYYYYN", "YYYNYN", "YYYYYY", "YYYYYN", "YYYYYN", "YYYYYN", "YYYYYN", "YYYYYN",
    "NNNNNN", "YYYYYN", "YYYNYN", "YYYYYN", "YNNNNN", "YYYNNN", "YNNNNN", "YYYYYN",
    "YNNNNN", "YNNNNN", "YYYNYN", "YYYNNN", "YYNNYN", "YYNNNN", "NNNNYN", "YYYYYN",
};
const std::array<const char*, 6> kEngines = {"postgresql", "mysql", "mariadb", "sqlite", "sqlserver", "duckdb"};
const std::array<const char*, 6> kLabels = {"PostgreSQL", "MySQL", "MariaDB", "SQLite", "SQL Server", "DuckDB"};

TEST(EngineCapabilities, every_engine_has_its_label_and_flags) {
  static_assert(kFlags.size() == 32);
  for (std::size_t engine_idx = 0; engine_idx < kEngines.size(); ++engine_idx) {
    const EngineCapabilities* record = engine_capabilities(kEngines[engine_idx]);
    ASSERT_NE(record, nullptr) << kEngines[engine_idx];
    EXPECT_EQ(record->label, kLabels[engine_idx]);
    for (std::size_t flag_idx = 0; flag_idx < kFlags.size(); ++flag_idx) {
      EXPECT_EQ(record->*kFlags[flag_idx].second, kExpected[flag_idx][engine_idx] == 'Y')
          << kEngines[engine_idx] << " " << kFlags[flag_idx].first;
    }
  }
  // The table in byte order of the identifiers.
  std::vector<std::string> listed;
  for (const auto& [engine, record] : CAPABILITIES) listed.push_back(engine);
  EXPECT_EQ(listed, (std::vector<std::string>{"duckdb", "mariadb", "mysql", "postgresql", "sqlite", "sqlserver"}));
  EXPECT_EQ(CAPABILITIES.find("mysql"), engine_capabilities("mysql"));
}

TEST(EngineCapabilities, lookups_compare_exact_bytes) {
  for (const char* other : {"PostgreSQL", "postgres", " postgresql", "postgresql ", "", "mssql"}) {
    EXPECT_EQ(engine_capabilities(other), nullptr) << other;
  }
  EXPECT_EQ(engine_capabilities(std::string_view("postgresql\0", 11)), nullptr);
}

TEST(EngineCapabilities, built_in_document_has_its_fixed_form) {
  const std::string_view document = orvane::contracts::engine_capability_contract();
  EXPECT_EQ(document.size(), 5549u);
  EXPECT_EQ(document.substr(0, 37), "{\n  \"postgresql\": {\n    \"label\": \"Pos");
  EXPECT_EQ(document.back(), '\n');
  EXPECT_NE(document.find("\n    \"backupRestore\": false\n  }\n}\n"), std::string_view::npos);
}

TEST(EngineCapabilities, strict_reader_refuses_any_deviation) {
  std::string base(orvane::contracts::engine_capability_contract());
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string document;
    std::string complaint;
  };
  const Case cases[] = {
      {replaced("\"sqlExecution\": true,", ""), "missing field `sqlExecution`"},
      {replaced("\"sqlExecution\": true,", "\"sqlExecution\": true, \"sqlExecution\": true,"),
       "duplicate field `sqlExecution`"},
      {replaced("\"sqlExecution\": true,", "\"sqlExecution\": true, \"extra\": true,"), "unknown field `extra`"},
      {replaced("\"sqlExecution\": true,", "\"sqlExecution\": 1,"), "invalid type"},
      {replaced("\"label\": \"MySQL\"", "\"label\": null"), "invalid type"},
      {"[]", "invalid type"},
      {"{\"postgresql\": []}", "invalid type"},
      {"{\"postgresql\": ", "parse error"},
  };
  for (const Case& item : cases) {
    auto read = read_engine_capability_contract(item.document);
    ASSERT_FALSE(read) << item.complaint;
    EXPECT_NE(read.error().find(item.complaint), std::string::npos) << read.error();
  }
  auto whole = read_engine_capability_contract(base);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 6u);
}

TEST(EngineCapabilities, concurrent_first_lookups_share_one_table) {
  std::vector<const EngineCapabilities*> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t thread_idx = 0; thread_idx < seen.size(); ++thread_idx) {
    threads.emplace_back([&seen, thread_idx] { seen[thread_idx] = engine_capabilities("sqlserver"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const EngineCapabilities* record : seen) {
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, seen.front());
    EXPECT_TRUE(record->sql_server_admin);
  }
}

}  // namespace
