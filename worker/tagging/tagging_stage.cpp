/*
 * Runs tagging for one asset through a LorvaneProvider and fills a TaggingResult. In unconfirmed
 * mode the normalised answer items become the tags directly. Otherwise candidates are gathered
 * from the question's answer and the caption, normalised and freed of repeats. Each candidate is
 * then tried with a detect call until top-N are kept or the try budget is spent. Every kept tag
 * then gets a segment call for its outline and box. All provider calls share one PayloadReuse, and
 * a failed call is absorbed rather than ending the stage.
 */
#include "worker/tagging/tagging_stage.hpp"

#include <algorithm>
#include <exception>

#include "worker/providers/failure_kinds.hpp"
#include "worker/tagging/object_list_question.hpp"
#include "worker/tagging/tag_rules.hpp"

namespace lorvane::tagging {
namespace {

// The answer's items; any failure of the question counts as no answer.
std::vector<std::string> answer_items(LorvaneProvider& provider, const std::string& image_ref,
                                      PayloadReuse& payloads, std::int64_t top_n) {
  try {
    return parse_object_candidates_from_query_text(
        provider.query(image_ref, object_list_question(top_n), payloads));
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> gather_candidates(LorvaneProvider& provider, const std::string& image_ref,
                                           PayloadReuse& payloads, const std::string& caption,
                                           const TaggingSettings& settings) {
  std::vector<std::string> gathered;
  if (settings.asks_question()) {
    gathered = answer_items(provider, image_ref, payloads, settings.top_n);
  }
  if (settings.uses_caption()) {
    // The copy holds the answer items alone, so a caption word is skipped only when it exactly
    // equals an answer item before normalisation. tokenize_candidates has already removed repeats
    // among the caption words.
    const std::vector<std::string> answer = gathered;
    for (std::string& word : tokenize_candidates(caption)) {
      if (std::find(answer.begin(), answer.end(), word) == answer.end()) {
        gathered.push_back(std::move(word));
      }
    }
  }
  std::vector<std::string> normalised;
  normalised.reserve(gathered.size());
  for (const std::string& candidate : gathered) {
    normalised.push_back(normalize_tag_candidate(candidate));
  }
  // Normalisation may map different candidates to the same tag or to the empty text, and
  // dedupe_preserve_order removes both; e.g. "The dog" and "dog" both become "dog", kept once.
  return dedupe_preserve_order(normalised);
}

// The candidate's boxes, or none when the call or the reading fails.
std::optional<TagBoxRecord> detect_tag(LorvaneProvider& provider, const std::string& image_ref,
                                       PayloadReuse& payloads, const std::string& candidate) {
  try {
    JsonValue response = provider.detect(image_ref, candidate, payloads);
    std::vector<DetectBox> boxes = extract_detect_boxes(response);
    if (boxes.empty()) {
      return std::nullopt;
    }
    return TagBoxRecord{candidate, std::move(boxes), std::move(response), std::nullopt};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void confirm_by_detection(LorvaneProvider& provider, const std::string& image_ref,
                          PayloadReuse& payloads, const std::vector<std::string>& candidates,
                          std::int64_t top_n, TaggingResult& result) {
  // The budget only caps the attempts; the loop also stops once top-N tags are kept, so with a
  // top-N of 8 at most 24 candidates are tried.
  const std::size_t tries = std::min(detect_try_budget(top_n), candidates.size());
  for (std::size_t i = 0; i < tries; ++i) {
    // The cast keeps the comparison signed, so a top-N of zero or below keeps no tag.
    if (static_cast<std::int64_t>(result.kept_tags.size()) >= top_n) {
      break;
    }
    if (auto record = detect_tag(provider, image_ref, payloads, candidates[i])) {
      result.kept_tags.push_back(candidates[i]);
      result.bbox_by_tag[candidates[i]] = std::move(*record);
    }
  }
}

void segment_tags(LorvaneProvider& provider, const std::string& image_ref, PayloadReuse& payloads,
                  TaggingResult& result) {
  // Once a provider error says segmentation is unavailable, later tags skip the call but still
  // receive an empty outline entry.
  bool segment_supported = true;
  for (const std::string& tag : result.kept_tags) {
    std::optional<std::string>& outline = result.segments[tag];
    if (!segment_supported) {
      continue;
    }
    try {
      const JsonValue response = provider.segment(image_ref, tag, payloads);
      outline = extract_segment_svg(response);
      if (auto bbox = extract_segment_bbox(response)) {
        // A tag is kept only after detection stored its record, so this indexing finds an existing
        // entry.
        result.bbox_by_tag[tag].segment_bbox = *bbox;
      }
    } catch (const ProviderError& error) {
      if (says_unavailable(error)) {
        segment_supported = false;
      }
    } catch (const std::exception&) {
      // Only this tag goes without an outline.
    }
  }
}

// The answer's items as the tags, unconfirmed: normalised, without repeats,
// at most top-N.
void keep_answer_items(LorvaneProvider& provider, const std::string& image_ref,
                       PayloadReuse& payloads, const TaggingSettings& settings,
                       TaggingResult& result) {
  if (!settings.asks_question()) {
    return;
  }
  std::vector<std::string> normalised;
  for (const std::string& item : answer_items(provider, image_ref, payloads, settings.top_n)) {
    normalised.push_back(normalize_tag_candidate(item));
  }
  std::vector<std::string> tags = dedupe_preserve_order(normalised);
  if (static_cast<std::int64_t>(tags.size()) > settings.top_n) {
    // The max with zero keeps a negative top-N from becoming a huge size_t; such a top-N leaves no
    // tags.
    tags.resize(static_cast<std::size_t>(std::max<std::int64_t>(settings.top_n, 0)));
  }
  result.kept_tags = std::move(tags);
}

}  // namespace

std::vector<std::string> TaggingResult::tags_with_rows() const {
  std::vector<std::string> tags;
  for (const std::string& tag : kept_tags) {
    // In unconfirmed mode bbox_by_tag stays empty, so no tag has a row.
    if (bbox_by_tag.count(tag) != 0) {
      tags.push_back(tag);
    }
  }
  return tags;
}

TaggingResult run_tagging_stage(LorvaneProvider& provider, const std::string& image_ref,
                                const std::string& caption, PayloadReuse& payloads,
                                const SettingsSource& source) {
  const TaggingSettings settings = read_tagging_settings(source);
  return run_tagging_stage(provider, image_ref, caption, payloads, settings);
}

TaggingResult run_tagging_stage(LorvaneProvider& provider, const std::string& image_ref,
                                const std::string& caption, PayloadReuse& payloads,
                                const TaggingSettings& settings) {
  // The unconfirmed path asks only the question: no caption words are used, and no detect or
  // segment calls are made.
  if (settings.unconfirmed) {
    TaggingResult result;
    keep_answer_items(provider, image_ref, payloads, settings, result);
    return result;
  }
  const std::vector<std::string> candidates =
      gather_candidates(provider, image_ref, payloads, caption, settings);
  TaggingResult result;
  confirm_by_detection(provider, image_ref, payloads, candidates, settings.top_n, result);
  segment_tags(provider, image_ref, payloads, result);
  return result;
}

}  // namespace lorvane::tagging
