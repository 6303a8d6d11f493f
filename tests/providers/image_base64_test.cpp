/*
 * Checks base64_encode, append_base64 and base64_length against known pairs. These cover the
 * standard alphabet with + and /, = padding to a multiple of four, and no line breaks however long
 * the input.
 */
#include "worker/providers/base64.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

struct Vector {
  std::string bytes;
  std::string encoded;
};

TEST(Base64, EncodesStandardAlphabetWithPadding) {
  const Vector vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\x00\x00\x00\x00", 4), "AAAAAA=="},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(base64_encode(v.bytes), v.encoded) << "input size " << v.bytes.size();
    EXPECT_EQ(base64_length(v.bytes.size()), v.encoded.size());
  }
}

TEST(Base64, WritesNoLineBreaksInLongInput) {
  // Each three 0xff bytes make four 6-bit groups of 63, written as /, so 3000 bytes give exactly
  // 4000 characters and any line break would show.
  const std::string encoded = base64_encode(std::string(3000, '\xff'));
  EXPECT_EQ(encoded, std::string(4000, '/'));
}

TEST(Base64, AppendsAfterExistingText) {
  std::string out = "data:image/png;base64,";
  append_base64(out, "foob");
  EXPECT_EQ(out, "data:image/png;base64,Zm9vYg==");
}

}  // namespace
}  // namespace lorvane
