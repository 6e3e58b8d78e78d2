// The engine capability table: which features Orvane offers for each of its
// six database engines ("postgresql", "mysql", "mariadb", "sqlite",
// "sqlserver", "duckdb"). One JSON document built into the program fixes a
// display label and 32 flags per engine; it is read once, strictly, on the
// first lookup, and never changes afterwards.
//
// Feature code looks the connection's engine up before engine-specific work
// and refuses a feature whose flag is false, as a rule with "This database
// engine doesn't support this.". An identifier outside the six (compared
// byte for byte: no trimming, no aliases, no case folding) has no record,
// which every caller treats as all flags false.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/result.hpp"

namespace orvane::contracts {

// One engine's record; the JSON keys are the camelCase member names, in this
// order.
struct EngineCapabilities {
  std::string label;  // the engine's display name
  bool sql_execution = false;
  bool sql_cancellation = false;
  bool sql_completion = false;
  bool manual_transactions = false;
  bool catalog_inspection = false;
  bool table_access = false;
  bool catalog_index = false;
  bool table_insights = false;
  bool query_plans = false;
  bool query_plan_analyze = false;
  bool table_browsing = false;
  bool diagrams = false;
  bool table_cell_editing = false;
  bool table_row_insertion = false;
  bool table_row_deletion = false;
  bool data_import = false;
  bool json_path_filters = false;
  bool schema_design = false;
  bool index_advisor = false;
  bool table_watch = false;
  bool view_as_role = false;
  bool session_recorder = false;
  bool lock_forecast = false;
  bool write_undo = false;
  bool editor_write_undo = false;
  bool write_preview = false;
  bool server_activity = false;
  bool aws_iam_sign_in = false;
  bool entra_id_sign_in = false;
  bool cloud_sql_iam_sign_in = false;
  bool sql_server_admin = false;
  bool backup_restore = false;

  friend bool operator==(const EngineCapabilities&, const EngineCapabilities&) = default;
};
ORVANE_RECORD(EngineCapabilities, label, sql_execution, sql_cancellation, sql_completion, manual_transactions, catalog_inspection, table_access, catalog_index, table_insights, query_plans, query_plan_analyze, table_browsing, diagrams, table_cell_editing, table_row_insertion, table_row_deletion, data_import, json_path_filters, schema_design, index_advisor, table_watch, view_as_role, session_recorder, lock_forecast, write_undo, editor_write_undo, write_preview, server_activity, aws_iam_sign_in, entra_id_sign_in, cloud_sql_iam_sign_in, sql_server_admin, backup_restore)

// Engine identifier -> record, in byte order of the identifiers; lookups by
// std::string_view allocate nothing.
using CapabilityMap = std::map<std::string, EngineCapabilities, std::less<>>;

// The engine's record, or null for an identifier outside the six. The first
// call (from any number of threads at once) builds the table; a built-in
// document that does not read stops the process there with "checked-in
// engine capability contract must be valid" and the reader's complaint.
const EngineCapabilities* engine_capabilities(std::string_view engine);

// The table itself, for code that lists the engines; the same records as
// engine_capabilities().
struct CapabilityTable {
  const CapabilityMap& map() const;
  const EngineCapabilities* find(std::string_view engine) const { return engine_capabilities(engine); }
  CapabilityMap::const_iterator begin() const { return map().begin(); }
  CapabilityMap::const_iterator end() const { return map().end(); }
};
inline constexpr CapabilityTable CAPABILITIES{};

// The built-in engine capability contract, as it is compiled in.
std::string_view engine_capability_contract();

// The strict reader behind the table: an object of engines, each an object
// holding all 33 keys exactly once and no other, the label a string and
// every flag a boolean. The complaint names the engine and the fault.
Result<CapabilityMap, std::string> read_engine_capability_contract(std::string_view document);

}  // namespace orvane::contracts
