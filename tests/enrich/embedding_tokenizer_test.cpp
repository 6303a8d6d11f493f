// BERT tokenisation: cleaning, CJK padding, lower-casing and accent
// stripping, punctuation splitting and word pieces, on the tiny model's
// vocabulary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/enrich/embedding_test_support.hpp"
#include "worker/enrich/embedding/basic_tokenizer.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/wordpiece_tokenizer.hpp"

namespace lorvane::enrich::embedding {
namespace {

using testing::data_dir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
using namespace std::string_literals;

WordpieceTokenizer uncased() {
  const auto folder = data_dir() / "tiny_model";
  return WordpieceTokenizer(folder / "vocab.txt", read_tokenizer_options(folder));
}

struct TokenCase {
  std::string text;
  std::vector<std::string> tokens;
};

TEST(WordpieceTokenizer, SplitsTextAsBert) {
  const WordpieceTokenizer t = uncased();
  const TokenCase cases[] = {
      {"Playing dogs", {"play", "##ing", "dog", "##s"}},
      {"Café NAÏVE résumé", {"cafe", "naive", "resume"}},
      {"猫山 sky", {"猫", "山", "sky"}},
      {"wow!!!...", {"wow", "!", "!", "!", ".", ".", "."}},
      {"«dog»—cat", {"[UNK]", "dog", "[UNK]", "[UNK]", "cat"}},  // Unicode P* split off
      {"$5+3=8", {"$", "5", "+", "3", "=", "8"}},  // ASCII symbols count as punctuation
      {"sunset 🙂", {"sunset", "[UNK]"}},
      {"zz€ dog", {"[UNK]", "dog"}},  // one unknown character makes the whole word unknown
      {"do\u200bg\0s\ufffd"s, {"dog", "##s"}},           // format and null characters removed
      {"a\u00a0b\u3000c\u2028d", {"a", "b", "c", "d"}},  // Unicode spaces separate words
      {"do\xffg", {"dog"}},                              // a byte that is not UTF-8 is removed
      {"dog[SEP]cat [MASK]", {"dog", "[SEP]", "cat", "[MASK]"}},  // special tokens stand as written
      {"[sep]", {"[", "s", "##e", "##p", "]"}},                   // ... and only as written
      {"", {}},
      {std::string(101, 'x'), {"[UNK]"}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(t.tokenize(c.text), c.tokens) << c.text;
  }
}

TEST(WordpieceTokenizer, KeepsAWordOfHundredCharacters) {
  EXPECT_EQ(uncased().tokenize(std::string(100, 'x')).size(), 100u);
}

TEST(WordpieceTokenizer, WrapsAndCutsIds) {
  const WordpieceTokenizer t = uncased();
  const auto ids = t.encode("a red dog sitting", 4);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(t.token(ids[0]), "[CLS]");
  EXPECT_EQ(t.token(ids[1]), "a");
  EXPECT_EQ(t.token(ids[2]), "red");
  EXPECT_EQ(t.token(ids[3]), "[SEP]");
  // A word whose pieces cross the limit is cut inside the word.
  const auto cut = t.encode("playing", 3);
  EXPECT_EQ(t.token(cut[1]), "play");
}

TEST(WordpieceTokenizer, ReadsOptionsWithBertDefaults) {
  testing::TempDir dir;
  TokenizerOptions none = read_tokenizer_options(dir.path());
  EXPECT_TRUE(none.lower_case);
  EXPECT_FALSE(none.strip_accents.has_value());
  EXPECT_TRUE(none.split_cjk);
  EXPECT_FALSE(none.model_max_length.has_value());

  const TokenizerOptions cased =
      read_tokenizer_options(data_dir() / "tiny_model_cased" / "0_Transformer");
  EXPECT_FALSE(cased.lower_case);
  EXPECT_EQ(cased.strip_accents, true);
  EXPECT_FALSE(cased.split_cjk);
  EXPECT_EQ(cased.model_max_length, 24);
}

TEST(BasicTokenizer, AppliesEachOptionAlone) {
  const std::string text = "Élan 猫山";
  EXPECT_THAT(basic_tokenize(text, {false, false, false}), ElementsAre("Élan", "猫山"));
  EXPECT_THAT(basic_tokenize(text, {true, false, false}), ElementsAre("élan", "猫山"));
  EXPECT_THAT(basic_tokenize(text, {false, true, false}), ElementsAre("Elan", "猫山"));
  EXPECT_THAT(basic_tokenize(text, {false, false, true}), ElementsAre("Élan", "猫", "山"));
  // Full lower-casing: the dotted capital I becomes i and a combining dot,
  // which accent stripping removes.
  EXPECT_THAT(basic_tokenize("İ", {true, true, true}), ElementsAre("i"));
}

TEST(WordpieceTokenizer, RefusesAVocabularyWithoutSpecialTokens) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "vocab.txt") << "[PAD]\n[UNK]\n[SEP]\nhello\n";
  EXPECT_THAT([&] { WordpieceTokenizer(dir.path() / "vocab.txt", TokenizerOptions{}); },
              ThrowsMessage<EmbeddingError>(HasSubstr("lacks the CLS token [CLS]")));
  EXPECT_THAT([&] { WordpieceTokenizer(dir.path() / "missing.txt", TokenizerOptions{}); },
              ThrowsMessage<EmbeddingError>(HasSubstr("missing file: ")));
}

}  // namespace
}  // namespace lorvane::enrich::embedding
