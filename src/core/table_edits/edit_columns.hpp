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

// The editability of a previewed relation: a view's or materialized view's
// own; for a table, enabled when some column of the page has a primary-key
// position or a unique-index entry (rows whose key is incomplete or NULL
// simply get no identity), else refused for want of a key.
contracts::TableEditability table_editability(std::optional<ReadOnlyRelation> relation,
                                              const std::vector<contracts::PostgresPreviewColumn>& columns);

// How one column may be edited: read-only (generated, JSON, binary, array,
// in this order) with its reason, or its editor kind. Enum values, else set
// values, are copied into the options whatever the kind.
contracts::TableEditColumn edit_column(std::string_view data_type, contracts::PostgresPreviewDisplayKind display_kind,
                                       const std::optional<std::vector<std::string>>& enum_values,
                                       const std::optional<std::vector<std::string>>& set_values, bool generated);

// Not blank after trimming and free of NUL.
bool valid_column_name(std::string_view name);

// (1-based key position, column index in the page)
using KeyPart = std::pair<std::uint32_t, std::size_t>;

// The identity named by the key parts: the positions, once sorted, must be
// exactly 1..n; each column must be in the page, not "unsupported", and have
// a non-NULL value in the row. None otherwise.
std::optional<contracts::TableRowIdentity> identity_from_parts(
    const std::vector<contracts::PostgresPreviewColumn>& columns,
    const std::vector<std::optional<std::string>>& row_values, const std::vector<KeyPart>& key_parts,
    contracts::TableRowIdentityKind kind, const std::optional<std::string>& index_name);

// The row's primary key, else its first complete unique index in byte order
// of the index names; none when the row has not one value per column.
std::optional<contracts::TableRowIdentity> select_row_identity(
    const std::vector<contracts::PostgresPreviewColumn>& columns,
    const std::vector<std::optional<std::string>>& row_values);

// Nothing when the change set may be sent; otherwise the invalid-edit error
// (table_edit_invalid_value). Checks that something is to be done, each
// delete's identity and guards, that no row update names a deleted row, and
// that no insert names a column twice. Updates are left to their builders.
Status<CommandError> validate_change_set(const contracts::TableEditChangeSet& changes);

}  // namespace orvane::table_edits
