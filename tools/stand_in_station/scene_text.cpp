/*
 * Builds captions, titles and name lists from a scene's regions. group_regions merges regions that
 * share a colour and shape, keeping the order in which the regions come. Each sentence is
 * assembled from group phrases. A group of several gets a count and a plural, and a single region
 * gets an article, a size word and optionally a place. Captions list at most four groups and
 * titles two; captions summarise the rest, titles drop it.
 */
#include "tools/stand_in_station/scene_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "tools/stand_in_station/shape_guess.hpp"

namespace lorvane::standin {

namespace {

constexpr std::size_t k_caption_groups = 4;
constexpr std::size_t k_title_groups = 2;
constexpr double k_large_share = 0.15;
constexpr double k_small_share = 0.02;

// Regions of one colour and shape, in the order of their largest member.
struct Group {
  Colour colour = Colour::white;
  std::string_view shape;
  int count = 0;
  // Points into scene.image.regions, so a Group must not outlive the scene it was built from; it
  // is the group's first region in scene order.
  const Region* first = nullptr;
};

// A linear search per region keeps groups in order of first appearance, so group order follows the
// region order.
std::vector<Group> group_regions(const Scene& scene) {
  std::vector<Group> groups;
  for (const Region& region : scene.image.regions) {
    const auto same = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.colour == region.colour && g.shape == region.shape;
    });
    if (same != groups.end()) {
      ++same->count;
    } else {
      groups.push_back({region.colour, region.shape, 1, &region});
    }
  }
  return groups;
}

std::string count_word(int count) {
  static constexpr std::array<std::string_view, 10> k_words = {
      "no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  // Counts 0 to 9 become words; 12 stays "12".
  if (count >= 0 && count < static_cast<int>(k_words.size())) {
    return std::string(k_words[static_cast<std::size_t>(count)]);
  }
  return std::to_string(count);
}

// Chooses the article from the first letter alone: "large red square" gets "a", and a text
// starting with a, e, i, o or u gets "an".
std::string with_article(const std::string& words) {
  const bool vowel =
      !words.empty() && std::string_view("aeiou").find(words.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + words;
}

// The share is measured against the analysed copy, the same pixels as region.area. On a 100x100
// copy, 1500 pixels is 0.15 and "large ", and 199 is 0.0199 and "small ". The trailing space lets
// the colour follow directly.
std::string size_word(const Scene& scene, const Region& region) {
  const double total = static_cast<double>(scene.image.width) * scene.image.height;
  const double share = static_cast<double>(region.area) / total;
  if (share >= k_large_share) {
    return "large ";
  }
  return share < k_small_share ? "small " : "";
}

// "centre", "top left", "bottom" ... from where the region's box centre lies.
std::string place_of(const Scene& scene, const Region& region) {
  static constexpr std::array<std::string_view, 3> k_rows = {"top", "middle", "bottom"};
  static constexpr std::array<std::string_view, 3> k_columns = {"left", "centre", "right"};
  // Box maxima are inclusive, hence the + 1; a box over columns 0..9 of a 30-wide copy has its
  // centre at 5 / 30, about 0.167.
  const double cx = (region.box.x_min + region.box.x_max + 1) / 2.0 / scene.image.width;
  const double cy = (region.box.y_min + region.box.y_max + 1) / 2.0 / scene.image.height;
  // Truncating three times the unit position picks the third: 0.5 gives 1.5 and index 1, and a
  // centre exactly at 1.0 gives 3, clamped to 2.
  const auto third = [](double unit) {
    return static_cast<std::size_t>(std::clamp(unit * 3.0, 0.0, 2.0));
  };
  const std::string_view row = k_rows[third(cy)];
  const std::string_view column = k_columns[third(cx)];
  if (row == "middle" && column == "centre") {
    return "in the centre";
  }
  if (row == "middle") {
    return "on the " + std::string(column);
  }
  if (column == "centre") {
    return "at the " + std::string(row);
  }
  return "in the " + std::string(row) + " " + std::string(column);
}

std::string group_phrase(const Scene& scene, const Group& group, bool with_place) {
  const std::string colour(colour_name(group.colour));
  // Groups of several get neither size word nor place, since their members can differ in both.
  if (group.count > 1) {
    return count_word(group.count) + " " + colour + " " + plural_shape(group.shape);
  }
  std::string phrase =
      with_article(size_word(scene, *group.first) + colour + " " + std::string(group.shape));
  if (with_place) {
    phrase += " " + place_of(scene, *group.first);
  }
  return phrase;
}

// "a", "a and b", "a, b and c".
std::string join_list(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += i + 1 == items.size() ? " and " : ", ";
    }
    text += items[i];
  }
  return text;
}

std::string objects_phrase(const Scene& scene, bool with_place) {
  const std::vector<Group> groups = group_regions(scene);
  std::vector<std::string> phrases;
  for (std::size_t i = 0; i < groups.size() && i < k_caption_groups; ++i) {
    phrases.push_back(group_phrase(scene, groups[i], with_place));
  }
  // With six groups the caption names four and ends with "two more shapes".
  if (groups.size() > k_caption_groups) {
    const std::size_t rest = groups.size() - k_caption_groups;
    phrases.push_back(count_word(static_cast<int>(rest)) +
                      (rest == 1 ? " more shape" : " more shapes"));
  }
  return join_list(phrases);
}

std::string capitalised(std::string text) {
  if (!text.empty()) {
    text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
  }
  return text;
}

std::string size_text(const Scene& scene) {
  return std::to_string(scene.source_width) + "x" + std::to_string(scene.source_height);
}

std::string main_colours_sentence(const Scene& scene) {
  std::vector<std::string> names;
  for (const ColourShare& share : scene.image.colours) {
    names.emplace_back(colour_name(share.colour));
  }
  // Each sentence starts with a space because it is appended straight after the caption's full
  // stop; no colours gives nothing.
  if (names.size() == 1) {
    return " The only colour is " + names.front() + ".";
  }
  return names.empty() ? "" : " The main colours are " + join_list(names) + ".";
}

}  // namespace

CaptionLength caption_length_from(std::string_view text) {
  if (text == "short") {
    return CaptionLength::short_;
  }
  return text == "long" ? CaptionLength::long_ : CaptionLength::normal;
}

std::string describe_scene(const Scene& scene, CaptionLength length) {
  const std::string background(colour_name(scene.image.background));
  const bool empty = scene.image.regions.empty();
  switch (length) {
    case CaptionLength::short_:
      return empty ? "A plain " + background + " image."
                   : capitalised(objects_phrase(scene, false)) + " on " + background + ".";
    case CaptionLength::normal:
      return empty ? "A " + size_text(scene) + " plain " + background + " image."
                   : "A " + size_text(scene) + " image with " + objects_phrase(scene, false) +
                         " on a " + background + " background.";
    case CaptionLength::long_:
      return (empty ? "A " + size_text(scene) + " image of plain " + background +
                          ", with no distinct objects."
                    : "A " + size_text(scene) + " image on a " + background +
                          " background, showing " + objects_phrase(scene, true) + ".") +
             main_colours_sentence(scene);
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

std::string scene_title(const Scene& scene) {
  const std::vector<Group> groups = group_regions(scene);
  const std::string background(colour_name(scene.image.background));
  if (groups.empty()) {
    return "Plain " + background + " image";
  }
  std::vector<std::string> phrases;
  for (std::size_t i = 0; i < groups.size() && i < k_title_groups; ++i) {
    const Group& group = groups[i];
    const std::string colour(colour_name(group.colour));
    phrases.push_back(group.count > 1
                          ? count_word(group.count) + " " + colour + " " + plural_shape(group.shape)
                          : colour + " " + std::string(group.shape));
  }
  std::string title = join_list(phrases);
  // The background is named only when one group is listed, keeping two-group titles short.
  if (phrases.size() == 1) {
    title += " on " + background;
  }
  return capitalised(title);
}

std::vector<std::string> object_names(const Scene& scene, std::int64_t limit) {
  std::vector<std::string> names;
  for (const Region& region : scene.image.regions) {
    // Checked before each region, so a limit of 0 or below returns an empty list. Shape words
    // already listed are skipped and not counted, whatever their colour.
    if (static_cast<std::int64_t>(names.size()) >= limit) {
      break;
    }
    if (std::find(names.begin(), names.end(), region.shape) == names.end()) {
      names.emplace_back(region.shape);
    }
  }
  return names;
}

}  // namespace lorvane::standin
