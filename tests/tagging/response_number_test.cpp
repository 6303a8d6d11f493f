/*
 * Pins down convert_to_double and try_convert_to_double. JSON numbers, true and false, and numeric
 * strings convert. Strings are trimmed of surrounding whitespace, including non-ASCII spaces,
 * accept any letter case of inf and infinity, overflow to infinity and underflow to zero. Every
 * other value is refused by both functions alike.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "worker/common/json_reader.hpp"
#include "worker/tagging/response_number.hpp"

namespace lorvane::tagging {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

constexpr double k_inf = std::numeric_limits<double>::infinity();

// EXPECT_EQ compares the doubles exactly. The string "1e999" becomes infinity, while a 400-digit
// JSON integer throws, as shown further down.
TEST(ResponseNumber, ConvertsNumbersLiteralsAndNumericTexts) {
  const std::pair<const char*, double> cases[] = {
      {"12", 12.0},
      {"-3", -3.0},
      {"0.25", 0.25},
      {"Infinity", k_inf},
      {"true", 1.0},
      {"false", 0.0},
      {"100000000000000000000", 1e20},
      {"-123456789012345678901234567890", -123456789012345678901234567890.0},
      {R"("12.5")", 12.5},
      {R"("1e2")", 100.0},
      {R"(" \t7\n")", 7.0},
      {R"("\u00a0-2\u3000")", -2.0},
      {R"("+.5")", 0.5},
      {R"("5.")", 5.0},
      {R"("-1E-2")", -0.01},
      {R"("007")", 7.0},
      {R"("inf")", k_inf},
      {R"("-Infinity")", -k_inf},
      {R"("+iNfInItY")", k_inf},
      {R"("1e999")", k_inf},
      {R"("-1e999")", -k_inf},
      {R"("1e-999")", 0.0},
      {R"("0.000000000000000000000000000000000000000000000000000000000000000000001e-300")", 0.0},
  };
  for (const auto& [json, expected] : cases) {
    EXPECT_EQ(convert_to_double(parse_json(json)), expected) << json;
  }
  // NaN never compares equal, so it is checked with isnan, and the sign written in the text is
  // kept: "-NaN" is negative.
  for (const char* json : {R"("nan")", R"("-NaN")", "NaN"}) {
    EXPECT_TRUE(std::isnan(convert_to_double(parse_json(json)))) << json;
  }
  EXPECT_TRUE(std::signbit(convert_to_double(parse_json(R"("-NaN")"))));
  EXPECT_FALSE(std::signbit(convert_to_double(parse_json(R"(" nan ")"))));
}

// The refused inputs include non-ASCII digits, hexadecimal, digit separators, a comma decimal and
// inner spaces. Each one must fail both the optional form and the throwing form.
TEST(ResponseNumber, RefusesEverythingElse) {
  const char* refused[] = {
      "null",        "{}",           "[1]",       R"("")",          R"("  ")",    R"("abc")",
      R"(".")",      R"("e5")",      R"("1e")",   R"("1e+")",       R"("1.2.3")", R"("1_000")",
      R"("0x10")",   R"("infinit")", R"("nan1")", R"("++1")",       R"("1 2")",   R"("\u0663")",
      R"("\uff11")", R"("1,5")",     R"("- 1")",  R"("Infinityy")",
  };
  for (const char* json : refused) {
    EXPECT_FALSE(try_convert_to_double(parse_json(json)).has_value()) << json;
    EXPECT_THROW((void)convert_to_double(parse_json(json)), NumberConversionError) << json;
  }
}

// A JSON number too large for a double throws "too large", instead of becoming infinity as the
// string "1e999" does.
TEST(ResponseNumber, IntegerBeyondDoubleRangeFails) {
  const std::string digits(400, '9');
  EXPECT_THAT([&] { (void)convert_to_double(parse_json(digits)); },
              ThrowsMessage<NumberConversionError>(HasSubstr("too large")));
}

// A failed string is quoted in single quotes in the message, and a null is named as null.
TEST(ResponseNumber, FailureNamesTheText) {
  EXPECT_THAT([] { (void)convert_to_double(JsonValue("abc")); },
              ThrowsMessage<NumberConversionError>(HasSubstr("'abc'")));
  EXPECT_THAT([] { (void)convert_to_double(JsonValue()); },
              ThrowsMessage<NumberConversionError>(HasSubstr("null")));
}

}  // namespace
}  // namespace lorvane::tagging
