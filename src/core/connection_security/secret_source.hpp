// External secret sources: what a saved connection may name instead of a
// stored password (1Password, Vault or AWS Secrets Manager), how a password
// reference becomes the argument list of that manager's own command-line
// tool, where the tool is found, how the password is taken from what it
// prints, and how its complaints become guidance for the user.
//
// Everything declared here is pure (find_program only looks at the file
// system): the profile save and import checks use it as well as password
// resolution (connection_security/password.hpp), which runs the tools.
//
// Safety of the command line: the tool is started by full path with an
// explicit argument list, never through a shell, and no reference can put an
// argument of its own before the value it names: a reference starting with
// "-" or holding a line break or NUL is refused, and the parts of a Vault or
// AWS reference that become arguments of their own are checked the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/secret/secret.hpp"

namespace orvane::connection_security {

// The managers, in this order everywhere (stored identifiers "1password",
// "vault", "aws-secrets-manager").
enum class SecretManager : std::uint8_t { one_password, vault, aws_secrets_manager };

inline constexpr SecretManager kSecretManagers[] = {SecretManager::one_password, SecretManager::vault,
                                                    SecretManager::aws_secrets_manager};

// The identifier a profile or request stores: "1password", "vault",
// "aws-secrets-manager".
std::string_view secret_manager_identifier(SecretManager manager);
// The service name in messages: "1Password", "Vault", "AWS Secrets Manager".
std::string_view secret_manager_display_name(SecretManager manager);
// "The 1Password CLI (op)", "The Vault CLI (vault)", "The AWS CLI (aws)".
std::string_view secret_manager_tool_label(SecretManager manager);
// The program name looked up by find_program: "op", "vault", "aws".
std::string_view secret_manager_program(SecretManager manager);
std::string_view secret_manager_install_hint(SecretManager manager);
std::string_view secret_manager_sign_in_hint(SecretManager manager);

// A stored or requested passwordSource: blank (after trimming Unicode white
// space) is none; otherwise exactly one of the three identifiers after
// trimming (case-sensitive), else connection_secret_unavailable "Orvane does
// not know the secret manager “<trimmed text>”. Choose 1Password, Vault or
// AWS Secrets Manager.".
Result<std::optional<SecretManager>> parse_password_source(std::string_view source);

// Which manager to ask and what to read from it.
struct PasswordSource {
  SecretManager manager;
  // passwordReference trimmed of white space at both ends; may be empty here
  // (secret_command refuses it).
  std::string reference;

  friend bool operator==(const PasswordSource&, const PasswordSource&) = default;
};

// The password source of a connection request, from its security options'
// passwordSource and passwordReference (pass empty texts when the request
// has no security options or lacks either key). None when the source is
// blank; the error of parse_password_source when it names no manager.
Result<std::optional<PasswordSource>> password_source(std::string_view source, std::string_view reference);

}  // namespace orvane::connection_security

namespace orvane::connection_security::secret_source {

// What one read runs: the tool's arguments (one each, never through a shell)
// and, for an AWS reference ending in "#key", the key to pick from the JSON
// secret the tool prints.
struct SecretCommand {
  std::vector<std::string> arguments;
  std::optional<std::string> json_key;

  friend bool operator==(const SecretCommand&, const SecretCommand&) = default;
};

// The message that explains the Vault reference form.
std::string_view vault_shape();
// The message that explains the AWS reference form.
std::string_view aws_shape();

// Checks a reference (trimmed first) and builds the tool's command line for
// it; a refusal is connection_secret_unavailable with the message the user
// needs to correct the reference.
Result<SecretCommand> secret_command(SecretManager manager, std::string_view reference);

// The full path of the program: the first folder of PATH, then of
// /opt/homebrew/bin, /usr/local/bin, /usr/bin, /snap/bin, then ~/.local/bin
// and ~/bin (HOME, else USERPROFILE; an empty value is no home), in which the
// name is an existing regular file after following links. Relative folders
// are skipped; whether the file may be executed is learnt when it is started.
std::optional<std::filesystem::path> find_program(std::string_view program);

// Takes the password out of the tool's standard output (consumed and wiped):
// one trailing "\r\n" or "\n" is removed and nothing else; with a key, the
// output must be a JSON object whose member of that name is a string (its
// text) or a number (its text as written). Failures are
// connection_secret_unavailable and never quote the output.
Result<Secret> extract_value(SecretManager manager, Secret output, const std::optional<std::string>& key);

// The user's message for a tool that failed, from its standard error (not
// secret): a sign-in problem, an unreachable service, or the tool's own words
// cleaned by cli_text. Always connection_secret_unavailable.
CommandError cli_failure(SecretManager manager, std::string_view standard_error);

// The tool's words made fit for one line of a message: control characters
// (U+0000..U+001F, U+007F..U+009F) become spaces and runs of white space one
// space, with none at either end. The input is valid UTF-8.
std::string cli_text(std::string_view text);

}  // namespace orvane::connection_security::secret_source
