#include "contracts/completion.hpp"

#include <algorithm>

namespace orvane::contracts {

void sort_completion_relations(std::vector<PostgresCompletionRelation>& relations) {
  std::stable_sort(relations.begin(), relations.end(),
                   [](const PostgresCompletionRelation& a, const PostgresCompletionRelation& b) {
                     if (a.schema_name != b.schema_name) return a.schema_name < b.schema_name;
                     return a.name < b.name;
                   });
}

}  // namespace orvane::contracts
