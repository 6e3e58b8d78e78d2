// Self-test probes: the local-store cipher, the PostgreSQL parser, our TLS
// client configuration on its own OpenSSL library context, and a TLS
// connector over the process-wide OpenSSL defaults. No window, store or
// network connection is opened.
#include "self_test/self_test.hpp"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pg_query.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::self_test {
namespace {

// Any fixed 16-character text serves: the database is in memory and discarded.
constexpr const char* kProbeKeyPragma = "PRAGMA key = 'orvane-selftest!';";

std::string openssl_error_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return buffer.data();
}

// The value written the way a debug print quotes strings.
std::string debug_quoted(std::string_view value) {
  std::string out = "\"";
  for (char ch : value) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(ch));
        else out.push_back(ch);
    }
  }
  return out + "\"";
}

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// First column of the first row as text; an error text when the statement
// fails or yields no row.
std::optional<std::string> read_text(sqlite3* db, const char* sql, std::string& error) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  std::optional<std::string> value;
  int step = sqlite3_step(statement);
  if (step == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    value = text ? reinterpret_cast<const char*>(text) : "";
  } else if (step == SQLITE_DONE) {
    error = "query returned no rows";
  } else {
    error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  return value;
}

}  // namespace

std::optional<std::string> probe_sqlcipher() {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int opened = sqlite3_open_v2(":memory:", &raw, flags, nullptr);
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  if (opened != SQLITE_OK) return raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(opened));
  char* message = nullptr;
  if (sqlite3_exec(db.get(), kProbeKeyPragma, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db.get());
    sqlite3_free(message);
    return text;
  }
  std::string error;
  auto version = read_text(db.get(), "PRAGMA cipher_version", error);
  if (!version) return "not SQLCipher: " + error;
  if (version->find_first_not_of(" \t\r\n") == std::string::npos) return std::string("PRAGMA cipher_version is empty");
  if (sqlite3_exec(db.get(), "CREATE TABLE probe (value TEXT NOT NULL); INSERT INTO probe VALUES ('ok');", nullptr,
                   nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db.get());
    sqlite3_free(message);
    return text;
  }
  auto value = read_text(db.get(), "SELECT value FROM probe", error);
  if (!value) return error;
  if (*value != "ok") return "read back " + debug_quoted(*value);
  return std::nullopt;
}

std::optional<std::string> probe_pg_query() {
  PgQueryParseResult result = pg_query_parse("SELECT id FROM orders WHERE status = $1");
  std::optional<std::string> failure;
  if (result.error) {
    failure = result.error->message ? result.error->message : "parse error";
  } else {
    auto tree = nlohmann::json::parse(result.parse_tree ? result.parse_tree : "", nullptr, false);
    std::size_t count = 0;
    if (tree.is_object() && tree.contains("stmts") && tree["stmts"].is_array()) count = tree["stmts"].size();
    if (count != 1) failure = fmt::format("parsed {} statements, expected 1", count);
  }
  pg_query_free_parse_result(result);
  return failure;
}

std::optional<std::string> probe_builtin_tls() {
  // Our TLS clients run on a library context of their own with the default
  // provider loaded into it, independent of the process-wide OpenSSL state.
  std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> context(OSSL_LIB_CTX_new(), OSSL_LIB_CTX_free);
  if (!context) return openssl_error_text("could not create the TLS library context");
  OSSL_PROVIDER* provider = OSSL_PROVIDER_load(context.get(), "default");
  if (provider == nullptr) return openssl_error_text("could not load the default cryptographic provider");
  std::optional<std::string> failure;
  std::array<unsigned char, 32> random{};
  if (RAND_priv_bytes_ex(context.get(), random.data(), random.size(), 0) != 1) {
    failure = "secure random failed";
  } else if (std::all_of(random.begin(), random.end(), [](unsigned char byte) { return byte == 0; })) {
    failure = "secure random returned zeroes";
  } else {
    SSL_CTX* client = SSL_CTX_new_ex(context.get(), nullptr, TLS_client_method());
    if (client == nullptr) {
      failure = openssl_error_text("could not build the TLS client configuration");
    } else {
      X509_STORE* roots = X509_STORE_new();  // an empty set of trusted roots
      bool built = roots != nullptr && SSL_CTX_set_min_proto_version(client, TLS1_2_VERSION) == 1 &&
                   SSL_CTX_set_max_proto_version(client, TLS1_3_VERSION) == 1 &&
                   SSL_CTX_set1_groups_list(client, "X25519:P-256:P-384") == 1;
      if (built) {
        SSL_CTX_set_cert_store(client, roots);
        roots = nullptr;
        SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
      } else {
        failure = openssl_error_text("could not build the TLS client configuration");
      }
      X509_STORE_free(roots);
      SSL_CTX_free(client);
    }
  }
  OPENSSL_cleanse(random.data(), random.size());
  OSSL_PROVIDER_unload(provider);
  return failure;
}

std::optional<std::string> probe_system_tls() {
  SSL_CTX* connector = SSL_CTX_new(TLS_client_method());
  if (connector == nullptr) return openssl_error_text("could not create a TLS connector");
  if (SSL_CTX_set_default_verify_paths(connector) != 1) ERR_clear_error();  // no system roots is no failure
  SSL* session = SSL_new(connector);
  std::optional<std::string> failure;
  if (session == nullptr) failure = openssl_error_text("could not create a TLS session");
  SSL_free(session);
  SSL_CTX_free(connector);
  return failure;
}

std::int32_t run() {
  struct Probe {
    const char* label;
    std::optional<std::string> (*check)();
  };
  static constexpr Probe kProbes[] = {
      {"sqlcipher", probe_sqlcipher},
      {"pg_query", probe_pg_query},
      {"orvane-tls", probe_builtin_tls},
      {"openssl", probe_system_tls},
  };
  for (const Probe& probe : kProbes) {
    if (auto failure = probe.check()) {
      std::fprintf(stderr, "orvane self-test failed at %s: %s\n", probe.label, failure->c_str());
      return 1;
    }
  }
  std::printf("orvane self-test ok %s %s\n", ORVANE_VERSION, ORVANE_ARCH);
  std::fflush(stdout);
  return 0;
}

}  // namespace orvane::self_test
