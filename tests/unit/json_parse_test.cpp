// json::parse: repeated keys refused at any depth, syntax errors reported
// briefly with their position, the nesting cap, and key order kept.
#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace orvane::json {
namespace {

std::string parse_error(std::string_view text) {
  auto parsed = parse(text);
  return parsed ? std::string("ok") : parsed.error();
}

TEST(JsonParse, RefusesARepeatedKeyAtAnyDepth) {
  EXPECT_EQ(parse_error(R"({"host":"a","host":"b"})"), "duplicate field `host`");
  EXPECT_EQ(parse_error(R"({"a":{"k":1,"x":2,"k":3}})"), "duplicate field `k`");
  EXPECT_EQ(parse_error(R"([{"ok":1},{"k":1,"k":1}])"), "duplicate field `k`");
  EXPECT_EQ(parse_error(R"({"a\u0062":1,"ab":2})"), "duplicate field `ab`");
  // Same key in sibling and nested objects is fine.
  EXPECT_EQ(parse_error(R"({"k":{"k":1},"j":[{"k":1},{"k":2}]})"), "ok");
}

TEST(JsonParse, RefusesARepeatedKeyInALargeObject) {
  // Past the size where the check switches from a scan to a hash set.
  std::string text = "{";
  for (int key_idx = 0; key_idx < 100; ++key_idx) text += "\"k" + std::to_string(key_idx) + "\":0,";
  EXPECT_EQ(parse_error(text + "\"k100\":0}"), "ok");
  EXPECT_EQ(parse_error(text + "\"k3\":0}"), "duplicate field `k3`");
  EXPECT_EQ(parse_error(text + "\"k99\":0}"), "duplicate field `k99`");
}

TEST(JsonParse, last_of_repeated_keys_wins_when_asked_in_its_first_place) {
  auto small = parse(R"({"a":1,"b":{"k":[1],"k":{"x":2}},"a":3})", RepeatedKeys::last_wins);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->dump(), R"({"a":3,"b":{"k":{"x":2}}})");
  // Past the size where keys are found through an index.
  std::string text = "{";
  for (int key_idx = 0; key_idx < 100; ++key_idx) text += "\"k" + std::to_string(key_idx) + "\":" + std::to_string(key_idx) + ",";
  auto large = parse(text + "\"k3\":-1,\"k99\":\"last\",\"k3\":true}", RepeatedKeys::last_wins);
  ASSERT_TRUE(large.ok()) << large.error();
  EXPECT_EQ(large->size(), 100u);
  EXPECT_EQ((*large)["k3"], true);
  EXPECT_EQ((*large)["k99"], "last");
  EXPECT_EQ(std::next(large->begin(), 3).key(), "k3");
  EXPECT_EQ(parse_error(text + "\"k3\":0}"), "duplicate field `k3`");
}

TEST(JsonParse, SyntaxErrorsAreShortAndPlaced) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":tru})", "parse error at line 1, column 9: syntax error while parsing value"},
      {R"({"a":1} x)", "parse error at line 1, column 9: syntax error while parsing value"},
      {"", "parse error at line 1, column 1:"},
      {"{\n\"a\":}", "parse error at line 2, column 5:"},
      {"\"\xff\"", "parse error at line 1, column 2:"},
  };
  for (const auto& [text, start] : cases) {
    const std::string error = parse_error(text);
    EXPECT_EQ(error.rfind(start, 0), 0u) << text << " -> " << error;
    EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
  }
}

// JSON.stringify writes a string cut inside an emoji as a lone surrogate
// escape; such text must read (as U+FFFD), while real pairs stay intact.
TEST(JsonParse, reads_lone_surrogate_escapes_as_the_replacement_character) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["\ud83d"])", "\xEF\xBF\xBD"},
      {R"(["a\ud83d"])", "a\xEF\xBF\xBD"},
      {R"(["\ud83db"])", "\xEF\xBF\xBD" "b"},
      {R"(["\ude00\ud83d"])", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(["\ud83d\ud83d\ude00"])", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
      {R"(["\uD83D\uDE00"])", "\xF0\x9F\x98\x80"},
      {R"(["\\ud83d"])", "\\ud83d"},  // an escaped backslash, then plain text
      {R"(["\ud83d\n"])", "\xEF\xBF\xBD\n"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text << " -> " << parsed.error();
    EXPECT_EQ(parsed.value().at(0).get<std::string>(), expected) << text;
  }
  // Keys too, and duplicates are still seen after the mend.
  auto keyed = parse(R"({"\udc00":1})");
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed.value().contains("\xEF\xBF\xBD"));
  EXPECT_EQ(parse_error(R"({"\ud800":1,"\udbff":2})"), "duplicate field `\xEF\xBF\xBD`");
  // Outside a string an escape is still a syntax error, and a broken escape too.
  EXPECT_NE(parse_error(R"(\ud83d)"), "ok");
  EXPECT_NE(parse_error(R"(["\ud83"])"), "ok");
}

TEST(JsonParse, CapsNesting) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_EQ(parse_error(nested(127)), "ok");
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded");
  EXPECT_EQ(parse_error(nested(100000)), "recursion limit exceeded");
}

TEST(JsonParse, KeepsKeyOrderAndNumberKinds) {
  auto parsed = parse(R"({"z":1,"a":-1,"m":1.0,"u":18446744073709551615})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":-1,"m":1.0,"u":18446744073709551615})");
  EXPECT_TRUE((*parsed)["u"].is_number_unsigned());
  EXPECT_TRUE((*parsed)["a"].is_number_integer());
  EXPECT_TRUE((*parsed)["m"].is_number_float());
}

TEST(JsonParse, MinusZeroIsAFloatAsInSerdeJson) {
  auto parsed = parse("[-0,0,-0.0]");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)[0].is_number_float());
  EXPECT_TRUE((*parsed)[1].is_number_unsigned());
  EXPECT_EQ(read_text<std::uint16_t>("-0").error(),
            "invalid type: floating point `-0.0`, expected u16");
  EXPECT_EQ(*read_text<double>("-0"), 0.0);
}

TEST(JsonParse, ReadTextGoesThroughIt) {
  auto repeated = read_text<std::map<std::string, int>>(R"({"a":1,"a":2})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "duplicate field `a`");
  auto broken = read_text<int>("[");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("parse error at line 1", 0), 0u) << broken.error();
}

}  // namespace
}  // namespace orvane::json
