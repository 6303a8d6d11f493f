/*
 * Tests that parse_decimal_text takes a whole string as an optionally signed decimal or as inf,
 * infinity or nan in any letter case, and refuses anything else with an empty optional.
 */
#include "worker/common/decimal_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace lorvane {
namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();

TEST(DecimalText, ReadsSignedDecimalsAndTheThreeWords) {
  // Exponents past the double range still read: 1e999 becomes infinity and 1e-999 becomes zero,
  // not a refusal.
  const std::pair<const char*, double> cases[] = {
      {"0", 0.0},           {"007", 7.0},    {"+3", 3.0},      {"-2.5E-1", -0.25},
      {".5", 0.5},          {"5.", 5.0},     {"-.5e+1", -5.0}, {"1e999", k_inf},
      {"-1e999", -k_inf},   {"1e-999", 0.0}, {"inf", k_inf},   {"-Infinity", -k_inf},
      {"+iNfInItY", k_inf},
  };
  for (const auto& [text, value] : cases) {
    const std::optional<double> read = parse_decimal_text(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, value) << text;
  }
  const std::optional<double> nan = parse_decimal_text("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // A NaN keeps the sign written before it.
  EXPECT_FALSE(std::signbit(*nan));
  const std::optional<double> negative_nan = parse_decimal_text("-nan");
  ASSERT_TRUE(negative_nan.has_value());
  EXPECT_TRUE(std::isnan(*negative_nan));
  EXPECT_TRUE(std::signbit(*negative_nan));
}

TEST(DecimalText, RefusesEverythingElse) {
  // No surrounding space, digit separators, hex, doubled signs, bare exponent, trailing text or
  // non-ASCII bytes.
  const char* refused[] = {"",      " 1",        "1 ",       ".",   "e5",    "1e",  "1e+",
                           "1.2.3", "1_000",     "0x10",     "++1", "- 1",   "1,5", "infinit",
                           "nan1",  "Infinityy", "\xd9\xa3", "+",   "1e5.0", "5s"};
  for (const char* text : refused) {
    EXPECT_FALSE(parse_decimal_text(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace lorvane
