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
//
// Failure: a bad top-N throws SettingError (worker/common/settings.hpp)
// naming the variable and its value.
#pragma once

#include <cstdint>
#include <string>

#include "worker/common/settings_source.hpp"

namespace lorvane::tagging {

struct TaggingSettings {
  std::int64_t top_n = 8;
  std::string mode = "hybrid";

  [[nodiscard]] bool asks_question() const { return mode == "query" || mode == "hybrid"; }
  [[nodiscard]] bool uses_caption() const { return mode == "caption" || mode == "hybrid"; }
};

// Reads both settings from `source` now: top-N first, then the mode.
[[nodiscard]] TaggingSettings read_tagging_settings(const SettingsSource& source);

}  // namespace lorvane::tagging
