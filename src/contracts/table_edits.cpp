#include "contracts/table_edits.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/text/unicode.hpp"

namespace orvane::json {

bool Codec<contracts::TableEditValue>::read(const Value& value, contracts::TableEditValue& out, std::string& error) {
  if (!value.is_object()) {
    error = detail::invalid_type(value, "internally tagged enum TableEditValue");
    return false;
  }
  const auto kind = value.find("kind");
  if (kind == value.end()) {
    error = detail::missing_field("kind");
    return false;
  }
  if (!kind->is_string()) {
    error = detail::invalid_type(*kind, "variant identifier");
    return false;
  }
  const auto& tag = kind->get_ref<const std::string&>();
  if (tag == "null") {
    out = contracts::TableEditValue::null();
    return true;
  }
  if (tag != "text") {
    error = "unknown variant `" + tag + "`, expected `text` or `null`";
    return false;
  }
  const auto text = value.find("value");
  if (text == value.end()) {
    error = detail::missing_field("value");
    return false;
  }
  std::string held;
  if (!Codec<std::string>::read(*text, held, error)) return false;
  out = contracts::TableEditValue::text(std::move(held));
  return true;
}

Value Codec<contracts::TableEditValue>::write(const contracts::TableEditValue& value) {
  Value object = Value::object();
  if (const auto* text = value.text_value()) {
    object["kind"] = "text";
    object["value"] = *text;
  } else {
    object["kind"] = "null";
  }
  return object;
}

}  // namespace orvane::json

namespace orvane::contracts {

json::Value TableEditFailure::to_json() const {
  json::Value object = json::Value::object();
  object["code"] = std::string(command_error_code_name(code));
  object["message"] = message;
  if (failed_change) object["failedChange"] = json::to_value(*failed_change);
  if (kept_changes != 0) object["keptChanges"] = kept_changes;
  return object;
}

std::string TableEditFailure::to_json_text() const { return to_json().dump(); }

void TableEditOutcome::add_rows(std::uint64_t count) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t total = static_cast<std::uint64_t>(rows_affected) + count;
  rows_affected = static_cast<std::uint32_t>(total < kMost && total >= count ? total : kMost);
}

TableEditFailure TableEditFailure::in_change_set(CommandError error, std::optional<TableEditFailedChange> failed_change,
                                                 const TableEditChangeSet& changes) {
  TableEditFailure failure{error.code(), error.message(), failed_change, 0};
  if (!failed_change || error.code() != CommandErrorCode::table_edit_conflict) return failure;

  const TableRowIdentity* identity = nullptr;
  switch (failed_change->kind) {
    case TableEditChangeKind::update:
      if (failed_change->index < changes.rows.size()) identity = &changes.rows[failed_change->index].identity;
      break;
    case TableEditChangeKind::delete_:
      if (failed_change->index < changes.deletes.size()) identity = &changes.deletes[failed_change->index].identity;
      break;
    case TableEditChangeKind::insert:
      break;  // a new row has no identity to name
  }
  if (identity == nullptr || identity->columns.empty() || identity->values.size() != identity->columns.size()) {
    return failure;
  }
  failure.message = fmt::format(
      "The row with {} changed or was deleted after it loaded, so these edits were not applied. Refresh the table, "
      "then review them again.",
      row_label(identity->columns, identity->values));
  return failure;
}

TableEditFailure TableEditFailure::with_kept_changes(TableEditFailure failure, std::uint32_t kept,
                                                     std::string_view engine) {
  if (kept == 0) return failure;
  const std::string phrase =
      kept == 1 ? std::string("One change in this batch") : fmt::format("{} changes in this batch", kept);
  failure.message = fmt::format(
      "{} {} stayed saved: {} tables can't roll back. Refresh the table before applying again.", failure.message,
      phrase, engine);
  failure.kept_changes = kept;
  return failure;
}

std::string row_label(const std::vector<std::string>& columns, const std::vector<std::string>& values) {
  constexpr std::size_t kLongest = 40;
  std::string label;
  const std::size_t count = std::min(columns.size(), values.size());
  for (std::size_t pair_idx = 0; pair_idx < count; ++pair_idx) {
    if (pair_idx != 0) label += ", ";
    label += columns[pair_idx];
    label += " = ";
    const std::string_view value = values[pair_idx];
    // Counted in code points; the prefix stops early only for a longer value.
    const std::string_view kept = text::prefix_code_points(value, kLongest);
    if (kept.size() == value.size()) {
      label += value;
    } else {
      label += text::prefix_code_points(value, kLongest - 1);
      label += "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
    }
  }
  return label;
}

}  // namespace orvane::contracts
