#include <gtest/gtest.h>

#include <tuple>

#include "worker/common/text.hpp"

namespace lorvane {
namespace {

TEST(Text, TrimUsesTheUnicodeWhiteSpaceSet) {
  EXPECT_EQ(trim(" \t\n\v\f\r\x1c\x1f"
                 "a b"
                 "\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8"
                 "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"),
            "a b");
  // Zero-width space and BOM are not white space.
  EXPECT_EQ(trim("\xe2\x80\x8b"
                 "x"
                 "\xef\xbb\xbf"),
            "\xe2\x80\x8b"
            "x"
            "\xef\xbb\xbf");
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, SplitWordsDropsEmptyPieces) {
  EXPECT_EQ(split_words("  a\u00a0\u00a0b\tc  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_words(" \n ").empty());
}

TEST(Text, LowerCasingIsFullUnicode) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},  // capital I with dot above
      {"\xe2\x84\xaaitten", "kitten"},          // Kelvin sign
      {"CAF\xc3\x89", "caf\xc3\xa9"},           // É
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3",
       "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},          // ΟΔΟΣ -> οδος with final sigma
      {"\xce\xa3", "\xcf\x83"},                      // a lone sigma is not final
      {"STRASSE \xe1\xba\x9e", "strasse \xc3\x9f"},  // capital sharp s
      {"\xef\xbc\xa1", "\xef\xbd\x81"},              // fullwidth A
      {"a\xff"
       "B",
       "a\xff"
       "b"},  // stray byte kept
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_lower(in), out) << in;
  }
}

TEST(Text, ClipKeepsTheBeginningAndSaysHowMuchWasCut) {
  EXPECT_EQ(clip_text("short", 5), "short");
  EXPECT_EQ(clip_text("abcdefgh", 5), "abcde ... [3 more bytes]");
  // Never inside a character: the cut falls before a sequence it would split.
  EXPECT_EQ(clip_text("ab\xe2\x82\xac", 4), "ab ... [3 more bytes]");
  EXPECT_EQ(clip_text("ab\xe2\x82\xac", 5), "ab\xe2\x82\xac");
  // Stray continuation bytes are cut like any bytes.
  EXPECT_EQ(clip_text(std::string(10, '\x80'), 4), std::string(1, '\x80') + " ... [9 more bytes]");
}

TEST(Text, PercentEncodingKeepsUnreservedBytesAndThoseAsked) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"model.safetensors", "", "model.safetensors"},
      {"A-z_0.9~", "", "A-z_0.9~"},
      {"a b/c", "", "a%20b%2Fc"},
      {"a b/c", "/", "a%20b/c"},
      {"caf\xc3\xa9?#%:", "", "caf%C3%A9%3F%23%25%3A"},
      {"", "", ""},
  };
  for (const auto& [text, keep, encoded] : cases) {
    EXPECT_EQ(percent_encode(text, keep), encoded) << text;
  }
}

TEST(Text, AsciiCaseTouchesOnlyAToZ) {
  EXPECT_EQ(ascii_lower("JPEG.Png-Z@[`{"), "jpeg.png-z@[`{");
  EXPECT_EQ(ascii_lower("CAF\xc3\x89 \xc4\xb0"), "caf\xc3\x89 \xc4\xb0");  // non-ASCII bytes kept
  EXPECT_TRUE(equals_ignoring_ascii_case("X-Repo-Commit", "x-repo-commit"));
  EXPECT_TRUE(equals_ignoring_ascii_case("iNfInItY", "infinity"));
  EXPECT_FALSE(
      equals_ignoring_ascii_case("x-repo-commit", "X-Repo-Commit"));  // the second is lower case
  EXPECT_FALSE(equals_ignoring_ascii_case("inf", "infinity"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xe2\x84\xaa", "k"));  // Kelvin sign is not ASCII
}

}  // namespace
}  // namespace lorvane
