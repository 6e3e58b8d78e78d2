// Workspace tab state: the check of a save, the write that keeps the state it
// replaces, and the read.
#include "core/profiles/workspace_tab_state.hpp"

#include <limits>
#include <set>

#include "core/profiles/profile_store.hpp"
#include "core/sqlite/transaction.hpp"
#include "core/text/unicode.hpp"

namespace orvane::profiles {
namespace {

constexpr std::string_view kInvalidMessage = "The saved workspace tab state is invalid.";
constexpr std::string_view kUnavailableMessage = "Orvane could not access the saved workspace tab state.";

bool is_hex_digit(char letter) {
  return (letter >= '0' && letter <= '9') || (letter >= 'a' && letter <= 'f') || (letter >= 'A' && letter <= 'F');
}

bool is_blank(std::string_view text) { return text::trim_unicode_space(text).empty(); }

// 8-4-4-4-12 hexadecimal digits.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t char_idx = 0; char_idx < text.size(); ++char_idx) {
    bool hyphen_place = char_idx == 8 || char_idx == 13 || char_idx == 18 || char_idx == 23;
    if (hyphen_place ? text[char_idx] != '-' : !is_hex_digit(text[char_idx])) return false;
  }
  return true;
}

}  // namespace

CommandError workspace_state_invalid() {
  return {CommandErrorCode::workspace_state_invalid, std::string(kInvalidMessage)};
}

CommandError workspace_state_unavailable() {
  return {CommandErrorCode::workspace_state_unavailable, std::string(kUnavailableMessage)};
}

bool parses_as_uuid(std::string_view text) {
  if (text.size() == 32) {
    for (char letter : text) {
      if (!is_hex_digit(letter)) return false;
    }
    return true;
  }
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.starts_with(kUrnPrefix)) return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
  return is_hyphenated_uuid(text);
}

bool valid_workspace_state_payload(const PaneWorkspacePayload& payload) {
  const std::string& layout = payload.layout;
  if (layout != "single" && layout != "vertical" && layout != "horizontal") return false;

  const std::size_t pane_count = payload.panes.size();
  if (pane_count > 2 || (pane_count != 2 && layout != "single")) return false;

  std::set<std::string_view> ids;
  for (const auto& pane : payload.panes) ids.insert(pane.id);
  if (ids.size() != pane_count) return false;
  if (payload.active_pane_id && !ids.contains(*payload.active_pane_id)) return false;

  for (const auto& pane : payload.panes) {
    if (!parses_as_uuid(pane.id)) return false;
    if (is_blank(pane.profile_id) || is_blank(pane.schema_name) || is_blank(pane.table_name)) return false;
  }
  return true;
}

Status<> ProfileStore::check_workspace_tab_state(std::string_view workspace_id, std::uint32_t version,
                                                 std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxWorkspaceTabStateBytes || version == 0 || is_blank(workspace_id)) {
    return fail(workspace_state_invalid());
  }
  if (version == kPaneWorkspaceVersion) {
    auto panes = json::read_text<PaneWorkspacePayload>(payload);
    if (!panes || !valid_workspace_state_payload(*panes)) return fail(workspace_state_invalid());
    return ok();
  }
  if (!json::parse(payload)) return fail(workspace_state_invalid());
  return ok();
}

Status<> ProfileStore::write_workspace_tab_state(std::string_view workspace_id, std::uint32_t version,
                                                 std::string_view payload) {
  auto guard = lock();
  if (!guard) return fail(workspace_state_unavailable());
  sqlite::Connection& connection = guard->connection();

  // Failures inside: the error to report. The transaction rolls back on
  // every path that does not commit.
  auto written = [&]() -> Status<> {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(workspace_state_unavailable());

    auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1)");
    if (!exists || !exists->bind_all(workspace_id)) return fail(workspace_state_unavailable());
    auto row = exists->step();
    if (!row || !*row) return fail(workspace_state_unavailable());
    if (exists->column_int64(0) == 0) return fail(workspace_state_invalid());

    auto upsert = connection.prepare(
        "INSERT INTO workspace_tab_state (workspace_id, version, payload_json) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(workspace_id) DO UPDATE SET previous_version = workspace_tab_state.version, "
        "previous_payload_json = workspace_tab_state.payload_json, version = excluded.version, "
        "payload_json = excluded.payload_json, updated_at = CURRENT_TIMESTAMP");
    if (!upsert || !upsert->bind_all(workspace_id, static_cast<std::int64_t>(version), payload)) {
      return fail(workspace_state_unavailable());
    }
    if (!upsert->run()) return fail(workspace_state_unavailable());
    if (!transaction->commit()) return fail(workspace_state_unavailable());
    return ok();
  }();
  return written;
}

Result<std::optional<WorkspaceTabStateRecord>> ProfileStore::load_workspace_tab_state(std::string_view workspace_id) {
  if (is_blank(workspace_id)) return fail(workspace_state_invalid());
  auto guard = lock();
  if (!guard) return fail(workspace_state_unavailable());

  auto statement =
      guard->connection().prepare("SELECT version, payload_json FROM workspace_tab_state WHERE workspace_id = ?1");
  if (!statement || !statement->bind_all(workspace_id)) return fail(workspace_state_unavailable());
  auto row = statement->step();
  if (!row) return fail(workspace_state_unavailable());
  if (!*row) return std::optional<WorkspaceTabStateRecord>();

  if (statement->column_type(0) != sqlite::ColumnType::integer) return fail(workspace_state_unavailable());
  const std::int64_t version = statement->column_int64(0);
  if (version < 0 || version > std::numeric_limits<std::uint32_t>::max()) return fail(workspace_state_unavailable());
  WorkspaceTabStateRecord record;
  record.version = static_cast<std::uint32_t>(version);
  record.payload_json = std::string(statement->column_text_view(1));
  return std::optional<WorkspaceTabStateRecord>(std::move(record));
}

}  // namespace orvane::profiles
