/*
 * Pins the text rules that turn a model answer or a caption into tag candidates. These are the
 * answer reader, the caption tokenizer, the normaliser that makes one candidate into a tag,
 * order-keeping dedupe, and the stop and modifier word lists. The tokenizer filters with the stop
 * list only, while the normaliser drops modifier words. The answer tests chain the reader into the
 * normaliser to show which tags each answer shape yields.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "worker/tagging/tag_rules.hpp"

namespace lorvane::tagging {
namespace {

using ::testing::ElementsAreArray;
using Texts = std::vector<std::string>;

// Empty results are kept in the output, so the tables show which items normalise to nothing.
Texts normalise_all(const Texts& items) {
  Texts out;
  for (const std::string& item : items) {
    out.push_back(normalize_tag_candidate(item));
  }
  return out;
}

struct AnswerCase {
  std::optional<std::string> answer;
  Texts items;
};

TEST(TagRules, AnswerReaderTakesJsonArraysAndSplitsEverythingElse) {
  // A JSON array is the whole answer: string items are trimmed and kept, other items and blanks
  // are dropped, and nested arrays are not opened. Other text is split into lines when it holds a
  // newline, otherwise on commas, and on semicolons only when there are no commas; a lone carriage
  // return splits nothing. A leading run of marker characters such as - and * is stripped with the
  // space after it, while numbered prefixes, code fences and duplicates stay.
  const AnswerCase cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {" \t\n\xe3\x80\x80", {}},
      {R"(["person", "dog", "coffee table"])", {"person", "dog", "coffee table"}},
      {R"(["Red Car", "two dogs", "the_cat", 5, "", "  "])", {"Red Car", "two dogs", "the_cat"}},
      {R"([" sofa ", null, true, {"a": "b"}, ["lamp"], "\u00a0rug"])", {"sofa", "rug"}},
      // An array ends the reading even when it gives nothing.
      {"[]", {}},
      {"[1, 2]", {}},
      {" [ \"cat, dog\" ] ", {"cat, dog"}},
      // A JSON text or number is not an array: it is split.
      {R"("cat, dog")", {"\"cat", "dog\""}},
      {"5", {"5"}},
      {R"({"answer": "", "note": "ok"})", {R"({"answer": "")", R"("note": "ok"})"}},
      {"cat, dog; sofa", {"cat", "dog; sofa"}},
      {"cat; dog", {"cat", "dog"}},
      {"cat, dog\nsofa", {"cat, dog", "sofa"}},
      {"cat\rdog", {"cat\rdog"}},
      {"cat\r\ndog\rsofa", {"cat", "dog", "sofa"}},
      {"cat\rdog, sofa", {"cat\ndog", "sofa"}},
      {"cat,,  ,dog,", {"cat", "dog"}},
      {"- Cat\n- Dog\n\xe2\x80\xa2 sofa", {"Cat", "Dog", "sofa"}},
      {"*-\xe2\x80\xa2*item* \n- - two\n---\n\xe2\x80\xa2", {"item*", "- two"}},
      {"1. cat\n2. small dog\n3. ***", {"1. cat", "2. small dog", "3. ***"}},
      {"```json\n[\"person\", \"dog\", \"coffee table\"]\n```",
       {"```json", R"(["person", "dog", "coffee table"])", "```"}},
      {"Dog\ndog\nDog", {"Dog", "dog", "Dog"}},
  };
  for (const AnswerCase& c : cases) {
    EXPECT_THAT(parse_object_candidates_from_query_text(c.answer), ElementsAreArray(c.items))
        << c.answer.value_or("<absent>");
  }
}

TEST(TagRules, AnswerItemsNormaliseAsTheStationMeantThem) {
  // The fenced answer splits into lines, so the array line becomes one candidate that keeps only
  // its first three words once brackets and quotes are gone, and the closing fence becomes empty.
  const std::pair<std::string, Texts> cases[] = {
      {R"(["Red Car", "two dogs", "the_cat"])", {"car", "dogs", "cat"}},
      {"```json\n[\"person\", \"dog\", \"coffee table\"]\n```", {"json", "person dog coffee", ""}},
      {R"({"answer": "", "note": "ok"})", {"answer", "note ok"}},
      {"cat, dog; sofa", {"cat", "dog sofa"}},
      {"cat, dog\nsofa", {"cat dog", "sofa"}},
      {"cat\rdog", {"cat dog"}},
      {"1. cat\n2. small dog\n3. ***", {"cat", "dog", ""}},
  };
  for (const auto& [answer, tags] : cases) {
    EXPECT_THAT(normalise_all(parse_object_candidates_from_query_text(answer)),
                ElementsAreArray(tags))
        << answer;
  }
}

TEST(TagRules, TokenizerKeepsDistinctLongWordsOffTheStopList) {
  // Words are lowercased and split at spaces and punctuation, and words under three letters and
  // stop words are dropped. A repeat keeps only its first place, so DOOR goes after door. The
  // modifier list is not used here, so black, red and shows survive. The rows with escaped bytes
  // fix how non-ASCII and malformed input splits.
  const std::pair<std::string, Texts> cases[] = {
      {"A black dog is sitting on the sofa, next to a red ball.",
       {"black", "dog", "sitting", "sofa", "next", "red", "ball"}},
      {"Two cats and one dog; the dog's bowl is empty.", {"cats", "dog", "bowl", "empty"}},
      {"3D printer", {"printer"}},
      {"The photo shows two of them in it, there.", {"shows", "them"}},
      {"", {}},
      {"well-lit\tkitchen/cabinet\\door\nDOOR", {"well", "lit", "kitchen", "cabinet", "door"}},
      {"Caf\xc3\xa9 Stra\xc3\x9f"
       "e \xef\xbd\x83\xef\xbd\x81\xef\xbd\x94 \xce\xba\xce\xb1\xcf\x84",
       {"caf", "stra"}},
      {"\xe2\x84\xaaitten \xc4\xb0stanbul", {"kitten", "stanbul"}},
      {"bad\xff\xfe"
       "bytes\xc3",
       {"bad", "bytes"}},
  };
  for (const auto& [caption, words] : cases) {
    EXPECT_THAT(tokenize_candidates(caption), ElementsAreArray(words)) << caption;
  }
}

TEST(TagRules, NormaliserTable) {
  // Case is lowered; underscores, hyphens and apostrophes split words; runs of spaces collapse.
  // Modifier words and all-digit words are dropped wherever they stand, and at most the first
  // three remaining words are kept (coffee table chairs, hot dog stand). Words that mix digits and
  // letters, like 1st and k9, stay.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Large Red Apples", "apples"},
      {"the_cat", "cat"},
      {"front-left wheel", "wheel"},
      {"coffee table with four chairs", "coffee table chairs"},
      {"hot_dog stand area big", "hot dog stand"},
      {"3 cats", "cats"},
      {"1st place", "1st place"},
      {"TV", "tv"},
      {"A B C D", "b c d"},
      {"x", ""},
      {"red", ""},
      {"the", ""},
      {"12 34", ""},
      {"a 5", ""},
      {"!!!", ""},
      {"caf\xc3\xa9", "caf"},
      {"M\xc3\xbcller", "m ller"},
      {"\xc4\xb0stanbul", "i stanbul"},
      {"\xe2\x84\xaaitten", "kitten"},
      {std::nullopt, ""},
      {"", ""},
      {"\xc2\xa0\xe3\x80\x80", ""},
      // One leading article goes in step 5; the rest go as modifiers.
      {"the an a dog", "dog"},
      {"an apple", "apple"},
      {"The Big Apple", "apple"},
      {"  dining   table  ", "dining table"},
      {"dog's bowl", "dog s bowl"},
      {"one two three four", ""},
      {"k9 unit", "k9 unit"},
      {"bad\xff"
       "byte",
       "bad byte"},
      // No object's name is longer than 64 bytes: a longer candidate (a
      // caption made of one huge word, say) is no tag.
      {std::string(64, 'w'), std::string(64, 'w')},
      {std::string(65, 'w'), ""},
      {std::string(30, 'a') + " " + std::string(33, 'b'),
       std::string(30, 'a') + " " + std::string(33, 'b')},
      {std::string(30, 'a') + " " + std::string(34, 'b'), ""},
      {"the " + std::string(64, 'q'), std::string(64, 'q')},
      {std::string(15 << 20, 'z'), ""},
  };
  // The 64-byte cap applies to the finished tag: 30 + 1 + 33 = 64 passes and 65 fails, and a
  // dropped leading the does not count. Messages show only the first 80 bytes because one
  // candidate is 15 MiB long.
  for (const auto& [candidate, tag] : cases) {
    EXPECT_EQ(normalize_tag_candidate(candidate), tag)
        << candidate.value_or("<absent>").substr(0, 80);
  }
}

TEST(TagRules, DedupeKeepsFirstNonEmptyOccurrence) {
  // Comparison is exact, so Dog and dog both stay; empty strings are dropped and the first
  // occurrence sets the order.
  EXPECT_THAT(dedupe_preserve_order({"dog", "", "cat", "dog"}),
              ElementsAreArray(Texts{"dog", "cat"}));
  EXPECT_THAT(dedupe_preserve_order({"Dog", "dog", "", ""}), ElementsAreArray(Texts{"Dog", "dog"}));
  EXPECT_THAT(dedupe_preserve_order({}), ElementsAreArray(Texts{}));
}

TEST(TagRules, StopListHoldsExactlyItsWords) {
  const Texts stop = {"and",   "behind", "bottom", "few",     "from",  "front", "here",
                      "image", "into",   "left",   "many",    "more",  "most",  "near",
                      "one",   "over",   "photo",  "picture", "right", "scene", "some",
                      "that",  "the",    "there",  "these",   "this",  "those", "three",
                      "top",   "two",    "under",  "very",    "view",  "with",  "without"};
  // The size check holds the table at exactly 35 entries, so together with the negatives below it
  // pins the whole list.
  ASSERT_EQ(stop.size(), 35u);
  for (const std::string& word : stop) {
    EXPECT_TRUE(is_stop_word(word)) << word;
  }
  // Matching is exact and case-sensitive: capitalised, plural or truncated forms are not stop
  // words, and neither are the articles a and an.
  for (const char* word : {"The", "a", "an", "big", "red", "photos", "withou", ""}) {
    EXPECT_FALSE(is_stop_word(word)) << word;
  }
}

TEST(TagRules, ModifierListHoldsExactlyItsWords) {
  const Texts modifiers = {
      "a",       "an",         "and",      "arranged", "at",          "back",    "big",
      "black",   "blue",       "bottom",   "brown",    "center",      "central", "circular",
      "depict",  "depicted",   "depicts",  "eight",    "even",        "evenly",  "first",
      "five",    "four",       "front",    "gold",     "gray",        "green",   "grey",
      "image",   "in",         "large",    "left",     "lower",       "nine",    "of",
      "on",      "one",        "orange",   "photo",    "picture",     "pink",    "placed",
      "present", "presenting", "presents", "purple",   "rectangular", "red",     "right",
      "round",   "scene",      "second",   "seven",    "shiny",       "show",    "showing",
      "shows",   "side",       "silver",   "six",      "small",       "smooth",  "square",
      "ten",     "the",        "third",    "three",    "tiny",        "top",     "two",
      "upper",   "white",      "with",     "without",  "yellow"};
  ASSERT_EQ(modifiers.size(), 75u);
  for (const std::string& word : modifiers) {
    EXPECT_TRUE(is_modifier_word(word)) << word;
  }
  // Modifier matching is case-sensitive too; stop words such as behind, near and many are not
  // modifiers, and fourth is not one either.
  for (const char* word : {"Red", "behind", "near", "many", "colour", "fourth", "dog", ""}) {
    EXPECT_FALSE(is_modifier_word(word)) << word;
  }
}

}  // namespace
}  // namespace lorvane::tagging
