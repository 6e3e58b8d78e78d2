// Fuzz target for the window bridge's call envelope: parse_call reads the
// text the page posts ({"id": n, "cmd": name, "args": {...}}),
// parse_relayed_call the relay's "<id> <text>" form of it, and the receiver
// scripts carry text back into the page.
//
// For any bytes, read both ways: the parser returns without fault and gives
// either a call (with a safe-integer id, a command name and object
// arguments, and no error) or an error (with no call). A relayed message
// whose id prefix is usable always keeps that id, call or not, so the call
// can be answered. The scripts built from a parsed call's arguments and from
// the raw bytes are valid UTF-8, whatever the input held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/window/bridge_protocol.hpp"
#include "core/text/unicode.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "bridge_call_fuzz: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

constexpr std::uint64_t kLargestCallId = (std::uint64_t{1} << 53) - 1;

void check(const orvane::app::window::ParsedCall& parsed, std::string_view input);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace window = orvane::app::window;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  window::ParsedCall relayed = window::parse_relayed_call(input);
  check(relayed, input);
  if (relayed.call && (!relayed.id || input.substr(0, input.find(' ')) != std::to_string(*relayed.id)))
    fault("a relayed call answered under another id than its prefix", input);

  window::ParsedCall parsed = window::parse_call(input);
  check(parsed, input);

  // Reply text may come from anywhere (a server's message, a file name).
  const std::string answer = window::answer_script(parsed.id.value_or(0), parsed.call.has_value(), input);
  if (!orvane::text::is_valid_utf8(answer)) fault("answer script is not valid UTF-8", input);
  return 0;
}

namespace {

void check(const orvane::app::window::ParsedCall& parsed, std::string_view input) {
  namespace window = orvane::app::window;
  if (parsed.call) {
    const window::IncomingCall& call = *parsed.call;
    if (!parsed.error.empty()) fault("a call that also has an error", input);
    if (!parsed.id || *parsed.id != call.id) fault("the call's id is not the envelope's id", input);
    if (call.id > kLargestCallId) fault("an id beyond JavaScript's safe integers", input);
    if (call.cmd.empty()) fault("a call without a command name", input);
    if (!call.args.is_object()) fault("arguments that are not an object", input);
    const std::string script = window::event_script(call.cmd, call.args);
    if (!orvane::text::is_valid_utf8(script)) fault("event script is not valid UTF-8", input);
  } else {
    if (parsed.error.empty()) fault("neither a call nor an error", input);
    if (parsed.id && *parsed.id > kLargestCallId) fault("an id beyond JavaScript's safe integers", input);
  }
}

}  // namespace
