// The request side of the PostgreSQL wire client, without sockets: the exact
// bytes of simple, extended and describe requests; their answers fed frame
// by frame (a byte script) with a wrong or malformed frame injected at every
// step; DataRow parsing into batches and text rows; the built-in type table;
// and the CancelRequest exchange with its TLS negotiation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/cancel_exchange.hpp"
#include "core/postgres_wire/frontend_messages.hpp"
#include "core/postgres_wire/query_exchange.hpp"

namespace pw = orvane::postgres_wire;
using Buf = std::vector<std::uint8_t>;

namespace {

void put_u32(Buf& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void put_i16(Buf& out, std::int16_t value) {
  out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void put_str(Buf& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}
Buf frame(char type, const Buf& body = {}) {
  Buf out{static_cast<std::uint8_t>(type)};
  put_u32(out, static_cast<std::uint32_t>(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Buf row_description(std::vector<std::string> names) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(names.size()));
  for (const auto& name : names) {
    put_str(body, name);
    put_u32(body, 0);
    put_i16(body, 0);
    put_u32(body, 25);
    put_i16(body, -1);
    put_u32(body, 0xffffffff);
    put_i16(body, 0);
  }
  return frame('T', body);
}
Buf data_row(std::vector<std::optional<std::string>> values) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(values.size()));
  for (const auto& value : values) {
    if (!value) {
      put_u32(body, 0xffffffff);
      continue;
    }
    put_u32(body, static_cast<std::uint32_t>(value->size()));
    body.insert(body.end(), value->begin(), value->end());
  }
  return frame('D', body);
}
Buf command_complete(std::string_view tag) {
  Buf body;
  put_str(body, tag);
  return frame('C', body);
}
Buf ready(char status) { return frame('Z', Buf{static_cast<std::uint8_t>(status)}); }
Buf error_response(std::string_view code, std::string_view message) {
  Buf body;
  body.push_back('S');
  put_str(body, "ERROR");
  body.push_back('C');
  put_str(body, code);
  body.push_back('M');
  put_str(body, message);
  body.push_back(0);
  return frame('E', body);
}
Buf parameter_description(std::vector<std::uint32_t> oids) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(oids.size()));
  for (auto oid : oids) put_u32(body, oid);
  return frame('t', body);
}
Buf concat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Records what an answer hands over.
struct Recorder : pw::AnswerSink {
  std::vector<std::string> events;
  pw::RowBatch batch;
  void on_parameter_types(std::vector<std::uint32_t> oids) override {
    std::string text = "params";
    for (auto oid : oids) text += " " + std::to_string(oid);
    events.push_back(text);
  }
  void on_columns(std::vector<pw::Column> columns) override {
    events.push_back("columns " + std::to_string(columns.size()));
    batch.set_column_count(columns.size());
  }
  orvane::Status<pw::WireError> on_row(pw::Bytes body, std::size_t count) override {
    auto appended = pw::append_data_row(body, count, batch);
    if (appended) events.push_back("row");
    return appended;
  }
  void on_complete(std::string_view tag) override { events.push_back("complete " + std::string(tag)); }
  void on_empty_query() override { events.push_back("empty"); }
  void on_statement_error(pw::ServerMessage error) override { events.push_back("error " + error.code); }
};

struct Fed {
  pw::AnswerState state = pw::AnswerState::more;
  pw::WireError failure = pw::WireError::none;
  std::size_t frames = 0;  // frames taken before the answer ended
};

// Feeds the stream frame by frame until the answer is done or failed.
Fed feed(pw::QueryAnswer& answer, Recorder& sink, const Buf& stream) {
  Fed fed;
  pw::Bytes rest(stream);
  while (!rest.empty()) {
    auto probe = pw::probe_frame(rest, {});
    if (!probe || !probe->frame) {
      fed.state = pw::AnswerState::failed;
      fed.failure = pw::WireError::malformed_message;
      return fed;
    }
    auto step = answer.on_frame(*probe->frame, sink);
    ++fed.frames;
    rest = rest.subspan(probe->frame->size);
    fed.state = step.state;
    fed.failure = step.failure;
    if (step.state != pw::AnswerState::more) return fed;
  }
  return fed;
}

Buf extended_reply() {
  return concat({frame('1'), frame('2'), row_description({"a", "b"}), data_row({"1", std::nullopt}),
                 data_row({"", "x"}), command_complete("SELECT 2"), ready('I')});
}

}  // namespace

TEST(PostgresWireRequests, writes_exact_request_bytes) {
  std::vector<pw::QueryParam> params{{"42", 23}, {std::nullopt, 0}};
  auto extended = pw::encode_request(pw::AnswerKind::extended, "SELECT $1, $2", params);
  ASSERT_TRUE(extended);
  std::vector<pw::BindParameter> bind_params(2);
  const std::string value = "42";
  bind_params[0].value = pw::Bytes(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  // Trailing unknown types are left for the server to infer.
  const Buf expected = concat({*pw::encode_parse("", "SELECT $1, $2", {23}), *pw::encode_bind("", "", bind_params, {}),
                               *pw::encode_describe(pw::TargetKind::portal, ""), *pw::encode_execute("", 0),
                               pw::encode_sync()});
  EXPECT_EQ(*extended, expected);

  auto describe = pw::encode_request(pw::AnswerKind::describe_statement, "SELECT $1", {});
  ASSERT_TRUE(describe);
  EXPECT_EQ(*describe, concat({*pw::encode_parse("", "SELECT $1", {}),
                               *pw::encode_describe(pw::TargetKind::statement, ""), pw::encode_sync()}));
  EXPECT_EQ(*pw::encode_request(pw::AnswerKind::simple, "SELECT 1", {}), *pw::encode_query("SELECT 1"));

  // A NUL would cut the text short on the server: refused, never sent.
  EXPECT_EQ(pw::encode_request(pw::AnswerKind::extended, std::string("SELECT 1\0; DROP", 15), {}).error(),
            pw::WireError::nul_in_string);
}

TEST(PostgresWireRequests, extended_answer_hands_over_rows_and_ends_at_ready) {
  pw::QueryAnswer answer(pw::AnswerKind::extended);
  Recorder sink;
  const auto fed = feed(answer, sink, extended_reply());
  EXPECT_EQ(fed.state, pw::AnswerState::done);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"columns 2", "row", "row", "complete SELECT 2"}));
  ASSERT_EQ(sink.batch.size(), 2u);
  EXPECT_EQ(sink.batch.cell(0, 0), std::optional<std::string_view>("1"));
  EXPECT_EQ(sink.batch.cell(0, 1), std::nullopt);
  EXPECT_EQ(sink.batch.cell(1, 0), std::optional<std::string_view>(""));
  EXPECT_EQ(sink.batch.cell(1, 1), std::optional<std::string_view>("x"));
  EXPECT_EQ(answer.status(), pw::TransactionStatus::idle);
}

TEST(PostgresWireRequests, statement_errors_end_cleanly_at_ready_for_query) {
  struct Case {
    const char* name;
    pw::AnswerKind kind;
    Buf stream;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {"extended: parse fails", pw::AnswerKind::extended, concat({error_response("42601", "syntax"), ready('E')}),
       {"error 42601"}},
      {"extended: fails mid-rows", pw::AnswerKind::extended,
       concat({frame('1'), frame('2'), row_description({"a"}), data_row({"1"}), error_response("22012", "div"),
               ready('T')}),
       {"columns 1", "row", "error 22012"}},
      {"simple: second statement fails", pw::AnswerKind::simple,
       concat({row_description({"a"}), data_row({"1"}), command_complete("SELECT 1"), error_response("42P01", "nope"),
               ready('I')}),
       {"columns 1", "row", "complete SELECT 1", "error 42P01"}},
      {"simple: empty query", pw::AnswerKind::simple, concat({frame('I'), ready('I')}), {"empty"}},
      {"simple: COPY TO STDOUT data is skipped", pw::AnswerKind::simple,
       concat({frame('H', Buf{0, 0, 0}), frame('d', Buf{'x'}), frame('c'), command_complete("COPY 1"), ready('I')}),
       {"complete COPY 1"}},
      {"describe", pw::AnswerKind::describe_statement,
       concat({frame('1'), parameter_description({23, 25}), frame('n'), ready('I')}), {"params 23 25"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    pw::QueryAnswer answer(test.kind);
    Recorder sink;
    const auto fed = feed(answer, sink, test.stream);
    EXPECT_EQ(fed.state, pw::AnswerState::done);
    EXPECT_EQ(sink.events, test.events);
  }
}

TEST(PostgresWireRequests, a_wrong_frame_at_any_step_fails_the_answer) {
  const Buf reply = extended_reply();
  // Split the reply into frames, then replace each in turn.
  std::vector<Buf> frames;
  pw::Bytes rest(reply);
  while (!rest.empty()) {
    auto probe = pw::probe_frame(rest, {});
    frames.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(probe->frame->size));
    rest = rest.subspan(probe->frame->size);
  }
  const std::vector<Buf> intruders{frame('1'), frame('2'), frame('n'), data_row({"1"}), data_row({"1", "2", "3"}),
                                   frame('G', Buf{0, 0, 0}), frame('s'), frame('?'), ready('I'),
                                   frame('D', Buf{0, 2, 0, 0, 0, 9, 'x'})};
  for (std::size_t position = 0; position < frames.size(); ++position) {
    for (const auto& intruder : intruders) {
      if (intruder == frames[position]) continue;
      // A second row in place of the first one is a valid answer.
      if (position == 4 && intruder[0] == 'D' && intruder.size() == frames[3].size()) continue;
      auto stream = frames;
      stream[position] = intruder;
      Buf joined;
      for (const auto& part : stream) joined.insert(joined.end(), part.begin(), part.end());
      pw::QueryAnswer answer(pw::AnswerKind::extended);
      Recorder sink;
      const auto fed = feed(answer, sink, joined);
      EXPECT_NE(fed.state, pw::AnswerState::done) << "position " << position << " intruder " << intruder[0];
      // Once failed, the answer takes nothing more.
      if (fed.state == pw::AnswerState::failed) {
        auto probe = pw::probe_frame(pw::Bytes(ready('I')), {});
        EXPECT_EQ(answer.on_frame(*probe->frame, sink).state, pw::AnswerState::failed);
      }
    }
  }
}

TEST(PostgresWireRequests, data_rows_are_checked_before_they_are_kept) {
  struct Case {
    const char* name;
    Buf body;
    std::size_t columns;
    bool accepted;
  };
  const auto body_of = [](const Buf& whole) { return Buf(whole.begin() + 5, whole.end()); };
  const std::vector<Case> cases{
      {"two cells", body_of(data_row({"ab", std::nullopt})), 2, true},
      {"count differs from the description", body_of(data_row({"ab"})), 2, false},
      {"length past the end", Buf{0, 1, 0, 0, 0, 5, 'a'}, 1, false},
      {"negative length other than -1", Buf{0, 1, 0xff, 0xff, 0xff, 0xfe}, 1, false},
      {"bytes left over", Buf{0, 1, 0, 0, 0, 1, 'a', 'b'}, 1, false},
      {"no count", Buf{0}, 1, false},
      {"huge length", Buf{0, 1, 0x7f, 0xff, 0xff, 0xff, 'a'}, 1, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    pw::RowBatch batch;
    batch.set_column_count(test.columns);
    auto appended = pw::append_data_row(pw::Bytes(test.body), test.columns, batch);
    EXPECT_EQ(static_cast<bool>(appended), test.accepted);
    auto text = pw::text_data_row(pw::Bytes(test.body), test.columns);
    EXPECT_EQ(static_cast<bool>(text), test.accepted);
    // A refused row leaves nothing half-written behind.
    if (!test.accepted) {
      EXPECT_EQ(batch.size(), 0u);
      EXPECT_EQ(batch.byte_size(), 0u);
    }
  }
}

TEST(PostgresWireRequests, builtin_type_table_is_sorted_and_named) {
  const auto table = pw::builtin_type_table();
  ASSERT_FALSE(table.empty());
  for (std::size_t entry_idx = 1; entry_idx < table.size(); ++entry_idx) {
    EXPECT_LT(table[entry_idx - 1].first, table[entry_idx].first);
  }
  EXPECT_EQ(pw::builtin_type_name(23), std::optional<std::string_view>("int4"));
  EXPECT_EQ(pw::builtin_type_name(1007), std::optional<std::string_view>("_int4"));
  EXPECT_EQ(pw::builtin_type_name(3802), std::optional<std::string_view>("jsonb"));
  EXPECT_EQ(pw::builtin_type_name(16385), std::nullopt);
}

namespace {

// Runs a cancel exchange against a script of server answers; returns the
// bytes written and the final action.
struct CancelRun {
  Buf written;
  pw::Action last;
  int handshakes = 0;
};
CancelRun run_cancel(pw::TlsRequest tls, const Buf& server_answer, bool cut = false) {
  pw::CancelExchange exchange(tls, 0x01020304, 0xa0b0c0d0);
  pw::InputBuffer input;
  CancelRun run;
  bool fed = false;
  auto action = exchange.resume(input);
  for (int guard = 0; guard < 10; ++guard) {
    switch (action.kind) {
      case pw::ActionKind::write:
        run.written.insert(run.written.end(), action.bytes.data(), action.bytes.data() + action.bytes.size());
        action = exchange.resume(input);
        break;
      case pw::ActionKind::read:
        if (fed || cut) {
          action = exchange.resume(input, pw::WireError::connection_closed);
          break;
        }
        fed = true;
        input.append(pw::Bytes(server_answer));
        action = exchange.resume(input);
        break;
      case pw::ActionKind::tls_handshake:
        ++run.handshakes;
        action = exchange.resume(input);
        break;
      default:
        run.last = std::move(action);
        return run;
    }
  }
  run.last = std::move(action);
  return run;
}

}  // namespace

TEST(PostgresWireCancel, negotiates_tls_as_the_session_did_then_writes_the_request) {
  const Buf request{0, 0, 0, 16, 0x04, 0xd2, 0x16, 0x2e, 1, 2, 3, 4, 0xa0, 0xb0, 0xc0, 0xd0};
  const Buf ssl_request = pw::encode_ssl_request();
  struct Case {
    const char* name;
    pw::TlsRequest tls;
    Buf answer;
    bool cut;
    Buf written;
    int handshakes;
    std::optional<pw::WireError> failure;
  };
  const std::vector<Case> cases{
      {"no TLS", pw::TlsRequest::disable, {}, false, request, 0, std::nullopt},
      {"TLS accepted", pw::TlsRequest::require, Buf{'S'}, false, concat({ssl_request, request}), 1, std::nullopt},
      {"prefer, declined: plain", pw::TlsRequest::prefer, Buf{'N'}, false, concat({ssl_request, request}), 0,
       std::nullopt},
      {"require, declined", pw::TlsRequest::require, Buf{'N'}, false, ssl_request, 0, pw::WireError::tls_refused},
      {"bytes injected before the handshake", pw::TlsRequest::prefer, Buf{'S', 'x'}, false, ssl_request, 0,
       pw::WireError::data_before_tls},
      {"garbage answer", pw::TlsRequest::prefer, Buf{'E'}, false, ssl_request, 0, pw::WireError::bad_tls_response},
      {"closed before answering", pw::TlsRequest::prefer, {}, true, ssl_request, 0, pw::WireError::connection_closed},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto run = run_cancel(test.tls, test.answer, test.cut);
    EXPECT_EQ(run.written, test.written);
    EXPECT_EQ(run.handshakes, test.handshakes);
    EXPECT_EQ(run.last.kind, pw::ActionKind::done);
    if (test.failure) {
      ASSERT_TRUE(run.last.failure);
      EXPECT_EQ(run.last.failure->code, *test.failure);
    } else {
      EXPECT_FALSE(run.last.failure);
    }
  }
}
