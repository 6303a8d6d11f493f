// Markup that may stand in a page as it is, so that a page is built from
// values that cannot carry unescaped text.
//
// An `Html` is made only from
//   - markup written in the code as a string literal (`Html("<p>")`, or a
//     literal where an Html is wanted: `out += "<p>"`),
//   - text, escaped (`Html::text(words)`, or any std::string or
//     std::string_view added to an Html: `out += name`),
//   - markup kept in a constant of the program that is not a literal (a
//     style sheet, a colour): `Html::trusted(k_style)`; never anything read
//     from a request, a file or the database,
//   - and Html values joined (`a + b`, `out += b`).
// The escaping (html_text.hpp's escape_html: &, <, >, " and ') holds in
// element content and in quoted attribute values alike. A URL made from
// request or stored text is percent-encoded by its maker (page_frame.hpp's
// query_url, html_text.hpp's url_path) and escaped when it is added.
//
// `str()` gives the markup; a page's bytes are taken from it once, where
// the page is sent or written. Values; never fail but for memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane::ops {

class Html {
 public:
  Html() = default;
  // Markup written in the code.
  template <std::size_t N>
  Html(const char (&markup)[N]) : m_markup(markup, N - 1) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] static Html text(std::string_view text);
  [[nodiscard]] static Html trusted(std::string_view markup);

  Html& operator+=(const Html& more) {
    m_markup += more.m_markup;
    return *this;
  }
  template <std::size_t N>
  Html& operator+=(const char (&markup)[N]) {
    m_markup.append(markup, N - 1);
    return *this;
  }
  // The text escaped.
  Html& operator+=(std::string_view text);

  friend Html operator+(Html left, const Html& right) { return left += right; }
  template <std::size_t N>
  friend Html operator+(Html left, const char (&markup)[N]) {
    return left += markup;
  }
  template <std::size_t N>
  friend Html operator+(const char (&markup)[N], const Html& right) {
    return Html(markup) += right;
  }
  friend Html operator+(Html left, std::string_view text) { return left += text; }
  friend Html operator+(std::string_view text, const Html& right) {
    return Html::text(text) += right;
  }

  [[nodiscard]] const std::string& str() const { return m_markup; }
  [[nodiscard]] bool empty() const { return m_markup.empty(); }

 private:
  std::string m_markup;
};

}  // namespace lorvane::ops
