// Parsing page calls and writing the receiver scripts of the command bridge.
#include "app/window/bridge_protocol.hpp"

#include "core/json/codec.hpp"

namespace orvane::app::window {
namespace {

using Json = nlohmann::ordered_json;

// JavaScript calls in the page's ids are safe integers.
constexpr std::uint64_t kLargestCallId = (std::uint64_t{1} << 53) - 1;

// A JSON string literal is a valid JavaScript string literal.
std::string js_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

constexpr std::string_view kRelay = R"js((function () {
  "use strict";
  if (window !== window.top) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var bridge = handlers && handlers.orvane;
  if (!bridge) return;
  window.addEventListener("message", function (event) {
    // Only the page's own window may call: a message from a subframe has that
    // frame as its source.
    if (event.source !== window) return;
    var data = event.data;
    if (data === null || typeof data !== "object" || typeof data.orvaneCall !== "string") return;
    // The id travels beside the text, so that a call whose text cannot be
    // read is still answered.
    var id = data.orvaneCallId;
    if (!Number.isSafeInteger(id) || id < 0) return;
    bridge.postMessage(String(id) + " " + data.orvaneCall);
  });
})();
)js";

}  // namespace

std::string_view bridge_relay_script() { return kRelay; }

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

ParsedCall parse_call(std::string_view text) {
  ParsedCall parsed;
  if (text.size() > kMaxCallBytes) {
    parsed.error = "the call is larger than 16 MiB";
    return parsed;
  }
  // The record codec's reader: linear in the text, nesting capped at 127
  // levels (deeper trees would exhaust the stack when copied or destroyed),
  // lone surrogate escapes read as U+FFFD, repeated keys refused.
  auto read = json::parse(text);
  if (!read) {
    parsed.error = "the call is not readable JSON: " + read.error();
    return parsed;
  }
  Json message = std::move(read).value();
  if (!message.is_object()) {
    parsed.error = "the call is not a JSON object";
    return parsed;
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kLargestCallId) {
    parsed.error = "the call has no usable id";
    return parsed;
  }
  parsed.id = id->get<std::uint64_t>();
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    parsed.error = "the call names no command";
    return parsed;
  }
  IncomingCall call;
  call.id = *parsed.id;
  call.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      parsed.error = "the call's arguments are not an object";
      return parsed;
    }
    call.args = std::move(*args);
  }
  parsed.call = std::move(call);
  return parsed;
}

ParsedCall parse_relayed_call(std::string_view message) {
  // "<id> <call text>": one to sixteen digits, no sign, no leading zero
  // unless the id is 0.
  const std::size_t space = message.find(' ');
  const std::string_view digits = message.substr(0, space);
  const bool well_formed = space != std::string_view::npos && !digits.empty() && digits.size() <= 16 &&
                           digits.find_first_not_of("0123456789") == std::string_view::npos &&
                           (digits.size() == 1 || digits.front() != '0');
  std::uint64_t envelope_id = 0;
  if (well_formed) {
    for (const char digit : digits) envelope_id = envelope_id * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (!well_formed || envelope_id > kLargestCallId) {
    ParsedCall refused;
    refused.error = "the relayed call carries no usable id";
    return refused;
  }
  ParsedCall parsed = parse_call(message.substr(space + 1));
  if (parsed.call && parsed.call->id != envelope_id) {
    parsed.call.reset();
    parsed.error = "the call's id differs from the id it was relayed with";
  }
  // Whatever the text held, the answer goes to the id the page waits on.
  parsed.id = envelope_id;
  return parsed;
}

std::string answer_script(std::uint64_t call_id, bool resolved, std::string_view json_text) {
  return "window.__orvaneBridge&&window.__orvaneBridge.answer(" + std::to_string(call_id) + "," +
         (resolved ? "true" : "false") + "," + js_string(json_text) + ");";
}

std::string event_script(std::string_view event, const Json& payload) {
  return "window.__orvaneBridge&&window.__orvaneBridge.event(" + js_string(event) + "," +
         js_string(compact_json(payload)) + ");";
}

std::string channel_script(std::uint32_t channel_id, const Json& message) {
  return channel_text_script(channel_id, compact_json(message));
}

std::string channel_text_script(std::uint32_t channel_id, std::string_view json_text) {
  return "window.__orvaneBridge&&window.__orvaneBridge.channel(" + std::to_string(channel_id) + "," +
         js_string(json_text) + ");";
}

}  // namespace orvane::app::window
