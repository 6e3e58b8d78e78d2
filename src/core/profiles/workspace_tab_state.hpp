// Workspace tab state: per workspace, the window's last description of its
// open tabs and panes, kept as the window sent it (a version number and an
// opaque JSON text), together with the state it replaced.
//
// The store checks a save before writing it (ProfileStore::
// check_workspace_tab_state, pure): size and version bounds for every
// version, well-formed JSON, and for version 2 the pane layout below. The
// write (write_workspace_tab_state) and the read (load_workspace_tab_state)
// are ProfileStore operations; the save and load commands that call them
// belong to the settings subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/command_error.hpp"
#include "core/json/codec.hpp"

namespace orvane::profiles {

// Bounds of a save: payload bytes, and the smallest version.
inline constexpr std::size_t kMaxWorkspaceTabStateBytes = 512 * 1024;
// The payload version whose shape the store checks.
inline constexpr std::uint32_t kPaneWorkspaceVersion = 2;

// What load_workspace_tab_state returns: the stored version and payload,
// unchanged.
struct WorkspaceTabStateRecord {
  std::uint32_t version = 0;
  std::string payload_json;

  friend bool operator==(const WorkspaceTabStateRecord&, const WorkspaceTabStateRecord&) = default;
};
ORVANE_RECORD(WorkspaceTabStateRecord, version, payload_json)

// One pane of a version-2 payload; every key required, others ignored.
struct PaneWorkspacePane {
  std::string id;  // a UUID in any of its text forms
  std::string profile_id;
  std::string schema_name;
  std::string table_name;
};
ORVANE_RECORD(PaneWorkspacePane, id, profile_id, schema_name, table_name)

// The version-2 payload: a layout of up to two panes.
//
//   layout        panes
//   "single"      0, 1 or 2
//   "vertical"    exactly 2
//   "horizontal"  exactly 2
struct PaneWorkspacePayload {
  std::string layout;
  std::optional<std::string> active_pane_id;  // absent or null: no active pane named
  std::vector<PaneWorkspacePane> panes;
};
ORVANE_RECORD(PaneWorkspacePayload, layout, active_pane_id, panes)

// The layout rules of a parsed version-2 payload, in their checking order:
// layout name, pane count, distinct pane ids containing activePaneId, each
// pane's own fields.
bool valid_workspace_state_payload(const PaneWorkspacePayload& payload);

// Whether text is a UUID: 32 hexadecimal digits (either case), plain or in
// the hyphenated 8-4-4-4-12 form, the hyphenated form optionally in braces
// or after "urn:uuid:".
bool parses_as_uuid(std::string_view text);

// workspace_state_invalid "The saved workspace tab state is invalid.".
CommandError workspace_state_invalid();
// workspace_state_unavailable "Orvane could not access the saved workspace
// tab state.".
CommandError workspace_state_unavailable();

}  // namespace orvane::profiles
