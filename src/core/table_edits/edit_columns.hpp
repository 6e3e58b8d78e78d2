// What the grid may edit: each preview column's editor kind or read-only
// reason, each loaded row's identity, each relation's editability, and the
// checks a change set passes before anything is sent. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/command_error.hpp"
#include "contracts/table_edits.hpp"
#include "contracts/table_preview.hpp"
#include "core/result.hpp"

namespace orvane::table_edits {

// A relation that is never editable; ordinary tables have none.
enum class ReadOnlyRelation : std::uint8_t { view, materialized_view };

// The editability of a view or materialized view.
contracts::TableEditability editability(ReadOnlyRelation relation);

contracts::TableEditColumn edit_column(std::string_view data_type, contracts::PostgresPreviewDisplayKind display_kind,
                                       const std::optional<std::vector<std::string>>& enum_values,
                                       const std::optional<std::vector<std::string>>& set_values, bool generated);

// Not blank after trimming and free of NUL.
bool valid_column_name(std::string_view name);

// (1-based key position, column index in the page)
using KeyPart = std::pair<std::uint32_t, std::size_t>;

std::optional<contracts::TableRowIdentity> identity_from_parts(
    const std::vector<contracts::PostgresPreviewColumn>& columns,
    const std::vector<std::optional<std::string>>& row_values, const std::vector<KeyPart>& key_parts,
    contracts::TableRowIdentityKind kind, const std::optional<std::string>& index_name);

std::optional<contracts::TableRowIdentity> select_row_identity(
    const std::vector<contracts::PostgresPreviewColumn>& columns,
    const std::vector<std::optional<std::string>>& row_values);

// Nothing when the change set may be sent; the refusal otherwise.
Status<CommandError> validate_change_set(const contracts::TableEditChangeSet& changes);

}  // namespace orvane::table_edits
