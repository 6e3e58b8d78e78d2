#include "core/table_edits/edit_columns.hpp"

// Placeholder bodies: the edit-rules owner replaces them.
namespace orvane::table_edits {

contracts::TableEditability editability(ReadOnlyRelation) { return {false, std::string("Not available yet.")}; }

contracts::TableEditColumn edit_column(std::string_view, contracts::PostgresPreviewDisplayKind,
                                       const std::optional<std::vector<std::string>>&,
                                       const std::optional<std::vector<std::string>>&, bool) {
  return {};
}

bool valid_column_name(std::string_view name) { return !name.empty(); }

std::optional<contracts::TableRowIdentity> identity_from_parts(const std::vector<contracts::PostgresPreviewColumn>&,
                                                               const std::vector<std::optional<std::string>>&,
                                                               const std::vector<KeyPart>&,
                                                               contracts::TableRowIdentityKind,
                                                               const std::optional<std::string>&) {
  return std::nullopt;
}

std::optional<contracts::TableRowIdentity> select_row_identity(const std::vector<contracts::PostgresPreviewColumn>&,
                                                               const std::vector<std::optional<std::string>>&) {
  return std::nullopt;
}

Status<CommandError> validate_change_set(const contracts::TableEditChangeSet&) {
  return fail(CommandError{CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."});
}

}  // namespace orvane::table_edits
