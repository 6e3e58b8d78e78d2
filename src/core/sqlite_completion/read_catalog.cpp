#include "core/sqlite_completion/read_catalog.hpp"

#include <string>
#include <utility>

namespace orvane::sqlite_sql::completion {
namespace {

CommandError metadata_failed() {
  return {CommandErrorCode::metadata_query_failed, "Orvane could not load table metadata."};
}

bool begins_with_sqlite_(std::string_view name) {
  static constexpr std::string_view prefix = "sqlite_";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> schema_versions(sqlite::Connection& connection) {
  auto main_version = connection.query_int64("PRAGMA main.schema_version");
  auto temp_version = connection.query_int64("PRAGMA temp.schema_version");
  if (!main_version || !temp_version) return std::nullopt;
  return std::pair{*main_version, *temp_version};
}

Result<std::vector<contracts::PostgresCompletionRelation>> read_catalog(
    sqlite::Connection& connection, std::chrono::steady_clock::time_point deadline) {
  auto past_deadline = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  const auto versions_before = schema_versions(connection);
  if (!versions_before || past_deadline()) return fail(metadata_failed());

  std::vector<contracts::PostgresCompletionRelation> relations;
  std::size_t text_bytes = 0;
  {
    auto list = connection.prepare("PRAGMA table_list");
    if (!list) return fail(metadata_failed());
    for (;;) {
      if (past_deadline()) return fail(metadata_failed());
      auto stepped = list->step();
      if (!stepped) return fail(metadata_failed());
      if (!*stepped) break;
      auto schema = list->column_text(0);
      auto name = list->column_text(1);
      auto type = list->column_text(2);
      if (!schema || !name || !type) return fail(metadata_failed());
      if (*schema != "main" && *schema != "temp") continue;
      if (*type != "table" && *type != "view" && *type != "virtual") continue;
      if (begins_with_sqlite_(*name)) continue;
      if (relations.size() == kMaxRelations) return fail(metadata_failed());
      text_bytes += name->size() + 4;
      if (text_bytes > kMaxTextBytes) return fail(metadata_failed());
      relations.push_back({std::move(*schema), std::move(*name), {}});
    }
  }

  std::size_t column_count = 0;
  for (auto& relation : relations) {
    if (past_deadline()) return fail(metadata_failed());
    // The schema is "main" or "temp" (kept above); the name is a quoted
    // literal with its quotes doubled.
    auto columns = connection.prepare("PRAGMA " + relation.schema_name + ".table_xinfo('" +
                                      quote_literal(relation.name) + "')");
    if (!columns) return fail(metadata_failed());
    for (;;) {
      if (past_deadline()) return fail(metadata_failed());
      auto stepped = columns->step();
      if (!stepped) return fail(metadata_failed());
      if (!*stepped) break;
      // cid, name, type, notnull, dflt_value, pk, hidden
      if (columns->column_int64(6) == 1) continue;
      auto name = columns->column_text(1);
      if (!name) return fail(metadata_failed());
      std::string type = columns->column_text(2).value_or(std::string());
      if (++column_count > kMaxColumns) return fail(metadata_failed());
      text_bytes += name->size() + type.size();
      if (text_bytes > kMaxTextBytes) return fail(metadata_failed());
      relation.columns.push_back({std::move(*name), std::move(type), {}});
    }
  }
  if (past_deadline()) return fail(metadata_failed());
  // A schema that changed during the read gives no catalog at all.
  const auto versions_after = schema_versions(connection);
  if (!versions_after || *versions_after != *versions_before) return fail(metadata_failed());
  contracts::sort_completion_relations(relations);
  return relations;
}

}  // namespace orvane::sqlite_sql::completion
