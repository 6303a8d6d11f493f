// The drawable part of a stored SVG outline.
//
// The station's outlines are SVG documents, usually one path in a unit
// viewBox ("0 0 1 1", stretched over the image). The gallery never puts a
// stored document into its page: it takes only the "d" attribute of each
// <path> element and the root's viewBox numbers, and writes its own
// elements around them (escaped), so that nothing else a document holds
// (scripts, event attributes, links, styles) reaches the page.
//
// `read_outline(svg)` scans the text: the first <svg> start tag's viewBox
// (four numbers, separated by white space or commas, width and height
// positive; otherwise absent) and the non-blank "d" value of every <path>
// start tag, in order, with the five XML entities (&amp; &lt; &gt; &quot;
// &apos;) decoded. Text that is not SVG gives no paths. Never fails; pure.
//
// `path_from_numbers(d)` reads path data as command letters and numbers and
// writes it anew from the numbers read ("M0.5 0L1 1Z"), so only letters of
// the path grammar, digits, signs, points, exponents and spaces come out.
// Data holding anything else (markup, quotes, words, a number that is not
// finite) gives nothing: the outline is not drawn. Pure; never fails.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::ops {

struct Outline {
  std::optional<std::array<double, 4>> view_box;
  std::vector<std::string> paths;
};

[[nodiscard]] Outline read_outline(std::string_view svg);

[[nodiscard]] std::optional<std::string> path_from_numbers(std::string_view d);

}  // namespace lorvane::ops
