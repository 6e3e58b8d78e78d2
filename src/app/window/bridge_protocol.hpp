// The wire format between the page and the window shell's command bridge.
//
// Page -> shell: the page's client posts {"orvaneCall": "<JSON text>",
// "orvaneCallId": n} to its own window; the shell's relay script, which lives
// in a script world of its own and only in the top frame of the application's
// pages, forwards "<n> <JSON text>" to the message handler "orvane". The text
// is {"id": n, "cmd": name, "args": {...}}; "args" may be left out. The id is
// repeated outside the text so that a call whose text cannot be read (too
// large, malformed) is still rejected under its id: every call the page makes
// is answered exactly once.
//
// Calls larger than kMaxCallBytes are refused unread. The message is read on
// the GTK main thread, and the cap bounds how long that can hold the window
// (reading is linear: about 0.1 s for 16 MiB); command arguments are
// settings, names and query texts, far below it.
//
// Shell -> page: scripts evaluated in the page's main world that call the
// page's receiver, window.__orvaneBridge:
//   answer(id, resolved, "<JSON text>")   settles call id once
//   event(name, "<JSON text>")            an event for listen(name)
//   channel(id, "<JSON text>")            a message of Channel id
// Values travel as JSON text inside a string literal; the page parses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::app::window {

inline constexpr const char* kBridgeHandlerName = "orvane";
// The relay's script world: the page's own scripts cannot see the handler.
inline constexpr const char* kBridgeWorldName = "orvane-bridge";

// The relay, injected at document start into the top frame of the
// application's pages, in kBridgeWorldName.
std::string_view bridge_relay_script();

struct IncomingCall {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
};

// The largest call text read: 16 MiB.
inline constexpr std::size_t kMaxCallBytes = std::size_t{16} << 20;

// A call's JSON text. The error names what was wrong; `id` is
// filled in whenever the message carried a usable id, so the page's promise
// can still be rejected.
struct ParsedCall {
  std::optional<IncomingCall> call;
  std::optional<std::uint64_t> id;
  std::string error;
};
ParsedCall parse_call(std::string_view text);
// A message as the relay forwards it, "<id> <call text>". The error names what
// was wrong; `id` is the relayed id whenever it is a usable one, also when the
// text could not be read or names another id.
ParsedCall parse_relayed_call(std::string_view message);

// Scripts for the page's receiver. Text that is not valid UTF-8 is carried
// with replacement characters rather than dropped.
std::string answer_script(std::uint64_t call_id, bool resolved, std::string_view json_text);
std::string event_script(std::string_view event, const nlohmann::ordered_json& payload);
std::string channel_script(std::uint32_t channel_id, const nlohmann::ordered_json& message);
// The same for a message that is already compact JSON text.
std::string channel_text_script(std::uint32_t channel_id, std::string_view json_text);

// A JSON value as compact text, never throwing on invalid UTF-8.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace orvane::app::window
