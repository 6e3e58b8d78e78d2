// CommandError: codes, JSON form, shared constructors and message rewriters.
#include "contracts/command_error.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/text/unicode.hpp"

namespace orvane {
namespace {

constexpr std::array<std::string_view, 112> kCodeNames = {
#define X(name) #name,
#include "contracts/command_error_codes.inc"
#undef X
};

// The list is closed at 112 codes; a code added or lost in the .inc file
// would otherwise leave a name slot empty or overflow the table.
constexpr std::size_t kCodeCount = 0
#define X(name) +1
#include "contracts/command_error_codes.inc"
#undef X
    ;
static_assert(kCodeCount == kCodeNames.size());

struct EngineSentence {
  CommandErrorCode code;
  std::string_view generic;
  std::string_view engine_template;  // "{}" stands for the engine label
};

constexpr std::array<EngineSentence, 11> kEngineSentences = {{
    {CommandErrorCode::connection_authentication_failed, "The server rejected the username or password.",
     "{} rejected the username or password."},
    {CommandErrorCode::connection_authorization_failed,
     "The server does not allow this user to connect to the selected database.",
     "{} does not allow this user to connect to the selected database."},
    {CommandErrorCode::connection_database_not_found, "The selected database does not exist.",
     "The selected {} database does not exist."},
    {CommandErrorCode::connection_host_not_allowed,
     "The server's access rules do not allow this user to connect from this host. This is not a password "
     "problem.",
     "{}'s access rules do not allow this user to connect from this host. This is not a password problem."},
    {CommandErrorCode::connection_invalid_input, "The connection settings are invalid.",
     "The {} connection settings are invalid."},
    {CommandErrorCode::connection_name_resolution_failed, "Orvane could not resolve the server's hostname.",
     "Orvane could not resolve the {} server's hostname."},
    {CommandErrorCode::connection_refused, "No database server accepted the connection at this host and port.",
     "No {} server accepted the connection at this host and port."},
    {CommandErrorCode::connection_server_rejected, "The server rejected the connection.",
     "{} rejected the connection."},
    {CommandErrorCode::connection_timeout, "The connection attempt timed out.",
     "The {} connection attempt timed out."},
    {CommandErrorCode::connection_unavailable, "Orvane could not connect to the server.",
     "Orvane could not connect to the {} server."},
    {CommandErrorCode::sql_execution_failed, "The database could not execute this SQL statement.",
     "{} could not execute this SQL statement."},
}};

constexpr std::string_view kPostgresHostNotAllowed =
    "PostgreSQL's access rules (pg_hba.conf) do not allow this user to connect to this database from this "
    "host. This is not a password problem.";

std::string fill_template(std::string_view pattern, std::string_view label) {
  std::string out;
  auto at = pattern.find("{}");
  out.append(pattern.substr(0, at));
  out.append(label);
  out.append(pattern.substr(at + 2));
  return out;
}

}  // namespace

std::string_view command_error_code_name(CommandErrorCode code) {
  return kCodeNames[static_cast<std::size_t>(code)];
}

std::string_view engine_label(std::string_view engine) {
  if (engine == "postgresql") return "PostgreSQL";
  if (engine == "mysql") return "MySQL";
  if (engine == "mariadb") return "MariaDB";
  if (engine == "sqlite") return "SQLite";
  if (engine == "sqlserver") return "SQL Server";
  if (engine == "duckdb") return "DuckDB";
  return {};
}

std::string CommandError::to_json_text() const {
  nlohmann::ordered_json object;
  object["code"] = std::string(code_name());
  object["message"] = message_;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json CommandError::into(CommandError error) {
  try {
    // Written as text first: a message that is not valid UTF-8 has its bad
    // bytes replaced there, so the value can always be sent to the window.
    return nlohmann::ordered_json::parse(error.to_json_text());
  } catch (const std::exception& failure) {
    return nlohmann::ordered_json(std::string(failure.what()));
  }
}

CommandError CommandError::fix_run_failed(std::string message) {
  return {CommandErrorCode::fix_run_failed, std::move(message)};
}

CommandError CommandError::agent_proposal_invalid(std::string message) {
  return {CommandErrorCode::agent_proposal_invalid, std::move(message)};
}

CommandError CommandError::server_activity_failed(std::string message) {
  return {CommandErrorCode::metadata_query_failed, std::move(message)};
}

CommandError CommandError::connection_certificate_unverified(std::string_view presenter, std::string_view reason) {
  std::string_view trimmed = text::trim_unicode_space(reason);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string why = trimmed.empty() ? std::string("it is not trusted") : std::string(trimmed);
  return {CommandErrorCode::connection_server_rejected,
          fmt::format("Orvane could not verify the TLS certificate {} presented: {}. No connection was opened. "
                      "Install a certificate this computer trusts, or retry without certificate verification.",
                      presenter, why)};
}

CommandError CommandError::for_engine(std::string_view engine) && {
  std::string_view label = engine_label(engine);
  if (label.empty()) return std::move(*this);
  for (const auto& sentence : kEngineSentences) {
    if (sentence.code != code_) continue;
    if (!std::string_view(message_).starts_with(sentence.generic)) return std::move(*this);
    std::string replacement = (code_ == CommandErrorCode::connection_host_not_allowed && engine == "postgresql")
                                  ? std::string(kPostgresHostNotAllowed)
                                  : fill_template(sentence.engine_template, label);
    replacement.append(message_.substr(sentence.generic.size()));
    message_ = std::move(replacement);
    return std::move(*this);
  }
  return std::move(*this);
}

CommandError CommandError::with_server_message(std::string_view server_text) && {
  std::string_view trimmed = text::trim_unicode_space(server_text);
  if (trimmed.empty()) return std::move(*this);
  std::string prepared(text::prefix_code_points(trimmed, 300));
  if (prepared.front() >= 'a' && prepared.front() <= 'z') prepared.front() = static_cast<char>(prepared.front() - 'a' + 'A');
  if (prepared.back() != '.') prepared.push_back('.');
  message_ += ' ';
  message_ += prepared;
  return std::move(*this);
}

CommandError CommandError::with_tried_addresses(const std::vector<std::string>& addresses) && {
  if (addresses.empty()) return std::move(*this);
  std::string list = addresses.front();
  if (addresses.size() > 1) {
    for (std::size_t address_idx = 1; address_idx + 1 < addresses.size(); ++address_idx) {
      list += ", ";
      list += addresses[address_idx];
    }
    list = fmt::format("{} and {}", list, addresses.back());
  }
  message_ = fmt::format("{} Tried {}.", message_, list);
  return std::move(*this);
}

}  // namespace orvane
