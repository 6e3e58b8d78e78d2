// The bridge's wire format: which forwarded calls are accepted, and that the
// receiver scripts carry any reply text to the page unchanged (run in a real
// JavaScript engine, so quoting mistakes show up as broken scripts).
#include <chrono>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "app/window/bridge_protocol.hpp"

namespace orvane::app::window {
namespace {

using Json = nlohmann::ordered_json;

TEST(BridgeProtocol, AcceptsWellFormedCalls) {
  auto parsed = parse_call(R"({"id":7,"cmd":"get_system_info","args":{"a":[1,2],"b":null}})");
  ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
  EXPECT_EQ(parsed.call->id, 7u);
  EXPECT_EQ(parsed.call->cmd, "get_system_info");
  EXPECT_EQ(parsed.call->args.dump(), R"({"a":[1,2],"b":null})");

  for (const char* text : {R"({"id":1,"cmd":"x"})", R"({"id":1,"cmd":"x","args":null})"}) {
    auto without_args = parse_call(text);
    ASSERT_TRUE(without_args.call.has_value()) << text;
    EXPECT_EQ(without_args.call->args, Json::object()) << text;
  }
  EXPECT_TRUE(parse_call(R"({"id":9007199254740991,"cmd":"x"})").call.has_value());
}

// Guards against a stack overflow: a hostile page could nest arguments deep
// enough that copying or dumping the tree exhausts the stack.
TEST(BridgeProtocol, RefusesCallsNestedTooDeep) {
  auto nested = [](int levels) {
    return std::string(R"({"id":4,"cmd":"get_system_info","args":{"a":)") + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  EXPECT_TRUE(parse_call(nested(100)).call.has_value());
  auto deep = parse_call(nested(300000));
  EXPECT_FALSE(deep.call.has_value());
  EXPECT_FALSE(deep.error.empty());
}

TEST(BridgeProtocol, RefusesMalformedCallsAndKeepsTheIdToAnswer) {
  struct Case {
    const char* text;
    bool has_id;
  } cases[] = {
      {"", false},
      {"not json", false},
      {"[1,2]", false},
      {R"("text")", false},
      {R"({"cmd":"x"})", false},
      {R"({"id":-1,"cmd":"x"})", false},
      {R"({"id":1.5,"cmd":"x"})", false},
      {R"({"id":"1","cmd":"x"})", false},
      {R"({"id":9007199254740992,"cmd":"x"})", false},  // beyond a JavaScript safe integer
      {R"({"id":3})", true},
      {R"({"id":3,"cmd":""})", true},
      {R"({"id":3,"cmd":5})", true},
      {R"({"id":3,"cmd":"x","args":[1]})", true},
      {R"({"id":3,"cmd":"x","args":"a"})", true},
  };
  for (const auto& test_case : cases) {
    auto parsed = parse_call(test_case.text);
    EXPECT_FALSE(parsed.call.has_value()) << test_case.text;
    EXPECT_FALSE(parsed.error.empty()) << test_case.text;
    EXPECT_EQ(parsed.id.has_value(), test_case.has_id) << test_case.text;
    if (test_case.has_id) {
      EXPECT_EQ(*parsed.id, 3u) << test_case.text;
    }
  }
}

// The relay sends "<id> <text>". Whatever is wrong with the text, the call is
// refused under the relayed id, so the page's promise never hangs.
TEST(BridgeProtocol, every_relayed_call_that_cannot_be_read_is_refused_under_its_id) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string cases[] = {
      "5 not json",
      R"(5 {"id":5,"cmd":"get_system_info","args":{"a":)" + deep + "}}",
      R"(5 {"id":5,"cmd":"get_system_info","args":{"k":1,"k":2}})",
      R"(5 {"id":6,"cmd":"get_system_info"})",  // names another id
      R"(5 {"cmd":"get_system_info"})",
      R"(5 {"id":5,"cmd":"get_system_info","args":[]})",
      "5 ",
  };
  for (const auto& message : cases) {
    auto parsed = parse_relayed_call(message);
    EXPECT_FALSE(parsed.call.has_value()) << message.substr(0, 80);
    EXPECT_FALSE(parsed.error.empty()) << message.substr(0, 80);
    ASSERT_TRUE(parsed.id.has_value()) << message.substr(0, 80);
    EXPECT_EQ(*parsed.id, 5u) << message.substr(0, 80);
  }
  // Without a usable relayed id nothing can be answered.
  for (const char* message : {"", "5", "x {}", "-5 {}", "05 {}", "9007199254740992 {}", "12345678901234567 {}",
                              R"({"id":5,"cmd":"get_system_info"})"}) {
    auto parsed = parse_relayed_call(message);
    EXPECT_FALSE(parsed.call.has_value()) << message;
    EXPECT_FALSE(parsed.id.has_value()) << message;
  }
  auto good = parse_relayed_call(R"(9007199254740991 {"id":9007199254740991,"cmd":"get_system_info"})");
  ASSERT_TRUE(good.call.has_value()) << good.error;
  EXPECT_EQ(good.call->id, 9007199254740991u);
  EXPECT_TRUE(parse_relayed_call(R"(0 {"id":0,"cmd":"x"})").call.has_value());
}

// JSON.stringify writes text cut inside an emoji as a lone surrogate escape;
// such a call must be read (the half character becomes U+FFFD), not dropped.
TEST(BridgeProtocol, reads_calls_holding_a_lone_surrogate_escape) {
  auto parsed = parse_relayed_call(R"(8 {"id":8,"cmd":"echo_command","args":{"text":"cut \ud83d","key\udc00":1}})");
  ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
  EXPECT_EQ(parsed.call->args.dump(), "{\"text\":\"cut \xEF\xBF\xBD\",\"key\xEF\xBF\xBD\":1}");
}

// Reading an argument object used a linear key lookup per key: 100,000 keys
// held the GTK thread for about ten seconds. Reading is linear now.
TEST(BridgeProtocol, reads_an_argument_object_with_many_keys_in_linear_time) {
  std::string text = R"(1 {"id":1,"cmd":"get_system_info","args":{)";
  for (int key = 0; key < 100000; ++key) text += (key ? ",\"k" : "\"k") + std::to_string(key) + "\":0";
  text += "}}";
  // Processor time of this thread, which a loaded machine does not stretch.
  const auto thread_time = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto start = thread_time();
  auto parsed = parse_relayed_call(text);
  const auto took = thread_time() - start;
  ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
  EXPECT_EQ(parsed.call->args.size(), 100000u);
  EXPECT_LT(took, std::chrono::seconds(2));
}

// Past the size cap a call is refused unread, still under its id.
TEST(BridgeProtocol, refuses_a_call_larger_than_the_cap_under_its_id) {
  const std::string call = R"({"id":3,"cmd":"get_system_info","args":{"text":")";
  const std::string tail = "\"}}";
  const std::string at_cap = call + std::string(kMaxCallBytes - call.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_cap.size(), kMaxCallBytes);
  EXPECT_TRUE(parse_relayed_call("3 " + at_cap).call.has_value());
  const std::string over = call + std::string(kMaxCallBytes - call.size() - tail.size() + 1, 'x') + tail;
  auto refused = parse_relayed_call("3 " + over);
  EXPECT_FALSE(refused.call.has_value());
  EXPECT_EQ(refused.error, "the call is larger than 16 MiB");
  ASSERT_TRUE(refused.id.has_value());
  EXPECT_EQ(*refused.id, 3u);
}

// Runs receiver scripts against a recording __orvaneBridge in a bare
// JavaScript context and returns what it received, as JSON.
class ReceiverScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    run("var window = this; var got = [];"
        "window.__orvaneBridge = {"
        "  answer: function (id, ok, text) { got.push(['answer', id, ok, text]); },"
        "  event: function (name, text) { got.push(['event', name, text]); },"
        "  channel: function (id, text) { got.push(['channel', id, text]); }"
        "};");
  }
  void TearDown() override { g_object_unref(context_); }

  void run(const std::string& script) {
    JSCValue* result = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << script << "\n" << (exception ? jsc_exception_get_message(exception) : "");
    jsc_context_clear_exception(context_);
    g_object_unref(result);
  }

  Json received() {
    JSCValue* value = jsc_context_evaluate(context_, "JSON.stringify(got)", -1);
    char* text = jsc_value_to_string(value);
    Json parsed = Json::parse(text);
    g_free(text);
    g_object_unref(value);
    return parsed;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(ReceiverScripts, CarryAnyTextUnchanged) {
  const std::string awkward =
      "{\"s\":\"</script><script>alert(1)</script> \\\" ' \\\\ \\n ` ${x} \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80\"}";
  run(answer_script(12, true, awkward));
  run(answer_script(13, false, "\"Command nope not found\""));
  Json got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Json::array({"answer", 12, true, awkward}));
  EXPECT_EQ(got[1], Json::array({"answer", 13, false, "\"Command nope not found\""}));
}

TEST_F(ReceiverScripts, EventsAndChannelMessagesArriveAsJsonText) {
  Json payload = {{"text", "a\"b</script>\xE2\x80\xA8"}, {"n", 1}};
  run(event_script("query-batch", payload));
  run(channel_script(4294967295u, Json::array({1, "two"})));
  Json got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], "event");
  EXPECT_EQ(got[0][1], "query-batch");
  EXPECT_EQ(Json::parse(got[0][2].get<std::string>()), payload);
  EXPECT_EQ(got[1], Json::array({"channel", 4294967295u, "[1,\"two\"]"}));
}

// Compact JSON text that the back end already wrote (SQL result batches)
// arrives exactly as written, however awkward its content.
TEST_F(ReceiverScripts, ChannelTextArrivesAsWritten) {
  const std::string text =
      R"({"event":"batch","payload":{"cells":[["</script><script>x()</script>","\u2028 \" ' ` ${y} )"
      "\xE2\x80\xA8"
      R"("]]}})";
  run(channel_text_script(7, text));
  Json got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Json::array({"channel", 7, text}));
}

TEST_F(ReceiverScripts, InvalidUtf8IsReplacedNotDropped) {
  run(answer_script(1, true, "\"a\xFF" "b\""));
  run(event_script("e", Json(std::string("x\xC3"))));
  Json got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][3], "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(Json::parse(got[1][2].get<std::string>()), "x\xEF\xBF\xBD");
}

TEST_F(ReceiverScripts, DoNothingOnAPageWithoutTheReceiver) {
  run("delete window.__orvaneBridge;");
  run(answer_script(1, true, "null"));
  run(event_script("e", nullptr));
  EXPECT_EQ(received(), Json::array());
}

}  // namespace
}  // namespace orvane::app::window
