/*
 * Tests the value parsers and the two settings sources. parse_on_switch accepts a few spellings in
 * any case, parse_off_switch stays on unless given one of three exact spellings, and
 * parse_whole_number and parse_decimal_seconds trim white space and throw SettingError quoting the
 * variable and the value. EnvironmentSettings reads the process environment at each call,
 * MapSettings reads a map that set and unset change, and both apply the same empty-value rule
 * through text() and the switch readers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <limits>

#include "worker/common/settings.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(Settings, SwitchesTakeExactlyTheirValueSets) {
  // Only "1", "true" and "yes" in any case turn an on switch on; "on", "y", empty text, a leading
  // space and "2" leave it off.
  const std::pair<const char*, bool> on_switch[] = {{"1", true},   {"true", true}, {"TRUE", true},
                                                    {"Yes", true}, {"on", false},  {"y", false},
                                                    {"", false},   {" 1", false},  {"2", false}};
  for (const auto& [value, on] : on_switch) {
    EXPECT_EQ(parse_on_switch(value), on) << value;
  }
  // Only "0", "false" and "False" turn an off switch off; "FALSE", empty text and anything else
  // keep it on, so this parser does not fold case.
  const std::pair<const char*, bool> off_switch[] = {
      {"0", false}, {"false", false}, {"False", false}, {"FALSE", true},
      {"no", true}, {"off", true},    {"", true},       {" 0", true}};
  for (const auto& [value, on] : off_switch) {
    EXPECT_EQ(parse_off_switch(value), on) << value;
  }
}

TEST(Settings, WholeNumbers) {
  // White space is trimmed at both ends, including the multibyte kinds in the sixth case, one sign
  // is allowed, and leading zeros still read as decimal.
  const std::pair<const char*, std::int64_t> good[] = {{"12", 12},
                                                       {" 12 ", 12},
                                                       {"+7", 7},
                                                       {"-3", -3},
                                                       {"\t0\n", 0},
                                                       {"\xe3\x80\x80"
                                                        "5\xc2\xa0",
                                                        5},
                                                       {"007", 7}};
  for (const auto& [value, number] : good) {
    EXPECT_EQ(parse_whole_number("N", value), number) << value;
  }
  // Refused: empty or blank text, a fraction, an exponent, hex, a double or lone sign, inner
  // space, and a value beyond the 64-bit range.
  const char* bad[] = {"",    " ", "8.0", "eight", "1e3",
                       "--1", "+", "1 2", "0x10",  "99999999999999999999"};
  for (const char* value : bad) {
    EXPECT_THROW((void)parse_whole_number("N", value), SettingError) << value;
  }
}

TEST(Settings, ErrorNamesVariableAndValue) {
  EXPECT_THAT([] { (void)parse_whole_number("LORVANE_SEGMENT_TOP_N", "8.0"); },
              ThrowsMessage<SettingError>(HasSubstr("LORVANE_SEGMENT_TOP_N='8.0'")));
  EXPECT_THAT([] { (void)parse_decimal_seconds("LORVANE_POLL_SECONDS", "soon"); },
              ThrowsMessage<SettingError>(HasSubstr("LORVANE_POLL_SECONDS='soon'")));
}

TEST(Settings, DecimalSeconds) {
  // A missing integer or fraction part, an exponent and a sign are all accepted; the infinity and
  // NaN spellings below are too, in any case and with surrounding space, and "-nan" keeps its sign
  // bit.
  const std::pair<const char*, double> good[] = {{"1.0", 1.0},       {" 5 ", 5.0}, {"0", 0.0},
                                                 {".5", 0.5},        {"2.", 2.0},  {"1e1", 10.0},
                                                 {"-2.5E-1", -0.25}, {"+3", 3.0}};
  for (const auto& [value, seconds] : good) {
    EXPECT_DOUBLE_EQ(parse_decimal_seconds("S", value), seconds) << value;
  }
  EXPECT_TRUE(std::isinf(parse_decimal_seconds("S", "inf")));
  EXPECT_EQ(parse_decimal_seconds("S", "\t-Infinity\n"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(parse_decimal_seconds("S", "NaN")));
  EXPECT_TRUE(std::signbit(parse_decimal_seconds("S", " -nan")));
  // Refused: a lone dot, an exponent without digits or without a mantissa, a unit suffix, a comma
  // or underscore, hex, a cut-off "infinit" and a space after the sign.
  const char* bad[] = {"",   "abc", ".",     "1e",   "1.2.3",   "e5",
                       "5s", "1,5", "1_000", "0x10", "infinit", "- 1"};
  for (const char* value : bad) {
    EXPECT_THROW((void)parse_decimal_seconds("S", value), SettingError) << value;
  }
}

TEST(Settings, EnvironmentReaders) {
  const EnvironmentSettings environment;
  ::setenv("LORVANE_TEST_TEXT", "", 1);
  // setenv with overwrite 1 leaves the variable present but empty: means_default then gives the
  // default, is_value gives the empty text, and both switches stay at their defaults.
  EXPECT_EQ(environment.text("LORVANE_TEST_TEXT", "dflt", EmptyValue::means_default), "dflt");
  EXPECT_EQ(environment.text("LORVANE_TEST_TEXT", "dflt", EmptyValue::is_value), "");
  EXPECT_TRUE(environment.off_switch("LORVANE_TEST_TEXT"));
  EXPECT_FALSE(environment.on_switch("LORVANE_TEST_TEXT"));
  EXPECT_EQ(env_get("LORVANE_TEST_TEXT"), "");
  ::unsetenv("LORVANE_TEST_TEXT");
  // Once unset, even is_value falls back to the default, and env_get reports absence rather than
  // empty text.
  EXPECT_EQ(environment.text("LORVANE_TEST_TEXT", "dflt", EmptyValue::is_value), "dflt");
  EXPECT_FALSE(env_get("LORVANE_TEST_TEXT").has_value());
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

TEST(SettingsSource, UnsetEmptyAndSetValuesReadAsTheirForms) {
  MapSettings settings({{"EMPTY", ""}, {"ON", "Yes"}, {"OFF", "False"}, {"TEXT", "long"}});
  // get tells a missing key (nullopt) from an empty one ("").
  EXPECT_EQ(settings.get("MISSING"), std::nullopt);
  EXPECT_EQ(settings.get("EMPTY"), "");
  EXPECT_TRUE(settings.on_switch("ON"));
  EXPECT_FALSE(settings.on_switch("EMPTY"));
  EXPECT_FALSE(settings.on_switch("MISSING"));
  EXPECT_FALSE(settings.off_switch("OFF"));
  EXPECT_TRUE(settings.off_switch("EMPTY"));
  EXPECT_TRUE(settings.off_switch("MISSING"));
  EXPECT_EQ(settings.text("EMPTY", "normal", EmptyValue::means_default), "normal");
  EXPECT_EQ(settings.text("EMPTY", "normal", EmptyValue::is_value), "");
  EXPECT_EQ(settings.text("TEXT", "normal", EmptyValue::means_default), "long");
  settings.unset("TEXT");
  // unset removes the key, so is_value sees no value and returns the default.
  EXPECT_EQ(settings.text("TEXT", "normal", EmptyValue::is_value), "normal");
}

TEST(SettingsSource, EnvironmentIsReadAtEachCall) {
  // Nothing is cached: a variable set after construction is seen by the next get, and the test
  // unsets it again to leave the environment as it found it.
  EnvironmentSettings settings;
  ::unsetenv("LORVANE_SETTINGS_SOURCE_TEST");
  EXPECT_EQ(settings.get("LORVANE_SETTINGS_SOURCE_TEST"), std::nullopt);
  ::setenv("LORVANE_SETTINGS_SOURCE_TEST", "", 1);
  EXPECT_EQ(settings.get("LORVANE_SETTINGS_SOURCE_TEST"), "");
  ::unsetenv("LORVANE_SETTINGS_SOURCE_TEST");
}

}  // namespace
}  // namespace lorvane
