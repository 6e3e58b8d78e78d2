// The DuckDB and data-file commands. This version has no DuckDB engine: the
// picker works, while the test and the save always end with one refusal.
//
//   pick_duckdb_file        an open-file dialog ("DuckDB and data files") on
//                           the blocking pool; the path as the dialog gave
//                           it, null when cancelled. The file is not read.
//   test_duckdb_connection  always the refusal; the path is wiped
//   save_duckdb_profile     1 secure storage must be "secured"
//                           2 profile id: the request's, else a new UUID
//                           3 the profile's change lock, held to the reply
//                           4 no SQLite editor of the profile busy
//                           5 the refusal; nothing is written
//
// A refused save leaves the profile's live sessions alone: ending them
// first would disconnect a working profile for a save that changes nothing.
// The request's path text is wiped on every way out.
//
// The desktop's dialog is reached through DesktopLookups
// (app/desktop_lookups.hpp); without it the picker answers null.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop_lookups.hpp"
#include "commands/command_groups.hpp"
#include "commands/offload.hpp"
#include "commands/registry.hpp"
#include "contracts/connection_request.hpp"
#include "contracts/profiles.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/profiles/secure_storage.hpp"
#include "core/profiles/uuid.hpp"

namespace orvane::commands {
namespace {

CommandError duckdb_refusal() {
  return {CommandErrorCode::connection_invalid_input,
          "This version of Orvane can't open DuckDB, Parquet, CSV or JSON files yet."};
}

CommandError pick_fault() {
  return {CommandErrorCode::connection_invalid_input, "Choose a DuckDB database or a Parquet, CSV, TSV or JSON file."};
}

// The picker's one filter.
app::FileDialogFilter data_file_filter() {
  return {"DuckDB and data files", {"duckdb", "ddb", "db", "parquet", "csv", "tsv", "json", "jsonl", "ndjson"}};
}

// Wipes a path text when the handler ends, whichever way it ends.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { contracts::wipe_text(text_); }

 private:
  std::string& text_;
};

runtime::Task<Result<std::optional<std::string>>> pick_duckdb_file(CommandContext& context) {
  std::shared_ptr<app::DesktopLookups> desktop = context.app.try_state<app::DesktopLookups>();
  if (!desktop) co_return std::optional<std::string>{};
  auto choose = [desktop]() -> std::optional<std::string> { return desktop->choose_file(data_file_filter()); };
  try {
    co_return co_await offload::blocking(std::move(choose));
  } catch (const std::exception&) {
    co_return fail(pick_fault());
  }
}

runtime::Task<Result<Unit>> test_duckdb_connection(CommandContext&, contracts::SqliteConnectionRequest request) {
  contracts::wipe_text(request.path);
  co_return fail(duckdb_refusal());
}

runtime::Task<Result<Unit>> save_duckdb_profile(CommandContext& context, contracts::SaveSqliteProfileRequest request) {
  WipedOnExit wiped(request.connection.path);
  auto& secure = context.app.state<profiles::SecureStorageManager>();
  auto& manager = context.app.state<connections::ConnectionManager>();

  // Waits for the start-up preparation of secure storage: blocking.
  auto check = [&secure]() -> Status<> { return secure.require_secured(); };
  Status<> secured = co_await offload::blocking(std::move(check));
  if (!secured) co_return fail(std::move(secured).error());

  const std::string profile_id = request.profile_id ? *request.profile_id : profiles::new_tag_uuid_v4();
  auto change = co_await manager.lock_profile_change(profile_id);
  if (!change) co_return fail(std::move(change).error());
  auto settled = co_await manager.check_sqlite_profile_change(profile_id);
  if (!settled) co_return fail(std::move(settled).error());

  // The storage step of a DuckDB profile refuses: nothing reaches the store.
  co_return fail(duckdb_refusal());
}

}  // namespace

void register_duckdb_file_commands(Registry& table) {
  table.async("pick_duckdb_file", pick_fault(), pick_duckdb_file);
  table.async("test_duckdb_connection", duckdb_refusal(), test_duckdb_connection,
              Arg<contracts::SqliteConnectionRequest>{"request"});
  table.async("save_duckdb_profile", duckdb_refusal(), save_duckdb_profile,
              Arg<contracts::SaveSqliteProfileRequest>{"request"});
}

}  // namespace orvane::commands
