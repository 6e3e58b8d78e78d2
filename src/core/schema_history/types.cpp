// Text forms of the schema-history enumerations, from their one table.
#include "core/schema_history/types.hpp"

namespace orvane::schema_history {
namespace {

template <class E>
std::string_view enum_text(E value) {
  for (const auto& entry : json::detail::enum_table<E>) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

template <class E>
std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& entry : json::detail::enum_table<E>) {
    if (text == entry.text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_text(CaptureReason reason) { return enum_text(reason); }
std::string_view to_text(CaptureStatus status) { return enum_text(status); }
std::string_view to_text(HistorySource source) { return enum_text(source); }

std::optional<CaptureReason> parse_capture_reason(std::string_view text) { return enum_from_text<CaptureReason>(text); }
std::optional<CaptureStatus> parse_capture_status(std::string_view text) { return enum_from_text<CaptureStatus>(text); }
std::optional<HistorySource> parse_history_source(std::string_view text) { return enum_from_text<HistorySource>(text); }

}  // namespace orvane::schema_history
