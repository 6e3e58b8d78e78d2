// Preparing a SQL run. See sql_prepare.hpp.
#include "core/connections/sql_prepare.hpp"

#include <pg_query.h>
#include <pg_query/pg_query.pb-c.h>

#include <atomic>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "contracts/engine_capabilities.hpp"
#include "core/connection_security/connection_settings.hpp"
#include "core/connections/connection_manager.hpp"
#include "core/lock_forecast/forecast.hpp"
#include "core/lock_forecast/lock_wait.hpp"
#include "core/profiles/saved_profile.hpp"
#include "core/profiles/uuid.hpp"
#include "core/runtime/timer.hpp"
#include "core/sql_classification/pg_scan.hpp"
#include "core/sql_parameters/binding.hpp"
#include "core/sql_parameters_transactions/transactions.hpp"
#include "core/sql_risk/sql_risk.hpp"
#include "core/sql_statements/engine_splitters.hpp"
#include "core/sql_statements/sql_statements.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connections {
namespace {

// libpg_query's parser recurses once per tree level without a working depth
// check, and a tree is never deeper than its statement has tokens: longer
// statements are not parsed (see also agents/outside_effects.cpp).
constexpr std::size_t kParseTokenLimit = 5000;

CommandError unsupported_engine() {
  return {CommandErrorCode::sql_unsupported_engine, "This database engine doesn't support this."};
}

bool equals_ascii_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    char c = text[index];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[index]) return false;
  }
  return true;
}

// For statements too long to parse: a COPY whose FROM or TO, outside any
// parentheses, is followed by STDIN or STDOUT.
bool copies_through_client_by_tokens(std::string_view statement, const std::vector<pg_scan::Token>& tokens) {
  auto text_of = [&](const pg_scan::Token& token) {
    return statement.substr(token.start, token.end - token.start);
  };
  if (tokens.empty() || !equals_ascii_word(text_of(tokens.front()), "COPY")) return false;
  int depth = 0;
  for (std::size_t index = 1; index < tokens.size(); ++index) {
    const std::string_view word = text_of(tokens[index]);
    if (word == "(") ++depth;
    else if (word == ")") --depth;
    else if (depth == 0 && (equals_ascii_word(word, "FROM") || equals_ascii_word(word, "TO")) &&
             index + 1 < tokens.size()) {
      const std::string_view next = text_of(tokens[index + 1]);
      return equals_ascii_word(next, "STDIN") || equals_ascii_word(next, "STDOUT");
    }
  }
  return false;
}

// One kept statement as the window sees it.
contracts::PreparedSqlStatement plan_statement(const PreparedSqlInternalStatement& statement,
                                               const std::optional<lock_forecast::StatementForecast>& forecast) {
  contracts::PreparedSqlStatement out;
  out.statement_id = statement.statement_id;
  out.start_offset = statement.start_offset;
  out.end_offset = statement.end_offset;
  out.safety = statement.safety;
  out.reason = statement.reason;
  if (forecast) out.forecast = forecast->record;
  out.statement_class = sql_risk::statement_class(statement.text);
  return out;
}

bool any_placeholder(const std::vector<PreparedSqlInternalStatement>& statements) {
  for (const auto& statement : statements) {
    if (!statement.placeholders.empty()) return true;
  }
  return false;
}

runtime::Task<Result<std::vector<PostgresType>>> types_of(std::shared_ptr<PostgresClient> client, std::string sql) {
  auto asking = client->parameter_types(std::move(sql));
  co_return co_await std::move(asking);
}

// The hint-gathering loop, owning everything it uses: when the time limit
// passes it is left behind and finishes on its own, sending nothing more
// once `abandoned` is set.
runtime::Task<sql_parameters::TypeHints> gather_type_hints(std::shared_ptr<PostgresClient> client,
                                                           std::vector<PreparedSqlInternalStatement> statements,
                                                           std::shared_ptr<std::atomic<bool>> abandoned) {
  sql_parameters::TypeHints hints;
  for (const auto& statement : statements) {
    if (abandoned->load()) break;
    if (statement.placeholders.empty()) continue;
    const std::vector<std::string> keys = sql_parameters::unique_keys(statement.placeholders);
    auto asking = types_of(client, sql_parameters::numbered_sql(statement));
    Result<std::vector<PostgresType>> types = co_await std::move(asking);
    if (!types) continue;  // the statement contributes no hints
    for (std::size_t key_idx = 0; key_idx < keys.size() && key_idx < types->size(); ++key_idx) {
      if (hints.contains(keys[key_idx])) continue;
      const PostgresType& type = (*types)[key_idx];
      hints.emplace(keys[key_idx], sql_parameters::TypeHint{sql_parameters::postgres_type_label(type),
                                                            sql_parameters::is_numeric_type(type.name)});
    }
  }
  co_return hints;
}

}  // namespace

CommandError sql_scope_empty() {
  return {CommandErrorCode::sql_invalid_scope, "Choose a complete SQL statement or script to run."};
}

CommandError client_copy_refused() {
  return {CommandErrorCode::sql_invalid_scope,
          "COPY \xE2\x80\xA6 FROM STDIN and COPY \xE2\x80\xA6 TO STDOUT stream rows through the client, which the "
          "editor does not do. Use Export to save results to a file, or Import to load one."};
}

CommandError locked_connection_refused() {
  return {CommandErrorCode::connection_locked, "This connection is locked and only read-only SQL can run."};
}

bool is_client_copy(std::string_view statement) {
  const std::string input(statement.substr(0, statement.find('\0')));
  auto scanned = pg_scan::scan(input);
  if (!scanned) return false;
  // The scanner reports comments too; a statement may begin with them.
  std::vector<pg_scan::Token> words;
  for (const pg_scan::Token& token : *scanned) {
    if (token.kind != PG_QUERY__TOKEN__SQL_COMMENT && token.kind != PG_QUERY__TOKEN__C_COMMENT) words.push_back(token);
  }
  const auto* tokens = &words;
  if (tokens->empty() || !equals_ascii_word(input.substr(tokens->front().start,
                                                         tokens->front().end - tokens->front().start),
                                            "COPY")) {
    return false;  // COPY only ever stands at the top of a statement
  }
  if (tokens->size() > kParseTokenLimit) return copies_through_client_by_tokens(input, *tokens);
  bool found = false;
  PgQueryProtobufParseResult result = pg_query_parse_protobuf(input.c_str());
  if (result.error == nullptr) {
    PgQuery__ParseResult* tree = pg_query__parse_result__unpack(
        nullptr, result.parse_tree.len, reinterpret_cast<const uint8_t*>(result.parse_tree.data));
    if (tree != nullptr) {
      for (std::size_t index = 0; index < tree->n_stmts && !found; ++index) {
        const PgQuery__RawStmt* raw = tree->stmts[index];
        if (raw == nullptr || raw->stmt == nullptr || raw->stmt->node_case != PG_QUERY__NODE__NODE_COPY_STMT) {
          continue;
        }
        const PgQuery__CopyStmt* copy = raw->stmt->copy_stmt;
        if (copy == nullptr) continue;
        const bool no_file = copy->filename == nullptr || copy->filename[0] == '\0';
        found = no_file && !copy->is_program;
      }
      pg_query__parse_result__free_unpacked(tree, nullptr);
    }
  }
  pg_query_free_protobuf_parse_result(result);
  return found;
}

std::optional<std::chrono::nanoseconds> statement_timeout_of(std::optional<std::uint64_t> milliseconds) {
  if (!milliseconds || *milliseconds == 0) return std::nullopt;
  // The largest statement_timeout PostgreSQL takes; a longer limit would
  // also overflow the run's deadline arithmetic.
  constexpr std::uint64_t kLargest = 2147483647;
  const std::uint64_t kept = std::min(*milliseconds, kLargest);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(kept)));
}

std::chrono::nanoseconds parameter_type_limit() {
  return std::chrono::seconds(15) * connection_settings::timeout_factor();
}

runtime::Task<sql_parameters::TypeHints> postgres_type_hints(std::shared_ptr<LiveSession> session,
                                                             std::vector<PreparedSqlInternalStatement> statements,
                                                             std::chrono::nanoseconds limit) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto gathering = gather_type_hints(session->client(), std::move(statements), abandoned);
  const auto steady_limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  auto limited = runtime::with_time_limit(std::move(gathering), steady_limit);
  std::optional<sql_parameters::TypeHints> hints = co_await std::move(limited);
  if (hints) co_return std::move(*hints);
  abandoned->store(true);
  // The server is still busy with the prepare: cancel it, so the editor's
  // connection is free for the run.
  if (const std::optional<PostgresCancel>& handle = session->cancel()) {
    const PostgresCancel cancel = *handle;
    auto cancelling = cancel.cancel();
    const bool sent = co_await std::move(cancelling);
    if (sent) co_return sql_parameters::TypeHints{};
  }
  auto cancelling = session->cancel_current_query();
  (void)co_await std::move(cancelling);
  co_return sql_parameters::TypeHints{};
}

runtime::Task<Result<contracts::PreparedSqlPlan>> prepare_sql(ConnectionManager& manager,
                                                              std::shared_ptr<const profiles::SavedProfile> profile,
                                                              contracts::PrepareSqlRequest request,
                                                              std::chrono::nanoseconds type_limit) {
  // Engine check.
  const contracts::EngineCapabilities* capabilities = contracts::engine_capabilities(profile->engine);
  if (capabilities == nullptr || !capabilities->sql_execution) co_return fail(unsupported_engine());

  // Input check: both before any editor session is touched.
  if (text::trim_unicode_space(request.editor_id).empty() || text::trim_unicode_space(request.sql).empty()) {
    co_return fail(sql_scope_empty());
  }

  auto ensuring = manager.ensure_editor_session(request.editor_id, request.profile_id, profile);
  Result<EditorSession> opened = co_await std::move(ensuring);
  if (!opened) co_return fail(std::move(opened).error());
  const EditorSession session = std::move(opened).value();

  const std::optional<std::chrono::nanoseconds> statement_timeout = statement_timeout_of(request.statement_timeout_ms);
  std::optional<std::string> default_schema = request.default_schema;
  if (default_schema && default_schema->empty()) default_schema.reset();

  // Engine settings and splitting.
  std::shared_ptr<LiveSession> postgres = session.postgres();
  std::optional<sql_parameters::ParameterDialect> dialect;
  std::optional<std::string> sql_mode;
  Result<std::vector<PreparedSqlInternalStatement>> split = fail(unsupported_engine());
  // The editor's connection is used here (settings, parameter types) only
  // while no run holds it: a prepare must never slip its statements between
  // a running plan's, nor cancel that plan's statement at its type limit.
  std::optional<runtime::AsyncMutex::Guard> editor_free;
  if (postgres) {
    editor_free = postgres->run_lock.try_lock();
    if (!editor_free) co_return fail(editor_running("postgresql"));
    auto reading = manager.recorded_transaction_status({request.editor_id, postgres->generation()});
    std::optional<contracts::SqlTransactionStatus> status = co_await std::move(reading);
    auto applying = postgres->apply_editor_settings(statement_timeout, default_schema, status);
    Status<> applied = co_await std::move(applying);
    if (!applied) co_return fail(std::move(applied).error());
    lock_wait::set_limit(postgres->generation(), request.ddl_lock_timeout_ms);
    split = split_sql_statements(request.sql);
    dialect = sql_parameters::ParameterDialect::postgres;
  } else if (auto* mysql = std::get_if<std::shared_ptr<MysqlSqlSession>>(&session.alternatives())) {
    // The session's sql_mode decides how the text splits; the plan keeps it,
    // so a run refuses a plan split under another mode.
    const std::shared_ptr<MysqlSqlSession> held = *mysql;
    auto reading = held->sql_mode();
    Result<std::string> mode = co_await std::move(reading);
    if (!mode) co_return fail(std::move(mode).error());
    sql_mode = std::move(mode).value();
    split = mysql_sql_parser::split(request.sql, *sql_mode);
    dialect = sql_parameters::ParameterDialect::mysql;
  } else if (session.sqlite()) {
    split = sqlite_sql_parser::split(request.sql);
    dialect = sql_parameters::ParameterDialect::sqlite;
  } else if (std::holds_alternative<std::shared_ptr<SqlServerSqlSession>>(session.alternatives())) {
    // The database switch ("defaultSchema") follows the split and comes
    // with the SQL Server editor driver; the splitter refuses until then.
    split = sqlserver_sql_parser::split(request.sql);
    dialect = sql_parameters::ParameterDialect::sqlserver;
  } else {
    split = duckdb_sql_parser::split(request.sql);
  }
  if (!split) co_return fail(std::move(split).error());

  // Scope.
  auto scoped = select_sql_scope(request.sql, std::move(split).value(), request.scope, request.cursor_offset);
  if (!scoped) co_return fail(std::move(scoped).error());
  std::vector<PreparedSqlInternalStatement> statements = std::move(scoped).value();

  // Placeholders.
  if (dialect) {
    sql_parameters::attach_placeholders(statements, request.sql, *dialect);
    if (*dialect == sql_parameters::ParameterDialect::sqlserver) {
      if (auto problem = sql_parameters::sqlserver_parameter_problem(statements)) {
        co_return fail(CommandError(CommandErrorCode::sql_statement_invalid, std::move(*problem)));
      }
    }
  }

  // Parameter types: only outside a recorded transaction, where a prepare
  // cannot disturb (or be refused by) the editor's open transaction.
  sql_parameters::TypeHints hints;
  if (postgres && any_placeholder(statements)) {
    auto reading = manager.recorded_transaction_status({request.editor_id, postgres->generation()});
    std::optional<contracts::SqlTransactionStatus> status = co_await std::move(reading);
    if (!status) {
      auto hinting = postgres_type_hints(postgres, statements, type_limit);
      hints = co_await std::move(hinting);
    }
  }
  std::vector<SqlParameterInfo> parameters = sql_parameters::parameter_infos(statements, hints);
  editor_free.reset();

  if (postgres) {
    for (const auto& statement : statements) {
      if (is_client_copy(statement.text)) co_return fail(client_copy_refused());
    }
  }

  bool requires_confirmation = false;
  bool all_read_only = true;
  for (const auto& statement : statements) {
    if (statement.safety != SqlSafetyLevel::read_only) all_read_only = false;
    if (statement.safety == SqlSafetyLevel::high_risk) requires_confirmation = true;
  }
  if (profile->locked && !all_read_only) co_return fail(locked_connection_refused());

  // A SQLite plan's first statement is compiled on the editor's own
  // connection first (skipped while a run holds it), so a mistyped or
  // refused statement fails here instead of after the plan was shown.
  if (auto sqlite_session = session.sqlite(); sqlite_session && !statements.empty()) {
    auto checking =
        sqlite_session->check_statement_compiles(statements.front().text, request.sql, statements.front().start_offset);
    Status<> compiles = co_await std::move(checking);
    if (!compiles) co_return fail(std::move(compiles).error());
  }

  const std::vector<std::optional<lock_forecast::StatementForecast>> forecasts =
      lock_forecast::statement_forecasts(*profile, statements);

  contracts::PreparedSqlPlan reply;
  reply.plan_id = profiles::new_tag_uuid_v4();
  reply.editor_id = request.editor_id;
  reply.profile_id = request.profile_id;
  reply.statements.reserve(statements.size());
  for (std::size_t index = 0; index < statements.size(); ++index) {
    reply.statements.push_back(plan_statement(statements[index], forecasts[index]));
  }
  reply.requires_confirmation = requires_confirmation;
  if (!parameters.empty()) reply.parameters = std::move(parameters);

  PreparedSql plan;
  plan.editor_id = request.editor_id;
  plan.profile_id = request.profile_id;
  plan.generation = session.generation();
  plan.statements = std::move(statements);
  plan.sql_mode = std::move(sql_mode);
  plan.statement_timeout = statement_timeout;
  plan.requires_confirmation = requires_confirmation;
  auto storing = manager.add_prepared_sql(reply.plan_id, std::move(plan));
  co_await std::move(storing);
  co_return reply;
}

}  // namespace orvane::connections
