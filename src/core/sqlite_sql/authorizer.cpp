// The SQL editor's authorizer rules (see authorizer.hpp).
#include "core/sqlite_sql/authorizer.hpp"

#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>

namespace orvane::sqlite_sql {
namespace {

std::string ascii_lower(const char* name) {
  std::string lower = name == nullptr ? std::string() : std::string(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names)
    if (known == name) return true;
  return false;
}

// Catalog reads, with or without an argument.
constexpr std::array<std::string_view, 10> kCatalogPragmas = {
    "table_info",  "table_xinfo",      "table_list",        "index_info",      "index_xinfo",
    "index_list",  "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"};
// Values that may be read but not set.
constexpr std::array<std::string_view, 9> kReadablePragmas = {
    "encoding",       "page_size",     "page_count",     "user_version",   "data_version",
    "database_list",  "schema_version", "freelist_count", "compile_options"};
// Settings a writable editor may change; a read-only one may only read them.
constexpr std::array<std::string_view, 2> kForeignKeyPragmas = {"foreign_keys", "defer_foreign_keys"};
// Functions that reach files, extensions or keys.
constexpr std::array<std::string_view, 5> kDeniedFunctions = {"readfile", "writefile", "load_extension",
                                                               "fts3_tokenizer", "sqlcipher_export"};

Decision pragma(const char* name_text, const char* argument, bool read_only) {
  const std::string name = ascii_lower(name_text);
  if (listed(kCatalogPragmas, name)) return Decision::allow;
  if (listed(kReadablePragmas, name)) return argument == nullptr ? Decision::allow : Decision::deny;
  if (name == "query_only") {
    if (!read_only) return Decision::deny;
    const std::string value = ascii_lower(argument);
    return argument == nullptr || value == "1" || value == "on" || value == "true" || value == "yes"
               ? Decision::allow
               : Decision::deny;
  }
  if (listed(kForeignKeyPragmas, name)) {
    if (!read_only || argument == nullptr) return Decision::allow;
    return Decision::deny;
  }
  return Decision::deny;
}

struct Context {
  bool read_only;
  Rules rules;
};

constexpr Context kContexts[2][4] = {
    {{false, Rules::session}, {false, Rules::writable}, {false, Rules::completion}, {false, Rules::vacuum}},
    {{true, Rules::session}, {true, Rules::writable}, {true, Rules::completion}, {true, Rules::vacuum}},
};

const Context* context_for(bool read_only, Rules rules) {
  return &kContexts[read_only ? 1 : 0][static_cast<int>(rules)];
}

int callback(void* context_ptr, int action, const char* first, const char* second, const char*, const char*) {
  const auto* context = static_cast<const Context*>(context_ptr);
  Decision decision = Decision::deny;
  switch (context->rules) {
    case Rules::session:
      decision = authorize(action, first, second, context->read_only);
      break;
    case Rules::writable:
      decision = authorize(action, first, second, false);
      break;
    case Rules::completion:
      decision = authorize_completion(action, first, second, context->read_only);
      break;
    case Rules::vacuum:
      decision = authorize_vacuum(action, first, second, context->read_only);
      break;
  }
  return decision == Decision::allow ? SQLITE_OK : SQLITE_DENY;
}

}  // namespace

Decision authorize(int action, const char* first, const char* second, bool read_only) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return Decision::allow;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return Decision::deny;
    case SQLITE_PRAGMA:
      return pragma(first, second, read_only);
    case SQLITE_FUNCTION:
      return listed(kDeniedFunctions, ascii_lower(second)) ? Decision::deny : Decision::allow;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DELETE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_INSERT:
    case SQLITE_TRANSACTION:
    case SQLITE_UPDATE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
    case SQLITE_SAVEPOINT:
      return read_only ? Decision::deny : Decision::allow;
    default:
      return Decision::deny;  // an action this list does not know
  }
}

Decision authorize_completion(int action, const char* first, const char* second, bool read_only) {
  if (read_only && (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE))
    return Decision::allow;
  return authorize(action, first, second, read_only);
}

Decision authorize_vacuum(int action, const char* first, const char* second, bool read_only) {
  if (action == SQLITE_ATTACH && !read_only && first != nullptr && *first == '\0') return Decision::allow;
  return authorize(action, first, second, read_only);
}

bool install_authorizer(sqlite3* handle, bool read_only, Rules rules) {
  // SQLite never writes through the context pointer.
  void* context = const_cast<Context*>(context_for(read_only, rules));
  return sqlite3_set_authorizer(handle, callback, context) == SQLITE_OK;
}

RulesFor::RulesFor(sqlite3* handle, bool read_only, Rules rules)
    : handle_(handle), read_only_(read_only), ok_(install_authorizer(handle, read_only, rules)) {}

RulesFor::~RulesFor() { (void)install_authorizer(handle_, read_only_, Rules::session); }

}  // namespace orvane::sqlite_sql
