// The grid's edit rules: column editor kinds, row identities, table
// editability and the change-set check. Every function is pure.
#include "core/table_edits/edit_columns.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/text/unicode.hpp"

namespace orvane::table_edits {
namespace {

using contracts::PostgresPreviewDisplayKind;
using contracts::TableCellEditKind;

CommandError invalid_edits() {
  return CommandError{CommandErrorCode::table_edit_invalid_value, "One or more table edits are invalid."};
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

contracts::TableEditColumn read_only(TableCellEditKind kind, const char* reason) {
  contracts::TableEditColumn column;
  column.kind = kind;
  column.editable = false;
  column.read_only_reason = std::string(reason);
  return column;
}

// The editor kind of an editable column, from its normalised type name.
TableCellEditKind editable_kind(std::string_view type, PostgresPreviewDisplayKind display_kind, bool has_set,
                                bool has_enum) {
  if (has_set) return TableCellEditKind::set;
  if (has_enum) return TableCellEditKind::enum_;
  if (type == "uuid") return TableCellEditKind::uuid;
  if (type == "date") return TableCellEditKind::date;
  if (type == "time") return TableCellEditKind::time;
  if (starts_with(type, "time") && !starts_with(type, "timestamp")) return TableCellEditKind::time;
  if (contains(type, "timestamp") || contains(type, "datetime")) return TableCellEditKind::timestamp;
  if (display_kind == PostgresPreviewDisplayKind::boolean) return TableCellEditKind::boolean;
  if (display_kind != PostgresPreviewDisplayKind::numeric) return TableCellEditKind::text;
  if (contains(type, "int") || type == "bit" || type == "serial" || type == "bigserial" || starts_with(type, "bit(")) {
    return TableCellEditKind::integer;
  }
  if (contains(type, "real") || contains(type, "float") || contains(type, "double")) return TableCellEditKind::float_;
  return TableCellEditKind::decimal;
}

// An identity as (column, value) pairs sorted by column, then value: two
// identities name the same row when these lists are equal.
using IdentityPairs = std::vector<std::pair<std::string_view, std::string_view>>;

IdentityPairs identity_pairs(const contracts::TableRowIdentity& identity) {
  const std::size_t count = std::min(identity.columns.size(), identity.values.size());
  IdentityPairs pairs;
  pairs.reserve(count);
  for (std::size_t pair_idx = 0; pair_idx < count; ++pair_idx) {
    pairs.emplace_back(identity.columns[pair_idx], identity.values[pair_idx]);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// A whole identity: at least one column, as many values as columns, every
// column name acceptable.
bool whole_identity(const contracts::TableRowIdentity& identity) {
  if (identity.columns.empty() || identity.values.size() != identity.columns.size()) return false;
  return std::all_of(identity.columns.begin(), identity.columns.end(),
                     [](const std::string& column) { return valid_column_name(column); });
}

bool names_identity_column(const contracts::TableRowIdentity& identity, std::string_view column) {
  return std::find(identity.columns.begin(), identity.columns.end(), column) != identity.columns.end();
}

bool valid_delete(const contracts::TableEditDelete& removal) {
  if (!whole_identity(removal.identity)) return false;
  std::set<std::string_view> guarded;
  for (const auto& original : removal.original) {
    if (!valid_column_name(original.column)) return false;
    if (names_identity_column(removal.identity, original.column)) return false;
    if (!guarded.insert(original.column).second) return false;
  }
  return true;
}

bool valid_insert(const contracts::TableEditInsert& insert) {
  std::set<std::string_view> named;
  for (const auto& value : insert.values) {
    if (!valid_column_name(value.column)) return false;
    if (!named.insert(value.column).second) return false;
  }
  return true;
}

}  // namespace

contracts::TableEditability editability(ReadOnlyRelation relation) {
  switch (relation) {
    case ReadOnlyRelation::view:
      return {false, std::string("Views are read-only here. Change rows in the tables the view reads from.")};
    case ReadOnlyRelation::materialized_view:
      return {false, std::string("Materialized views are read-only. Refresh the view to update its rows.")};
  }
  return {false, std::nullopt};
}

contracts::TableEditability table_editability(std::optional<ReadOnlyRelation> relation,
                                              const std::vector<contracts::PostgresPreviewColumn>& columns) {
  if (relation) return editability(*relation);
  const bool keyed = std::any_of(columns.begin(), columns.end(), [](const contracts::PostgresPreviewColumn& column) {
    return column.primary_key_position.has_value() || !column.unique_indexes.empty();
  });
  if (keyed) return {true, std::nullopt};
  return {false, std::string("A primary key or complete unique index is required.")};
}

contracts::TableEditColumn edit_column(std::string_view data_type, PostgresPreviewDisplayKind display_kind,
                                       const std::optional<std::vector<std::string>>& enum_values,
                                       const std::optional<std::vector<std::string>>& set_values, bool generated) {
  const std::string type = text::ascii_lower(text::trim_unicode_space(data_type));

  contracts::TableEditColumn column;
  if (generated) {
    column = read_only(TableCellEditKind::unsupported, "Generated columns cannot be edited.");
  } else if (display_kind == PostgresPreviewDisplayKind::json) {
    column = read_only(TableCellEditKind::unsupported, "Edit JSON in the value inspector once the row is saved.");
  } else if (display_kind == PostgresPreviewDisplayKind::binary) {
    column = read_only(TableCellEditKind::unsupported, "Binary values cannot be edited in the grid.");
  } else if (ends_with(type, "[]")) {
    column = read_only(TableCellEditKind::unsupported, "Array values cannot be edited in the grid.");
  } else {
    column.kind = editable_kind(type, display_kind, set_values.has_value(), enum_values.has_value());
    column.editable = true;
    column.read_only_reason = std::nullopt;
  }

  if (enum_values) {
    column.options = *enum_values;
  } else if (set_values) {
    column.options = *set_values;
  }
  return column;
}

bool valid_column_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return !text::trim_unicode_space(name).empty();
}

std::optional<contracts::TableRowIdentity> identity_from_parts(
    const std::vector<contracts::PostgresPreviewColumn>& columns,
    const std::vector<std::optional<std::string>>& row_values, const std::vector<KeyPart>& key_parts,
    contracts::TableRowIdentityKind kind, const std::optional<std::string>& index_name) {
  if (key_parts.empty()) return std::nullopt;
  std::vector<KeyPart> parts = key_parts;
  std::sort(parts.begin(), parts.end());

  contracts::TableRowIdentity identity;
  identity.kind = kind;
  identity.name = index_name;
  identity.columns.reserve(parts.size());
  identity.values.reserve(parts.size());
  for (std::size_t part_idx = 0; part_idx < parts.size(); ++part_idx) {
    const auto [position, column_idx] = parts[part_idx];
    // Positions 1, 2, ..., n: every key column is in the page.
    if (position != part_idx + 1) return std::nullopt;
    if (column_idx >= columns.size()) return std::nullopt;
    const auto& column = columns[column_idx];
    if (column.edit.kind == TableCellEditKind::unsupported) return std::nullopt;
    if (column_idx >= row_values.size() || !row_values[column_idx]) return std::nullopt;
    identity.columns.push_back(column.name);
    identity.values.push_back(*row_values[column_idx]);
  }
  return identity;
}

std::optional<contracts::TableRowIdentity> select_row_identity(
    const std::vector<contracts::PostgresPreviewColumn>& columns,
    const std::vector<std::optional<std::string>>& row_values) {
  if (row_values.size() != columns.size()) return std::nullopt;

  std::vector<KeyPart> primary_key;
  // Index name -> its parts; std::map visits the names in byte order.
  std::map<std::string, std::vector<KeyPart>> unique_indexes;
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    const auto& column = columns[column_idx];
    if (column.primary_key_position) primary_key.emplace_back(*column.primary_key_position, column_idx);
    for (const auto& index : column.unique_indexes) {
      unique_indexes[index.name].emplace_back(index.position, column_idx);
    }
  }

  if (auto identity = identity_from_parts(columns, row_values, primary_key,
                                          contracts::TableRowIdentityKind::primary_key, std::nullopt)) {
    return identity;
  }
  for (const auto& [name, parts] : unique_indexes) {
    if (auto identity =
            identity_from_parts(columns, row_values, parts, contracts::TableRowIdentityKind::unique_index, name)) {
      return identity;
    }
  }
  return std::nullopt;
}

Status<CommandError> validate_change_set(const contracts::TableEditChangeSet& changes) {
  if (changes.rows.empty() && changes.inserts.empty() && changes.deletes.empty()) return fail(invalid_edits());

  for (const auto& removal : changes.deletes) {
    if (!valid_delete(removal)) return fail(invalid_edits());
  }

  if (!changes.deletes.empty()) {
    std::set<IdentityPairs> deleted;
    for (const auto& removal : changes.deletes) deleted.insert(identity_pairs(removal.identity));
    for (const auto& row : changes.rows) {
      if (deleted.count(identity_pairs(row.identity)) != 0) return fail(invalid_edits());
    }
  }

  for (const auto& insert : changes.inserts) {
    if (!valid_insert(insert)) return fail(invalid_edits());
  }
  return ok();
}

}  // namespace orvane::table_edits
