/*
 * Tests the JSON reader and writer against the text Python's json module writes with its defaults.
 * Each round trip reads an input and writes it back, and the result must equal Python's text byte
 * for byte. Other tests pin the double format, insertion order, integer kinds, duplicate keys, the
 * inputs refused, error offsets, the nesting limit and which values count as empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "worker/common/json_reader.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// One input text and the text Python writes after reading it.
struct RoundTrip {
  const char* input;
  const char* python;  // json.dumps(json.loads(input))
};

// Expected texts come from Python's json module with its defaults.
const RoundTrip k_round_trips[] = {
    {"\"caf\xc3"
     "\xa9"
     " \xe6"
     "\x97"
     "\xa5"
     "\xe6"
     "\x9c"
     "\xac"
     "\"",
     "\"caf\\u00e9 \\u65e5\\u672c\""},
    {"\"\\ud83d\\ude00 astral\"", "\"\\ud83d\\ude00 astral\""},
    {"\"ctl \\u0001\\u001f\\u007f tab\\t nl\\n cr\\r bs\\b ff\\f\"",
     "\"ctl \\u0001\\u001f\\u007f tab\\t nl\\n cr\\r bs\\b ff\\f\""},
    {"\"quote \\\" back \\\\ slash \\/ /\"", "\"quote \\\" back \\\\ slash / /\""},
    {"1e16", "1e+16"},
    {"1e-05", "1e-05"},
    {"0.1", "0.1"},
    {"0.30000000000000004", "0.30000000000000004"},
    {"-0.0", "-0.0"},
    {"0.0", "0.0"},
    {"1e22", "1e+22"},
    {"5e-324", "5e-324"},
    {"1.7976931348623157e308", "1.7976931348623157e+308"},
    {"123456789012345678901234567890", "123456789012345678901234567890"},
    {"-98765432109876543210", "-98765432109876543210"},
    {"9223372036854775807", "9223372036854775807"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"9223372036854775808", "9223372036854775808"},
    {"12345678.9", "12345678.9"},
    {"0.0001", "0.0001"},
    {"0.00012", "0.00012"},
    {"9999999999999998.0", "9999999999999998.0"},
    {"1e15", "1000000000000000.0"},
    {"123.0", "123.0"},
    {"2.5", "2.5"},
    {"1E2", "100.0"},
    {"-1.5e-7", "-1.5e-07"},
    {"NaN", "NaN"},
    {"Infinity", "Infinity"},
    {"-Infinity", "-Infinity"},
    {"[]", "[]"},
    {"{}", "{}"},
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"{\"b\": 1, \"a\": [1, 2.0, {\"c\": null}], \"z\": {\"y\": [], \"x\": {}}}",
     "{\"b\": 1, \"a\": [1, 2.0, {\"c\": null}], \"z\": {\"y\": [], \"x\": {}}}"},
    {"[1,2 , 3]", "[1, 2, 3]"},
    {" {\"a\":\"\xc3"
     "\xa9"
     "\\u0000\"} ",
     "{\"a\": \"\\u00e9\\u0000\"}"},
    {"{\"a\": 1, \"b\": 2, \"a\": 3}", "{\"a\": 3, \"b\": 2}"},
    {"1e400", "Infinity"},
    {"-1e400", "-Infinity"},
    {"-0", "0"},
    {"[0.5, 100.0, 1e100, 1.5e+16, 3.14159e-10]", "[0.5, 100.0, 1e+100, 1.5e+16, 3.14159e-10]"},
    {"\"\xe2"
     "\x80"
     "\xa8"
     "\xe2"
     "\x80"
     "\xa9"
     "\xef"
     "\xbb"
     "\xbf"
     "\"",
     "\"\\u2028\\u2029\\ufeff\""},
    {"\"\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "\xf0"
     "\x90"
     "\x80"
     "\x80"
     "\"",
     "\"\\ud83d\\ude00\\ud800\\udc00\""},
    {"1.0000000000000002", "1.0000000000000002"},
    {"4.35", "4.35"},
    {"1e-4", "0.0001"},
    {"0.001", "0.001"},
    {"\n\t[ \"x\" ]\r\n", "[\"x\"]"},
};

TEST(JsonWriter, MatchesPythonByteForByte) {
  for (const auto& row : k_round_trips) {
    EXPECT_EQ(to_json_text(parse_json(row.input)), row.python) << "input: " << row.input;
  }
}

TEST(JsonWriter, FormatsDoublesLikePythonRepr) {
  // Shortest round-trip digits, switching to exponent form when the exponent is at least 16 or
  // below -4, with two or more exponent digits. So 1e16 gives "1e+16", 1e15 stays fixed, and 1e-5
  // gives "1e-05" while 0.0001 stays fixed; integral values gain ".0".
  const std::pair<double, const char*> cases[] = {
      {5.0, "5.0"},
      {0.25, "0.25"},
      {1234.5, "1234.5"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e22, "1e+22"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789.0"},
      {-2.5e-300, "-2.5e-300"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_json_double(value), text);
  }
  // Non-finite values are written as the bare words Python uses, not as strings.
  EXPECT_EQ(format_json_double(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_json_double(-std::numeric_limits<double>::infinity()), "-Infinity");
}

TEST(JsonWriter, WritesBuiltValuesInInsertionOrder) {
  // The double 1.0 is written "1.0" and the integer 2 is written "2", so the builder keeps number
  // kinds apart as the reader does.
  JsonValue record =
      JsonValue::object({{"tag", "dog"}, {"boxes", JsonValue::array({1.0, 2})}, {"raw", nullptr}});
  record.set("tag", "cat");  // replaces in place
  EXPECT_EQ(to_json_text(record), R"({"tag": "cat", "boxes": [1.0, 2], "raw": null})");
}

TEST(JsonWriter, EscapesStrayBytesInsteadOfFailing) {
  EXPECT_EQ(to_json_text(JsonValue(std::string("a\xff"
                                               "b"))),
            "\"a\\u00ffb\"");
}

TEST(JsonReader, KeepsNumberKindsApart) {
  // The kind follows the text: no point or exponent means integer, so "1e2" is floating though its
  // value is whole.
  EXPECT_TRUE(parse_json("1").is_integer());
  EXPECT_TRUE(parse_json("1.0").is_floating());
  EXPECT_TRUE(parse_json("1e2").is_floating());
  // An integer too large for 64 bits keeps its exact digits as text.
  JsonValue big = parse_json("123456789012345678901234567890");
  ASSERT_TRUE(big.is_big_integer());
  EXPECT_EQ(big.big_integer_text(), "123456789012345678901234567890");
  EXPECT_TRUE(std::isnan(parse_json("NaN").as_double()));
  EXPECT_EQ(parse_json(" -Infinity ").as_double(), -std::numeric_limits<double>::infinity());
}

TEST(JsonReader, ReadsNumbersBeyondTheDoubleRangeAsJsonAllows) {
  // The 401-digit integer keeps every digit, while exponents past the range turn into infinities.
  std::string big = "1" + std::string(400, '0');
  EXPECT_EQ(to_json_text(parse_json("[1e999, -1e400, " + big + ", 2]")),
            "[Infinity, -Infinity, " + big + ", 2]");
}

TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  // As in a Python dict, one entry remains, at the first key's place and holding the last value.
  JsonValue v = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.as_object()[0].first, "a");
  EXPECT_EQ(v.as_object()[0].second.as_int(), 3);
}

TEST(JsonReader, RejectsWhatPythonRejects) {
  // "-Infinity" is accepted but "-NaN" is refused, as are lower-case words, leading zeros, a raw
  // control byte, an invalid UTF-8 byte and trailing text.
  const char* bad[] = {"",     "   ", "[1,]",      "{\"a\" 1}",  "1 2", "[1] x",    "nan", "Inf",
                       "-NaN", "'a'", "\"a\x01\"", "[\"\xff\"]", "01",  "{\"a\":1", "tru"};
  for (const char* text : bad) {
    EXPECT_THROW((void)parse_json(text), JsonParseError) << "input: " << text;
  }
}

TEST(JsonReader, ErrorNamesThePosition) {
  // The offset counts bytes from zero: "x" is the eighth byte of "[1, 2, x]".
  EXPECT_THAT([] { (void)parse_json("[1, 2, x]"); },
              ThrowsMessage<JsonParseError>(HasSubstr("offset 7")));
}

TEST(JsonReader, RefusesHostileNestingWithoutCrashing) {
  // 200000 unclosed brackets must fail on depth rather than exhaust the stack, while 500 levels
  // read, so the limit lies between the two.
  std::string deep(200000, '[');
  EXPECT_THAT([&] { (void)parse_json(deep); },
              ThrowsMessage<JsonParseError>(HasSubstr("Nesting too deep")));
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW((void)parse_json(ok));
}

TEST(JsonValue, EmptinessFollowsTheProvidersRule) {
  // Null, false, zero of either number kind and empty strings, arrays and objects are empty; a
  // space, an array holding 0, an object holding null and a big integer are not.
  const char* empty[] = {"null", "false", "0", "0.0", "\"\"", "[]", "{}"};
  const char* not_empty[] = {
      "true", "1", "-0.5", "\" \"", "[0]", "{\"a\": null}", "123456789012345678901234567890"};
  for (const char* text : empty) {
    EXPECT_TRUE(parse_json(text).is_empty_value()) << text;
  }
  for (const char* text : not_empty) {
    EXPECT_FALSE(parse_json(text).is_empty_value()) << text;
  }
}

}  // namespace
}  // namespace lorvane
