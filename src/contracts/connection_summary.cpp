#include "contracts/connection_summary.hpp"

#include <utility>

namespace orvane::contracts {

std::string connection_display_label(std::string_view database, std::string_view host) {
  std::string label;
  label.reserve(database.size() + host.size() + 4);
  label.append(database);
  label.append(" \xC2\xB7 ");
  label.append(host);
  return label;
}

ConnectionSummary ConnectionSummary::from_fields(ConnectionSummaryFields fields) {
  ConnectionSummary summary;
  summary.display_label = connection_display_label(fields.database, fields.host);
  summary.session_id = std::move(fields.session_id);
  summary.engine = std::move(fields.engine);
  summary.host = std::move(fields.host);
  summary.port = fields.port;
  summary.database = std::move(fields.database);
  summary.username = std::move(fields.username);
  summary.server_version = std::move(fields.server_version);
  summary.elapsed_ms = fields.elapsed_ms;
  return summary;
}

}  // namespace orvane::contracts
