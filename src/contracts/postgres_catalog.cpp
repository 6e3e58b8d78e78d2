#include "contracts/postgres_catalog.hpp"

namespace orvane::contracts {

Result<std::string, CommandError> catalog_loaded_at(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return fail(catalog_metadata_failed());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const auto millis = static_cast<unsigned long long>(seconds.count()) * 1000ULL +
                      static_cast<unsigned long long>(nanoseconds.count()) / 1'000'000ULL;
  return std::to_string(millis);
}

Result<std::string, CommandError> catalog_loaded_at_now() {
  return catalog_loaded_at(std::chrono::system_clock::now());
}

CommandError catalog_metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

}  // namespace orvane::contracts
