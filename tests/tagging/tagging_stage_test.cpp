/*
 * Drives run_tagging_stage through a ScriptedProvider that records every call, to fix the order of
 * stage work and its failure rules. For one asset the stage asks the object-list question when the
 * mode allows it. It then tries detect on each candidate in order until top_n tags are confirmed
 * or the try budget is spent, and only after that does it segment the kept tags. Settings come
 * either as a TaggingSettings value or from a MapSettings source read on every run, and
 * read_tagging_settings is checked for its unconfirmed default.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scripted_provider.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/tagging/object_list_question.hpp"
#include "worker/tagging/tagging_stage.hpp"

namespace lorvane::tagging {
namespace {

using test::ProviderCall;
using test::ScriptedProvider;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;
using Texts = std::vector<std::string>;

const std::string k_image = "/srv/projects/p1/files/photo.jpg";

// A detect response with one box, used wherever a candidate must be confirmed.
JsonValue one_box() {
  return parse_json(R"({"objects": [{"x": 0.1, "y": 0.2, "w": 0.3, "h": 0.4}]})");
}

// Members in order are top_n, mode and the unconfirmed flag, which stays off here.
TaggingSettings settings(std::int64_t top_n, std::string mode) {
  return TaggingSettings{top_n, std::move(mode), false};
}

// A JSON array answer of `count` distinct items item01, item02, ...
std::string numbered_answer(int count) {
  // For count 3 this gives ["item01", "item02", "item03"]; the two-digit numbers keep every item
  // distinct and in order.
  std::string answer = "[";
  for (int i = 1; i <= count; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, "\"item%02d\"", i);
    answer += (i > 1 ? ", " : "") + std::string(item);
  }
  return answer + "]";
}

// The range is inclusive: numbered_items(1, 3) is item01, item02, item03, matching the first items
// of numbered_answer.
Texts numbered_items(int first, int last) {
  Texts items;
  for (int i = first; i <= last; ++i) {
    char item[32];
    std::snprintf(item, sizeof item, "item%02d", i);
    items.emplace_back(item);
  }
  return items;
}

TEST(TaggingStage, AsksQuestionThenDetectsInCandidateOrderThenSegments) {
  PayloadReuse payloads;
  ScriptedProvider provider;
  provider.on_query = [](const std::string&) {
    return std::string(R"(["dog", "sofa", "cushion"])");
  };
  provider.on_detect = [](const std::string&) { return one_box(); };

  // The caption words black and red normalise to nothing, and dog and sofa repeat answer items, so
  // hybrid mode adds no caption candidate here.
  const TaggingResult result = run_tagging_stage(provider, k_image, "A black dog on a red sofa.",
                                                 payloads, settings(8, "hybrid"));

  // Every detect call comes before any segment call, and the question text is object_list_question
  // of top_n.
  const std::vector<ProviderCall> expected = {
      {"query", k_image, object_list_question(8)},
      {"detect", k_image, "dog"},
      {"detect", k_image, "sofa"},
      {"detect", k_image, "cushion"},
      {"segment", k_image, "dog"},
      {"segment", k_image, "sofa"},
      {"segment", k_image, "cushion"},
  };
  EXPECT_EQ(provider.calls, expected);
  EXPECT_THAT(result.kept_tags, ElementsAre("dog", "sofa", "cushion"));
}

TEST(TaggingStage, ModeChoosesCandidateSources) {
  PayloadReuse payloads;
  struct Case {
    std::optional<std::string> mode;
    bool asks;
    Texts tried;
  };
  // The caption tokenizes to dog, cat, lamp. Mode is matched regardless of case, and empty or
  // unset means hybrid, which puts answer items (Lamp normalised to lamp) before caption words not
  // yet seen. An unknown or padded value asks nothing and tries nothing.
  const Case cases[] = {
      {"query", true, {"lamp", "dog"}},
      {"QUERY", true, {"lamp", "dog"}},
      {"Caption", false, {"dog", "cat", "lamp"}},
      {"hybrid", true, {"lamp", "dog", "cat"}},
      {"", true, {"lamp", "dog", "cat"}},
      {std::nullopt, true, {"lamp", "dog", "cat"}},
      {"both", false, {}},
      {" hybrid", false, {}},
  };
  for (const Case& c : cases) {
    ScriptedProvider provider;
    provider.on_query = [](const std::string&) { return std::string(R"(["Lamp", "dog"])"); };
    MapSettings source;
    if (c.mode) {
      source.set("LORVANE_TAGS_MODE", *c.mode);
    }
    (void)run_tagging_stage(provider, k_image, "A dog and a cat near the lamp", payloads, source);
    EXPECT_EQ(provider.arguments_of("query").size(), c.asks ? 1u : 0u)
        << c.mode.value_or("<unset>");
    EXPECT_THAT(provider.arguments_of("detect"), ElementsAreArray(c.tried))
        << c.mode.value_or("<unset>");
  }
}

TEST(TaggingStage, FailedOrEmptyAnswerLeavesCaptionWords) {
  PayloadReuse payloads;
  // Provider failures of both exception types, and answers that give no items, all fall back to
  // the caption's words, so detect sees the same four candidates each time.
  const std::function<std::string(const std::string&)> answers[] = {
      [](const std::string&) -> std::string {
        throw ProviderError("station query request failed: timed out");
      },
      [](const std::string&) -> std::string { throw ProviderError("queue is full"); },
      [](const std::string&) -> std::string {
        throw std::runtime_error("Expecting value: offset 0");
      },
      [](const std::string&) { return std::string("[]"); },
      [](const std::string&) { return std::string("  "); },
  };
  for (const auto& answer : answers) {
    ScriptedProvider provider;
    provider.on_query = answer;
    (void)run_tagging_stage(provider, k_image, "Two cats and one dog; the dog's bowl is empty.",
                            payloads, settings(8, "hybrid"));
    EXPECT_THAT(provider.arguments_of("detect"), ElementsAre("cats", "dog", "bowl", "empty"));
  }
}

TEST(TaggingStage, DetectionStopsAtTopNOrTryBudget) {
  PayloadReuse payloads;
  struct Case {
    std::int64_t top_n;
    int answer_items;
    bool confirm;
    Texts tried;
    Texts kept;
  };
  // With nothing confirmed, 8 stops at its budget of 24 and 10 at its budget of 30, while 100 runs
  // out of the 30 items first. With every try confirmed, detection stops once top_n tags are kept.
  // A top_n of zero or below still asks the question but tries no candidate.
  const Case cases[] = {
      {8, 30, false, numbered_items(1, 24), {}},
      {8, 30, true, numbered_items(1, 8), numbered_items(1, 8)},
      {10, 40, false, numbered_items(1, 30), {}},
      {100, 30, false, numbered_items(1, 30), {}},
      {3, 5, true, numbered_items(1, 3), numbered_items(1, 3)},
      {0, 5, true, {}, {}},
      {-3, 5, true, {}, {}},
  };
  for (const Case& c : cases) {
    ScriptedProvider provider;
    provider.on_query = [&](const std::string&) { return numbered_answer(c.answer_items); };
    // A default JsonValue gives no box, so each try fails to confirm.
    provider.on_detect = [&](const std::string&) { return c.confirm ? one_box() : JsonValue(); };
    const TaggingResult result =
        run_tagging_stage(provider, k_image, "", payloads, settings(c.top_n, "query"));
    EXPECT_THAT(provider.arguments_of("query"), ElementsAre(object_list_question(c.top_n)));
    EXPECT_THAT(provider.arguments_of("detect"), ElementsAreArray(c.tried)) << c.top_n;
    EXPECT_THAT(result.kept_tags, ElementsAreArray(c.kept)) << c.top_n;
    // Segmentation runs for exactly the kept tags, in kept order.
    EXPECT_THAT(provider.arguments_of("segment"), ElementsAreArray(c.kept)) << c.top_n;
  }
}

TEST(TaggingStage, DetectFailuresCostOnlyTheirCandidate) {
  PayloadReuse payloads;
  ScriptedProvider provider;
  provider.on_query = [](const std::string&) {
    return std::string(R"(["cat", "dog", "cow", "pig", "fox", "owl"])");
  };
  // Each failure costs only its own candidate: both exception types, a list whose first entry has
  // a non-numeric member (its valid-looking second entry does not save it), and boxes with zero
  // width or reversed corners.
  provider.on_detect = [](const std::string& obj) -> JsonValue {
    if (obj == "cat") {
      throw ProviderError("station detect request failed: timed out");
    }
    if (obj == "dog") {
      throw std::runtime_error("Expecting value: offset 0");
    }
    if (obj == "cow") {
      return parse_json(R"([{"x": "abc", "y": 0, "w": 1, "h": 1}, [0, 0, 1, 1]])");
    }
    if (obj == "pig") {
      return parse_json(R"([[0, 0, 0, 1], {"x_min": 1, "y_min": 0, "x_max": 0, "y_max": 1}])");
    }
    return one_box();
  };
  const TaggingResult result =
      run_tagging_stage(provider, k_image, "", payloads, settings(8, "query"));
  EXPECT_THAT(provider.arguments_of("detect"),
              ElementsAre("cat", "dog", "cow", "pig", "fox", "owl"));
  EXPECT_THAT(result.kept_tags, ElementsAre("fox", "owl"));
  ASSERT_EQ(result.bbox_by_tag.count("fox"), 1u);
  // The record keeps the detect response as returned.
  EXPECT_EQ(result.bbox_by_tag.at("fox").raw, one_box());
  // A rejected candidate leaves no record behind.
  EXPECT_EQ(result.bbox_by_tag.count("cow"), 0u);
}

TEST(TaggingStage, SegmentFailureSaysWhetherToGoOn) {
  PayloadReuse payloads;
  struct Case {
    std::function<void()> fail;
    Texts segmented;
  };
  // Failures whose text marks segmentation as unavailable, a 501 status or not supported for the
  // provider, stop segmentation for the rest of the asset. A timeout, or a std::runtime_error even
  // with similar words, costs only the current tag.
  const Case cases[] = {
      {[] { throw ProviderError("station segment failed: 501 Not Available"); }, {"cat"}},
      {[] {
         throw ProviderError(
             "segment is not supported for the huggingface provider in this worker");
       },
       {"cat"}},
      {[] { throw ProviderError("station segment request failed: timed out"); },
       {"cat", "dog", "cow"}},
      {[] { throw std::runtime_error("segment not supported"); }, {"cat", "dog", "cow"}},
  };
  for (const Case& c : cases) {
    ScriptedProvider provider;
    provider.on_query = [](const std::string&) { return std::string(R"(["cat", "dog", "cow"])"); };
    provider.on_detect = [](const std::string&) { return one_box(); };
    provider.on_segment = [&](const std::string& obj) {
      if (obj == "cat") {
        c.fail();
      }
      return parse_json(
          R"({"path": "M 0 0 L 1 1 Z", "bbox": {"x_min": 0, "y_min": 0, "x_max": 1, "y_max": 1}})");
    };
    const TaggingResult result =
        run_tagging_stage(provider, k_image, "", payloads, settings(8, "query"));
    EXPECT_THAT(provider.arguments_of("segment"), ElementsAreArray(c.segmented));
    ASSERT_THAT(result.kept_tags, ElementsAre("cat", "dog", "cow"));
    // The failed tag stays kept; it only lacks an outline and a segment box.
    EXPECT_EQ(result.segments.at("cat"), std::nullopt);
    EXPECT_FALSE(result.bbox_by_tag.at("cat").segment_bbox.has_value());
    // Three segment calls mean the stage went on after cat.
    const bool went_on = c.segmented.size() == 3;
    for (const char* tag : {"dog", "cow"}) {
      EXPECT_EQ(result.segments.at(tag).has_value(), went_on) << tag;
      EXPECT_EQ(result.bbox_by_tag.at(tag).segment_bbox.has_value(), went_on) << tag;
    }
  }
}

TEST(TaggingStage, SegmentationIsTriedAgainForEveryAsset) {
  PayloadReuse payloads;
  ScriptedProvider provider;
  provider.on_query = [](const std::string&) { return std::string(R"(["cat", "dog"])"); };
  provider.on_detect = [](const std::string&) { return one_box(); };
  provider.on_segment = [](const std::string&) -> JsonValue {
    throw ProviderError("segment not available");
  };
  (void)run_tagging_stage(provider, k_image, "", payloads, settings(8, "query"));
  (void)run_tagging_stage(provider, k_image, "", payloads, settings(8, "query"));
  // Each run stops segmenting after its first failure, but the second run tries cat again, so the
  // stop is not carried from one asset to the next.
  EXPECT_THAT(provider.arguments_of("segment"), ElementsAre("cat", "cat"));
}

TEST(TaggingStage, SegmentBoxWithoutOutlineStillReachesRecord) {
  PayloadReuse payloads;
  ScriptedProvider provider;
  provider.on_query = [](const std::string&) { return std::string(R"(["cat"])"); };
  provider.on_detect = [](const std::string&) {
    // Bare corner lists under boxes give x = 1, y = 2, w = 3 - 1 = 2 and h = 5 - 2 = 3.
    return parse_json(R"({"boxes": [[1, 2, 3, 5]], "id": 7})");
  };
  provider.on_segment = [](const std::string&) {
    return parse_json(R"({"bbox": {"x_min": 1, "y_min": 2, "x_max": 3, "y_max": 5}})");
  };
  const TaggingResult result =
      run_tagging_stage(provider, k_image, "", payloads, settings(8, "query"));
  // A segment response with a bbox but no path or svg stores no outline, yet its box still reaches
  // the record.
  EXPECT_EQ(result.segments.at("cat"), std::nullopt);
  EXPECT_EQ(to_bbox_json(result.bbox_by_tag.at("cat")),
            R"({"tag": "cat", "boxes": [{"x": 1.0, "y": 2.0, "w": 2.0, "h": 3.0}], )"
            R"("raw": {"boxes": [[1, 2, 3, 5]], "id": 7}, )"
            R"("segment_bbox": {"x_min": 1.0, "y_min": 2.0, "x_max": 3.0, "y_max": 5.0}})");
}

TEST(TaggingStage, InterruptIsNeverAbsorbed) {
  PayloadReuse payloads;
  ScriptedProvider asking;
  // Interrupted escapes from the question, unlike other query failures, and from detect in caption
  // mode, where other detect failures are absorbed.
  asking.on_query = [](const std::string&) -> std::string { throw Interrupted{2}; };
  EXPECT_THROW((void)run_tagging_stage(asking, k_image, "a cat", payloads, settings(8, "hybrid")),
               Interrupted);

  ScriptedProvider detecting;
  detecting.on_detect = [](const std::string&) -> JsonValue { throw Interrupted{15}; };
  EXPECT_THROW(
      (void)run_tagging_stage(detecting, k_image, "a cat", payloads, settings(8, "caption")),
      Interrupted);
}

TEST(TaggingStage, BadTopNFailsBeforeAnyProviderCall) {
  PayloadReuse payloads;
  // Empty, decimal, word and blank values are each rejected with an error naming the setting
  // before any provider call is made.
  for (const char* value : {"", "8.0", "eight", " "}) {
    MapSettings source;
    source.set("LORVANE_SEGMENT_TOP_N", value);
    ScriptedProvider provider;
    EXPECT_THAT([&] { (void)run_tagging_stage(provider, k_image, "a cat", payloads, source); },
                ThrowsMessage<SettingError>(HasSubstr("LORVANE_SEGMENT_TOP_N")))
        << value;
    EXPECT_THAT(provider.calls, IsEmpty()) << value;
  }
}

TEST(TaggingStage, ReadsSettingsFromTheSourceForEveryAsset) {
  PayloadReuse payloads;
  ScriptedProvider provider;
  provider.on_detect = [](const std::string&) { return one_box(); };
  MapSettings source;
  source.set("LORVANE_TAGS_MODE", "");
  (void)run_tagging_stage(provider, k_image, "a cat", payloads, source);
  // An empty mode means hybrid, and with top_n unset the question asks for 16, twice the default
  // of 8.
  EXPECT_THAT(provider.arguments_of("query"), ElementsAre(StartsWith("List up to 16 distinct")));
  provider.calls.clear();
  // Padded and signed values parse, so top_n becomes 1 and the upper-case mode selects caption.
  // The second run reads the changed source, so only cat is tried before one tag is kept.
  source.set("LORVANE_SEGMENT_TOP_N", " +1 ");
  source.set("LORVANE_TAGS_MODE", "CAPTION");
  const TaggingResult result =
      run_tagging_stage(provider, k_image, "a cat and a dog", payloads, source);
  EXPECT_THAT(result.kept_tags, ElementsAre("cat"));
  EXPECT_THAT(provider.arguments_of("query"), IsEmpty());
  EXPECT_THAT(provider.arguments_of("detect"), ElementsAre("cat"));
}

}  // namespace
}  // namespace lorvane::tagging

namespace lorvane::tagging {
namespace {

TEST(TaggingStage, UnconfirmedTagsAreTheAnswerItemsInOrderWithoutDetection) {
  PayloadReuse payloads;
  test::ScriptedProvider provider;
  provider.on_query = [](const std::string&) {
    // Normalised answer items, with repeats and empties removed, are kept up to the top_n of 3:
    // Red Car becomes car, the dog repeats dog, x becomes empty, and Sofa becomes sofa, while lamp
    // and cup lie past the limit.
    return std::string(R"(["Red Car", "dog", "the dog", "x", "Sofa", "lamp", "cup"])");
  };
  provider.on_detect = [](const std::string&) { return one_box(); };
  TaggingSettings with_unconfirmed = settings(3, "hybrid");
  with_unconfirmed.unconfirmed = true;

  const TaggingResult result =
      run_tagging_stage(provider, k_image, "A black cat on a table.", payloads, with_unconfirmed);

  // Unconfirmed tags skip detect and segment entirely, and caption words are not used, so cat and
  // table never appear.
  EXPECT_EQ(provider.calls,
            (std::vector<ProviderCall>{{"query", k_image, object_list_question(3)}}));
  EXPECT_THAT(result.kept_tags, ElementsAre("car", "dog", "sofa"));
  EXPECT_THAT(result.bbox_by_tag, IsEmpty());
  EXPECT_THAT(result.segments, IsEmpty());
  EXPECT_THAT(result.tags_with_rows(), IsEmpty());
}

TEST(TaggingStage, UnconfirmedTagsNeedTheQuestion) {
  struct Case {
    std::string mode;
    std::int64_t top_n;
    std::function<std::string(const std::string&)> answer;
    Texts tags;
  };
  // Caption mode never asks, so it yields no tags; a top_n of zero or below asks but keeps
  // nothing; a failed question gives nothing, with no caption fallback; list answers are
  // normalised and deduped, so DOG after Dog is dropped.
  const std::vector<Case> cases = {
      {"caption", 8, [](const std::string&) { return std::string(R"(["dog"])"); }, {}},
      {"query", 0, [](const std::string&) { return std::string(R"(["dog"])"); }, {}},
      {"query", -2, [](const std::string&) { return std::string(R"(["dog"])"); }, {}},
      {"hybrid",
       8,
       [](const std::string&) -> std::string { throw ProviderError("rejected for now"); },
       {}},
      {"query",
       8,
       [](const std::string&) { return std::string("- Dog\n- cat\n- DOG"); },
       {"dog", "cat"}},
  };
  for (const Case& c : cases) {
    PayloadReuse payloads;
    test::ScriptedProvider provider;
    provider.on_query = c.answer;
    TaggingSettings with_unconfirmed = settings(c.top_n, c.mode);
    with_unconfirmed.unconfirmed = true;
    const TaggingResult result =
        run_tagging_stage(provider, k_image, "A dog and a cat.", payloads, with_unconfirmed);
    EXPECT_THAT(result.kept_tags, ElementsAreArray(c.tags)) << c.mode << " " << c.top_n;
    EXPECT_THAT(provider.arguments_of("detect"), IsEmpty());
    EXPECT_EQ(provider.arguments_of("query").size(), c.mode == "caption" ? 0u : 1u);
  }
}

TEST(TaggingSettings, UnconfirmedDefaultsOnOnlyForTheChatProvider) {
  struct Case {
    std::optional<std::string> provider;
    std::optional<std::string> value;
    bool unconfirmed;
  };
  // Without an explicit value the flag is on for only one provider value. An explicit value
  // overrides the provider: YES and true turn it on, while 0, no and on turn it off. An empty
  // value falls back to the provider default.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false}, {"local_station", std::nullopt, false},
      {"huggingface", "", false},          {"openai_chat", std::nullopt, true},
      {"openai_chat", "", true},           {"openai_chat", "0", false},
      {"openai_chat", "no", false},        {"local_station", "YES", true},
      {"local_station", "on", false},      {"openai_chat", "true", true},
  };
  for (const Case& c : cases) {
    MapSettings source;
    if (c.provider) {
      source.set("LORVANE_PROVIDER", *c.provider);
    }
    if (c.value) {
      source.set("LORVANE_TAGS_UNCONFIRMED", *c.value);
    }
    EXPECT_EQ(read_tagging_settings(source).unconfirmed, c.unconfirmed)
        << c.provider.value_or("<unset>") << " " << c.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace lorvane::tagging
