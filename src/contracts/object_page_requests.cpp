#include "contracts/object_page_requests.hpp"

namespace orvane::contracts {
namespace {

// A missing "request" reads as null, which every record refuses with its
// invalid-type complaint.
template <class T>
Result<T, std::string> read_request(const json::Value& arguments) {
  static const json::Value null_value;
  const json::Value* value = &null_value;
  if (arguments.is_object()) {
    auto found = arguments.find("request");
    if (found != arguments.end()) value = &*found;
  }
  return json::read<T>(*value);
}

}  // namespace

Result<PostgresConnectionOverviewRequest, std::string> PostgresConnectionOverviewRequest::from_command(
    const json::Value& arguments) {
  return read_request<PostgresConnectionOverviewRequest>(arguments);
}

Result<PostgresSchemaOverviewRequest, std::string> PostgresSchemaOverviewRequest::from_command(
    const json::Value& arguments) {
  return read_request<PostgresSchemaOverviewRequest>(arguments);
}

Result<PostgresTableGroupRequest, std::string> PostgresTableGroupRequest::from_command(const json::Value& arguments) {
  return read_request<PostgresTableGroupRequest>(arguments);
}

Result<PostgresObjectPageRequest, std::string> PostgresObjectPageRequest::from_command(const json::Value& arguments) {
  return read_request<PostgresObjectPageRequest>(arguments);
}

}  // namespace orvane::contracts
