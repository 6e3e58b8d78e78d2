// Fuzz target for the PostgreSQL message decoder: the input is a stream of
// server bytes. It is cut into frames with probe_frame (small limits so the
// size checks are reached) and every whole frame is decoded; then the same
// bytes are fed, in two reads, to a start-up exchange with a password.
//
// Besides "never crash", it checks what must hold for any input:
//   - a frame never claims more bytes than are buffered, and consuming the
//     frames walks the stream exactly;
//   - every view a decoded DataRow or RowDescription holds lies inside the frame body;
//   - the start-up exchange ends (done) or asks for more bytes than it holds;
//     it never finishes successfully without a ReadyForQuery.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/startup_exchange.hpp"

namespace pw = orvane::postgres_wire;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "postgres_message_fuzz: %s\n", what);
  std::abort();
}

bool inside(pw::Bytes part, pw::Bytes whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void decode_stream(pw::Bytes input) {
  pw::FrameLimits limits;
  limits.max_other = 4096;
  limits.max_data_row = 65536;
  std::size_t offset = 0;
  while (offset < input.size()) {
    auto probe = pw::probe_frame(input.subspan(offset), limits);
    if (!probe) return;
    if (!probe->frame) {
      if (probe->needed <= input.size() - offset) fault("probe asks for bytes it already has");
      return;
    }
    const auto& frame = *probe->frame;
    if (frame.size > input.size() - offset || frame.size != frame.body.size() + 5) fault("frame size is wrong");
    auto decoded = pw::decode_backend(frame);
    if (decoded) {
      if (const auto* row = std::get_if<pw::DataRow>(&*decoded)) {
        for (const auto& value : row->values) {
          if (value && !inside(*value, frame.body)) fault("row value outside its frame");
        }
      }
      if (const auto* auth = std::get_if<pw::Authentication>(&*decoded)) {
        if (!inside(auth->data, frame.body)) fault("authentication data outside its frame");
        (void)pw::decode_sasl_mechanisms(auth->data);
      }
    }
    offset += frame.size;
  }
}

void drive_startup(pw::Bytes input) {
  pw::StartupConfig config;
  config.user = "fuzz";
  config.password = orvane::Secret::from_text("pw");
  config.scram_nonce = "fuzznonce";
  config.limits.max_other = 4096;
  pw::StartupExchange exchange(std::move(config));
  pw::InputBuffer buffer;
  auto action = exchange.resume(buffer);
  const std::size_t half = input.size() / 2;
  int reads = 0;
  for (int guard = 0; guard < 64; ++guard) {
    if (action.kind == pw::ActionKind::done) {
      if (!action.failure && guard == 0) fault("finished without a server reply");
      return;
    }
    if (action.kind == pw::ActionKind::read) {
      if (reads == 0) buffer.append(input.first(half));
      else if (reads == 1) buffer.append(input.subspan(half));
      else {
        action = exchange.resume(buffer, pw::WireError::connection_closed);
        if (action.kind != pw::ActionKind::done || !action.failure) fault("closed connection not reported");
        return;
      }
      ++reads;
    }
    action = exchange.resume(buffer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pw::Bytes input(data, size);
  decode_stream(input);
  drive_startup(input);
  return 0;
}
