// Secret references, the tools' command lines, finding the tools, reading
// their output and wording their failures.
#include "core/connection_security/secret_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "core/cloud_auth/loopback.hpp"
#include "core/connection_security/json_member.hpp"
#include "core/text/unicode.hpp"

namespace orvane::connection_security {
namespace {

struct ManagerFacts {
  std::string_view identifier;
  std::string_view display_name;
  std::string_view tool_label;
  std::string_view program;
  std::string_view install_hint;
  std::string_view sign_in_hint;
};

// Indexed by SecretManager.
constexpr std::array<ManagerFacts, 3> kFacts = {{
    {"1password", "1Password", "The 1Password CLI (op)", "op",
     "Install the 1Password CLI and turn on its 1Password app integration.",
     "Turn on the CLI integration in the 1Password app, or run op signin, then connect again."},
    {"vault", "Vault", "The Vault CLI (vault)", "vault", "Install the Vault CLI and sign in with vault login.",
     "Run vault login, then connect again."},
    {"aws-secrets-manager", "AWS Secrets Manager", "The AWS CLI (aws)", "aws",
     "Install the AWS CLI and sign in with aws configure or aws sso login.",
     "Run aws sso login or aws configure, then connect again."},
}};

const ManagerFacts& facts(SecretManager manager) { return kFacts[static_cast<std::size_t>(manager)]; }

CommandError unavailable(std::string message) {
  return {CommandErrorCode::connection_secret_unavailable, std::move(message)};
}

}  // namespace

std::string_view secret_manager_identifier(SecretManager manager) { return facts(manager).identifier; }
std::string_view secret_manager_display_name(SecretManager manager) { return facts(manager).display_name; }
std::string_view secret_manager_tool_label(SecretManager manager) { return facts(manager).tool_label; }
std::string_view secret_manager_program(SecretManager manager) { return facts(manager).program; }
std::string_view secret_manager_install_hint(SecretManager manager) { return facts(manager).install_hint; }
std::string_view secret_manager_sign_in_hint(SecretManager manager) { return facts(manager).sign_in_hint; }

Result<std::optional<SecretManager>> parse_password_source(std::string_view source) {
  const std::string_view trimmed = text::trim_unicode_space(source);
  if (trimmed.empty()) return std::optional<SecretManager>();
  for (SecretManager manager : kSecretManagers) {
    if (trimmed == facts(manager).identifier) return std::optional<SecretManager>(manager);
  }
  return fail(unavailable(fmt::format(
      "Orvane does not know the secret manager \u201c{}\u201d. Choose 1Password, Vault or AWS Secrets Manager.",
      trimmed)));
}

Result<std::optional<PasswordSource>> password_source(std::string_view source, std::string_view reference) {
  auto manager = parse_password_source(source);
  if (!manager) return fail(std::move(manager).error());
  if (!manager.value()) return std::optional<PasswordSource>();
  return std::optional<PasswordSource>(
      PasswordSource{**manager, std::string(text::trim_unicode_space(reference))});
}

}  // namespace orvane::connection_security

namespace orvane::connection_security::secret_source {
namespace {

constexpr std::string_view kEmptyReference = "Enter what to read from the secret manager.";
constexpr std::string_view kUnsafeReference = "The secret reference can't start with - or hold line breaks.";
constexpr std::string_view kOnePasswordShape =
    "A 1Password reference starts with op://, like op://Vault/Item/password.";
constexpr std::string_view kVaultShape =
    "A Vault reference is path#field, like secret/app/db#password, optionally after the server address "
    "(https://vault.example.com/secret/app/db#password).";
constexpr std::string_view kVaultPlainHttp =
    "A Vault address on another computer must use https://, so the Vault token isn't sent in the clear.";
constexpr std::string_view kAwsShape =
    "An AWS reference is the secret's name or ARN, with #key for one key of a JSON secret (prod/app/db#password).";

// A Vault address without a port: the text before its last ":", except that a
// bracketed IPv6 literal ("[::1]" or "[::1]:8200") is the bracketed part.
std::string_view authority_host(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close != std::string_view::npos) return authority.substr(0, close + 1);
  }
  const std::size_t colon = authority.rfind(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

Result<SecretCommand> vault_command(std::string_view reference) {
  std::optional<std::string_view> address;
  std::string_view rest = reference;
  if (const std::size_t separator = reference.find("://"); separator != std::string_view::npos) {
    const std::string_view scheme = reference.substr(0, separator);
    if (scheme != "http" && scheme != "https") return fail(unavailable(std::string(kVaultShape)));
    const std::string_view after = reference.substr(separator + 3);
    const std::size_t slash = after.find('/');
    if (slash == std::string_view::npos) return fail(unavailable(std::string(kVaultShape)));
    // "https:///secret#x" names no server at all. An address is a host and
    // a port: with user information ("http://127.0.0.1:1@vault.example/")
    // the host checked below would not be the host the tool connects to.
    if (slash == 0 || after.substr(0, slash).find('@') != std::string_view::npos) {
      return fail(unavailable(std::string(kVaultShape)));
    }
    address = reference.substr(0, separator + 3 + slash);
    rest = after.substr(slash + 1);
  }

  std::string_view path = rest;
  std::string_view field = "password";
  if (const std::size_t hash = rest.rfind('#'); hash != std::string_view::npos) {
    path = rest.substr(0, hash);
    field = rest.substr(hash + 1);
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty() || field.empty()) return fail(unavailable(std::string(kVaultShape)));
  // The path is an argument of its own: it must not read as an option.
  if (path.starts_with('-')) return fail(unavailable(std::string(kUnsafeReference)));

  if (address && address->starts_with("http://")) {
    const std::string_view authority = address->substr(7);
    if (!cloud_auth::is_loopback_host(authority_host(authority))) {
      return fail(unavailable(std::string(kVaultPlainHttp)));
    }
  }

  SecretCommand command;
  command.arguments = {"kv", "get", fmt::format("-field={}", field)};
  if (address) command.arguments.push_back(fmt::format("-address={}", *address));
  command.arguments.emplace_back(path);
  return command;
}

Result<SecretCommand> aws_command(std::string_view reference) {
  std::string_view secret_id = reference;
  std::optional<std::string> key;
  if (const std::size_t hash = reference.rfind('#'); hash != std::string_view::npos) {
    if (hash + 1 == reference.size()) return fail(unavailable(std::string(kAwsShape)));
    secret_id = reference.substr(0, hash);
    key.emplace(reference.substr(hash + 1));
  }
  if (secret_id.empty()) return fail(unavailable(std::string(kAwsShape)));

  SecretCommand command;
  command.arguments = {"secretsmanager", "get-secret-value", "--secret-id", std::string(secret_id),
                       "--query",        "SecretString",     "--output",    "text"};
  if (secret_id.starts_with("arn:")) {
    // arn:partition:service:region:account:...
    std::string_view fields = secret_id.substr(4);
    std::string_view region;
    for (int field_idx = 0; field_idx < 3; ++field_idx) {
      const std::size_t colon = fields.find(':');
      if (field_idx == 2) {
        region = fields.substr(0, colon);
        break;
      }
      if (colon == std::string_view::npos) {
        fields = {};
        break;
      }
      fields.remove_prefix(colon + 1);
    }
    if (!region.empty()) {
      // The region follows "--region" as an argument of its own: it must
      // read as a region name (eu-west-1), never as an option.
      if (region.starts_with('-')) return fail(unavailable(std::string(kUnsafeReference)));
      const bool region_name = std::all_of(region.begin(), region.end(), [](char byte) {
        return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
      });
      if (!region_name) return fail(unavailable(std::string(kAwsShape)));
      command.arguments.emplace_back("--region");
      command.arguments.emplace_back(region);
    }
  }
  command.json_key = std::move(key);
  return command;
}

}  // namespace

std::string_view vault_shape() { return kVaultShape; }
std::string_view aws_shape() { return kAwsShape; }

Result<SecretCommand> secret_command(SecretManager manager, std::string_view reference) {
  const std::string_view trimmed = text::trim_unicode_space(reference);
  if (trimmed.empty()) return fail(unavailable(std::string(kEmptyReference)));
  if (trimmed.starts_with('-') || trimmed.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return fail(unavailable(std::string(kUnsafeReference)));
  }
  switch (manager) {
    case SecretManager::one_password:
      if (!trimmed.starts_with("op://")) return fail(unavailable(std::string(kOnePasswordShape)));
      return SecretCommand{{"read", "--no-newline", std::string(trimmed)}, std::nullopt};
    case SecretManager::vault:
      return vault_command(trimmed);
    case SecretManager::aws_secrets_manager:
      return aws_command(trimmed);
  }
  return fail(unavailable(std::string(kEmptyReference)));
}

std::optional<std::filesystem::path> find_program(std::string_view program) {
  std::vector<std::filesystem::path> folders;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view entries = path;
    while (true) {
      const std::size_t colon = entries.find(':');
      folders.emplace_back(entries.substr(0, colon));
      if (colon == std::string_view::npos) break;
      entries.remove_prefix(colon + 1);
    }
  }
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/snap/bin"}) folders.emplace_back(fixed);
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home != nullptr && *home != '\0') {
    folders.push_back(std::filesystem::path(home) / ".local" / "bin");
    folders.push_back(std::filesystem::path(home) / "bin");
  }

  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    std::filesystem::path candidate = folder / program;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

namespace {

// Decodes the code point at `pos` of UTF-8 text; an invalid byte counts as
// one code point of its own.
std::size_t next_code_point(std::string_view text, std::size_t pos, char32_t& out) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    out = 0xFFFD;
    return 1;
  }
  char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t idx = 1; idx < length; ++idx) {
    const auto next = static_cast<unsigned char>(text[pos + idx]);
    if ((next & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    value = (value << 6) | (next & 0x3F);
  }
  out = value;
  return length;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

void strip_prefix_and_blanks(std::string& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return;
  std::size_t end = prefix.size();
  while (end < text.size() && text[end] == ' ') ++end;
  text.erase(0, end);
}

constexpr std::size_t kDetailLimit = 300;

}  // namespace

Result<Secret> extract_value(SecretManager manager, Secret output, const std::optional<std::string>& key) {
  std::string_view text = output.text();
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);

  const std::string_view service = facts(manager).display_name;
  Secret value;
  if (!key) {
    value = Secret::from_text(text);
  } else {
    JsonMember member = read_json_member(text, *key);
    if (!member.valid) {
      return fail(unavailable(fmt::format(
          "{} returned a secret that is not JSON, so it has no key \u201c{}\u201d. Leave out #{} to use the "
          "whole secret.",
          service, *key, *key)));
    }
    if (!member.value) {
      return fail(unavailable(fmt::format("The {} secret has no text key \u201c{}\u201d.", service, *key)));
    }
    value = std::move(*member.value);
  }
  if (value.empty()) return fail(unavailable(fmt::format("{} returned an empty password.", service)));
  return value;
}

std::string cli_text(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t length = next_code_point(text, pos, cp);
    if (is_control(cp) || is_white_space(cp)) {
      pending_space = true;
    } else {
      if (pending_space && !cleaned.empty()) cleaned.push_back(' ');
      pending_space = false;
      if (cp == 0xFFFD && length == 1)
        cleaned.append("\uFFFD");
      else
        cleaned.append(text.substr(pos, length));
    }
    pos += length;
  }
  return cleaned;
}

CommandError cli_failure(SecretManager manager, std::string_view standard_error) {
  static constexpr std::array<std::string_view, 5> kOnePasswordSignIn = {
      "not currently signed in", "not signed in", "no accounts configured", "authorization prompt dismissed",
      "session expired"};
  static constexpr std::array<std::string_view, 4> kVaultSignIn = {"missing client token", "permission denied",
                                                                   "code: 403", "token is expired"};
  static constexpr std::array<std::string_view, 6> kAwsSignIn = {
      "unable to locate credentials", "expiredtoken", "token has expired", "sso session",
      "unrecognizedclientexception", "the security token included in the request is invalid"};

  const ManagerFacts& tool = facts(manager);
  const std::string lower = text::ascii_lower(standard_error);
  auto contains = [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; };
  auto any_of = [&](const auto& phrases) {
    for (std::string_view phrase : phrases)
      if (contains(phrase)) return true;
    return false;
  };

  bool signed_out = false;
  switch (manager) {
    case SecretManager::one_password:
      signed_out = any_of(kOnePasswordSignIn);
      break;
    case SecretManager::vault:
      signed_out = any_of(kVaultSignIn);
      break;
    case SecretManager::aws_secrets_manager:
      signed_out = any_of(kAwsSignIn);
      break;
  }
  if (signed_out) {
    return unavailable(
        fmt::format("{} is not signed in, or its sign-in has expired. {}", tool.tool_label, tool.sign_in_hint));
  }

  if (manager == SecretManager::vault && (contains("connection refused") || contains("no such host"))) {
    return unavailable(fmt::format(
        "{} could not reach {}.{}", tool.tool_label, tool.display_name,
        " Put the server's address before the path (https://vault.example.com/secret/app/db#password): apps "
        "opened from the Dock or Start menu don't see VAULT_ADDR from a shell profile."));
  }
  if (manager == SecretManager::aws_secrets_manager && contains("could not connect to the endpoint")) {
    return unavailable(
        fmt::format("{} could not reach {}.{}", tool.tool_label, tool.display_name, " Check the network or VPN."));
  }

  std::string detail = cli_text(standard_error);
  strip_prefix_and_blanks(detail, "[ERROR]");
  strip_prefix_and_blanks(detail, "Error:");
  strip_prefix_and_blanks(detail, "error:");
  const std::string_view kept = text::prefix_code_points(detail, kDetailLimit);
  if (kept.size() < detail.size()) {
    detail.resize(kept.size());
    detail.append("\u2026");
  }
  while (detail.ends_with('.')) detail.pop_back();
  if (detail.empty()) return unavailable(fmt::format("{} could not read the password.", tool.tool_label));
  return unavailable(fmt::format("{} could not read the password: {}.", tool.tool_label, detail));
}

}  // namespace orvane::connection_security::secret_source
