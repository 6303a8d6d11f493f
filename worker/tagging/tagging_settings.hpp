// The tagging stage's settings, read afresh for every asset.
//
//   LORVANE_SEGMENT_TOP_N  top-N, the most tags kept per asset; the
//                          object-list question asks for 2 x top-N objects
//                          and up to max(24, 3 x top-N) candidates are tried.
//                          A whole number, optionally signed, white space
//                          around it allowed. Default: "8" when unset; an
//                          empty value is a bad value.
//   LORVANE_TAGS_MODE      where candidates come from: "query" (the answer
//                          to the object-list question), "caption" (the
//                          caption's words; no question is asked) or
//                          "hybrid" (both, answer first). Lower-cased, not
//                          trimmed; any other value gives no candidates.
//                          Default: "hybrid" when unset or empty.
//   LORVANE_TAGS_UNCONFIRMED  on: the object-list answer's items are the
//                          tags as they are (normalised, without repeats,
//                          in the answer's order, at most top-N), with no
//                          detection and so no boxes, outlines or segment
//                          rows; the caption's words give no tags. For a
//                          provider that cannot confirm a candidate (the
//                          chat server). On for "1", "true" or "yes" in any
//                          case, off for any other value. Unset or empty:
//                          on when LORVANE_PROVIDER is "openai_chat", off
//                          for every other provider.
//
// Failure: a bad top-N throws SettingError (worker/common/settings.hpp)
// naming the variable and its value.
#pragma once

#include <cstdint>
#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane::tagging {

// Made by hand, it holds the defaults of the settings table.
struct TaggingSettings {
  std::int64_t top_n = whole_number_fallback(setting::k_segment_top_n);
  std::string mode{setting::k_tags_mode.fallback};
  bool unconfirmed = false;

  [[nodiscard]] bool asks_question() const {
    return mode == setting::k_tags_from_query || mode == setting::k_tags_from_both;
  }
  [[nodiscard]] bool uses_caption() const {
    return mode == setting::k_tags_from_caption || mode == setting::k_tags_from_both;
  }
};

// Reads the settings from `source` now: top-N first, then the mode, then
// whether tags go unconfirmed.
[[nodiscard]] TaggingSettings read_tagging_settings(const SettingsSource& source);

}  // namespace lorvane::tagging
