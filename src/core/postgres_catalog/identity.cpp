#include "core/postgres_catalog/identity.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace orvane::postgres_catalog::identity {

namespace {

using contracts::PostgresCatalogFamily;
using contracts::PostgresCatalogIdentity;

std::strong_ordering bytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  if (n != 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

unsigned char fold(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

std::strong_ordering folded(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x <=> y;
  }
  return a.size() <=> b.size();
}

int family_rank(const PostgresCatalogIdentity& identity) noexcept {
  return static_cast<int>(identity.family.value_or(PostgresCatalogFamily::extensions));
}

std::string_view schema_of(const PostgresCatalogIdentity& identity) noexcept {
  return identity.schema_name ? std::string_view(*identity.schema_name) : std::string_view();
}

}  // namespace

std::strong_ordering compare_catalog_identity(const PostgresCatalogIdentity& a,
                                              const PostgresCatalogIdentity& b) noexcept {
  if (auto c = bytes(schema_of(a), schema_of(b)); c != 0) return c;
  if (auto c = family_rank(a) <=> family_rank(b); c != 0) return c;
  if (auto c = folded(a.name, b.name); c != 0) return c;
  if (auto c = bytes(a.name, b.name); c != 0) return c;
  if (a.signature.has_value() != b.signature.has_value()) {
    return a.signature.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (a.signature) {
    if (auto c = bytes(*a.signature, *b.signature); c != 0) return c;
  }
  if (auto c = a.reference.object_id <=> b.reference.object_id; c != 0) return c;
  return a.reference.sub_id <=> b.reference.sub_id;
}

void sort_catalog_identities(std::vector<PostgresCatalogIdentity>& objects) {
  std::stable_sort(objects.begin(), objects.end(), [](const PostgresCatalogIdentity& a, const PostgresCatalogIdentity& b) {
    return compare_catalog_identity(a, b) < 0;
  });
}

}  // namespace orvane::postgres_catalog::identity
