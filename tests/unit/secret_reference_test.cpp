// Secret references: reading a password source, turning references into the
// tools' argument lists (and refusing the ones that could smuggle an option),
// taking the password out of a tool's output, wording tool failures, finding
// the tools, and the loopback test the Vault address check relies on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/cloud_auth/loopback.hpp"
#include "core/connection_security/json_member.hpp"
#include "core/connection_security/secret_source.hpp"
#include "profile_store_test_support.hpp"

namespace orvane::connection_security {
namespace {

using secret_source::SecretCommand;

constexpr std::string_view kUnsafe = "The secret reference can't start with - or hold line breaks.";

TEST(PasswordSource, ReadsTheThreeIdentifiersExactly) {
  struct Case {
    std::string source;
    std::optional<SecretManager> manager;
  };
  const std::vector<Case> accepted = {
      {"", std::nullopt},
      {" \t\u00a0", std::nullopt},
      {"1password", SecretManager::one_password},
      {"  vault \n", SecretManager::vault},
      {"aws-secrets-manager", SecretManager::aws_secrets_manager},
  };
  for (const auto& c : accepted) {
    auto parsed = parse_password_source(c.source);
    ASSERT_TRUE(parsed.ok()) << c.source;
    EXPECT_EQ(*parsed, c.manager) << c.source;
  }
  for (std::string source : {"Vault", " 1Password ", "aws", "vault\u200b"}) {
    auto parsed = parse_password_source(source);
    ASSERT_FALSE(parsed.ok()) << source;
    EXPECT_EQ(parsed.error().code(), CommandErrorCode::connection_secret_unavailable);
  }
  EXPECT_EQ(parse_password_source(" 1Password ").error().message(),
            "Orvane does not know the secret manager \u201c1Password\u201d. Choose 1Password, Vault or AWS Secrets "
            "Manager.");
}

TEST(PasswordSource, TrimsTheReferenceAndKeepsItEvenWhenEmpty) {
  auto none = password_source("   ", "op://a/b/c");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto vault = password_source(" vault ", "  secret/app/db#password \n");
  ASSERT_TRUE(vault.ok());
  EXPECT_EQ(*vault, (PasswordSource{SecretManager::vault, "secret/app/db#password"}));

  auto empty = password_source("aws-secrets-manager", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (PasswordSource{SecretManager::aws_secrets_manager, ""}));

  EXPECT_FALSE(password_source("keychain", "x").ok());
}

TEST(SecretCommand, BuildsEachToolsArguments) {
  using Args = std::vector<std::string>;
  struct Case {
    SecretManager manager;
    std::string reference;
    Args arguments;
    std::optional<std::string> key = std::nullopt;
  };
  const std::vector<Case> cases = {
      {SecretManager::one_password, " op://Vault/Item/password ", {"read", "--no-newline", "op://Vault/Item/password"}},
      {SecretManager::vault, "secret/app/db", {"kv", "get", "-field=password", "secret/app/db"}},
      {SecretManager::vault, "/secret/app/db/#token", {"kv", "get", "-field=token", "secret/app/db"}},
      {SecretManager::vault, "secret/a#b#c", {"kv", "get", "-field=c", "secret/a#b"}},
      {SecretManager::vault,
       "https://127.0.0.1:8200/secret/app/db#password",
       {"kv", "get", "-field=password", "-address=https://127.0.0.1:8200", "secret/app/db"}},
      {SecretManager::vault,
       "http://127.0.0.1:8200/secret/app/db#password",
       {"kv", "get", "-field=password", "-address=http://127.0.0.1:8200", "secret/app/db"}},
      {SecretManager::vault,
       "http://localhost:8200/secret/app/db",
       {"kv", "get", "-field=password", "-address=http://localhost:8200", "secret/app/db"}},
      {SecretManager::vault,
       "http://[::1]:8200/kv/x#f",
       {"kv", "get", "-field=f", "-address=http://[::1]:8200", "kv/x"}},
      {SecretManager::vault, "http://[::1]/kv/x#f", {"kv", "get", "-field=f", "-address=http://[::1]", "kv/x"}},
      {SecretManager::vault,
       "https://vault.example.com/secret/app/db#-x",
       {"kv", "get", "-field=-x", "-address=https://vault.example.com", "secret/app/db"}},
      {SecretManager::aws_secrets_manager,
       "prod/app/db#password",
       {"secretsmanager", "get-secret-value", "--secret-id", "prod/app/db", "--query", "SecretString", "--output",
        "text"},
       "password"},
      {SecretManager::aws_secrets_manager,
       "prod/app/db",
       {"secretsmanager", "get-secret-value", "--secret-id", "prod/app/db", "--query", "SecretString", "--output",
        "text"}},
      {SecretManager::aws_secrets_manager,
       "arn:aws:secretsmanager:eu-west-1:123456789012:secret:db-AbCdEf#user",
       {"secretsmanager", "get-secret-value", "--secret-id", "arn:aws:secretsmanager:eu-west-1:123456789012:secret:db-AbCdEf",
        "--query", "SecretString", "--output", "text", "--region", "eu-west-1"},
       "user"},
      {SecretManager::aws_secrets_manager,
       "arn:aws:secretsmanager::123:secret:db",
       {"secretsmanager", "get-secret-value", "--secret-id", "arn:aws:secretsmanager::123:secret:db", "--query",
        "SecretString", "--output", "text"}},
      {SecretManager::aws_secrets_manager,
       "arn:aws",
       {"secretsmanager", "get-secret-value", "--secret-id", "arn:aws", "--query", "SecretString", "--output", "text"}},
  };
  for (const auto& c : cases) {
    auto command = secret_source::secret_command(c.manager, c.reference);
    ASSERT_TRUE(command.ok()) << c.reference << ": " << command.error().message();
    EXPECT_EQ(command->arguments, c.arguments) << c.reference;
    EXPECT_EQ(command->json_key, c.key) << c.reference;
  }
}

TEST(SecretCommand, RefusesUnusableReferencesWithTheirMessage) {
  const std::string vault_shape(secret_source::vault_shape());
  const std::string aws_shape(secret_source::aws_shape());
  const std::string https_only =
      "A Vault address on another computer must use https://, so the Vault token isn't sent in the clear.";
  struct Case {
    SecretManager manager;
    std::string reference;
    std::string message;
  };
  const std::vector<Case> cases = {
      {SecretManager::one_password, "", "Enter what to read from the secret manager."},
      {SecretManager::vault, " \t ", "Enter what to read from the secret manager."},
      {SecretManager::one_password, "--account=evil", std::string(kUnsafe)},
      {SecretManager::aws_secrets_manager, " -x", std::string(kUnsafe)},
      {SecretManager::one_password, "op://a/b\nc", std::string(kUnsafe)},
      {SecretManager::vault, "secret/a\rb", std::string(kUnsafe)},
      {SecretManager::aws_secrets_manager, std::string("a\0b", 3), std::string(kUnsafe)},
      {SecretManager::one_password, "OP://Vault/Item/password",
       "A 1Password reference starts with op://, like op://Vault/Item/password."},
      {SecretManager::vault, "ftp://host/secret#x", vault_shape},
      {SecretManager::vault, "HTTPS://host/secret#x", vault_shape},
      {SecretManager::vault, "https://vault.example.com:8200", vault_shape},
      {SecretManager::vault, "https:///secret/app#x", vault_shape},
      {SecretManager::vault, "https://h/", vault_shape},
      {SecretManager::vault, "secret/app#", vault_shape},
      {SecretManager::vault, "#password", vault_shape},
      {SecretManager::vault, "///#password", vault_shape},
      {SecretManager::vault, "/-secret/app#x", std::string(kUnsafe)},
      {SecretManager::vault, "https://h/--output=x", std::string(kUnsafe)},
      {SecretManager::vault, "http://10.0.0.5:8200/secret/app/db#password", https_only},
      {SecretManager::vault, "http://vault.internal/secret#password", https_only},
      // The exact reference a user might paste for a Vault on another computer.
      {SecretManager::vault, "http://10.0.0.5:8200/secret/app/db#password", https_only},
      // User information would make the checked host differ from the one
      // the tool connects to (127.0.0.1:1 is a user and password here).
      {SecretManager::vault, "http://127.0.0.1@evil.example/secret#password", vault_shape},
      {SecretManager::vault, "http://127.0.0.1:1@evil.example/secret#password", vault_shape},
      {SecretManager::vault, "https://user@vault.example.com/secret#password", vault_shape},
      {SecretManager::aws_secrets_manager, "prod/app/db#", aws_shape},
      {SecretManager::aws_secrets_manager, "#password", aws_shape},
      {SecretManager::aws_secrets_manager, "arn:aws:sm:--debug:1:secret:x", std::string(kUnsafe)},
      {SecretManager::aws_secrets_manager, "arn:aws:sm:-x:1:secret:x", std::string(kUnsafe)},
      // A region is lower-case letters, digits and hyphens.
      {SecretManager::aws_secrets_manager, "arn:aws:sm:EU-WEST-1:1:secret:x", aws_shape},
      {SecretManager::aws_secrets_manager, "arn:aws:sm:eu west 1:1:secret:x", aws_shape},
      {SecretManager::aws_secrets_manager, "arn:aws:sm:eu-west-1=--debug:1:secret:x", aws_shape},
      {SecretManager::aws_secrets_manager, "arn:aws:sm:eu\u2011west:1:secret:x", aws_shape},
  };
  for (const auto& c : cases) {
    auto command = secret_source::secret_command(c.manager, c.reference);
    ASSERT_FALSE(command.ok()) << c.reference;
    EXPECT_EQ(command.error().code(), CommandErrorCode::connection_secret_unavailable);
    EXPECT_EQ(command.error().message(), c.message) << c.reference;
  }
  EXPECT_EQ(vault_shape,
            "A Vault reference is path#field, like secret/app/db#password, optionally after the server address "
            "(https://vault.example.com/secret/app/db#password).");
  EXPECT_EQ(aws_shape,
            "An AWS reference is the secret's name or ARN, with #key for one key of a JSON secret "
            "(prod/app/db#password).");
}

TEST(SecretCommand, NoArgumentButTheFlagsEverStartsWithADash) {
  // Whatever the reference, the only arguments that may read as options are
  // the ones the command itself puts there.
  const std::vector<std::string> references = {
      "op://-x/-y",  "secret/app#-field", "https://h/p#-f",   "arn:aws:s:r:-1:secret:-x#-k",
      "a#b",         "-",                 "\u00a0-lead",     "http://[::1]/-p",
  };
  for (SecretManager manager : kSecretManagers) {
    for (const auto& reference : references) {
      auto command = secret_source::secret_command(manager, reference);
      if (!command.ok()) continue;
      for (const auto& argument : command->arguments) {
        if (!argument.starts_with('-')) continue;
        const bool own_flag = argument == "--no-newline" || argument.starts_with("-field=") ||
                              argument.starts_with("-address=") || argument == "--secret-id" ||
                              argument == "--query" || argument == "--output" || argument == "--region";
        EXPECT_TRUE(own_flag) << reference << " gave " << argument;
      }
    }
  }
}

Secret output(std::string_view text) { return Secret::from_text(text); }

TEST(ExtractValue, TakesThePasswordAsPrinted) {
  struct Case {
    std::string printed;
    std::optional<std::string> key;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"s3cret\r\n", std::nullopt, "s3cret"},
      {"s3cret\n\n", std::nullopt, "s3cret\n"},
      {"  spaced \t", std::nullopt, "  spaced \t"},
      {"s3cret\r", std::nullopt, "s3cret\r"},
      {R"({"user":"app","password":"p\u00e9ss\"w"})", "password", "p\u00e9ss\"w"},
      {"{\"port\": 42}\n", "port", "42"},
      {R"({"ratio": 1.5})", "ratio", "1.5"},
      {R"({"password":"old","password":"new"})", "password", "new"},
      {R"({"nested":{"password":"no"},"password":"yes"})", "password", "yes"},
      {R"( {"pass\u0077ord" : "\ud83d\ude00\t\\"} )", "password", "\U0001F600\t\\"},
      {R"({"pin":-1.50e+3})", "pin", "-1.50e+3"},
      {R"([{"password":"no"}, {"a":1}])", std::nullopt, R"([{"password":"no"}, {"a":1}])"},
  };
  for (const auto& c : cases) {
    auto value = secret_source::extract_value(SecretManager::aws_secrets_manager, output(c.printed), c.key);
    ASSERT_TRUE(value.ok()) << c.printed << ": " << value.error().message();
    EXPECT_EQ(value->text(), c.password) << c.printed;
  }
}

TEST(ExtractValue, ExplainsMissingValuesWithoutQuotingTheSecret) {
  struct Case {
    SecretManager manager;
    std::string printed;
    std::optional<std::string> key;
    std::string message;
  };
  const std::string no_key = "The AWS Secrets Manager secret has no text key \u201cpassword\u201d.";
  const std::vector<Case> cases = {
      {SecretManager::one_password, "\n", std::nullopt, "1Password returned an empty password."},
      {SecretManager::vault, "", std::nullopt, "Vault returned an empty password."},
      {SecretManager::aws_secrets_manager, "hunter2", "password",
       "AWS Secrets Manager returned a secret that is not JSON, so it has no key \u201cpassword\u201d. Leave out "
       "#password to use the whole secret."},
      {SecretManager::aws_secrets_manager, R"({"password":"hunter2"} trailing)", "password",
       "AWS Secrets Manager returned a secret that is not JSON, so it has no key \u201cpassword\u201d. Leave out "
       "#password to use the whole secret."},
      {SecretManager::aws_secrets_manager, R"({"password":null})", "password", no_key},
      {SecretManager::aws_secrets_manager, R"({"password":"hunter2","password":null})", "password", no_key},
      {SecretManager::aws_secrets_manager, R"({"password":true})", "password", no_key},
      {SecretManager::aws_secrets_manager, R"({"password":{"v":"hunter2"}})", "password", no_key},
      {SecretManager::aws_secrets_manager, R"({"Password":"hunter2"})", "password", no_key},
      {SecretManager::aws_secrets_manager, R"(["password","hunter2"])", "password", no_key},
      {SecretManager::aws_secrets_manager, R"("hunter2")", "password", no_key},
      {SecretManager::aws_secrets_manager, R"({"password":""})", "password",
       "AWS Secrets Manager returned an empty password."},
  };
  for (const auto& c : cases) {
    auto value = secret_source::extract_value(c.manager, output(c.printed), c.key);
    ASSERT_FALSE(value.ok()) << c.printed;
    EXPECT_EQ(value.error().code(), CommandErrorCode::connection_secret_unavailable);
    EXPECT_EQ(value.error().message(), c.message) << c.printed;
    EXPECT_EQ(value.error().message().find("hunter2"), std::string::npos);
  }
}

TEST(JsonMember, AgreesWithAFullJsonReaderOnValidity) {
  // Seeds and byte mutations of them: the in-place walk must accept exactly
  // what a complete JSON reader accepts.
  const std::vector<std::string> seeds = {
      R"({"a":"b","c":[1,2.5,-3e4,true,false,null,{"d":{}}],"e":"\u00e9\ud83d\ude00\n"})",
      R"([[[[]]],{},"",0,-0.0,1E+2])",
      R"("just text")",
      "  42 ",
      R"({"password":"p","password":{"x":[]}})",
  };
  const std::vector<std::string> fixed = {
      "", " ", "{", "}", "{}", "[]", "[,]", "[1,]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "01", "-", "1.", ".5",
      "1e", "+1", "tru", "nul", "\"\\x\"", "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"a\tb\"", "\"\xff\"", "[1] [2]", "{\"a\":1}}", "[\"\xc3\xa9\"]", "\"\x7f\"",
  };
  auto agrees = [](const std::string& document) {
    const bool ours = secret_source::read_json_member(document, "password").valid;
    const bool reference = nlohmann::json::accept(document);
    EXPECT_EQ(ours, reference) << document;
  };
  for (const auto& document : fixed) agrees(document);
  std::uint32_t state = 12345;
  auto random = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  const std::string alphabet = "{}[]\",:\\ u0123456789abcdefE.-+tnlrsx\t\n";
  for (const auto& seed : seeds) {
    agrees(seed);
    for (int round = 0; round < 400; ++round) {
      std::string mutated = seed;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int edit = 0; edit < edits && !mutated.empty(); ++edit) {
        const std::size_t at = random() % mutated.size();
        switch (random() % 3) {
          case 0: mutated[at] = alphabet[random() % alphabet.size()]; break;
          case 1: mutated.erase(at, 1); break;
          default: mutated.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        }
      }
      agrees(mutated);
    }
  }
}

TEST(CliFailure, RecognisesSignInAndReachProblems) {
  struct Case {
    SecretManager manager;
    std::string standard_error;
    std::string message;
  };
  const std::string op_signed_out =
      "The 1Password CLI (op) is not signed in, or its sign-in has expired. Turn on the CLI integration in the "
      "1Password app, or run op signin, then connect again.";
  const std::string vault_signed_out =
      "The Vault CLI (vault) is not signed in, or its sign-in has expired. Run vault login, then connect again.";
  const std::string aws_signed_out =
      "The AWS CLI (aws) is not signed in, or its sign-in has expired. Run aws sso login or aws configure, then "
      "connect again.";
  const std::vector<Case> cases = {
      {SecretManager::one_password, "[ERROR] 2024/01/01 You are not currently signed in.", op_signed_out},
      {SecretManager::one_password, "ERROR: Authorization prompt dismissed", op_signed_out},
      {SecretManager::vault, "Error making API request.\n\nCode: 403. Errors:\n\n* permission denied",
       vault_signed_out},
      {SecretManager::vault, "CODE: 403", vault_signed_out},
      {SecretManager::vault, "error: missing client token", vault_signed_out},
      {SecretManager::aws_secrets_manager, "Unable to locate credentials. You can configure credentials by running "
                                           "\"aws configure\".",
       aws_signed_out},
      {SecretManager::aws_secrets_manager, "An error occurred (ExpiredTokenException)", aws_signed_out},
      {SecretManager::vault, "dial tcp 127.0.0.1:8200: connect: connection refused",
       "The Vault CLI (vault) could not reach Vault. Put the server's address before the path "
       "(https://vault.example.com/secret/app/db#password): apps opened from the Dock or Start menu don't see "
       "VAULT_ADDR from a shell profile."},
      {SecretManager::aws_secrets_manager, "Could not connect to the endpoint URL: \"https://x\"",
       "The AWS CLI (aws) could not reach AWS Secrets Manager. Check the network or VPN."},
      // 1Password has no reach test: its own words are shown.
      {SecretManager::one_password, "connection refused",
       "The 1Password CLI (op) could not read the password: connection refused."},
  };
  for (const auto& c : cases) {
    const CommandError error = secret_source::cli_failure(c.manager, c.standard_error);
    EXPECT_EQ(error.code(), CommandErrorCode::connection_secret_unavailable);
    EXPECT_EQ(error.message(), c.message) << c.standard_error;
  }
}

TEST(CliFailure, CleansTheToolsOwnWords) {
  struct Case {
    std::string standard_error;
    std::string message;
  };
  const std::string label = "The Vault CLI (vault) could not read the password";
  const std::string four_hundred(400, 'x');
  std::string cut_at_three_hundred = label + ": ";
  cut_at_three_hundred.append(300, 'x').append("\u2026.");
  std::string accented(299, 'x');
  accented.append("\u00e9\u00e9");
  std::string cut_inside_accents = label + ": ";
  cut_inside_accents.append(299, 'x').append("\u00e9\u2026.");
  const std::vector<Case> cases = {
      {"Error:   [ERROR] denied.", label + ": [ERROR] denied."},
      {"[ERROR]  Error: error: bad\tpath...\n", label + ": bad path."},
      {"\x1b[31mno\x01value\x7f here\u0085\u2003 now \n\n", label + ": [31mno value here now."},
      {" \n\t \u00a0", label + "."},
      {"", label + "."},
      {"...", label + "."},
      {four_hundred, cut_at_three_hundred},
      {accented, cut_inside_accents},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secret_source::cli_failure(SecretManager::vault, c.standard_error).message(), c.message)
        << c.standard_error;
  }
  EXPECT_EQ(secret_source::cli_text("  a\r\n\x02 b  "), "a b");
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FindProgram, SearchesPathThenFixedFoldersThenHome) {
  const profiles::test_support::TempFolder folder;
  const auto& root = folder.path();
  const auto first = root / "first";
  const auto second = root / "second";
  const auto home = root / "home";
  for (const auto& folder : {first, second, home / ".local" / "bin", home / "bin"})
    std::filesystem::create_directories(folder);
  auto touch = [](const std::filesystem::path& path) { std::ofstream(path) << "#!/bin/sh\n"; };
  touch(second / "orvane-fake-tool");  // not executable: found all the same
  std::filesystem::create_directories(first / "orvane-fake-tool");  // a folder is not a program
  touch(home / "bin" / "orvane-home-tool");
  touch(home / ".local" / "bin" / "orvane-local-tool");
  touch(home / "bin" / "orvane-local-tool");
  std::filesystem::create_symlink(second / "orvane-fake-tool", first / "orvane-linked-tool");

  ScopedEnv path("PATH", "relative/bin::" + first.string() + ":" + second.string());
  ScopedEnv home_env("HOME", home.string());
  EXPECT_EQ(secret_source::find_program("orvane-fake-tool"), second / "orvane-fake-tool");
  EXPECT_EQ(secret_source::find_program("orvane-linked-tool"), first / "orvane-linked-tool");
  EXPECT_EQ(secret_source::find_program("orvane-home-tool"), home / "bin" / "orvane-home-tool");
  EXPECT_EQ(secret_source::find_program("orvane-local-tool"), home / ".local" / "bin" / "orvane-local-tool");
  EXPECT_EQ(secret_source::find_program("orvane-missing-tool"), std::nullopt);
  EXPECT_EQ(secret_source::find_program("sh"), std::filesystem::path("/usr/bin/sh"));
  {
    ScopedEnv no_home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", home.string());
    EXPECT_EQ(secret_source::find_program("orvane-home-tool"), home / "bin" / "orvane-home-tool");
  }
  {
    ScopedEnv empty_home("HOME", "");
    EXPECT_EQ(secret_source::find_program("orvane-home-tool"), std::nullopt);
  }
}

TEST(LoopbackHost, KnowsTheLocalMachine) {
  for (std::string host : {"localhost", " LocalHost ", "127.0.0.1", "127.255.0.9", "::1", "[::1]", "[0:0::1]"})
    EXPECT_TRUE(cloud_auth::is_loopback_host(host)) << host;
  for (std::string host : {"", "10.0.0.5", "128.0.0.1", "::2", "::ffff:127.0.0.1", "localhost.example",
                           "127.1", "local host", "127.0.0.1:8200"})
    EXPECT_FALSE(cloud_auth::is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace orvane::connection_security
