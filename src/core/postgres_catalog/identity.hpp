// The total order in which catalog snapshots list their identities.
#pragma once

#include <compare>
#include <vector>

#include "contracts/postgres_catalog_identity.hpp"

namespace orvane::postgres_catalog::identity {

// The first step that differs decides:
//   1. schema name (absent = empty text), bytewise, a proper prefix first;
//   2. family rank (tables 0 ... synonyms 15; no family, i.e. a schema, takes
//      the rank of extensions, 7);
//   3. name, ASCII-case-insensitive, bytewise;
//   4. name exactly, bytewise (capitals before small letters);
//   5. signature: none before some, then bytewise;
//   6. reference object id, 7. reference sub id, as signed integers.
// Kind, parent, qualified name and the descriptive texts never decide.
std::strong_ordering compare_catalog_identity(const contracts::PostgresCatalogIdentity& a,
                                              const contracts::PostgresCatalogIdentity& b) noexcept;

// Sorts stably in identity order.
void sort_catalog_identities(std::vector<contracts::PostgresCatalogIdentity>& objects);

}  // namespace orvane::postgres_catalog::identity
