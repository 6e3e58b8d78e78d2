// Classification of PostgreSQL statements. See statement_classification.hpp.
#include "core/sql_classification/statement_classification.hpp"

#include <pg_query/pg_query.pb-c.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/agents/outside_effects.hpp"
#include "core/sql_classification/pg_scan.hpp"
#include "core/sql_risk/sql_risk.hpp"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 42> kSideEffectFunctions = {
    "pg_terminate_backend", "pg_cancel_backend", "pg_reload_conf", "pg_rotate_logfile", "pg_switch_wal",
    "pg_create_restore_point", "pg_promote", "pg_wal_replay_pause", "pg_wal_replay_resume", "pg_backup_start",
    "pg_backup_stop", "pg_log_backend_memory_contexts", "pg_stat_reset", "pg_stat_reset_shared",
    "pg_stat_reset_single_table_counters", "pg_stat_reset_single_function_counters", "pg_stat_reset_slru",
    "pg_stat_reset_replication_slot", "pg_stat_reset_subscription_stats", "pg_stat_statements_reset",
    "pg_logical_emit_message", "pg_create_physical_replication_slot", "pg_create_logical_replication_slot",
    "pg_copy_physical_replication_slot", "pg_copy_logical_replication_slot", "pg_drop_replication_slot",
    "pg_replication_slot_advance", "pg_logical_slot_get_changes", "pg_logical_slot_get_binary_changes",
    "pg_replication_origin_create", "pg_replication_origin_drop", "pg_replication_origin_advance",
    "pg_replication_origin_session_setup", "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared", "pg_notify", "lo_export", "pg_file_write", "pg_file_rename", "pg_file_unlink"};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& byte : out) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return out;
}

bool is_blank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == '\v';
}

// Names of the calls in the statement (an identifier directly followed by
// "("), in order: unquoted names lower-cased, quoted names unquoted with their
// case kept. Nothing when the scanner fails.
std::optional<std::vector<std::string>> called_names(std::string_view statement) {
  std::string_view text = statement.substr(0, statement.find('\0'));
  auto tokens = pg_scan::scan(text);
  if (!tokens) return std::nullopt;
  std::vector<std::string> names;
  for (std::size_t token_idx = 0; token_idx + 1 < tokens->size(); ++token_idx) {
    const auto& token = (*tokens)[token_idx];
    if (token.kind != PG_QUERY__TOKEN__IDENT || (*tokens)[token_idx + 1].kind != PG_QUERY__TOKEN__ASCII_40) continue;
    std::string_view source = text.substr(token.start, token.end - token.start);
    std::string name;
    if (source.size() >= 2 && source.front() == '"' && source.back() == '"') {
      std::string_view inner = source.substr(1, source.size() - 2);
      for (std::size_t at = 0; at < inner.size(); ++at) {
        name.push_back(inner[at]);
        if (inner[at] == '"' && at + 1 < inner.size() && inner[at + 1] == '"') ++at;
      }
    } else {
      name = std::string(source);
      for (char& byte : name) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

SqlSafety high(std::string reason) { return {SqlSafetyLevel::high_risk, std::move(reason)}; }

}  // namespace

bool starts_with_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  if (text.size() == word.size()) return true;
  char next = text[word.size()];
  bool continues = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') ||
                   next == '_' || next == '$';
  return !continues;
}

std::optional<std::vector<SqlToken>> sql_tokens(std::string_view statement) {
  auto scanned = pg_scan::scan(statement);
  if (!scanned) return std::nullopt;
  std::vector<SqlToken> tokens;
  std::size_t depth = 0;
  for (const auto& token : *scanned) {
    if (!token.known_kind) continue;
    if (token.kind == PG_QUERY__TOKEN__ASCII_40) {
      tokens.push_back({token.kind, depth});
      ++depth;
    } else if (token.kind == PG_QUERY__TOKEN__ASCII_41) {
      if (depth > 0) --depth;
      tokens.push_back({token.kind, depth});
    } else {
      tokens.push_back({token.kind, depth});
    }
  }
  return tokens;
}

std::optional<std::vector<std::string>> sql_words(std::string_view statement) {
  std::string_view text = statement.substr(0, statement.find('\0'));
  auto scanned = pg_scan::scan(text);
  if (!scanned) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& token : *scanned) {
    bool keyword = token.keyword_kind != PG_QUERY__KEYWORD_KIND__NO_KEYWORD;
    if (!keyword && token.kind != PG_QUERY__TOKEN__IDENT) continue;
    std::string_view source = text.substr(token.start, token.end - token.start);
    if (source.starts_with('"')) continue;
    words.push_back(ascii_upper(source));
  }
  return words;
}

std::optional<std::string> postgres_side_effect_call(std::string_view statement) {
  auto names = called_names(statement);
  if (!names) return std::nullopt;
  for (auto& name : *names) {
    bool listed = std::find(kSideEffectFunctions.begin(), kSideEffectFunctions.end(), name) !=
                  kSideEffectFunctions.end();
    if (listed || (name.size() > 5 && name.starts_with("dblink"))) return std::move(name);
  }
  return std::nullopt;
}

SqlSafety classify_sql_statement(std::string_view statement) {
  std::size_t head_start = 0;
  while (head_start < statement.size() && (is_blank(statement[head_start]) || statement[head_start] == '(')) {
    ++head_start;
  }
  const std::string head = ascii_upper(statement.substr(head_start));
  auto begins = [&head](std::string_view word) { return starts_with_word(head, word); };

  const auto tokens = sql_tokens(statement);
  auto holds = [&tokens](std::initializer_list<int> kinds, bool top_level_only) {
    if (!tokens) return false;
    return std::any_of(tokens->begin(), tokens->end(), [&](const SqlToken& token) {
      return (!top_level_only || token.depth == 0) &&
             std::find(kinds.begin(), kinds.end(), token.kind) != kinds.end();
    });
  };
  bool has_where = holds({PG_QUERY__TOKEN__WHERE}, true);
  bool is_table = false;
  if (tokens) {
    auto first = std::find_if(tokens->begin(), tokens->end(),
                              [](const SqlToken& token) { return token.kind != PG_QUERY__TOKEN__ASCII_40; });
    is_table = first != tokens->end() && first->kind == PG_QUERY__TOKEN__TABLE;
  }

  if (auto words = sql_words(statement)) {
    if (auto answer = sql_risk::classify_definition(*words, sql_risk::Dialect::postgresql)) return *answer;
  }

  if (begins("DROP")) return high("Removes a database object.");
  if (begins("TRUNCATE")) return high("Deletes every row in the table.");
  if (begins("ALTER")) return high("Changes an existing database object.");
  if (begins("CREATE")) return high("Orvane could not prove this statement only adds new objects.");
  if (begins("GRANT") || begins("REVOKE")) return high("Changes who can read or change data.");
  if (begins("COPY")) return high("COPY moves data between a table and a file or program on the server.");
  if (begins("DO")) return high("Runs procedural code whose effects Orvane cannot check.");
  if (begins("CALL")) return high("Runs a procedure whose effects Orvane cannot check.");
  if (begins("VACUUM")) return high("Rewrites table storage; VACUUM FULL locks the table while it runs.");
  if (begins("EXPLAIN ANALYZE")) return high("EXPLAIN ANALYZE runs the statement to measure it.");
  if (begins("WITH") && (!tokens || holds({PG_QUERY__TOKEN__DELETE_P, PG_QUERY__TOKEN__INSERT, PG_QUERY__TOKEN__MERGE,
                                            PG_QUERY__TOKEN__UPDATE},
                                           false))) {
    return high("This WITH query changes data.");
  }
  if (begins("EXPLAIN") && (!tokens || holds({PG_QUERY__TOKEN__ANALYZE, PG_QUERY__TOKEN__ANALYSE}, false))) {
    return high("EXPLAIN ANALYZE runs the statement to measure it.");
  }
  if (begins("UPDATE")) {
    if (has_where) return {SqlSafetyLevel::mutation, "Data mutation detected."};
    return high("No WHERE clause, so this changes every row in the table.");
  }
  if (begins("DELETE")) {
    if (has_where) return {SqlSafetyLevel::mutation, "Data mutation detected."};
    return high("No WHERE clause, so this deletes every row in the table.");
  }
  if (begins("INSERT") || begins("MERGE")) return {SqlSafetyLevel::mutation, "Data mutation detected."};
  if ((begins("SELECT") || begins("WITH")) && holds({PG_QUERY__TOKEN__INTO}, true)) {
    return {SqlSafetyLevel::mutation, "SELECT … INTO creates a table from the query."};
  }
  if (!begins("EXPLAIN")) {
    auto function = postgres_side_effect_call(statement);
    if (!function) function = agent_engine::postgres_outside_effect_call(statement);
    if (!function) {
      // set_config is judged even when the parser cannot read the statement:
      // it changes the session's settings whatever the session's read-only
      // setting says.
      auto names = called_names(statement);
      if (names && std::find(names->begin(), names->end(), "set_config") != names->end()) function = "set_config";
    }
    if (function) {
      return high(fmt::format(
          "Calls {}, which acts on the server outside this statement's transaction, so a read-only session does "
          "not stop it.",
          *function));
    }
  }
  if (begins("SELECT") || begins("WITH") || begins("VALUES") || begins("SHOW") || begins("EXPLAIN") || is_table) {
    return {SqlSafetyLevel::read_only, "Read-only statement detected."};
  }
  return high("Orvane could not prove this statement is read-only.");
}

}  // namespace orvane
