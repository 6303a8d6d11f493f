// The stand-in station's answers, as JSON objects, for one scene:
//
//   caption  {"caption": text}                  (see scene_text.hpp)
//   query    {"answer": text}: for the object-list question ("List up to
//            {n} distinct objects ...") the JSON text of an array of at most
//            n shape names, e.g. ["square", "circle"]; for the title question
//            ("Give a short descriptive title ...") a few words; for any
//            other question a short sentence.
//   detect   {"objects": [{"x_min", "y_min", "x_max", "y_max", "score"}]}:
//            one box per matching region, largest first, unit coordinates
//            (0..1, four decimals); no match gives an empty list.
//   segment  {"path": "M x y L ... Z", "bbox": {...}} for the largest
//            matching region: its outline and box in unit coordinates; no
//            match gives {"error": "object not found"}.
//
// A region matches a name when every word of the name, lower-cased, is the
// region's colour word, its shape word or that word's plural ("square",
// "red", "red squares"); a name without words matches nothing. Pure;
// thread-safe.
#pragma once

#include <string_view>

#include "tools/stand_in_station/scene.hpp"
#include "worker/common/json_value.hpp"

namespace lorvane::standin {

[[nodiscard]] JsonValue caption_answer(const Scene& scene, std::string_view length);
[[nodiscard]] JsonValue query_answer(const Scene& scene, std::string_view question);
[[nodiscard]] JsonValue detect_answer(const Scene& scene, std::string_view object);
[[nodiscard]] JsonValue segment_answer(const Scene& scene, std::string_view object);

[[nodiscard]] bool region_matches(const Region& region, std::string_view name);

}  // namespace lorvane::standin
