#include "worker/providers/token_mask.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The token as our own JSON writer writes it, without the quotation marks.
std::string json_inner(const std::string& token) {
  const std::string quoted = to_json_text(JsonValue(token));
  return quoted.substr(1, quoted.size() - 2);
}

std::string percent_upper(const std::string& token) {
  std::string out;
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += "0123456789ABCDEF"[byte >> 4];
      out += "0123456789ABCDEF"[byte & 0xF];
    }
  }
  return out;
}

// Every form a server is likely to echo, made here independently of the
// mask's own list.
std::vector<std::string> echoed_forms(const std::string& token) {
  return {token, json_inner(token), percent_upper(token)};
}

TEST(TokenMask, MasksEachFormAServerMayEcho) {
  const std::string token = "hf_a/b c+\xc3\xa9";
  struct Case {
    std::string echoed;
    const char* what;
  };
  const Case cases[] = {
      {"hf_a/b c+\xc3\xa9", "as it is"},
      {"hf_a\\/b c+\\u00e9", "JSON, slash escaped"},
      {"hf_a/b c+\\u00E9", "JSON, upper-case hex"},
      {"hf_a\\/b c+\xc3\xa9", "JSON keeping UTF-8"},
      {"hf_a%2Fb%20c%2B%C3%A9", "percent-encoded"},
      {"hf_a%2fb%20c%2b%c3%a9", "percent-encoded, lower-case hex"},
      {"hf_a/b+c%2B%C3%A9", "form-encoded, slash kept"},
      {"hf_a\\/b+c%2B%C3%A9", "form-encoded, then JSON-escaped"},
  };
  const TokenMask mask(token);
  for (const auto& c : cases) {
    EXPECT_EQ(mask.apply("bad token <" + c.echoed + "> given"), "bad token <[token]> given") << c.what;
  }
  EXPECT_EQ(mask.apply("nothing here"), "nothing here");
  EXPECT_EQ(TokenMask("").apply("an empty token masks nothing"), "an empty token masks nothing");
}

// Every token of up to three characters from an alphabet of the mask's own
// letters and escape characters, in texts built to trip a mask that
// searches its own replacement: each call ends, and no form of the token is
// left in what it returns.
TEST(TokenMask, EndsAndLeavesNoFormForEveryShortToken) {
  const std::string alphabet = "tok[]\\/%u e*";
  std::vector<std::string> tokens;
  for (const char a : alphabet) {
    tokens.emplace_back(1, a);
    for (const char b : alphabet) {
      tokens.push_back(std::string{a, b});
      for (const char c : alphabet) {
        tokens.push_back(std::string{a, b, c});
      }
    }
  }
  tokens.push_back("token");
  tokens.push_back("[token]");
  tokens.push_back("***");
  for (const std::string& token : tokens) {
    const TokenMask mask(token);
    std::vector<std::string> texts = {"[token]", "token t ok ***", ""};
    for (const std::string& form : echoed_forms(token)) {
      texts.push_back(form);
      texts.push_back("x" + form + form + "]y");
      texts.push_back("[token]" + form + "[token" + form + "n]");
    }
    for (const std::string& text : texts) {
      const std::string masked = mask.apply(text);
      for (const std::string& form : echoed_forms(token)) {
        ASSERT_THAT(masked, Not(HasSubstr(form))) << "token '" << token << "' in '" << text << "'";
      }
    }
  }
}

TEST(TokenMask, KeepsTheUsualMaskWhereItIsSafe) {
  EXPECT_EQ(TokenMask("hf_XyZ").apply("a hf_XyZ b hf_XyZhf_XyZ"), "a [token] b [token][token]");
  // "[token]" would hold these: another mask is used.
  EXPECT_EQ(TokenMask("t").apply("a t b"), "a *** b");
  EXPECT_EQ(TokenMask("token").apply("bad token"), "bad ***");
  EXPECT_EQ(TokenMask("]x").apply("]]xx"), "]***x");
}

}  // namespace
}  // namespace lorvane
