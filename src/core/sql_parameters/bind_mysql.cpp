// Binding MySQL/MariaDB parameter values on the server (see bind_mysql.hpp).
#include "core/sql_parameters/bind_mysql.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/sql_parameters/binding.hpp"

namespace orvane::sql_parameters {

MysqlParameter mysql_parameter(const std::optional<PlaceholderValue>& value) {
  if (!value) return MysqlNull{};
  return std::visit(
      [](const auto& held) -> MysqlParameter {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, NullValue>)
          return MysqlNull{};
        else if constexpr (std::is_same_v<Held, std::int64_t>)
          return held;
        else if constexpr (std::is_same_v<Held, NumberText>)
          return held.text;
        else
          return held;
      },
      *value);
}

runtime::Task<Result<PreparedSqlInternalStatement, connections::mysql::MysqlDriverError>> bind_mysql(
    MysqlCommandConnection& connection, PreparedSqlInternalStatement statement) {
  const std::vector<std::string> keys = unique_keys(statement.placeholders);
  const std::string query = replace_placeholders(statement.text, statement.placeholders, mysql_placeholder);

  std::string assignments = "@orvane_sql = ?";
  std::vector<MysqlParameter> parameters;
  parameters.emplace_back(query);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    assignments += fmt::format(", @orvane_param_{} = ?", i + 1);
    const auto first = std::find_if(statement.placeholders.begin(), statement.placeholders.end(),
                                    [&](const Placeholder& placeholder) { return placeholder.key == keys[i]; });
    parameters.push_back(mysql_parameter(first->value));
  }
  std::string set_command = "SET " + assignments;
  auto set = co_await connection.execute_prepared(std::move(set_command), std::move(parameters));
  if (!set) co_return fail(std::move(set).error());
  std::string prepare_text = "PREPARE orvane_statement FROM @orvane_sql";
  auto prepared = co_await connection.execute_text(std::move(prepare_text));
  if (!prepared) co_return fail(std::move(prepared).error());

  std::vector<Placeholder> in_text_order = statement.placeholders;
  std::stable_sort(in_text_order.begin(), in_text_order.end(),
                   [](const Placeholder& a, const Placeholder& b) { return a.start < b.start; });
  std::string variables;
  for (const Placeholder& placeholder : in_text_order) {
    const auto position = std::find(keys.begin(), keys.end(), placeholder.key) - keys.begin();
    if (!variables.empty()) variables += ", ";
    variables += fmt::format("@orvane_param_{}", position + 1);
  }
  statement.text = "EXECUTE orvane_statement USING " + variables;
  statement.placeholders.clear();
  co_return statement;
}

}  // namespace orvane::sql_parameters
