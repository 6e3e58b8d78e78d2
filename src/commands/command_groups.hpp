// The command groups of the table, one registration function per command
// file. Each subsystem's commands join here when they are built.
#pragma once

namespace orvane::commands {

class Registry;

void register_app_folder_commands(Registry& table);
void register_connection_profile_commands(Registry& table);
void register_external_url_commands(Registry& table);
void register_system_info_commands(Registry& table);
void register_release_catalog_commands(Registry& table);
void register_update_commands(Registry& table);
void register_window_commands(Registry& table);
void register_lifecycle_commands(Registry& table);
void register_secure_storage_commands(Registry& table);
void register_editor_transaction_commands(Registry& table);
void register_connection_test_commands(Registry& table);
void register_profile_connection_commands(Registry& table);
void register_profile_save_commands(Registry& table);
void register_database_list_commands(Registry& table);
void register_connection_form_commands(Registry& table);
void register_auto_connect_commands(Registry& table);
void register_workspace_commands(Registry& table);
void register_settings_commands(Registry& table);
void register_workspace_tab_state_commands(Registry& table);
void register_ssh_host_key_commands(Registry& table);
void register_sql_prepare_commands(Registry& table);
void register_sql_start_commands(Registry& table);
void register_sql_run_control_commands(Registry& table);
void register_object_tree_commands(Registry& table);
void register_catalog_index_commands(Registry& table);
void register_editor_catalog_commands(Registry& table);
void register_table_preview_commands(Registry& table);
void register_table_edit_commands(Registry& table);
void register_row_watch_commands(Registry& table);
void register_sql_transaction_commands(Registry& table);
void register_postgres_completion_commands(Registry& table);
void register_sqlserver_editor_commands(Registry& table);
void register_duckdb_file_commands(Registry& table);

inline void register_all_commands(Registry& table) {
  register_app_folder_commands(table);
  register_connection_profile_commands(table);
  register_external_url_commands(table);
  register_system_info_commands(table);
  register_release_catalog_commands(table);
  register_update_commands(table);
  register_window_commands(table);
  register_lifecycle_commands(table);
  register_secure_storage_commands(table);
  register_editor_transaction_commands(table);
  register_connection_test_commands(table);
  register_profile_connection_commands(table);
  register_profile_save_commands(table);
  register_database_list_commands(table);
  register_connection_form_commands(table);
  register_auto_connect_commands(table);
  register_workspace_commands(table);
  register_settings_commands(table);
  register_workspace_tab_state_commands(table);
  register_ssh_host_key_commands(table);
  register_sql_prepare_commands(table);
  register_sql_start_commands(table);
  register_sql_run_control_commands(table);
  register_object_tree_commands(table);
  register_catalog_index_commands(table);
  register_editor_catalog_commands(table);
  register_table_preview_commands(table);
  register_table_edit_commands(table);
  register_row_watch_commands(table);
  register_sql_transaction_commands(table);
  register_postgres_completion_commands(table);
  register_sqlserver_editor_commands(table);
  register_duckdb_file_commands(table);
}

// The table as built (for tests and diagnostics).
const Registry& command_registry();

}  // namespace orvane::commands
