// Parameter binding per engine. See binding.hpp.
#include "core/sql_parameters/binding.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/sqlite/statement.hpp"
#include "core/sql_statements/sql_statements.hpp"

namespace orvane::sql_parameters {

namespace {

constexpr std::uint32_t kUnknownOid = 705;
// Objects with smaller oids were made by initdb: the built-in types.
constexpr std::uint32_t kFirstNormalObjectId = 16384;

// The value as text for a session setting; nothing for null.
std::optional<std::string> setting_text(const std::optional<PlaceholderValue>& value) {
  if (!value) return std::nullopt;
  return std::visit(
      [](const auto& held) -> std::optional<std::string> {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, NullValue>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<Held, std::string>) {
          return held;
        } else if constexpr (std::is_same_v<Held, std::int64_t>) {
          return std::to_string(held);
        } else {
          return held.text;
        }
      },
      *value);
}

// The first placeholder with `key`.
const Placeholder* first_with_key(const std::vector<Placeholder>& placeholders, std::string_view key) {
  for (const Placeholder& placeholder : placeholders)
    if (placeholder.key == key) return &placeholder;
  return nullptr;
}

std::size_t key_position(const std::vector<std::string>& keys, std::string_view key) {
  return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
}

}  // namespace

std::string mysql_placeholder(const Placeholder&) { return "?"; }

std::string postgres_cast(const connections::PostgresType& type) {
  if (type.oid == kUnknownOid || type.name.empty()) return "pg_catalog.text";
  std::string schema = type.schema;
  if (schema.empty() && type.oid < kFirstNormalObjectId) schema = "pg_catalog";
  if (schema.empty()) return quote_identifier(type.name);
  return quote_identifier(schema) + "." + quote_identifier(type.name);
}

std::string postgres_type_label(const connections::PostgresType& type) {
  std::string_view name = type.name;
  std::string_view suffix;
  if (name.starts_with('_')) {
    name.remove_prefix(1);
    suffix = "[]";
  }
  std::string label(name);
  if (name == "float4") label = "real";
  else if (name == "float8") label = "double precision";
  else if (name == "bpchar") label = "character";
  else if (name == "int2") label = "smallint";
  else if (name == "int4") label = "integer";
  else if (name == "int8") label = "bigint";
  else if (name == "bool") label = "boolean";
  label += suffix;
  return label;
}

runtime::Task<Result<PreparedSqlInternalStatement>> bind_postgres(std::shared_ptr<connections::PostgresClient> client,
                                                                  PreparedSqlInternalStatement statement) {
  const std::vector<std::string> keys = unique_keys(statement.placeholders);
  std::string numbered = numbered_sql(statement);
  Result<std::vector<connections::PostgresType>> types = co_await client->parameter_types(std::move(numbered));
  if (!types) co_return fail(std::move(types).error());

  std::vector<std::string> expressions;
  std::vector<std::string> calls;
  std::vector<connections::PostgresParam> arguments;
  for (std::size_t key_idx = 0; key_idx < keys.size(); ++key_idx) {
    const std::string cast = key_idx < types->size() ? postgres_cast((*types)[key_idx]) : "pg_catalog.text";
    const Placeholder* first = first_with_key(statement.placeholders, keys[key_idx]);
    std::optional<std::string> value = setting_text(first != nullptr ? first->value : std::nullopt);
    if (!value) {
      expressions.push_back("(NULL::" + cast + ")");
      continue;
    }
    const std::string setting = "orvane.param_" + std::to_string(key_idx + 1);
    const std::size_t argument = arguments.size();
    calls.push_back("set_config($" + std::to_string(argument + 1) + ", $" + std::to_string(argument + 2) + ", false)");
    arguments.emplace_back(setting);
    arguments.emplace_back(std::move(*value));
    expressions.push_back("(pg_catalog.current_setting('" + setting + "')::" + cast + ")");
  }

  if (!calls.empty()) {
    std::string query = "SELECT ";
    for (std::size_t call_idx = 0; call_idx < calls.size(); ++call_idx) {
      if (call_idx > 0) query += ", ";
      query += calls[call_idx];
    }
    Result<std::vector<connections::PostgresRow>> rows = co_await client->query(std::move(query), std::move(arguments));
    if (!rows) co_return fail(std::move(rows).error());
  }

  PreparedSqlInternalStatement bound = statement;
  bound.text = replace_placeholders(statement.text, statement.placeholders, [&](const Placeholder& placeholder) {
    return expressions[key_position(keys, placeholder.key)];
  });
  bound.placeholders.clear();
  co_return bound;
}

Result<std::vector<SqliteValue>, std::string> sqlite_values(const sqlite::Statement& statement,
                                                            const std::vector<Placeholder>& placeholders) {
  sqlite3_stmt* handle = statement.handle();
  const int count = handle != nullptr ? sqlite3_bind_parameter_count(handle) : 0;
  std::vector<SqliteValue> values;
  values.reserve(static_cast<std::size_t>(std::max(count, 0)));
  std::size_t next_nameless = 0;
  for (int parameter = 1; parameter <= count; ++parameter) {
    const char* raw_name = sqlite3_bind_parameter_name(handle, parameter);
    const Placeholder* match = nullptr;
    if (raw_name == nullptr) {
      while (next_nameless < placeholders.size() && !placeholders[next_nameless].key.starts_with('?')) ++next_nameless;
      if (next_nameless < placeholders.size()) match = &placeholders[next_nameless++];
    } else {
      const std::string_view name(raw_name);
      for (const Placeholder& placeholder : placeholders) {
        if (!placeholder.key.starts_with('?') && placeholder.label == name) {
          match = &placeholder;
          break;
        }
      }
    }
    if (match == nullptr || !match->value)
      return fail("Parameter " + std::string(raw_name != nullptr ? raw_name : "?") +
                  " has no value. Orvane fills in :name and ? parameters.");
    values.push_back(std::visit(
        [](const auto& held) -> SqliteValue {
          using Held = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<Held, NullValue>) {
            return SqliteNull{};
          } else if constexpr (std::is_same_v<Held, std::string>) {
            return held;
          } else if constexpr (std::is_same_v<Held, std::int64_t>) {
            return held;
          } else {
            double parsed = 0;
            std::string_view text = held.text;
            if (text.starts_with('+')) text.remove_prefix(1);
            const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            if (!text.empty() && error == std::errc() && ptr == text.data() + text.size() && std::isfinite(parsed))
              return parsed;
            return held.text;
          }
        },
        *match->value));
  }
  return values;
}

tds::Query sqlserver_query(const PreparedSqlInternalStatement& statement) {
  const std::vector<std::string> keys = unique_keys(statement.placeholders);
  tds::Query query;
  query.text = replace_placeholders(statement.text, statement.placeholders, [&keys](const Placeholder& placeholder) {
    return "@P" + std::to_string(key_position(keys, placeholder.key) + 1);
  });
  for (const std::string& key : keys) {
    const Placeholder* first = first_with_key(statement.placeholders, key);
    if (first == nullptr || !first->value) {
      query.values.push_back(tds::ColumnData::string(std::nullopt));
      continue;
    }
    query.values.push_back(std::visit(
        [](const auto& held) -> tds::ColumnData {
          using Held = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<Held, NullValue>) {
            return tds::ColumnData::string(std::nullopt);
          } else if constexpr (std::is_same_v<Held, std::string>) {
            return tds::ColumnData::string(held);
          } else if constexpr (std::is_same_v<Held, std::int64_t>) {
            return tds::ColumnData::i64(held);
          } else {
            return tds::ColumnData::string(held.text);
          }
        },
        *first->value));
  }
  return query;
}

}  // namespace orvane::sql_parameters
