// Redaction of secrets in SQL text: the statement shapes of the four
// dialects that carry passwords, literals that hold SQL, conninfo texts and
// URLs inside literals, what is left alone (comments, empty passwords,
// placeholders), the literal helpers, and the bounds: huge or hostile input
// ends quickly and never comes back unmasked.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/sql_secrets/patterns.hpp"
#include "core/sql_secrets/redact.hpp"

namespace orvane::sql_secrets {
namespace {

using D = SecretDialect;

std::string redacted(std::string_view sql, SecretDialect dialect, bool mentions = false) {
  const std::optional<std::string> result = redact_nested(sql, dialect, 0, mentions);
  return result ? *result : std::string(sql);
}

// A SQL string literal for `text`, with its quotes doubled.
std::string quote(std::string_view text) {
  std::string literal = "'";
  for (const char byte : text) {
    literal.push_back(byte);
    if (byte == '\'') literal.push_back(byte);
  }
  literal.push_back('\'');
  return literal;
}

TEST(RedactNested, HidesSecretsInEachDialectsStatements) {
  struct Case {
    SecretDialect dialect;
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // PostgreSQL
      {D::postgresql, "ALTER ROLE app PASSWORD 'hunter2'", "ALTER ROLE app PASSWORD <redacted>"},
      {D::postgresql, "CREATE ROLE app LOGIN ENCRYPTED PASSWORD E'hun\\'ter2' VALID UNTIL '2030-01-01'",
       "CREATE ROLE app LOGIN ENCRYPTED PASSWORD <redacted> VALID UNTIL '2030-01-01'"},
      {D::postgresql, "CREATE USER MAPPING FOR app SERVER remote OPTIONS (user 'app', password 'hunter2')",
       "CREATE USER MAPPING FOR app SERVER remote OPTIONS (user 'app', password <redacted>)"},
      {D::postgresql, "SELECT format('ALTER ROLE %I PASSWORD %L', 'app', 'hunter2')",
       "SELECT format('ALTER ROLE %I PASSWORD %L', 'app', <redacted>)"},
      {D::postgresql, "SELECT format('ALTER ROLE %I PASSWORD %2$L', 'app', 'hunter2')",
       "SELECT format('ALTER ROLE %I PASSWORD %2$L', 'app', <redacted>)"},
      {D::postgresql, "SELECT format('ALTER ROLE %I PASSWORD %L', 'app', '%L')",
       "SELECT format('ALTER ROLE %I PASSWORD %L', 'app', '%L')"},
      // A width taken from an argument moves the password one argument on.
      {D::postgresql, "SELECT format('%I PASSWORD %*L', 'app', 10, 'hunter2')",
       "SELECT format('%I PASSWORD %*L', 'app', 10, <redacted>)"},
      {D::postgresql, "EXECUTE 'ALTER ROLE app PASSWORD ' || quote_literal('hunter2')",
       "EXECUTE 'ALTER ROLE app PASSWORD ' || quote_literal(<redacted>)"},
      {D::postgresql, "EXECUTE 'ALTER ROLE app PASSWORD ''hunter2'''",
       "EXECUTE 'ALTER ROLE app PASSWORD <redacted>'"},
      {D::postgresql, "DO $body$ BEGIN EXECUTE 'ALTER ROLE app PASSWORD ''hunter2'''; END $body$",
       "DO $body$ BEGIN EXECUTE 'ALTER ROLE app PASSWORD <redacted>'; END $body$"},
      {D::postgresql, "SELECT dblink_connect('host=db user=app password=hunter2 dbname=app')",
       "SELECT dblink_connect('host=db user=app password=<redacted> dbname=app')"},
      {D::postgresql, "SELECT dblink_connect('postgresql://app:hunter2@db:5432/app')",
       "SELECT dblink_connect('postgresql://app:<redacted>@db:5432/app')"},
      {D::postgresql, "SELECT 'https://db.example.com:8443/status'", "SELECT 'https://db.example.com:8443/status'"},
      // The pattern's end-of-text alternative takes a bare port for a password.
      {D::postgresql, "SELECT 'https://db.example.com:8443'", "SELECT 'https://db.example.com:<redacted>'"},
      {D::postgresql, "ALTER ROLE app PASSWORD ''", "ALTER ROLE app PASSWORD ''"},
      {D::postgresql, "-- ALTER ROLE app PASSWORD 'hunter2'\nSELECT 1", "-- ALTER ROLE app PASSWORD 'hunter2'\nSELECT 1"},
      {D::postgresql, "/* PASSWORD 'a' /* nested */ PASSWORD 'b' */ SELECT 1",
       "/* PASSWORD 'a' /* nested */ PASSWORD 'b' */ SELECT 1"},
      // A statement's first token is never a secret by position.
      {D::postgresql, "'hunter2'; ALTER ROLE app PASSWORD 'x'", "'hunter2'; ALTER ROLE app PASSWORD <redacted>"},
      // MySQL
      {D::mysql, "ALTER USER 'app'@'%' IDENTIFIED BY 'hunter2'", "ALTER USER 'app'@'%' IDENTIFIED BY <redacted>"},
      {D::mysql, "SET PASSWORD FOR 'app'@'localhost' = 'hunter2'", "SET PASSWORD FOR 'app'@'localhost' = <redacted>"},
      {D::mysql,
       "CREATE USER app IDENTIFIED WITH mysql_native_password AS '*94BDCEBE19083CE2A1F959FD02F964C7AF4CFC29'",
       "CREATE USER app IDENTIFIED WITH mysql_native_password AS <redacted>"},
      {D::mysql, "ALTER USER app IDENTIFIED BY _utf8mb4 'hun\\'ter2' REPLACE \"old\"",
       "ALTER USER app IDENTIFIED BY _utf8mb4 <redacted> REPLACE <redacted>"},
      {D::mysql, "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = 'hunter2', SOURCE_USER = 'repl'",
       "CHANGE REPLICATION SOURCE TO SOURCE_PASSWORD = <redacted>, SOURCE_USER = 'repl'"},
      {D::mysql, "# IDENTIFIED BY 'hunter2'\nSELECT 1", "# IDENTIFIED BY 'hunter2'\nSELECT 1"},
      // "--" without a space is no comment in MySQL; "/*!" hides nothing.
      {D::mysql, "SELECT 1--1; /*!80000 ALTER USER app IDENTIFIED BY 'hunter2' */",
       "SELECT 1--1; /*!80000 ALTER USER app IDENTIFIED BY <redacted> */"},
      // The IDENTIFIED flag ends with its statement.
      {D::mysql, "CREATE USER a IDENTIFIED BY 'x'; SELECT 'y' AS 'z'",
       "CREATE USER a IDENTIFIED BY <redacted>; SELECT 'y' AS 'z'"},
      // SQL Server
      {D::sqlserver, "CREATE CREDENTIAL backup WITH IDENTITY = 'app', SECRET = 'hunter2'",
       "CREATE CREDENTIAL backup WITH IDENTITY = 'app', SECRET = <redacted>"},
      {D::sqlserver, "CREATE LOGIN [app]]x] WITH PASSWORD = N'hunter2', CHECK_POLICY = OFF",
       "CREATE LOGIN [app]]x] WITH PASSWORD = <redacted>, CHECK_POLICY = OFF"},
      // SQLite
      {D::sqlite, "PRAGMA key = 'hunter2'", "PRAGMA key = <redacted>"},
      {D::sqlite, "PRAGMA key(\"hunter2\")", "PRAGMA key(<redacted>)"},
      {D::sqlite, "PRAGMA main.rekey = 'hunter2'", "PRAGMA main.rekey = <redacted>"},
      {D::sqlite, "PRAGMA hexkey = x'0102'", "PRAGMA hexkey = <redacted>"},
      {D::sqlite, "SELECT \"key\" FROM [t] WHERE \"password\" = 'hunter2'",
       "SELECT \"key\" FROM [t] WHERE \"password\" = <redacted>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redacted(c.sql, c.dialect), c.expected) << c.sql;
  }
}

TEST(RedactNested, TextWithoutSecretsIsNotCopied) {
  for (const std::string_view sql :
       {"SELECT * FROM users WHERE name = 'app'", "", "SELECT 'unterminated", "ALTER ROLE app PASSWORD NULL",
        "SELECT \"password\" FROM t", "SELECT $1, $$ body $$", "SELECT 'postgres://db/app'"}) {
    for (const SecretDialect dialect : {D::postgresql, D::mysql, D::sqlite, D::sqlserver}) {
      EXPECT_FALSE(redact_nested(sql, dialect, 0, false)) << sql;
    }
  }
}

TEST(RedactNested, MentionsFlagHidesEveryOtherLiteral) {
  const std::string sql = "INSERT INTO accounts(name, secret, fmt) VALUES ('app', 'hunter2', ' %L ')";
  EXPECT_FALSE(redact_nested(sql, D::postgresql, 0, false));
  EXPECT_EQ(redacted(sql, D::postgresql, true),
            "INSERT INTO accounts(name, secret, fmt) VALUES (<redacted>, <redacted>, ' %L ')");
  EXPECT_TRUE(text_mentions_password("alter user x identified by y"));
  EXPECT_TRUE(text_mentions_password("UPDATE t SET db_password = 1"));
  EXPECT_FALSE(text_mentions_password("SELECT passwords_table"));
}

// Nesting is followed three levels deep; a literal met at depth 3 is not
// opened any more: it is hidden whole when it names a password, otherwise
// only the conninfo and URL patterns apply to it.
TEST(RedactNested, StopsLookingInsideLiteralsAtDepthThree) {
  auto wrap = [](std::string inner) {
    for (int level = 0; level < 3; ++level) inner = "SELECT " + quote(inner);
    return inner;
  };
  EXPECT_EQ(redacted(wrap("SELECT " + quote("PASSWORD 'hunter2' x")), D::mysql),
            wrap("SELECT <redacted>"));
  EXPECT_EQ(redacted(wrap("SELECT " + quote("'q' postgres://u:hunter2@h/db")), D::mysql),
            wrap("SELECT " + quote("'q' postgres://u:<redacted>@h/db")));
  // One level less: the innermost statement is still read.
  std::string three_deep = "ALTER ROLE app PASSWORD 'hunter2'";
  for (int level = 0; level < 3; ++level) three_deep = "SELECT " + quote(three_deep);
  std::string expected = "ALTER ROLE app PASSWORD <redacted>";
  for (int level = 0; level < 3; ++level) expected = "SELECT " + quote(expected);
  EXPECT_EQ(redacted(three_deep, D::postgresql), expected);
}

// What the URL patterns mask. A password is taken up to the first "@" by
// the URL pattern; a password holding a raw "/" or "@" (which a URL must
// percent-encode, but users type) is then masked up to the last "@" of the
// URL's run of text by the second pattern, so none of it stays readable.
// Not masked: credentials after a "?" or "#" (the second pattern stops
// there), and user names. Masked though not secret: a bare port at the end
// of the value, and the text between a port and a later "@" of a URL
// without credentials.
TEST(RedactNested, UrlPasswordsWithSlashOrAtSignAreMaskedWhole) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"postgresql://app:hunter2@db/app", "postgresql://app:<redacted>@db/app"},
      {"postgresql://app:hun@ter2@db/app", "postgresql://app:<redacted>@db/app"},
      {"postgresql://app:hun/ter2@db/app", "postgresql://app:<redacted>@db/app"},
      {"postgresql://app:h/u@n:t@db:5432/app x", "postgresql://app:<redacted>@db:5432/app x"},
      {"mysql://app:p%40ss@db/app and https://u:v@w/x", "mysql://app:<redacted>@db/app and https://u:<redacted>@w/x"},
      {"https://db.example.com:8443/a@b", "https://db.example.com:<redacted>@b"},
      {"https://db.example.com:8443/a?mail=x@y", "https://db.example.com:8443/a?mail=x@y"},
      {"postgresql://app@db/app", "postgresql://app@db/app"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redacted("SELECT " + quote(c.value), D::postgresql), "SELECT " + quote(c.expected)) << c.value;
  }
}

TEST(LiteralParts, UndoesEachDialectsQuoting) {
  struct Case {
    std::string literal;
    bool backslash;
    std::string value;
    std::string prefix;
    std::string suffix;
    std::optional<char> quote;
  };
  const std::vector<Case> cases = {
      {"'it''s'", false, "it's", "'", "'", '\''},
      {"E'a\\'b\\nc'", false, "a'b\\nc", "E'", "'", '\''},
      {"'a\\'b'", true, "a'b", "'", "'", '\''},
      {"'a\\'b'", false, "a\\", "'", "'", '\''},
      {"\"say \"\"hi\"\"\"", true, "say \"hi\"", "\"", "\"", '"'},
      {"N'open", false, "open", "N'", "", '\''},
      {"'ends\\", true, "ends\\", "'", "", '\''},
      {"$tag$body$tag$", false, "body", "$tag$", "$tag$", std::nullopt},
      {"$$unterminated", false, "unterminated", "$$", "", std::nullopt},
      {"plain", false, "plain", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const LiteralParts parts = literal_parts(c.literal, c.backslash);
    EXPECT_EQ(parts.value, c.value) << c.literal;
    EXPECT_EQ(parts.prefix, c.prefix) << c.literal;
    EXPECT_EQ(parts.suffix, c.suffix) << c.literal;
    EXPECT_EQ(parts.quote, c.quote) << c.literal;
  }
}

TEST(LiteralHelpers, PasswordEndingsAndWords) {
  for (const std::string_view text : {"ALTER ROLE x PASSWORD", "password ' = (", "master_Password\t", "PASSWORD"}) {
    EXPECT_TRUE(ends_with_password(text)) << text;
  }
  for (const std::string_view text : {"PASSWORDS", "PASSWORD x", "ASSWORD", ""}) {
    EXPECT_FALSE(ends_with_password(text)) << text;
  }
  const std::string sql = "select \"a\"\"b\" `x` 'lit' [y]";
  const std::vector<Token> tokens = tokenize(sql, D::sqlite);
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(word(sql, tokens[0]), "SELECT");
  EXPECT_EQ(word(sql, tokens[1]), "A\"\"B");
  EXPECT_EQ(word(sql, tokens[2]), "X");
  EXPECT_EQ(word(sql, tokens[3]), std::nullopt);
  EXPECT_EQ(word(sql, tokens[4]), "Y");
  EXPECT_EQ(secret_dialect("mariadb"), D::mysql);
  EXPECT_EQ(secret_dialect("sqlserver"), D::sqlserver);
  EXPECT_EQ(secret_dialect("duckdb"), D::postgresql);
}

// Regression: the server joins string constants that follow each other
// (PostgreSQL across a line break, MySQL always), so the password of
// PASSWORD 'hun' 'ter2' is "hunter2"; only its first part used to be hidden.
TEST(RedactNested, ContinuedSecretLiteralsAreHiddenWhole) {
  struct Case {
    SecretDialect dialect;
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {D::postgresql, "ALTER ROLE app PASSWORD 'hun'\n'ter2'", "ALTER ROLE app PASSWORD <redacted>\n<redacted>"},
      {D::postgresql, "ALTER ROLE app PASSWORD 'a'\n'b'\n'c' VALID UNTIL '2030-01-01'",
       "ALTER ROLE app PASSWORD <redacted>\n<redacted>\n<redacted> VALID UNTIL '2030-01-01'"},
      {D::postgresql, "SELECT format('ALTER ROLE %I PASSWORD %L', 'app', 'hun'\n'ter2')",
       "SELECT format('ALTER ROLE %I PASSWORD %L', 'app', <redacted>\n<redacted>)"},
      {D::mysql, "CREATE USER app IDENTIFIED BY 'hun' 'ter2'", "CREATE USER app IDENTIFIED BY <redacted> <redacted>"},
      {D::mysql, "CREATE USER app IDENTIFIED BY 'hun' _utf8mb4 'ter2'",
       "CREATE USER app IDENTIFIED BY <redacted> _utf8mb4 <redacted>"},
      // A literal after a separating word, or in the next statement, is not
      // a continuation.
      {D::postgresql, "ALTER ROLE app PASSWORD 'x'; SELECT 'kept'", "ALTER ROLE app PASSWORD <redacted>; SELECT 'kept'"},
      {D::mysql, "CREATE USER app IDENTIFIED BY 'x' COMMENT 'kept'",
       "CREATE USER app IDENTIFIED BY <redacted> COMMENT 'kept'"},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(redacted(test_case.sql, test_case.dialect), test_case.expected) << test_case.sql;
  }
}

// Work on huge or hostile text stays bounded, and a literal the patterns
// could not judge is hidden whole rather than handed back unmasked.
TEST(RedactNested, HugeInputEndsQuicklyAndFailsClosed) {
  const auto started = std::chrono::steady_clock::now();

  // Longer than the patterns are run over: the whole literal goes.
  const std::string long_conninfo = "host=db password=hunter2 " + std::string(kPatternInputLimit, 'x');
  EXPECT_EQ(redacted("SELECT dblink_connect(" + quote(long_conninfo) + ")", D::postgresql),
            "SELECT dblink_connect(<redacted>)");
  EXPECT_TRUE(text_mentions_password("password " + std::string(kPatternInputLimit, ' ')));
  // Bytes that are not UTF-8 are not searched: the literal goes whole.
  EXPECT_EQ(redacted("SELECT 'user=app password=hunter2 \xff'", D::postgresql), "SELECT <redacted>");

  // Runs of scheme-like text before "://" (the URL patterns' costliest
  // input): a run too long to search hides its literal; the same bytes cut
  // into words are searched and masked as usual.
  std::string scheme_run;
  while (scheme_run.size() < kPatternInputLimit - 16) scheme_run += "a.";
  EXPECT_TRUE(redacted("SELECT " + quote(scheme_run + "://x:y"), D::postgresql) == "SELECT <redacted>");
  std::string words;
  while (words.size() < kPatternInputLimit - 64) words += "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a:// ";
  const std::string body = words + "postgres://u:hunter2@h/db";
  EXPECT_TRUE(redacted("SELECT " + quote(body), D::postgresql) ==
              "SELECT " + quote(words + "postgres://u:<redacted>@h/db"));

  // Deep parentheses, thousands of statements, unterminated everything.
  const std::string deep = "SELECT " + std::string(200'000, '(') + "format('PASSWORD %L', 'x'";
  EXPECT_TRUE(redacted(deep, D::postgresql).ends_with("format('PASSWORD %L', <redacted>"));
  std::string many;
  for (int statement = 0; statement < 20'000; ++statement) many += "ALTER ROLE a PASSWORD 'p';";
  EXPECT_EQ(redacted(many, D::postgresql).find("'p'"), std::string::npos);
  EXPECT_FALSE(redact_nested("/* " + std::string(1'000'000, '/') + " $$ '", D::postgresql, 0, false));

  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(RedactNested, PatternsAreSharedAcrossThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int thread_idx = 0; thread_idx < 8; ++thread_idx) {
    threads.emplace_back([&wrong] {
      for (int round = 0; round < 200; ++round) {
        if (redacted("SELECT 'postgres://u:pw@h/db', 'password=x'", D::postgresql) !=
            "SELECT 'postgres://u:<redacted>@h/db', 'password=<redacted>'") {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace orvane::sql_secrets
