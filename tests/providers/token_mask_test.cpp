#include "worker/providers/token_mask.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/text.hpp"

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
    EXPECT_EQ(mask.apply("bad token <" + c.echoed + "> given"), "bad token <[token]> given")
        << c.what;
  }
  EXPECT_EQ(mask.apply("nothing here"), "nothing here");
  EXPECT_EQ(TokenMask("").apply("an empty token masks nothing"), "an empty token masks nothing");
}

// One character of the token written one of the ways a server may write it.
std::string one_form(const std::string& character, std::mt19937& random) {
  const auto hex2 = [](unsigned byte, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    return std::string{digits[byte >> 4], digits[byte & 0xF]};
  };
  const auto u_escape = [&](unsigned unit, bool upper) {
    return "\\u" + hex2(unit >> 8, upper) + hex2(unit & 0xFF, upper);
  };
  const bool upper = random() % 2 == 0;
  switch (random() % 6) {
    case 0:  // as it is, a space as "+"
      return character == " " && random() % 2 == 0 ? "+" : character;
    case 1: {  // JSON: "\uXXXX", a surrogate pair beyond them
      std::size_t at = 0;
      const char32_t cp = decode_utf8(character, at);
      if (cp > 0xFFFF) {
        const unsigned v = static_cast<unsigned>(cp) - 0x10000;
        return u_escape(0xD800 + (v >> 10), upper) + u_escape(0xDC00 + (v & 0x3FF), upper);
      }
      return u_escape(static_cast<unsigned>(cp), upper);
    }
    case 2:  // JSON's short escape where there is one
      return character == "/" ? "\\/" : character;
    case 3:
    case 4: {  // percent-encoded, the "%" itself JSON-escaped or not
      std::string out;
      for (const char c : character) {
        out += (random() % 3 == 0 ? "\\u0025" : "%") + hex2(static_cast<unsigned char>(c), upper);
      }
      return out;
    }
    default:  // JSON's escape of the character's UTF-8 bytes when they are one
      return character.size() == 1 ? u_escape(static_cast<unsigned char>(character[0]), upper)
                                   : character;
  }
}

// Tokens of letters, digits, punctuation, a space, a letter and a character
// beyond the basic plane, each character written its own way.
TEST(TokenMask, MasksTheTokenInAnyMixOfForms) {
  const std::vector<std::string> alphabet = {"a", "Z", "0", "9",        "_",
                                             "-", ".", "/", "+",        " ",
                                             "~", ":", "f", "\xc3\xa9", "\xf0\x9f\x98\x80"};
  std::mt19937 random(31);
  for (int round = 0; round < 3000; ++round) {
    std::string token = "hf_";
    std::vector<std::string> characters = {"h", "f", "_"};
    const std::size_t length = 4 + random() % 28;
    for (std::size_t i = 0; i < length; ++i) {
      characters.push_back(alphabet[random() % alphabet.size()]);
      token += characters.back();
    }
    std::string echoed;
    for (const std::string& character : characters) {
      echoed += one_form(character, random);
    }
    const TokenMask mask(token);
    ASSERT_EQ(mask.apply("bad token <" + echoed + "> given " + echoed),
              "bad token <[token]> given [token]")
        << "token '" << token << "' echoed as '" << echoed << "'";
  }
}

// The form of the report: every character of the token a "\uXXXX" escape.
TEST(TokenMask, MasksTheTokenEscapedCharacterByCharacter) {
  const TokenMask mask("hf_AbCdEf0123");
  EXPECT_EQ(
      mask.apply("\"caption\": \"\\u0068\\u0066\\u005f\\u0041\\u0062\\u0043\\u0064\\u0045\\u0066"
                 "\\u0030\\u0031\\u0032\\u0033 and more\""),
      "\"caption\": \"[token] and more\"");
  EXPECT_EQ(mask.apply("%68%66%5F%41%62%43%64%45%66%30%31%32%33"), "[token]");
  EXPECT_EQ(mask.apply("h\\u0066%5fA\\u002562C%64\\u0045f0123"), "[token]");
  EXPECT_EQ(mask.apply("\\u0068f_AbCdEf012"), "\\u0068f_AbCdEf012");  // one character short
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
