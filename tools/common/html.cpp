/*
 * Builds `Html` values, routing plain text through escaping and markup from `trusted` around it.
 */
#include "tools/common/html.hpp"

#include "tools/common/html_text.hpp"

namespace lorvane::ops {

Html Html::text(std::string_view text) {
  Html out;
  // Goes through `operator+=` so the text is escaped.
  out += text;
  return out;
}

Html Html::trusted(std::string_view markup) {
  Html out;
  // Stored as given, with no escaping.
  out.m_markup = markup;
  return out;
}

Html& Html::operator+=(std::string_view text) {
  m_markup += escape_html(text);
  return *this;
}

}  // namespace lorvane::ops
