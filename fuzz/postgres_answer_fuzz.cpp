// Fuzz target for the answer side of the PostgreSQL wire client: the input
// is a stream of server bytes, cut into frames with probe_frame and handed
// to a QueryAnswer of each kind (simple, extended, describe) whose sink
// parses every DataRow into a RowBatch and into text cells; the first byte
// then answers a CancelExchange's TLS request.
//
// Besides "never crash", it checks what must hold for any input:
//   - a row accepted into a batch has exactly the announced cells, every
//     cell inside the batch's bytes, and the text parse agrees with it;
//   - a refused row leaves the batch as it was;
//   - an answer that failed or finished takes no further frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/cancel_exchange.hpp"
#include "core/postgres_wire/query_exchange.hpp"

namespace pw = orvane::postgres_wire;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "postgres_answer_fuzz: %s\n", what);
  std::abort();
}

struct CheckingSink : pw::AnswerSink {
  pw::RowBatch batch;
  orvane::Status<pw::WireError> on_row(pw::Bytes body, std::size_t count) override {
    const std::size_t cells_before = batch.cells().size();
    const std::size_t bytes_before = batch.bytes().size();
    batch.set_column_count(count);
    auto appended = pw::append_data_row(body, count, batch);
    auto text = pw::text_data_row(body, count);
    if (static_cast<bool>(appended) != static_cast<bool>(text)) fault("batch and text parses disagree");
    if (!appended) {
      if (batch.cells().size() != cells_before || batch.bytes().size() != bytes_before) fault("refused row left bytes");
      return appended;
    }
    if (batch.cells().size() != cells_before + count) fault("wrong number of cells");
    for (std::size_t cell_idx = 0; cell_idx < count; ++cell_idx) {
      const auto& cell = batch.cells()[cells_before + cell_idx];
      if (cell.length >= 0 && std::size_t{cell.offset} + static_cast<std::size_t>(cell.length) > batch.bytes().size()) {
        fault("cell outside the batch");
      }
      const auto& expected = (*text)[cell_idx];
      if (expected.has_value() != (cell.length >= 0)) fault("NULL differs");
      if (expected && expected->size() != static_cast<std::size_t>(cell.length)) fault("length differs");
    }
    // Keep memory flat across long inputs.
    if (batch.bytes().size() > (1u << 20)) batch.clear();
    return appended;
  }
};

void answer_stream(pw::AnswerKind kind, pw::Bytes input) {
  pw::FrameLimits limits;
  limits.max_other = 4096;
  limits.max_data_row = 65536;
  pw::QueryAnswer answer(kind);
  CheckingSink sink;
  bool ended = false;
  std::size_t offset = 0;
  while (offset < input.size()) {
    auto probe = pw::probe_frame(input.subspan(offset), limits);
    if (!probe || !probe->frame) return;
    const auto step = answer.on_frame(*probe->frame, sink);
    if (ended && step.state != pw::AnswerState::failed) fault("answer took a frame after its end");
    if (step.state != pw::AnswerState::more) ended = true;
    offset += probe->frame->size;
  }
}

void cancel_answer(pw::Bytes input) {
  pw::CancelExchange exchange(pw::TlsRequest::prefer, 1, 2);
  pw::InputBuffer buffer;
  auto action = exchange.resume(buffer);
  if (action.kind != pw::ActionKind::write) fault("cancel did not start with a write");
  action = exchange.resume(buffer);
  buffer.append(input.first(std::min<std::size_t>(input.size(), 2)));
  for (int guard = 0; guard < 8 && action.kind != pw::ActionKind::done; ++guard) action = exchange.resume(buffer);
  if (action.kind != pw::ActionKind::done && action.kind != pw::ActionKind::read) fault("cancel did not settle");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pw::Bytes input(data, size);
  answer_stream(pw::AnswerKind::simple, input);
  answer_stream(pw::AnswerKind::extended, input);
  answer_stream(pw::AnswerKind::describe_statement, input);
  cancel_answer(input);
  return 0;
}
