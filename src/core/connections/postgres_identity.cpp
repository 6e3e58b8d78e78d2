// Reading the identity query's answer.
#include "core/connections/postgres_identity.hpp"

#include <charconv>

namespace orvane::connections {

std::optional<std::int32_t> parse_int32(std::string_view text) {
  // from_chars takes a leading "-" but no "+".
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ConnectIdentity> connect_identity(const std::vector<postgres_wire::SimpleQueryMessage>& messages) {
  for (const auto& message : messages) {
    const auto* row = std::get_if<postgres_wire::QueryRow>(&message);
    if (row == nullptr) continue;
    const auto& cells = row->cells;
    if (cells.size() < 5) return std::nullopt;
    for (std::size_t column_idx = 0; column_idx < 5; ++column_idx) {
      if (!cells[column_idx]) return std::nullopt;
    }
    const std::optional<std::int32_t> pid = parse_int32(*cells[3]);
    if (!pid) return std::nullopt;
    return ConnectIdentity{*cells[0], *cells[1], *cells[2], *pid, *cells[4]};
  }
  return std::nullopt;
}

}  // namespace orvane::connections
