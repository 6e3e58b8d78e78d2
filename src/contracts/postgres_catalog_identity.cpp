#include "contracts/postgres_catalog_identity.hpp"

#include <string_view>

namespace orvane::contracts {

std::string postgres_catalog_loaded_at(std::int64_t seconds_since_epoch) {
  if (seconds_since_epoch < 0) return "0";
  return std::to_string(seconds_since_epoch);
}

namespace {

void mix(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t hash_catalog_object_ref(const PostgresCatalogObjectRef& ref) noexcept {
  std::size_t seed = std::hash<std::string_view>{}(ref.profile_id);
  mix(seed, std::hash<std::string_view>{}(ref.session_generation));
  mix(seed, std::hash<std::int64_t>{}(ref.object_id));
  mix(seed, std::hash<std::int32_t>{}(ref.sub_id));
  mix(seed, static_cast<std::size_t>(ref.kind));
  return seed;
}

}  // namespace orvane::contracts
