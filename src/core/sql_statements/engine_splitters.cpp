#include "core/sql_statements/engine_splitters.hpp"

#include <fmt/format.h>

#include "contracts/command_error.hpp"

namespace orvane {
namespace {

CommandError not_available(std::string_view engine) {
  return {CommandErrorCode::sql_unsupported_engine,
          fmt::format("Running SQL from the editor is not available for {} yet.", engine_label(engine))};
}

}  // namespace

Result<std::vector<PreparedSqlInternalStatement>> sqlserver_sql_parser::split(std::string_view) {
  return fail(not_available("sqlserver"));
}

}  // namespace orvane
