#include "contracts/table_edits.hpp"

#include <limits>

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

// --- Placeholder bodies: the edit-contract helper owns these --------------------
TableEditFailure TableEditFailure::in_change_set(CommandError error, std::optional<TableEditFailedChange> failed_change,
                                                 const TableEditChangeSet&) {
  return TableEditFailure{error.code(), error.message(), failed_change, 0};
}

TableEditFailure TableEditFailure::with_kept_changes(TableEditFailure failure, std::uint32_t, std::string_view) {
  return failure;
}

std::string row_label(const std::vector<std::string>&, const std::vector<std::string>&) { return {}; }

}  // namespace orvane::contracts
