// CommandError: the one failure type of every command the front end calls and
// of the operations behind them. A closed code the front end can branch on and
// a user-facing message it shows unchanged. Its JSON form is
// {"code": <snake_case name>, "message": <text>}, keys in that order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane {

enum class CommandErrorCode : std::uint8_t {
#define X(name) name,
#include "contracts/command_error_codes.inc"
#undef X
};

// The snake_case name of a code: exactly the "code" text of the JSON form.
std::string_view command_error_code_name(CommandErrorCode code);

class CommandError {
 public:
  CommandError(CommandErrorCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  CommandErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  std::string_view code_name() const { return command_error_code_name(code_); }

  // {"code":"...","message":"..."} as compact JSON text.
  std::string to_json_text() const;

  // The value a command call is rejected with: the error's JSON form as a
  // JSON object ("code", then "message", both always present). Should
  // writing it ever fail, the rejection is a JSON string holding the
  // writer's complaint. Every command answers its CommandError through this
  // one conversion (also usable as a function pointer).
  static nlohmann::ordered_json into(CommandError error);

  static CommandError fix_run_failed(std::string message);
  static CommandError agent_proposal_invalid(std::string message);
  // Server-activity reads have no code of their own.
  static CommandError server_activity_failed(std::string message);
  // code connection_server_rejected; reason trimmed of blanks and trailing
  // full stops, "it is not trusted" when nothing is left.
  static CommandError connection_certificate_unverified(std::string_view presenter,
                                                        std::string_view reason);

  // Message rewriters. They consume the error and never change the code.
  // Replace the generic connection sentence by the engine's own.
  CommandError for_engine(std::string_view engine) &&;
  // Append the server's text: trimmed, at most 300 characters, first ASCII
  // letter upper-cased, full stop added.
  CommandError with_server_message(std::string_view server_text) &&;
  // Append " Tried a, b and c." with the addresses in their text form.
  CommandError with_tried_addresses(const std::vector<std::string>& addresses) &&;

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  CommandErrorCode code_;
  std::string message_;
};

// The label of an engine identifier in user messages ("postgresql" ->
// "PostgreSQL"); empty for identifiers that are not an engine.
std::string_view engine_label(std::string_view engine);

// Messages shared by several subsystems.
namespace messages {
inline constexpr std::string_view profile_store_unavailable = "Orvane could not access saved connections.";
inline constexpr std::string_view database_key_invalid = "Orvane could not unlock its encrypted local data.";
inline constexpr std::string_view database_corrupt = "Orvane's encrypted local data could not be verified.";
inline constexpr std::string_view secure_storage_reset_refused =
    "Orvane only starts fresh when its local data cannot be unlocked or read.";
}  // namespace messages

inline CommandError profile_store_unavailable() {
  return {CommandErrorCode::profile_store_unavailable, std::string(messages::profile_store_unavailable)};
}

}  // namespace orvane
