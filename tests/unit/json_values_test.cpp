// Non-record values through core/json/codec.hpp: integer widths at their
// edges, floats, strings, booleans, sequences, maps, enumerations, Unit,
// Value pass-through and Secret; and serde's display of found values (float
// layout, Rust Debug quoting of strings) that every complaint embeds.
#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::json {
namespace {

enum class OneWay { only };
ORVANE_ENUM(OneWay, (only, "only"))
enum class TwoWay { left, right };
ORVANE_ENUM(TwoWay, (left, "left"), (right, "right"))
enum class Format { csv, json_lines, xlsx };
ORVANE_ENUM(Format, (csv, "csv"), (json_lines, "json-lines"), (xlsx, "xlsx"))

// The value read back as text, or the complaint.
template <class T>
std::string outcome(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return "parse: " + parsed.error();
  auto result = read<T>(*parsed);
  if (!result) return result.error();
  return "ok " + write(*result);
}

struct Case {
  std::string actual;
  std::string expected;
};

TEST(JsonIntegers, AcceptExactlyTheirWidth) {
  const Case cases[] = {
      {outcome<std::uint8_t>("0"), "ok 0"},
      {outcome<std::uint8_t>("255"), "ok 255"},
      {outcome<std::uint8_t>("256"), "invalid value: integer `256`, expected u8"},
      {outcome<std::uint8_t>("-1"), "invalid value: integer `-1`, expected u8"},
      {outcome<std::uint16_t>("65535"), "ok 65535"},
      {outcome<std::uint16_t>("70000"), "invalid value: integer `70000`, expected u16"},
      {outcome<std::uint16_t>("1.5"), "invalid type: floating point `1.5`, expected u16"},
      {outcome<std::uint16_t>("2.0"), "invalid type: floating point `2.0`, expected u16"},
      {outcome<std::uint16_t>(R"("12")"), "invalid type: string \"12\", expected u16"},
      {outcome<std::uint16_t>("null"), "invalid type: null, expected u16"},
      {outcome<std::uint16_t>("true"), "invalid type: boolean `true`, expected u16"},
      {outcome<std::uint32_t>("4294967295"), "ok 4294967295"},
      {outcome<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {outcome<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32"},
      {outcome<std::uint64_t>("18446744073709551615"), "ok 18446744073709551615"},
      {outcome<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
      // Past u64 the number is a float, as in serde_json.
      {outcome<std::uint64_t>("18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {outcome<std::int8_t>("-128"), "ok -128"},
      {outcome<std::int8_t>("127"), "ok 127"},
      {outcome<std::int8_t>("128"), "invalid value: integer `128`, expected i8"},
      {outcome<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8"},
      {outcome<std::int16_t>("-32768"), "ok -32768"},
      {outcome<std::int16_t>("32768"), "invalid value: integer `32768`, expected i16"},
      {outcome<std::int32_t>("-2147483648"), "ok -2147483648"},
      {outcome<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {outcome<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {outcome<std::int64_t>("9223372036854775807"), "ok 9223372036854775807"},
      {outcome<std::int64_t>("-9223372036854775808"), "ok -9223372036854775808"},
      {outcome<std::int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {outcome<std::int64_t>("0"), "ok 0"},
      {outcome<std::int64_t>("1e3"), "invalid type: floating point `1000.0`, expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(JsonIntegers, ValuesBuiltInCodeAreCheckedToo) {
  // A signed DOM number holding a positive value (as Value(5) does).
  EXPECT_EQ(*read<std::uint8_t>(Value(std::int64_t{200})), 200);
  EXPECT_EQ(read<std::uint8_t>(Value(std::int64_t{300})).error(),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read<std::int32_t>(Value(std::uint64_t{3000000000})).error(),
            "invalid value: integer `3000000000`, expected i32");
}

TEST(JsonFloats, AcceptIntegersAndFloats) {
  const Case cases[] = {
      {outcome<double>("5"), "ok 5.0"},
      {outcome<double>("-5"), "ok -5.0"},
      {outcome<double>("1.25"), "ok 1.25"},
      {outcome<double>(R"("1.5")"), "invalid type: string \"1.5\", expected f64"},
      {outcome<float>("0.5"), "ok 0.5"},
      {outcome<float>("null"), "invalid type: null, expected f32"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(JsonFoundValues, DisplayedAsSerdeJsonDoes) {
  const Case cases[] = {
      {outcome<std::string>("null"), "invalid type: null, expected a string"},
      {outcome<std::string>("false"), "invalid type: boolean `false`, expected a string"},
      {outcome<std::string>("-5"), "invalid type: integer `-5`, expected a string"},
      {outcome<std::string>("5"), "invalid type: integer `5`, expected a string"},
      {outcome<std::string>("1.5"), "invalid type: floating point `1.5`, expected a string"},
      {outcome<std::string>("[1]"), "invalid type: sequence, expected a string"},
      {outcome<std::string>("{}"), "invalid type: map, expected a string"},
      {outcome<bool>(R"("yes")"), "invalid type: string \"yes\", expected a boolean"},
      {outcome<std::vector<int>>("{}"), "invalid type: map, expected a sequence"},
      {outcome<std::map<std::string, int>>("[]"), "invalid type: sequence, expected a map"},
      {outcome<Unit>("0"), "invalid type: integer `0`, expected unit"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(JsonFoundValues, FloatsUseRyuLayout) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(detail::format_float(value), text) << text;
}

TEST(JsonFoundValues, StringsQuotedAsRustDebug) {
  const std::pair<std::string, std::string> cases[] = {
      {"x", R"("x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\rret", R"("line\nnext\ttab\rret")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"it's", R"("it's")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"zero\xE2\x80\x8Bwidth", R"("zero\u{200b}width")"},
      {"no\xC2\xA0" "break", R"("no\u{a0}break")"},
      {"c1\xC2\x85", R"("c1\u{85}")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(detail::debug_quote(text), quoted);
  EXPECT_EQ(outcome<std::uint16_t>(R"("a\"b\n")"),
            "invalid type: string \"a\\\"b\\n\", expected u16");
}

TEST(JsonEnums, UnknownVariantListsTheTexts) {
  EXPECT_EQ(outcome<OneWay>(R"("x")"), "unknown variant `x`, expected `only`");
  EXPECT_EQ(outcome<TwoWay>(R"("up")"), "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(outcome<Format>(R"("json_lines")"),
            "unknown variant `json_lines`, expected one of `csv`, `json-lines`, `xlsx`");
  EXPECT_EQ(outcome<Format>("3"), "invalid type: integer `3`, expected variant identifier");
  EXPECT_EQ(outcome<Format>("null"), "invalid type: null, expected variant identifier");
  EXPECT_EQ(outcome<Format>(R"("json-lines")"), R"(ok "json-lines")");
  EXPECT_EQ(write(TwoWay::right), R"("right")");
  EXPECT_EQ(write(static_cast<TwoWay>(7)), "null");
}

TEST(JsonContainers, ElementComplaintsStandAlone) {
  EXPECT_EQ(outcome<std::vector<std::uint8_t>>("[1,2,300]"),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ((outcome<std::map<std::string, bool>>(R"({"a":true,"b":1})")),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(outcome<std::vector<std::optional<int>>>("[1,null,3]"), "ok [1,null,3]");
  EXPECT_EQ(outcome<std::vector<bool>>("[true,false]"), "ok [true,false]");
  EXPECT_EQ((outcome<std::map<std::string, std::vector<int>>>(R"({"b":[2],"a":[]})")),
            R"(ok {"a":[],"b":[2]})");
}

TEST(JsonPassThrough, ValueAndUnit) {
  constexpr std::string_view any = R"({"z":[1,2.5,"s",null,{"k":false}],"a":{}})";
  EXPECT_EQ(outcome<Value>(any), std::string("ok ") + std::string(any));
  EXPECT_EQ(outcome<Unit>("null"), "ok null");
  EXPECT_EQ(write(Unit{}), "null");
}

TEST(JsonSecret, ReadFromAStringWrittenAsOne) {
  auto secret = read_text<Secret>(R"("p\u00e4ss")");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->text(), "p\xC3\xA4ss");
  EXPECT_EQ(write(*secret), "\"p\xC3\xA4ss\"");
  EXPECT_EQ(outcome<Secret>("[]"), "invalid type: sequence, expected a string");
}

TEST(JsonSecret, WipesTheTreeItBuiltForSecretHoldingTypes) {
  // The tree read_text builds is private; what can be checked is that the
  // wipe leaves strings the same length but overwritten.
  Value tree = Value::parse(R"({"a":"secret","b":["x"]})");
  detail::wipe_strings(tree);
  EXPECT_EQ(tree["a"].get_ref<const std::string&>(), std::string(6, '\0'));
  EXPECT_EQ(tree["b"][0].get_ref<const std::string&>(), std::string(1, '\0'));
}

}  // namespace
}  // namespace orvane::json
