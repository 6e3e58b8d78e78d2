// Parsing page calls and writing the receiver scripts of the command bridge.
#include "app/window/bridge_protocol.hpp"

namespace orvane::app::window {
namespace {

using Json = nlohmann::ordered_json;

// Calls nested deeper than this are refused: copying, dumping or destroying a
// deeper tree recurses once per level and could exhaust the stack. The same
// cap as the record codec's reader.
constexpr int kMaxCallDepth = 127;

struct TooDeep {};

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
    bridge.postMessage(data.orvaneCall);
  });
})();
)js";

}  // namespace

std::string_view bridge_relay_script() { return kRelay; }

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

ParsedCall parse_call(std::string_view text) {
  ParsedCall parsed;
  Json message;
  try {
    message = Json::parse(
        text.begin(), text.end(),
        [](int depth, Json::parse_event_t event, Json&) {
          if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            if (depth >= kMaxCallDepth) throw TooDeep{};
          }
          return true;
        },
        false);
  } catch (const TooDeep&) {
    message = Json(nlohmann::json::value_t::discarded);
  }
  if (message.is_discarded() || !message.is_object()) {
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

std::string answer_script(std::uint64_t call_id, bool resolved, std::string_view json_text) {
  return "window.__orvaneBridge&&window.__orvaneBridge.answer(" + std::to_string(call_id) + "," +
         (resolved ? "true" : "false") + "," + js_string(json_text) + ");";
}

std::string event_script(std::string_view event, const Json& payload) {
  return "window.__orvaneBridge&&window.__orvaneBridge.event(" + js_string(event) + "," +
         js_string(compact_json(payload)) + ");";
}

std::string channel_script(std::uint32_t channel_id, const Json& message) {
  return "window.__orvaneBridge&&window.__orvaneBridge.channel(" + std::to_string(channel_id) + "," +
         js_string(compact_json(message)) + ");";
}

}  // namespace orvane::app::window
