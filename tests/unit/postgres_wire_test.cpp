// PostgreSQL wire client core, without sockets: frame measuring and backend
// message decoding (whole frames only, lengths checked before allocation),
// frontend encoders (exact bytes, NUL refusal), SCRAM-SHA-256 against RFC
// 7677's vector, and the start-up exchange as byte scripts ("expect this
// write, feed this read") with a failure injected at every step: reads split
// at every byte, the connection cut at every byte, a wrong message and an
// ErrorResponse in place of each server message. Expected SCRAM and MD5
// answers were computed independently (Python hashlib). The simple-query
// exchange gets the same treatment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/postgres_wire/backend_messages.hpp"
#include "core/postgres_wire/frontend_messages.hpp"
#include "core/postgres_wire/scram.hpp"
#include "core/postgres_wire/simple_query.hpp"
#include "core/postgres_wire/startup_exchange.hpp"

namespace pw = orvane::postgres_wire;
using Buf = std::vector<std::uint8_t>;

namespace {

Buf bytes_of(std::string_view text) { return Buf(text.begin(), text.end()); }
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
Buf frame(char type, const Buf& body) {
  Buf out{static_cast<std::uint8_t>(type)};
  put_u32(out, static_cast<std::uint32_t>(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Buf auth(std::uint32_t code, std::string_view data = {}) {
  Buf body;
  put_u32(body, code);
  body.insert(body.end(), data.begin(), data.end());
  return frame('R', body);
}
Buf parameter_status(std::string_view name, std::string_view value) {
  Buf body;
  put_str(body, name);
  put_str(body, value);
  return frame('S', body);
}
Buf key_data(std::uint32_t pid, std::uint32_t key) {
  Buf body;
  put_u32(body, pid);
  put_u32(body, key);
  return frame('K', body);
}
Buf ready(char status) { return frame('Z', Buf{static_cast<std::uint8_t>(status)}); }
Buf error_response(std::string_view code, std::string_view message) {
  Buf body;
  body.push_back('S');
  put_str(body, "FATAL");
  body.push_back('C');
  put_str(body, code);
  body.push_back('M');
  put_str(body, message);
  body.push_back(0);
  return frame('E', body);
}
Buf concat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Buf startup_bytes(std::vector<std::pair<std::string, std::string>> parameters) {
  auto built = pw::encode_startup(parameters);
  EXPECT_TRUE(built.ok());
  return *built;
}

// ---- script driver --------------------------------------------------------

struct Step {
  enum Kind { write, read, tls } kind;
  Buf bytes;
};

struct Outcome {
  bool finished = false;      // reached done
  std::optional<pw::WireFailure> failure;
  std::string fault;          // the script and the exchange disagreed
};

// Runs the exchange against the script. Reads are delivered `chunk` bytes at
// a time. With `cut_after`, the connection ends once that many server bytes
// were delivered (the runner then reports connection_closed).
Outcome run(pw::StartupExchange& exchange, const std::vector<Step>& script, std::size_t chunk = SIZE_MAX,
            std::optional<std::size_t> cut_after = std::nullopt, Buf end_point = {}) {
  pw::InputBuffer input;
  std::size_t step_idx = 0;
  std::size_t offset_in_step = 0;
  std::size_t delivered = 0;
  auto action = exchange.resume(input);
  for (int guard = 0; guard < 100000; ++guard) {
    Outcome outcome;
    switch (action.kind) {
      case pw::ActionKind::done:
      case pw::ActionKind::close:
        outcome.finished = true;
        outcome.failure = action.failure;
        return outcome;
      case pw::ActionKind::write: {
        if (step_idx >= script.size() || script[step_idx].kind != Step::write) {
          outcome.fault = "unexpected write at step " + std::to_string(step_idx);
          return outcome;
        }
        const Buf written(action.bytes.bytes().begin(), action.bytes.bytes().end());
        if (written != script[step_idx].bytes) {
          outcome.fault = "wrong bytes written at step " + std::to_string(step_idx);
          return outcome;
        }
        ++step_idx;
        action = exchange.resume(input);
        break;
      }
      case pw::ActionKind::tls_handshake:
        if (step_idx >= script.size() || script[step_idx].kind != Step::tls) {
          outcome.fault = "unexpected TLS handshake at step " + std::to_string(step_idx);
          return outcome;
        }
        ++step_idx;
        exchange.set_tls_end_point(end_point);
        action = exchange.resume(input);
        break;
      case pw::ActionKind::read: {
        if (cut_after && delivered >= *cut_after) {
          action = exchange.resume(input, pw::WireError::connection_closed);
          break;
        }
        if (step_idx >= script.size() || script[step_idx].kind != Step::read) {
          outcome.fault = "exchange waits for a read at step " + std::to_string(step_idx);
          return outcome;
        }
        const auto& data = script[step_idx].bytes;
        std::size_t take = std::min(chunk, data.size() - offset_in_step);
        if (cut_after) take = std::min(take, *cut_after - delivered);
        input.append(pw::Bytes(data.data() + offset_in_step, take));
        offset_in_step += take;
        delivered += take;
        if (offset_in_step == data.size()) {
          ++step_idx;
          offset_in_step = 0;
        }
        action = exchange.resume(input);
        break;
      }
    }
  }
  return Outcome{false, std::nullopt, "exchange did not finish"};
}

pw::StartupConfig config_with_password(std::string password = "s3cret") {
  pw::StartupConfig config;
  config.user = "alice";
  config.database = "shop";
  config.application_name = "Orvane";
  config.password = orvane::Secret::from_text(password);
  config.scram_nonce = "clientnonce123";
  return config;
}

Buf standard_startup() {
  return startup_bytes({{"user", "alice"}, {"database", "shop"}, {"application_name", "Orvane"}});
}
Buf after_auth_tail() {
  return concat({parameter_status("server_version", "15.6"), parameter_status("client_encoding", "UTF8"),
                 key_data(4242, 0xDEADBEEF), ready('I')});
}

Buf sasl_mechanisms(std::vector<std::string> names) {
  std::string data;
  for (const auto& name : names) {
    data += name;
    data.push_back('\0');
  }
  data.push_back('\0');
  return auth(10, data);
}
Buf sasl_initial(std::string_view mechanism, std::string_view first) {
  auto built = pw::encode_sasl_initial_response(mechanism, pw::Bytes(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
  return *built;
}
Buf sasl_response(std::string_view text) {
  return *pw::encode_sasl_response(pw::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

constexpr std::string_view kServerFirst = "r=clientnonce123SERVERpart,s=c2FsdHNhbHQ=,i=4096";
constexpr std::string_view kClientFinal =
    "c=biws,r=clientnonce123SERVERpart,p=3fRJl5VJ94Cb+yttrmQwxVvUcAbRGj88mbkVad2FUQc=";
constexpr std::string_view kServerFinal = "v=xMUb9jrB7PH4Zd0zGAFZaNtAF7PF3twCwIA4w5YlJeM=";

std::vector<Step> scram_script() {
  return {
      {Step::write, standard_startup()},
      {Step::read, sasl_mechanisms({"SCRAM-SHA-256"})},
      {Step::write, sasl_initial("SCRAM-SHA-256", "n,,n=,r=clientnonce123")},
      {Step::read, auth(11, kServerFirst)},
      {Step::write, sasl_response(kClientFinal)},
      {Step::read, concat({auth(12, kServerFinal), auth(0), after_auth_tail()})},
  };
}

}  // namespace

// ---- framing and decoding --------------------------------------------------

TEST(PostgresWireFrames, measures_a_frame_before_decoding_it_at_every_split) {
  const Buf message = parameter_status("TimeZone", "UTC");
  for (std::size_t split = 0; split < message.size(); ++split) {
    auto probe = pw::probe_frame(pw::Bytes(message.data(), split), {});
    ASSERT_TRUE(probe.ok()) << split;
    EXPECT_FALSE(probe->frame) << split;
    EXPECT_EQ(probe->needed, split < 5 ? 5u : message.size()) << split;
  }
  auto whole = pw::probe_frame(message, {});
  ASSERT_TRUE(whole.ok() && whole->frame);
  EXPECT_EQ(whole->frame->size, message.size());
  auto decoded = pw::decode_backend(*whole->frame);
  ASSERT_TRUE(decoded.ok());
  const auto& status = std::get<pw::ParameterStatus>(*decoded);
  EXPECT_EQ(status.name, "TimeZone");
  EXPECT_EQ(status.value, "UTC");
}

TEST(PostgresWireFrames, refuses_impossible_and_oversized_lengths_before_buffering) {
  struct Case {
    char type;
    std::uint32_t length;
    pw::WireError expected;
  };
  pw::FrameLimits limits;
  limits.max_other = 1000;
  limits.max_data_row = 5000;
  const Case cases[] = {
      {'Z', 0, pw::WireError::malformed_length},
      {'Z', 3, pw::WireError::malformed_length},
      {'E', 1001, pw::WireError::message_too_large},
      {'D', 5001, pw::WireError::message_too_large},
      {'E', 0xFFFFFFFFu, pw::WireError::message_too_large},
  };
  for (const auto& test_case : cases) {
    Buf header{static_cast<std::uint8_t>(test_case.type)};
    put_u32(header, test_case.length);
    auto probe = pw::probe_frame(header, limits);
    ASSERT_FALSE(probe.ok()) << test_case.length;
    EXPECT_EQ(probe.error(), test_case.expected) << test_case.length;
  }
  // A DataRow may be larger than other messages, but never above the 1 GiB cap.
  pw::FrameLimits loose;
  loose.max_data_row = std::uint64_t{1} << 40;
  Buf header{'D'};
  put_u32(header, (1u << 30) + 1);
  EXPECT_EQ(pw::probe_frame(header, loose).error(), pw::WireError::message_too_large);
  Buf within{'D'};
  put_u32(within, 2000);
  EXPECT_TRUE(pw::probe_frame(within, limits).ok());
}

TEST(PostgresWireDecode, decodes_rows_descriptions_and_server_messages) {
  Buf row_body;
  put_i16(row_body, 3);
  put_u32(row_body, 2);
  row_body.push_back('4');
  row_body.push_back('2');
  put_u32(row_body, 0xFFFFFFFFu);
  put_u32(row_body, 0);
  const Buf row = frame('D', row_body);
  auto decoded_row = pw::decode_backend(*pw::probe_frame(row, {})->frame);
  ASSERT_TRUE(decoded_row.ok());
  const auto& values = std::get<pw::DataRow>(*decoded_row).values;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(std::string(values[0]->begin(), values[0]->end()), "42");
  EXPECT_FALSE(values[1]);
  ASSERT_TRUE(values[2]);
  EXPECT_TRUE(values[2]->empty());

  Buf desc_body;
  put_i16(desc_body, 1);
  put_str(desc_body, "id");
  put_u32(desc_body, 16384);
  put_i16(desc_body, 1);
  put_u32(desc_body, 23);
  put_i16(desc_body, 4);
  put_u32(desc_body, 0xFFFFFFFFu);
  put_i16(desc_body, 0);
  auto description = pw::decode_row_description(desc_body);
  ASSERT_TRUE(description.ok());
  EXPECT_EQ(description->fields.at(0).name, "id");
  EXPECT_EQ(description->fields.at(0).type_oid, 23u);
  EXPECT_EQ(description->fields.at(0).type_modifier, -1);

  const Buf error = error_response("28P01", "password authentication failed for user \"alice\"");
  auto decoded_error = pw::decode_backend(*pw::probe_frame(error, {})->frame);
  ASSERT_TRUE(decoded_error.ok());
  const auto& fields = std::get<pw::ErrorResponse>(*decoded_error).fields;
  EXPECT_EQ(fields.code, "28P01");
  EXPECT_EQ(fields.severity, "FATAL");
  EXPECT_EQ(fields.message, "password authentication failed for user \"alice\"");
}

TEST(PostgresWireDecode, refuses_malformed_bodies) {
  struct Case {
    const char* name;
    char type;
    Buf body;
  };
  Buf huge_count;
  put_i16(huge_count, 32767);  // claims 32767 values in a body of 2 bytes
  Buf negative_count;
  put_i16(negative_count, -1);
  Buf value_past_end;
  put_i16(value_past_end, 1);
  put_u32(value_past_end, 10);
  value_past_end.push_back('x');
  Buf length_below_null;
  put_i16(length_below_null, 1);
  put_u32(length_below_null, 0xFFFFFFFEu);
  Buf trailing_row;
  put_i16(trailing_row, 0);
  trailing_row.push_back(0);
  Buf unterminated{'S', 'F', 'A'};
  Buf notify_short;
  put_u32(notify_short, 1);
  Buf description_count;
  put_i16(description_count, 1000);
  Buf negotiate_count;
  put_u32(negotiate_count, 0);
  put_u32(negotiate_count, 0x7FFFFFFF);
  Buf sasl_unterminated;
  put_u32(sasl_unterminated, 10);
  sasl_unterminated.push_back('S');
  const Case cases[] = {
      {"row count beyond body", 'D', huge_count},
      {"negative row count", 'D', negative_count},
      {"value past end", 'D', value_past_end},
      {"length below -1", 'D', length_below_null},
      {"bytes after row", 'D', trailing_row},
      {"unterminated error field", 'E', unterminated},
      {"missing error terminator", 'E', Buf{'S', 'X', 0}},
      {"bad transaction status", 'Z', Buf{'X'}},
      {"ready with two bytes", 'Z', Buf{'I', 'I'}},
      {"empty ready", 'Z', Buf{}},
      {"short key data", 'K', Buf{0, 0, 0, 1}},
      {"notification cut", 'A', notify_short},
      {"description count beyond body", 'T', description_count},
      {"negotiate option count", 'v', negotiate_count},
      {"parse complete with body", '1', Buf{0}},
      {"unknown message type", '~', Buf{}},
      {"auth ok with data", 'R', Buf{0, 0, 0, 0, 1}},
      {"md5 salt short", 'R', Buf{0, 0, 0, 5, 1, 2}},
  };
  for (const auto& test_case : cases) {
    const Buf message = frame(test_case.type, test_case.body);
    auto probe = pw::probe_frame(message, {});
    ASSERT_TRUE(probe.ok() && probe->frame) << test_case.name;
    auto decoded = pw::decode_backend(*probe->frame);
    EXPECT_FALSE(decoded.ok()) << test_case.name;
  }
  EXPECT_FALSE(pw::decode_sasl_mechanisms(Buf{'S', 0}).ok());
}

// ---- encoders -------------------------------------------------------------

TEST(PostgresWireEncode, writes_exact_frontend_bytes) {
  EXPECT_EQ(*pw::encode_query("SELECT 1"), frame('Q', bytes_of(std::string("SELECT 1\0", 9))));
  EXPECT_EQ(pw::encode_sync(), (Buf{'S', 0, 0, 0, 4}));
  EXPECT_EQ(pw::encode_terminate(), (Buf{'X', 0, 0, 0, 4}));
  EXPECT_EQ(pw::encode_ssl_request(), (Buf{0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F}));
  EXPECT_EQ(pw::encode_cancel_request(7, 0x01020304),
            (Buf{0, 0, 0, 16, 0x04, 0xD2, 0x16, 0x2E, 0, 0, 0, 7, 1, 2, 3, 4}));
  EXPECT_EQ(startup_bytes({{"user", "u"}}),
            (Buf{0, 0, 0, 16, 0, 3, 0, 0, 'u', 's', 'e', 'r', 0, 'u', 0, 0}));

  const Buf binary{0xDE, 0xAD};
  std::vector<pw::BindParameter> params{{pw::Bytes(binary), 1}, {std::nullopt, 0}};
  Buf body;
  put_str(body, "");
  put_str(body, "s1");
  put_i16(body, 2);
  put_i16(body, 1);
  put_i16(body, 0);
  put_i16(body, 2);
  put_u32(body, 2);
  body.insert(body.end(), binary.begin(), binary.end());
  put_u32(body, 0xFFFFFFFFu);
  put_i16(body, 1);
  put_i16(body, 1);
  EXPECT_EQ(*pw::encode_bind("", "s1", params, {1}), frame('B', body));

  Buf execute_body;
  put_str(execute_body, "p");
  put_u32(execute_body, 100);
  EXPECT_EQ(*pw::encode_execute("p", 100), frame('E', execute_body));
  EXPECT_EQ(*pw::encode_describe(pw::TargetKind::portal, "p"), frame('D', Buf{'P', 'p', 0}));
  EXPECT_EQ(*pw::encode_close(pw::TargetKind::statement, "s"), frame('C', Buf{'S', 's', 0}));
  Buf parse_body;
  put_str(parse_body, "s");
  put_str(parse_body, "SELECT $1");
  put_i16(parse_body, 1);
  put_u32(parse_body, 25);
  EXPECT_EQ(*pw::encode_parse("s", "SELECT $1", {25}), frame('P', parse_body));
}

TEST(PostgresWireEncode, refuses_nul_inside_strings_instead_of_sending_them) {
  const std::string with_nul("ab\0c", 4);
  EXPECT_EQ(pw::encode_query(with_nul).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_parse("s", with_nul, {}).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_parse(with_nul, "SELECT 1", {}).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_bind(with_nul, "", {}, {}).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_password(with_nul).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_startup({{"user", with_nul}}).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_startup({{with_nul, "x"}}).error(), pw::WireError::nul_in_string);
  // An empty name would end the parameter list early.
  EXPECT_EQ(pw::encode_startup({{"", "x"}}).error(), pw::WireError::nul_in_string);
  EXPECT_EQ(pw::encode_execute("", 0x80000000u).error(), pw::WireError::message_too_long_to_send);
  std::vector<pw::BindParameter> too_many(70000);
  EXPECT_EQ(pw::encode_bind("", "", too_many, {}).error(), pw::WireError::message_too_long_to_send);
}

// ---- SCRAM ----------------------------------------------------------------

TEST(PostgresWireScram, matches_rfc_7677_test_vector) {
  pw::ScramClient client("user", orvane::Secret::from_text("pencil"), pw::ChannelBinding::none, {},
                         "rOprNGfwEbeRWgbNEkqO");
  EXPECT_EQ(*client.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
  auto final_message = client.client_final(
      "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
  ASSERT_TRUE(final_message.ok());
  EXPECT_EQ(*final_message,
            "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
  EXPECT_TRUE(client.verify_server_final("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").ok());
  EXPECT_EQ(client.verify_server_final("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=").error(),
            pw::WireError::scram_server_signature_mismatch);
  EXPECT_EQ(client.verify_server_final("e=invalid-proof").error(), pw::WireError::scram_server_signature_mismatch);
  EXPECT_EQ(client.verify_server_final("").error(), pw::WireError::scram_server_signature_mismatch);
}

TEST(PostgresWireScram, refuses_hostile_server_first_messages) {
  struct Case {
    const char* server_first;
    pw::WireError expected;
  };
  const Case cases[] = {
      {"r=abc,s=c2FsdA==,i=4096", pw::WireError::scram_protocol_violation},            // nonce not ours
      {"r=nonce,s=c2FsdA==,i=4096", pw::WireError::scram_protocol_violation},          // not extended
      {"r=nonceX,s=***,i=4096", pw::WireError::scram_protocol_violation},              // bad salt
      {"r=nonceX,s=,i=4096", pw::WireError::scram_protocol_violation},                 // empty salt
      {"r=nonceX,s=c2FsdA==", pw::WireError::scram_protocol_violation},                // no count
      {"r=nonceX,s=c2FsdA==,i=4x", pw::WireError::scram_protocol_violation},           // bad count
      {"m=ext,r=nonceX,s=c2FsdA==,i=4096", pw::WireError::scram_protocol_violation},   // mandatory extension
      {"r=nonceX,s=c2FsdA==,i=4095", pw::WireError::scram_iteration_count_refused},
      {"r=nonceX,s=c2FsdA==,i=1", pw::WireError::scram_iteration_count_refused},
      {"r=nonceX,s=c2FsdA==,i=1000001", pw::WireError::scram_iteration_count_refused},
      {"r=nonceX,s=c2FsdA==,i=99999999999999999999999", pw::WireError::scram_iteration_count_refused},
      {"", pw::WireError::scram_protocol_violation},
  };
  for (const auto& test_case : cases) {
    pw::ScramClient client("", orvane::Secret::from_text("pw"), pw::ChannelBinding::none, {}, "nonce");
    ASSERT_TRUE(client.client_first().ok());
    auto final_message = client.client_final(test_case.server_first);
    ASSERT_FALSE(final_message.ok()) << test_case.server_first;
    EXPECT_EQ(final_message.error(), test_case.expected) << test_case.server_first;
  }
}

TEST(PostgresWireScram, random_nonces_differ) {
  pw::ScramClient first("", orvane::Secret::from_text("pw"), pw::ChannelBinding::none, {});
  pw::ScramClient second("", orvane::Secret::from_text("pw"), pw::ChannelBinding::none, {});
  EXPECT_NE(*first.client_first(), *second.client_first());
}

// ---- start-up exchange ----------------------------------------------------

TEST(PostgresWireStartup, trust_cleartext_and_md5_reach_ready_for_query) {
  struct Case {
    const char* name;
    std::vector<Step> script;
  };
  Buf md5_answer;
  md5_answer = *[] {
    auto secret = pw::encode_password("md5b79948bbeb35dee03ab8fe15a839030b");
    return std::optional<Buf>(Buf(secret->bytes().begin(), secret->bytes().end()));
  }();
  Buf cleartext_answer = frame('p', bytes_of(std::string("s3cret\0", 7)));
  const Case cases[] = {
      {"trust", {{Step::write, standard_startup()}, {Step::read, concat({auth(0), after_auth_tail()})}}},
      {"cleartext",
       {{Step::write, standard_startup()},
        {Step::read, auth(3)},
        {Step::write, cleartext_answer},
        {Step::read, concat({auth(0), after_auth_tail()})}}},
      {"md5",
       {{Step::write, standard_startup()},
        {Step::read, auth(5, std::string_view("\x01\x02\x03\x04", 4))},
        {Step::write, md5_answer},
        {Step::read, concat({auth(0), after_auth_tail()})}}},
  };
  for (const auto& test_case : cases) {
    pw::StartupExchange exchange(config_with_password());
    auto outcome = run(exchange, test_case.script);
    EXPECT_EQ(outcome.fault, "") << test_case.name;
    EXPECT_TRUE(outcome.finished && !outcome.failure) << test_case.name;
    EXPECT_EQ(exchange.session().parameters.at("server_version"), "15.6") << test_case.name;
    ASSERT_TRUE(exchange.session().key) << test_case.name;
    EXPECT_EQ(exchange.session().key->process_id, 4242u) << test_case.name;
    EXPECT_EQ(exchange.session().key->secret_key, 0xDEADBEEFu) << test_case.name;
    EXPECT_EQ(exchange.session().status, pw::TransactionStatus::idle) << test_case.name;
  }
}

TEST(PostgresWireStartup, scram_succeeds_with_reads_split_at_every_byte) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, SIZE_MAX}) {
    pw::StartupExchange exchange(config_with_password());
    auto outcome = run(exchange, scram_script(), chunk);
    EXPECT_EQ(outcome.fault, "") << chunk;
    EXPECT_TRUE(outcome.finished && !outcome.failure) << chunk;
    EXPECT_EQ(exchange.session().auth_code, 10u);
    EXPECT_FALSE(exchange.session().channel_bound);
  }
}

TEST(PostgresWireStartup, scram_plus_binds_to_the_certificate_hash_after_tls) {
  Buf hash(32);
  for (std::size_t byte_idx = 0; byte_idx < 32; ++byte_idx) hash[byte_idx] = static_cast<std::uint8_t>(byte_idx);
  auto config = config_with_password();
  config.tls = pw::TlsRequest::require;
  pw::StartupExchange exchange(std::move(config));
  const std::vector<Step> script{
      {Step::write, pw::encode_ssl_request()},
      {Step::read, Buf{'S'}},
      {Step::tls, {}},
      {Step::write, standard_startup()},
      {Step::read, sasl_mechanisms({"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"})},
      {Step::write, sasl_initial("SCRAM-SHA-256-PLUS", "p=tls-server-end-point,,n=,r=clientnonce123")},
      {Step::read, auth(11, kServerFirst)},
      {Step::write,
       sasl_response("c=cD10bHMtc2VydmVyLWVuZC1wb2ludCwsAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=,"
                     "r=clientnonce123SERVERpart,p=FUTziHntZgJeEva2m1RgPSfwOUSU7KEATENHqgrymK0=")},
      {Step::read, concat({auth(12, "v=ezNo8lW2c8RaKXWQ09P8ov+oqq7UpM3JRzF4MRtaezc="), auth(0), after_auth_tail()})},
  };
  auto outcome = run(exchange, script, SIZE_MAX, std::nullopt, hash);
  EXPECT_EQ(outcome.fault, "");
  EXPECT_TRUE(outcome.finished && !outcome.failure);
  EXPECT_TRUE(exchange.session().channel_bound);
  EXPECT_TRUE(exchange.session().tls);
}

TEST(PostgresWireStartup, tls_answers) {
  struct Case {
    const char* name;
    pw::TlsRequest request;
    Buf answer;
    std::optional<pw::WireError> expected;  // empty: goes on to the start-up message
  };
  const Case cases[] = {
      {"declined but preferred", pw::TlsRequest::prefer, Buf{'N'}, std::nullopt},
      {"declined but required", pw::TlsRequest::require, Buf{'N'}, pw::WireError::tls_refused},
      {"bytes injected after S", pw::TlsRequest::require, Buf{'S', 'R'}, pw::WireError::data_before_tls},
      {"old server error", pw::TlsRequest::prefer, Buf{'E'}, pw::WireError::bad_tls_response},
  };
  for (const auto& test_case : cases) {
    auto config = config_with_password();
    config.tls = test_case.request;
    pw::StartupExchange exchange(std::move(config));
    std::vector<Step> script{{Step::write, pw::encode_ssl_request()}, {Step::read, test_case.answer}};
    if (!test_case.expected) {
      script.push_back({Step::write, standard_startup()});
      script.push_back({Step::read, concat({auth(0), after_auth_tail()})});
    }
    auto outcome = run(exchange, script);
    EXPECT_EQ(outcome.fault, "") << test_case.name;
    ASSERT_TRUE(outcome.finished) << test_case.name;
    if (test_case.expected) {
      ASSERT_TRUE(outcome.failure) << test_case.name;
      EXPECT_EQ(outcome.failure->code, *test_case.expected) << test_case.name;
    } else {
      EXPECT_FALSE(outcome.failure) << test_case.name;
    }
  }
}

// Cutting the connection after any number of server bytes ends in a failure,
// never in a session.
TEST(PostgresWireStartup, connection_cut_at_every_byte_fails) {
  std::size_t server_bytes = 0;
  for (const auto& step : scram_script()) {
    if (step.kind == Step::read) server_bytes += step.bytes.size();
  }
  for (std::size_t cut = 0; cut < server_bytes; ++cut) {
    pw::StartupExchange exchange(config_with_password());
    auto outcome = run(exchange, scram_script(), 1, cut);
    EXPECT_EQ(outcome.fault, "") << cut;
    ASSERT_TRUE(outcome.finished && outcome.failure) << cut;
    EXPECT_EQ(outcome.failure->code, pw::WireError::connection_closed) << cut;
  }
}

// Each server message in turn is replaced by an ErrorResponse, by a message
// the step does not allow, or by an AuthenticationOk that skips the rest.
TEST(PostgresWireStartup, injected_server_messages_at_every_step_fail) {
  // The server side of the SCRAM script, one message at a time.
  const std::vector<Buf> server_messages{
      sasl_mechanisms({"SCRAM-SHA-256"}), auth(11, kServerFirst), auth(12, kServerFinal), auth(0),
      parameter_status("server_version", "15.6"), key_data(1, 2), ready('I')};
  const std::vector<Buf> replacements{error_response("28P01", "password authentication failed"),
                                      frame('D', Buf{0, 0}), auth(0), auth(3), frame('T', Buf{0, 0})};
  for (std::size_t message_idx = 0; message_idx < server_messages.size(); ++message_idx) {
    for (std::size_t replacement_idx = 0; replacement_idx < replacements.size(); ++replacement_idx) {
      if (replacements[replacement_idx] == server_messages[message_idx]) continue;
      // AuthenticationOk after the verified SASLFinal is the real next message.
      if (message_idx == 3 && replacement_idx == 2) continue;
      pw::StartupExchange exchange(config_with_password());
      pw::InputBuffer input;
      auto action = exchange.resume(input);
      std::size_t fed = 0;
      bool failed = false;
      for (int guard = 0; guard < 100 && action.kind != pw::ActionKind::done; ++guard) {
        if (action.kind == pw::ActionKind::read) {
          if (fed == server_messages.size()) break;
          const Buf& next = fed == message_idx ? replacements[replacement_idx] : server_messages[fed];
          ++fed;
          input.append(next);
        }
        action = exchange.resume(input);
      }
      failed = action.kind == pw::ActionKind::done && action.failure.has_value();
      EXPECT_TRUE(failed) << "message " << message_idx << " replaced by " << replacement_idx;
      if (failed && replacement_idx == 0) {
        EXPECT_EQ(action.failure->code, pw::WireError::server_error);
        ASSERT_TRUE(action.failure->server);
        EXPECT_EQ(action.failure->server->code, "28P01");
      }
      // Once SCRAM has started, AuthenticationOk before the verified final message is a lie.
      if (failed && replacement_idx == 2 && message_idx >= 1 && message_idx < 3) {
        EXPECT_EQ(action.failure->code, pw::WireError::authentication_skipped) << message_idx;
      }
    }
  }
}

TEST(PostgresWireStartup, refuses_what_it_cannot_or_must_not_do) {
  struct Case {
    const char* name;
    Buf server;
    bool with_password;
    pw::WireError expected;
  };
  const Case cases[] = {
      {"kerberos", auth(2), true, pw::WireError::unsupported_authentication},
      {"gss", auth(7), true, pw::WireError::unsupported_authentication},
      {"sspi", auth(9), true, pw::WireError::unsupported_authentication},
      {"unknown code", auth(99), true, pw::WireError::unsupported_authentication},
      {"no password for cleartext", auth(3), false, pw::WireError::password_missing},
      {"no password for scram", sasl_mechanisms({"SCRAM-SHA-256"}), false, pw::WireError::password_missing},
      {"only unknown sasl", sasl_mechanisms({"OAUTHBEARER"}), true, pw::WireError::no_supported_sasl_mechanism},
      {"only plus without tls", sasl_mechanisms({"SCRAM-SHA-256-PLUS"}), true,
       pw::WireError::channel_binding_unavailable},
      {"oversized message", concat({Buf{'E', 0x7F, 0, 0, 0}}), true, pw::WireError::message_too_large},
      {"parameter status before auth", parameter_status("a", "b"), true, pw::WireError::unexpected_message},
      {"ready before auth", ready('I'), true, pw::WireError::unexpected_message},
      {"second password request", concat({auth(3), auth(3)}), true, pw::WireError::unexpected_message},
      {"sasl continue unasked", auth(11, kServerFirst), true, pw::WireError::unexpected_message},
  };
  for (const auto& test_case : cases) {
    auto config = config_with_password();
    if (!test_case.with_password) config.password.reset();
    pw::StartupExchange exchange(std::move(config));
    pw::InputBuffer input;
    auto action = exchange.resume(input);
    ASSERT_EQ(action.kind, pw::ActionKind::write);
    input.append(test_case.server);
    for (int guard = 0; guard < 10 && action.kind != pw::ActionKind::done; ++guard) {
      action = exchange.resume(input);
      if (action.kind == pw::ActionKind::read && input.size() == 0) break;
    }
    ASSERT_EQ(action.kind, pw::ActionKind::done) << test_case.name;
    ASSERT_TRUE(action.failure) << test_case.name;
    EXPECT_EQ(action.failure->code, test_case.expected) << test_case.name;
    // A finished exchange stays finished.
    EXPECT_EQ(exchange.resume(input).failure->code, pw::WireError::exchange_finished) << test_case.name;
  }
}

TEST(PostgresWireStartup, notices_and_transport_errors) {
  pw::StartupExchange exchange(config_with_password());
  const Buf notice = [] {
    Buf body{'S'};
    put_str(body, "WARNING");
    body.push_back('M');
    put_str(body, "password expires soon");
    body.push_back(0);
    return frame('N', body);
  }();
  auto outcome = run(exchange, {{Step::write, standard_startup()},
                                {Step::read, concat({notice, auth(0), after_auth_tail()})}});
  EXPECT_TRUE(outcome.finished && !outcome.failure);
  ASSERT_EQ(exchange.session().notices.size(), 1u);
  EXPECT_EQ(exchange.session().notices[0].message, "password expires soon");

  pw::StartupExchange broken(config_with_password());
  pw::InputBuffer input;
  ASSERT_EQ(broken.resume(input).kind, pw::ActionKind::write);
  auto action = broken.resume(input, pw::WireError::io_failure);
  ASSERT_TRUE(action.failure);
  EXPECT_EQ(action.failure->code, pw::WireError::io_failure);
}

// ---- simple query ---------------------------------------------------------

namespace {

Buf row_description(std::vector<std::string> names) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(names.size()));
  for (const auto& name : names) {
    put_str(body, name);
    put_u32(body, 0);
    put_i16(body, 0);
    put_u32(body, 25);
    put_i16(body, -1);
    put_u32(body, 0xFFFFFFFFu);
    put_i16(body, 0);
  }
  return frame('T', body);
}
Buf data_row(std::vector<std::optional<std::string>> values) {
  Buf body;
  put_i16(body, static_cast<std::int16_t>(values.size()));
  for (const auto& value : values) {
    if (!value) {
      put_u32(body, 0xFFFFFFFFu);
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

struct QueryRun {
  std::string log;  // one word per event, rows as their values
  std::optional<pw::WireFailure> failure;
  bool finished = false;
  pw::TransactionStatus status = pw::TransactionStatus::idle;
};

// Feeds `server` in chunks; with `cut_after`, the connection ends there.
QueryRun run_query(std::string sql, const Buf& server, std::size_t chunk = SIZE_MAX,
                   std::optional<std::size_t> cut_after = std::nullopt) {
  pw::SimpleQueryExchange exchange(sql);
  pw::InputBuffer input;
  QueryRun result;
  std::size_t delivered = 0;
  auto step = exchange.resume(input);
  for (int guard = 0; guard < 100000; ++guard) {
    switch (step.event) {
      case pw::QueryEvent::columns: result.log += "columns(" + std::to_string(exchange.columns().size()) + ") "; break;
      case pw::QueryEvent::row: {
        result.log += "row(";
        for (const auto& value : exchange.row().values) {
          result.log += value ? std::string(value->begin(), value->end()) : std::string("NULL");
          result.log += ";";
        }
        result.log += ") ";
        break;
      }
      case pw::QueryEvent::complete: result.log += "complete(" + exchange.command_tag() + ") "; break;
      case pw::QueryEvent::empty_query: result.log += "empty "; break;
      case pw::QueryEvent::statement_error: result.log += "error(" + exchange.statement_error().code + ") "; break;
      case pw::QueryEvent::notice: result.log += "notice "; break;
      case pw::QueryEvent::notification: result.log += "notify(" + exchange.notification().channel + ") "; break;
      case pw::QueryEvent::none:
        if (step.action.kind == pw::ActionKind::done) {
          result.finished = true;
          result.failure = step.action.failure;
          if (!result.failure) result.status = exchange.transaction_status();
          return result;
        }
        if (step.action.kind == pw::ActionKind::write) {
          EXPECT_EQ(Buf(step.action.bytes.bytes().begin(), step.action.bytes.bytes().end()), *pw::encode_query(sql));
          break;
        }
        if (step.action.kind == pw::ActionKind::read) {
          const std::size_t limit = cut_after ? std::min(*cut_after, server.size()) : server.size();
          if (delivered >= limit) {
            step = exchange.resume(input, pw::WireError::connection_closed);
            continue;
          }
          const std::size_t take = std::min(chunk, limit - delivered);
          input.append(pw::Bytes(server.data() + delivered, take));
          delivered += take;
        }
        break;
    }
    step = exchange.resume(input);
  }
  return result;
}

Buf two_row_reply() {
  return concat({row_description({"id", "name"}), data_row({"1", "ann"}), data_row({"2", std::nullopt}),
                 command_complete("SELECT 2"), ready('I')});
}

}  // namespace

TEST(PostgresWireSimpleQuery, yields_rows_one_at_a_time_whatever_the_read_size) {
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, SIZE_MAX}) {
    auto result = run_query("SELECT id, name FROM t", two_row_reply(), chunk);
    EXPECT_TRUE(result.finished && !result.failure) << chunk;
    EXPECT_EQ(result.log, "columns(2) row(1;ann;) row(2;NULL;) complete(SELECT 2) ") << chunk;
  }
}

TEST(PostgresWireSimpleQuery, statement_errors_notices_and_several_statements) {
  Buf notice_body{'S'};
  put_str(notice_body, "NOTICE");
  notice_body.push_back(0);
  Buf notify_body;
  put_u32(notify_body, 9);
  put_str(notify_body, "jobs");
  put_str(notify_body, "x");
  const Buf reply = concat({command_complete("BEGIN"), frame('N', notice_body), frame('I', {}),
                            parameter_status("TimeZone", "UTC"), frame('A', notify_body), row_description({"a"}),
                            data_row({"1"}), error_response("22012", "division by zero"), ready('E')});
  auto result = run_query("BEGIN; ; SET TimeZone = 'UTC'; SELECT 1/0", reply, 3);
  EXPECT_TRUE(result.finished && !result.failure);
  EXPECT_EQ(result.log, "complete(BEGIN) notice empty notify(jobs) columns(1) row(1;) error(22012) ");
  EXPECT_EQ(result.status, pw::TransactionStatus::failed);
}

TEST(PostgresWireSimpleQuery, a_stream_it_cannot_follow_fails_the_exchange) {
  struct Case {
    const char* name;
    Buf server;
    pw::WireError expected;
  };
  const Case cases[] = {
      {"row before description", concat({data_row({"1"}), ready('I')}), pw::WireError::unexpected_message},
      {"row with too many values", concat({row_description({"a"}), data_row({"1", "2"})}),
       pw::WireError::malformed_message},
      {"ready inside rows", concat({row_description({"a"}), ready('I')}), pw::WireError::unexpected_message},
      {"copy in", frame('G', Buf{0, 0, 0}), pw::WireError::unexpected_message},
      {"authentication mid-query", auth(0), pw::WireError::unexpected_message},
      {"oversized row", Buf{'D', 0x7F, 0xFF, 0xFF, 0xFF}, pw::WireError::message_too_large},
  };
  for (const auto& test_case : cases) {
    auto result = run_query("SELECT 1", test_case.server);
    ASSERT_TRUE(result.finished && result.failure) << test_case.name;
    EXPECT_EQ(result.failure->code, test_case.expected) << test_case.name;
  }
  auto nul = run_query(std::string("SELECT 1\0; DROP TABLE t", 23), {});
  ASSERT_TRUE(nul.failure);
  EXPECT_EQ(nul.failure->code, pw::WireError::nul_in_string);
}

TEST(PostgresWireSimpleQuery, connection_cut_at_every_byte_fails) {
  const Buf reply = two_row_reply();
  for (std::size_t cut = 0; cut < reply.size(); ++cut) {
    auto result = run_query("SELECT 1", reply, 1, cut);
    ASSERT_TRUE(result.finished && result.failure) << cut;
    EXPECT_EQ(result.failure->code, pw::WireError::connection_closed) << cut;
  }
}

// Regression guard for the input buffer dropping consumed bytes: many rows
// read in odd-sized pieces keep every row intact.
TEST(PostgresWireSimpleQuery, long_streams_survive_buffer_compaction) {
  Buf reply = row_description({"n"});
  std::string expected = "columns(1) ";
  for (int row_idx = 0; row_idx < 3000; ++row_idx) {
    const std::string value = std::to_string(row_idx) + std::string(static_cast<std::size_t>(row_idx % 50), 'x');
    reply = concat({reply, data_row({value})});
    expected += "row(" + value + ";) ";
  }
  reply = concat({reply, command_complete("SELECT 3000"), ready('T')});
  expected += "complete(SELECT 3000) ";
  for (std::size_t chunk : {std::size_t{997}, std::size_t{4099}, SIZE_MAX}) {
    auto result = run_query("SELECT n", reply, chunk);
    EXPECT_TRUE(result.finished && !result.failure) << chunk;
    EXPECT_EQ(result.log, expected) << chunk;
    EXPECT_EQ(result.status, pw::TransactionStatus::in_transaction) << chunk;
  }
}
