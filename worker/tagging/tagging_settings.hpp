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
// naming the variable and its value. Not thread-safe with respect to
// concurrent changes of the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane::tagging {

struct TaggingSettings {
  std::int64_t top_n = 8;
  std::string mode = "hybrid";

  [[nodiscard]] bool asks_question() const { return mode == "query" || mode == "hybrid"; }
  [[nodiscard]] bool uses_caption() const { return mode == "caption" || mode == "hybrid"; }
};

// Settings from the two values as read from the environment (nothing when
// unset): top-N first, then the mode.
[[nodiscard]] TaggingSettings parse_tagging_settings(const std::optional<std::string>& top_n_value,
                                                     const std::optional<std::string>& mode_value);

// Reads both variables now.
[[nodiscard]] TaggingSettings read_tagging_settings();

}  // namespace lorvane::tagging
