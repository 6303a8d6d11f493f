/*
 * Turns a scene into the station's four JSON answers. Captions and query text come from
 * scene_text, while detect and segment pick regions with region_matches and report boxes and
 * outlines in unit coordinates of the analysed copy.
 */
#include "tools/stand_in_station/station_answers.hpp"

#include <charconv>
#include <cmath>

#include "tools/stand_in_station/scene_text.hpp"
#include "tools/stand_in_station/shape_guess.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/common/text.hpp"

namespace lorvane::standin {

namespace {

constexpr std::string_view k_object_list_prefix = "List up to ";
constexpr std::string_view k_title_prefix = "Give a short descriptive title";
constexpr std::int64_t k_default_object_limit = 16;
constexpr double k_detect_score = 0.9;

// The {n} of "List up to {n} distinct objects ...".
std::int64_t object_limit(std::string_view question) {
  // Called only once the question is known to start with the prefix. "List up to 5 distinct
  // objects" gives 5, while "List up to five" or "List up to 5 objects" gives 16. A leading minus
  // parses, so "-3 distinct" yields -3 and object_names then lists nothing.
  const std::string_view rest = question.substr(k_object_list_prefix.size());
  std::int64_t limit = k_default_object_limit;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), limit);
  if (error != std::errc() ||
      !starts_with(std::string_view(end, rest.data() + rest.size() - end), " distinct")) {
    return k_default_object_limit;
  }
  return limit;
}

double unit(double pixels, int size) { return std::round(pixels / size * 10000.0) / 10000.0; }

JsonValue unit_box(const Scene& scene, const Region& region) {
  const ImageRegions& image = scene.image;
  // Maxima are inclusive pixel indices, so one is added: columns 10..19 of a 40-pixel-wide copy
  // give x_min 0.25 and x_max 0.5.
  return JsonValue::object({{"x_min", unit(region.box.x_min, image.width)},
                            {"y_min", unit(region.box.y_min, image.height)},
                            {"x_max", unit(region.box.x_max + 1.0, image.width)},
                            {"y_max", unit(region.box.y_max + 1.0, image.height)}});
}

}  // namespace

bool region_matches(const Region& region, std::string_view name) {
  const std::vector<std::string> words = split_words(to_lower(name));
  if (words.empty()) {
    return false;
  }
  // Every word must be the colour, the shape or its plural, so "red square" misses a blue square
  // and "big square" matches nothing.
  for (const std::string& word : words) {
    if (word != colour_name(region.colour) && word != region.shape &&
        word != plural_shape(region.shape)) {
      return false;
    }
  }
  return true;
}

JsonValue caption_answer(const Scene& scene, std::string_view length) {
  return JsonValue::object({{"caption", describe_scene(scene, caption_length_from(length))}});
}

JsonValue query_answer(const Scene& scene, std::string_view question) {
  const std::string asked = trim(question);
  std::string answer;
  if (starts_with(asked, k_object_list_prefix)) {
    JsonValue names = JsonValue::array();
    for (std::string& name : object_names(scene, object_limit(asked))) {
      names.push_back(std::move(name));
    }
    // The list is serialised to JSON text and carried as the string value of answer.
    answer = to_json_text(names);
  } else if (starts_with(asked, k_title_prefix)) {
    answer = scene_title(scene);
  } else {
    answer = describe_scene(scene, CaptionLength::normal);
  }
  return JsonValue::object({{"answer", std::move(answer)}});
}

JsonValue detect_answer(const Scene& scene, std::string_view object) {
  JsonValue boxes = JsonValue::array();
  for (const Region& region : scene.image.regions) {
    if (region_matches(region, object)) {
      JsonValue box = unit_box(scene, region);
      box.set("score", k_detect_score);
      boxes.push_back(std::move(box));
    }
  }
  return JsonValue::object({{"objects", std::move(boxes)}});
}

JsonValue segment_answer(const Scene& scene, std::string_view object) {
  for (const Region& region : scene.image.regions) {
    // Returns at the first match, so only one region is outlined even when several match.
    if (region_matches(region, object)) {
      return JsonValue::object(
          {{"path", svg_path(region.outline, scene.image.width, scene.image.height)},
           {"bbox", unit_box(scene, region)}});
    }
  }
  return JsonValue::object({{"error", "object not found"}});
}

}  // namespace lorvane::standin
